/*
 * Defines a position as a plain value that QML can read by property name and that Qt can carry in
 * a QVariant or a queued signal.
 */
#pragma once

#include <QDateTime>
#include <QMetaType>

namespace quedra {

// One published position. Speed, course and vertical accuracy are negative when the source marks them invalid.
struct LocationSample {
    Q_GADGET
    Q_PROPERTY(QDateTime timestamp MEMBER timestamp)
    Q_PROPERTY(double latitude MEMBER latitude)
    Q_PROPERTY(double longitude MEMBER longitude)
    Q_PROPERTY(double horizontalAccuracy MEMBER horizontalAccuracy)
    Q_PROPERTY(double altitude MEMBER altitude)
    Q_PROPERTY(double verticalAccuracy MEMBER verticalAccuracy)
    Q_PROPERTY(double speed MEMBER speed)
    Q_PROPERTY(double course MEMBER course)

public:
    QDateTime timestamp;
    // 0, 0 is a real place, so the coordinates alone cannot show that a sample was never filled;
    // the -1 defaults below can.
    double latitude = 0;
    double longitude = 0;
    double horizontalAccuracy = -1;
    double altitude = 0;
    double verticalAccuracy = -1;
    double speed = -1;
    double course = -1;

    // Compares each field exactly, timestamp included, so a NaN makes a sample unequal even to
    // itself.
    friend bool operator==(const LocationSample &, const LocationSample &) = default;
};

} // namespace quedra

Q_DECLARE_METATYPE(quedra::LocationSample)
