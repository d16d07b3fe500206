#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <functional>
#include <limits>

namespace quedra {

// The date line printed on every frame, formatted at most once per second. The time zone is looked up
// again at each new second, so a change of zone shows from the next second on.
class TimestampCache {
public:
    using ZoneSource = std::function<QTimeZone()>;

    explicit TimestampCache(const QTimeZone &zone = QTimeZone::systemTimeZone(),
                            ZoneSource currentZone = &QTimeZone::systemTimeZone);

    QString timestampString(const QDateTime &date);

private:
    QTimeZone m_zone;
    ZoneSource m_currentZone;
    qint64 m_lastSecond = std::numeric_limits<qint64>::min();
    QString m_lastValue;
};

} // namespace quedra
