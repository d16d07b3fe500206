#pragma once

#include "shield/ScreenTimeError.h"

#include <QString>

#include <optional>

namespace quedra {

// The app's own record of the user's Screen Time consent (no system keeps one on Linux), in a
// small JSON file {"status": "approved" | "denied"}; without the file nothing was asked yet.
// An empty path keeps the answer in memory only.
class ScreenTimeAuthorizationCenter {
public:
    enum class Status { notDetermined, denied, approved };

    explicit ScreenTimeAuthorizationCenter(QString filePath) : m_filePath(std::move(filePath)) {}

    // Read from the file each time: another instance (a second window's settings, a relaunch) may
    // have changed it.
    Status status() const;
    // The user's answer; `notDetermined` withdraws an earlier one.
    std::optional<ScreenTimeError> record(Status status);

private:
    QString m_filePath;
    Status m_inMemory = Status::notDetermined;
};

} // namespace quedra
