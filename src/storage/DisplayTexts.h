#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>

// Texts printed on frames, in route logs, in Drive names and on the screens. Stateless and thread-safe.
namespace quedra::DisplayTexts {

// "yyyy-MM-dd'T'HH:mm:ssxxx", e.g. 2026-10-16T12:00:00-06:00 (UTC gives +00:00).
QString isoTimestampString(const QDateTime &date, const QTimeZone &zone = QTimeZone::systemTimeZone());
// "yyyy-MM-dd'T'HH-mm-ssxx", e.g. 2026-10-16T12-00-00-0600; safe in file and folder names.
QString folderStampString(const QDateTime &date, const QTimeZone &zone = QTimeZone::systemTimeZone());
// Whether the text has the shape folderStampString gives, in ASCII digits only.
bool isFolderStamp(QStringView text);
// "19.432608 N, -99.133209 W": the sign is kept and the hemisphere letter added.
QString coordinateText(double latitude, double longitude);
// "05:07" below an hour, "1:02:03" from an hour on; negative gives "00:00".
QString durationText(double seconds);

} // namespace quedra::DisplayTexts
