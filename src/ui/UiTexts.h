#pragma once

#include <QDateTime>
#include <QObject>

namespace quedra {

// The shared date, coordinate and duration texts, for the screens.
class UiTexts : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // In the device's current time zone.
    Q_INVOKABLE static QString isoTimestampString(const QDateTime &date);
    Q_INVOKABLE static QString coordinateText(double latitude, double longitude);
    Q_INVOKABLE static QString durationText(double seconds);
};

} // namespace quedra
