#pragma once

#include "core/ScreenCorner.h"

#include <QDateTime>

#include <optional>

namespace quedra {

// Progress of the four-corner gesture. It has no clock: every tap brings its own time.
//
//   0 --bottomLeft--> 1 --topLeft--> 2 --topRight--> 3 --bottomRight--> done (reported, back to 0)
//   a tap on no corner, a wrong corner or a pause longer than maxInterval: back to 0
//   (a wrong tap on bottomLeft: to 1, as the first tap of a new attempt)
class UnlockSequence {
public:
    explicit UnlockSequence(double maxIntervalSeconds) : m_maxInterval(maxIntervalSeconds) {}

    double maxInterval() const { return m_maxInterval; }
    int progress() const { return m_progress; }
    std::optional<QDateTime> lastTap() const { return m_lastTap; }

    // True exactly when this tap completes the order. `corner` is nothing for a tap on no corner.
    bool registerTap(std::optional<ScreenCorner> corner, const QDateTime &now);
    void reset();

private:
    double m_maxInterval;
    int m_progress = 0;
    std::optional<QDateTime> m_lastTap;
};

} // namespace quedra
