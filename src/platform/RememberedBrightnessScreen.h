#pragma once

#include "platform/ScreenControl.h"

#include <QString>

#include <memory>
#include <optional>

namespace quedra {

class KeyValueStore;

// A screen that remembers the user's own brightness for as long as the app keeps the display at a
// level of its own, in the app's key/value store, so that it survives the process:
// - the first level the app sets keeps what the display showed before, the user's level;
// - setting the user's level again (the lock mode giving it back) forgets it;
// - while it is kept, the display's level is the app's doing and is never reported as the user's;
// - a start that finds a level kept by an earlier run (killed or crashed while the display was
//   dark) gives it back at once; `giveBack` does the same when the app leaves.
class RememberedBrightnessScreen final : public ScreenControl {
public:
    static const QString kUserLevelKey;

    RememberedBrightnessScreen(std::unique_ptr<ScreenControl> screen, KeyValueStore &store);
    ~RememberedBrightnessScreen() override;

    std::optional<double> brightness() const override;
    void setBrightness(double value) override;
    void setIdleTimerDisabled(bool disabled) override;
    void playSuccessHaptic() override;

    // Puts the user's level back on the display when the app has it at another one.
    void giveBack();
    // The app is leaving: the user's level goes back, and from now on the display is left alone
    // (a window that closes may still pass through the foreground on its way out).
    void giveBackForGood();
    // The user's level while the app keeps the display at its own.
    std::optional<double> keptUserLevel() const { return m_userLevel; }

private:
    void keep(double level);
    void forget();

    std::unique_ptr<ScreenControl> m_screen;
    KeyValueStore &m_store;
    std::optional<double> m_userLevel;
    bool m_leaving = false;
};

} // namespace quedra
