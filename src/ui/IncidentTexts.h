#pragma once

#include "storage/Incident.h"
#include "uploads/UploadStatus.h"

#include <QDateTime>
#include <QString>

// The texts of the incident screens, in the locale's own date and size formats.
namespace quedra::IncidentTexts {

// "16 oct 2026, 12:04": list rows and titles.
QString dateAndTime(const QDateTime &date);
// "16 oct 2026, 12:04:07": the detail's start and end.
QString dateAndTimeWithSeconds(const QDateTime &date);
// "12:04:07": block rows.
QString timeWithSeconds(const QDateTime &date);
// "412 MB", "1.2 GB": sizes as files are measured (powers of 1000).
QString fileSize(qint64 bytes);
// "03:12 · 4 bloque(s) · 412 MB".
QString incidentSummary(const Incident &incident);
// "3/4 en Google Drive": blocks whose video upload has finished, of all blocks.
int blocksInDrive(const Incident &incident, const UploadStatus &uploads);
// The state's name as QML compares it: "notQueued", "waiting", "failed", "uploading", "uploaded".
QString stateName(ChunkState::Kind kind);

} // namespace quedra::IncidentTexts
