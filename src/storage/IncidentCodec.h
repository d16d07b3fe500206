#pragma once

#include "storage/Incident.h"

#include <QByteArray>
#include <QStringList>

#include <optional>

// The on-disk form of incident.json: sorted keys, UTC dates with whole seconds, `endedAt` only when set.
namespace quedra::IncidentCodec {

QByteArray encode(const Incident &incident);
// Nothing when the text is not JSON or a required key is missing or of the wrong type.
// Names are taken only in the shapes the app gives them, since they become parts of paths: a chunk
// whose file or Drive name is another is left out, a Drive folder name of another shape is made again
// from the incident's start. Each such entry is described in `rejected`.
std::optional<Incident> decode(const QByteArray &json, QStringList *rejected = nullptr);

// ISO 8601 in UTC with whole seconds and a trailing Z.
QString dateText(const QDateTime &date);
// ISO 8601 internet date-time with Z or a numeric offset; nothing when invalid.
std::optional<QDateTime> parseDate(const QString &text);

} // namespace quedra::IncidentCodec
