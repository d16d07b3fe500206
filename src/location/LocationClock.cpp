#include "location/LocationClock.h"

#include <QTimer>

namespace quedra {
namespace {

class QtLocationTimer final : public LocationTimer {
public:
    QtLocationTimer(std::chrono::milliseconds interval, Qt::TimerType type, bool repeats, std::function<void()> fire)
    {
        m_timer.setSingleShot(!repeats);
        m_timer.setTimerType(type);
        m_timer.setInterval(interval);
        QObject::connect(&m_timer, &QTimer::timeout, std::move(fire));
        m_timer.start();
    }

private:
    QTimer m_timer;
};

} // namespace

QDateTime SystemLocationClock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

std::unique_ptr<LocationTimer> SystemLocationClock::schedule(std::chrono::milliseconds interval,
                                                             std::chrono::milliseconds tolerance, bool repeats,
                                                             std::function<void()> fire)
{
    // A coarse timer may fire up to 5 % of its interval early or late; that is within the tolerance
    // only when the tolerance is at least that much.
    const bool coarseFits = tolerance.count() * 20 >= interval.count() && tolerance.count() > 0;
    return std::make_unique<QtLocationTimer>(interval, coarseFits ? Qt::CoarseTimer : Qt::PreciseTimer, repeats,
                                             std::move(fire));
}

} // namespace quedra
