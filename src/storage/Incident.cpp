#include "storage/Incident.h"

#include "capture/DisplayTexts.h"

#include <numeric>

namespace quedra {

double Incident::totalDuration() const
{
    return std::accumulate(chunks.begin(), chunks.end(), 0.0,
                           [](double sum, const IncidentChunk &chunk) { return sum + chunk.duration; });
}

qint64 Incident::totalBytes() const
{
    return std::accumulate(chunks.begin(), chunks.end(), qint64(0),
                           [](qint64 sum, const IncidentChunk &chunk) { return sum + chunk.byteCount; });
}

QString uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

static QString paddedIndex(qint64 index)
{
    return QStringLiteral("%1").arg(index, 4, 10, QLatin1Char('0'));
}

QString chunkFileName(qint64 index)
{
    return QStringLiteral("bloque-%1.mov").arg(paddedIndex(index));
}

QString chunkRemoteName(qint64 index, const QDateTime &startedAt)
{
    return QStringLiteral("bloque-%1_%2.mov").arg(paddedIndex(index), DisplayTexts::folderStampString(startedAt));
}

QString incidentDriveFolderName(const QDateTime &startedAt)
{
    return QStringLiteral("Incidente ") + DisplayTexts::folderStampString(startedAt);
}

} // namespace quedra
