#pragma once

#include <optional>

namespace quedra {

// The parts a screen is made of on a desktop or phone session. Each may be missing on a given
// device; the screen then skips what that part does.

// The display's backlight, as a fraction of its range.
class Backlight {
public:
    virtual ~Backlight() = default;
    // Nothing when no backlight can be both read and set.
    virtual std::optional<double> brightness() const = 0;
    virtual void setBrightness(double fraction) = 0;
};

// Keeps the session from blanking the display or locking itself while set.
class IdleInhibitor {
public:
    virtual ~IdleInhibitor() = default;
    virtual void setInhibited(bool inhibited) = 0;
};

// A short vibration that tells the user an action succeeded.
class SuccessHaptic {
public:
    virtual ~SuccessHaptic() = default;
    virtual void play() = 0;
};

} // namespace quedra
