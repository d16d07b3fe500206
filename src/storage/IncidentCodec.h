#pragma once

#include "storage/Incident.h"

#include <QByteArray>

#include <optional>

// The on-disk form of incident.json: sorted keys, UTC dates with whole seconds, `endedAt` only when set.
namespace quedra::IncidentCodec {

QByteArray encode(const Incident &incident);
// Nothing when the text is not JSON or a required key is missing or of the wrong type.
std::optional<Incident> decode(const QByteArray &json);

// ISO 8601 in UTC with whole seconds and a trailing Z.
QString dateText(const QDateTime &date);
// ISO 8601 internet date-time with Z or a numeric offset; nothing when invalid.
std::optional<QDateTime> parseDate(const QString &text);

} // namespace quedra::IncidentCodec
