#pragma once

#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>

namespace quedra {

// A scheduled wake-up; destroying it cancels it, so an owner that goes away is never called back.
class LocationTimer {
public:
    virtual ~LocationTimer() = default;
};

// The wall clock and the timers of the location layer, so that sampling windows, intervals and
// route replays can be driven by a test clock.
class LocationClock {
public:
    virtual ~LocationClock() = default;
    virtual QDateTime now() const = 0;
    // `fire` runs on the main thread after `interval`, then every `interval` when `repeats`. The
    // clock may move a wake-up by up to `tolerance` to batch it with others.
    virtual std::unique_ptr<LocationTimer> schedule(std::chrono::milliseconds interval,
                                                    std::chrono::milliseconds tolerance, bool repeats,
                                                    std::function<void()> fire) = 0;
};

// Real time, on Qt's timers.
class SystemLocationClock final : public LocationClock {
public:
    QDateTime now() const override;
    std::unique_ptr<LocationTimer> schedule(std::chrono::milliseconds interval, std::chrono::milliseconds tolerance,
                                            bool repeats, std::function<void()> fire) override;
};

} // namespace quedra
