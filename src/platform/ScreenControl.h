#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace quedra {

// The device's screen as the lock mode needs it: brightness, the idle timer, haptics.
class ScreenControl {
public:
    virtual ~ScreenControl() = default;
    // Nothing when the app has no screen (headless); brightness steps are then skipped.
    virtual std::optional<double> brightness() const = 0;
    virtual void setBrightness(double value) = 0;
    virtual void setIdleTimerDisabled(bool disabled) = 0;
    virtual void playSuccessHaptic() = 0;
};

// A screen kept in memory: the default where no backlight or session service is reachable, and
// what tests read back. `hasScreen` false behaves as a device without a display.
class InMemoryScreen final : public ScreenControl {
public:
    explicit InMemoryScreen(bool hasScreen = true, double brightness = 0.5)
        : m_hasScreen(hasScreen), m_brightness(brightness) {}

    std::optional<double> brightness() const override
    {
        return m_hasScreen ? std::optional<double>(m_brightness) : std::nullopt;
    }
    void setBrightness(double value) override
    {
        if (m_hasScreen)
            m_brightness = value;
    }
    void setIdleTimerDisabled(bool disabled) override { m_idleTimerDisabled = disabled; }
    void playSuccessHaptic() override { ++m_hapticCount; }

    bool idleTimerDisabled() const { return m_idleTimerDisabled; }
    int hapticCount() const { return m_hapticCount; }

private:
    bool m_hasScreen;
    double m_brightness;
    bool m_idleTimerDisabled = false;
    int m_hapticCount = 0;
};

} // namespace quedra
