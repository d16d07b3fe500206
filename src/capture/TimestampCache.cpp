/*
 * Reformats the text only when the whole second differs from the previous call's, whether later or
 * earlier.
 */
#include "capture/TimestampCache.h"

#include "storage/DisplayTexts.h"

#include <cmath>

namespace quedra {

TimestampCache::TimestampCache(const QTimeZone &zone, ZoneSource currentZone)
    : m_zone(zone), m_currentZone(std::move(currentZone))
{
}

QString TimestampCache::timestampString(const QDateTime &date)
{
    // Floor, unlike truncation, keeps -500 ms in second -1 rather than 0.
    const auto second = static_cast<qint64>(std::floor(date.toMSecsSinceEpoch() / 1000.0));
    if (second != m_lastSecond) {
        m_lastSecond = second;
        m_zone = m_currentZone();
        m_lastValue = DisplayTexts::isoTimestampString(date, m_zone);
    }
    return m_lastValue;
}

} // namespace quedra
