#pragma once

namespace quedra {

// What the recording model needs of the Screen Time shield.
class ScreenTimeShield {
public:
    virtual ~ScreenTimeShield() = default;
    virtual void refreshStatus() = 0;
    virtual void activateShield() = 0;
    virtual void deactivateShield() = 0;
    // The named settings store exists only in builds with the Screen Time capability.
    virtual bool hasSettingsStore() const = 0;
};

} // namespace quedra
