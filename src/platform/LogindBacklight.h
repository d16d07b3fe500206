#pragma once

#include "platform/ScreenParts.h"

#include <QDBusConnection>
#include <QHash>
#include <QString>

namespace quedra {

// The display's backlight: its level is read from sysfs and set through systemd-logind, which
// lets the session's own user change it without privileges.
class LogindBacklight final : public Backlight {
public:
    // `sysfsRoot` is where sysfs is mounted ("/sys"). Of several backlight devices the one the
    // kernel rates best is used: firmware, then platform, then raw interfaces.
    LogindBacklight(QDBusConnection systemBus, const QString &sysfsRoot);

    // Nothing without a backlight device or without logind to set it.
    std::optional<double> brightness() const override;
    // A fraction this object reported is written back as the very level it was read from.
    void setBrightness(double fraction) override;

    // The device's name in sysfs; empty when there is none.
    QString device() const { return m_device; }

private:
    struct Range {
        int level;
        int maximum;
    };
    std::optional<Range> readRange() const;

    QDBusConnection m_bus;
    QString m_device;
    QString m_deviceDirectory;
    // The raw level behind each fraction handed out, so that restoring one gives back the same
    // level whatever the fraction went through on the way.
    mutable QHash<quint64, int> m_levelOfFraction;
};

} // namespace quedra
