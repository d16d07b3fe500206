#pragma once

#include "platform/ScreenControl.h"
#include "platform/ScreenParts.h"

#include <QDBusConnection>
#include <QString>

#include <memory>

namespace quedra {

// The screen of a Linux session, made of parts that each may be missing: the backlight, the
// idle inhibitor and the success haptic. What a missing part does is skipped.
class LinuxScreen final : public ScreenControl {
public:
    struct Session {
        QDBusConnection systemBus;
        QDBusConnection sessionBus;
        QString sysfsRoot;      // "/sys"
        QString applicationID;  // reverse-DNS, for feedbackd
        QString applicationName; // shown where the session lists who keeps the display on
    };

    // The logind backlight (when sysfs has a backlight device), the screen saver or logind idle
    // inhibitor and the feedbackd haptic. The services themselves are looked for at each use.
    static std::unique_ptr<LinuxScreen> create(const Session &session);

    LinuxScreen(std::unique_ptr<Backlight> backlight, std::unique_ptr<IdleInhibitor> idleInhibitor,
                std::unique_ptr<SuccessHaptic> haptic);
    ~LinuxScreen() override;

    std::optional<double> brightness() const override;
    void setBrightness(double value) override;
    void setIdleTimerDisabled(bool disabled) override;
    void playSuccessHaptic() override;

private:
    std::unique_ptr<Backlight> m_backlight;
    std::unique_ptr<IdleInhibitor> m_idleInhibitor;
    std::unique_ptr<SuccessHaptic> m_haptic;
};

} // namespace quedra
