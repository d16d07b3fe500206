#pragma once

#include "capture/CaptureAuthorization.h"

namespace quedra {

// Camera and microphone permission where no permission service asks the user: derived from device access.
// A camera whose device node opens is authorised, one refused with a permission error is denied; with no
// device at all nothing has been decided yet. A listed microphone is authorised (the sound server has no
// per-application consent).
class QtCaptureAuthorization final : public CaptureAuthorization {
public:
    AuthorizationStatus cameraStatus() const override;
    AuthorizationStatus microphoneStatus() const override;
    QCoro::Task<bool> requestCameraAccess() override;
    QCoro::Task<bool> requestMicrophoneAccess() override;

    // The status a device node gives: authorised when it opens (or is merely busy), denied on a permission error,
    // not determined when there is no such device.
    static AuthorizationStatus deviceNodeStatus(const QString &path);
};

} // namespace quedra
