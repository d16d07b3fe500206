#pragma once

#include "location/LocationSample.h"

#include <QByteArray>
#include <QTimeZone>

// Rows of the route log "ubicaciones.csv": ASCII, one line feed per line, no quoting.
namespace quedra::LocationLog {

inline constexpr auto kFileName = "ubicaciones.csv";
inline constexpr auto kHeader =
    "timestamp,latitude,longitude,horizontal_accuracy_m,altitude_m,vertical_accuracy_m,speed_mps,course_deg";

QByteArray headerLine();
// The sample's row with its line feed, the time in the given zone.
QByteArray row(const LocationSample &sample, const QTimeZone &zone = QTimeZone::systemTimeZone());

} // namespace quedra::LocationLog
