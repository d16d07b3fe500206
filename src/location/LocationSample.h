#pragma once

#include <QDateTime>
#include <QMetaType>

namespace quedra {

// One published position. Speed, course and vertical accuracy are negative when the source marks them invalid.
struct LocationSample {
    QDateTime timestamp;
    double latitude = 0;
    double longitude = 0;
    double horizontalAccuracy = -1;
    double altitude = 0;
    double verticalAccuracy = -1;
    double speed = -1;
    double course = -1;
};

} // namespace quedra

Q_DECLARE_METATYPE(quedra::LocationSample)
