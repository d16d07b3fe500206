/*
 * Adds up an incident's blocks and builds and recognises the names it is stored under, with the
 * folder stamp itself left to DisplayTexts.
 */
#include "storage/Incident.h"

#include "storage/DisplayTexts.h"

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

namespace {
constexpr QLatin1StringView kFolderPrefix("Incidente ");
}

QString incidentDriveFolderName(const QDateTime &startedAt)
{
    return kFolderPrefix + DisplayTexts::folderStampString(startedAt);
}

bool isIncidentDriveFolderName(const QString &name)
{
    // The prefix test must come first: it ensures that the name is long enough to be sliced. A
    // bare prefix leaves an empty stamp, which is refused.
    return name.startsWith(kFolderPrefix) && DisplayTexts::isFolderStamp(QStringView(name).sliced(kFolderPrefix.size()));
}

} // namespace quedra
