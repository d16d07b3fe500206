/*
 * Adds, subtracts, compares and converts times held as a count of ticks and a timescale. Sums and
 * differences first bring both operands to one timescale, while comparison works on the two
 * fractions as they are. The timescale is a divisor throughout, so it has to be positive.
 */
#pragma once

#include <QtGlobal>

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/rational.h>
}

#include <cmath>
#include <compare>
#include <limits>
#include <numeric>

namespace quedra {

// A presentation time on a media clock: value / timescale seconds. Arithmetic stays exact while the common
// timescale fits; comparisons are exact across timescales.
struct MediaTime {
    qint64 value = 0;
    qint32 timescale = 1;

    static constexpr MediaTime fromSeconds(qint64 seconds) { return {seconds, 1}; }
    static MediaTime fromSeconds(double seconds, qint32 timescale)
    {
        return {static_cast<qint64>(std::llround(seconds * timescale)), timescale};
    }

    double seconds() const { return static_cast<double>(value) / timescale; }

    // The value on another clock, rounded to the nearest tick.
    qint64 rescaled(AVRational timeBase) const { return av_rescale_q(value, AVRational{1, timescale}, timeBase); }

    friend MediaTime operator+(MediaTime a, MediaTime b)
    {
        const qint32 scale = commonTimescale(a.timescale, b.timescale);
        return {a.valueAt(scale) + b.valueAt(scale), scale};
    }
    friend MediaTime operator-(MediaTime a, MediaTime b)
    {
        const qint32 scale = commonTimescale(a.timescale, b.timescale);
        return {a.valueAt(scale) - b.valueAt(scale), scale};
    }
    friend std::strong_ordering operator<=>(MediaTime a, MediaTime b)
    {
        const int order = av_compare_ts(a.value, AVRational{1, a.timescale}, b.value, AVRational{1, b.timescale});
        return order < 0 ? std::strong_ordering::less
                         : (order > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
    }
    // Written out because a member-wise comparison would tell 1/1 and 1000/1000 apart, though both
    // are one second.
    friend bool operator==(MediaTime a, MediaTime b) { return (a <=> b) == 0; }

private:
    // The least common multiple lets both values convert without rounding: 48000 and 1000000 give
    // 6000000, so 480 ticks of 48 kHz sound (10 ms) become 60000. When the multiple exceeds 32
    // bits, the finer of the two clocks is used and the other value is rounded to it.
    static qint32 commonTimescale(qint32 a, qint32 b)
    {
        const qint64 lcm = std::lcm(static_cast<qint64>(a), static_cast<qint64>(b));
        return lcm <= std::numeric_limits<qint32>::max() ? static_cast<qint32>(lcm) : qMax(a, b);
    }
    qint64 valueAt(qint32 scale) const { return av_rescale(value, scale, timescale); }
};

} // namespace quedra
