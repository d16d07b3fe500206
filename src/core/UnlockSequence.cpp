#include "core/UnlockSequence.h"

namespace quedra {

bool UnlockSequence::registerTap(std::optional<ScreenCorner> corner, const QDateTime &now)
{
    // A pause of exactly maxInterval still counts as one gesture.
    if (m_lastTap && m_lastTap->msecsTo(now) / 1000.0 > m_maxInterval)
        m_progress = 0;
    m_lastTap = now; // every tap counts for the timing, also one on no corner
    if (!corner) {
        m_progress = 0;
        return false;
    }
    if (*corner == kUnlockOrder[m_progress])
        ++m_progress;
    else
        m_progress = *corner == kUnlockOrder.front() ? 1 : 0;
    if (m_progress < int(kUnlockOrder.size()))
        return false;
    reset();
    return true;
}

void UnlockSequence::reset()
{
    m_progress = 0;
    m_lastTap.reset();
}

} // namespace quedra
