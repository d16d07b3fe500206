/*
 * Builds the strings and counts that the incident list and detail display. The functions keep no
 * state; incidentSummary() reuses fileSize(), so sizes look the same in both places.
 */
#include "ui/IncidentTexts.h"

#include "storage/DisplayTexts.h"

#include <QLocale>

namespace quedra::IncidentTexts {

QString dateAndTime(const QDateTime &date)
{
    return QLocale().toString(date.toLocalTime(), QStringLiteral("d MMM yyyy, HH:mm"));
}

QString dateAndTimeWithSeconds(const QDateTime &date)
{
    return QLocale().toString(date.toLocalTime(), QStringLiteral("d MMM yyyy, HH:mm:ss"));
}

QString timeWithSeconds(const QDateTime &date)
{
    return QLocale().toString(date.toLocalTime(), QStringLiteral("HH:mm:ss"));
}

QString fileSize(qint64 bytes)
{
    // 412,000,000 bytes get no decimals and give 412 MB; from 1,000,000,000 on one decimal is
    // kept, so 1,200,000,000 gives 1.2 GB.
    return QLocale().formattedDataSize(bytes, bytes >= 1'000'000'000 ? 1 : 0, QLocale::DataSizeSIFormat);
}

QString incidentSummary(const Incident &incident)
{
    // Each arg() fills the lowest-numbered marker left, so the order of the calls must follow the
    // markers.
    return QStringLiteral("%1 · %2 bloque(s) · %3")
        .arg(DisplayTexts::durationText(incident.totalDuration()))
        .arg(incident.chunks.size())
        .arg(fileSize(incident.totalBytes()));
}

int blocksInDrive(const Incident &incident, const UploadStatus &uploads)
{
    int uploaded = 0;
    // The comparison adds 1 for an uploaded block and 0 for one in another state.
    for (const IncidentChunk &chunk : incident.chunks)
        uploaded += uploads.chunkState(chunk.id).kind == ChunkState::Kind::uploaded;
    return uploaded;
}

QString stateName(ChunkState::Kind kind)
{
    // Without a default branch, compilers can warn when a new state is not handled; the return
    // after the switch covers values outside the enumeration.
    switch (kind) {
    case ChunkState::Kind::waiting:
        return QStringLiteral("waiting");
    case ChunkState::Kind::failed:
        return QStringLiteral("failed");
    case ChunkState::Kind::notQueued:
        return QStringLiteral("notQueued");
    case ChunkState::Kind::uploading:
        return QStringLiteral("uploading");
    case ChunkState::Kind::uploaded:
        return QStringLiteral("uploaded");
    }
    return QStringLiteral("notQueued");
}

} // namespace quedra::IncidentTexts
