#pragma once

#include <QCoroTask>

namespace quedra {

enum class AuthorizationStatus { notDetermined, restricted, denied, authorized };

// Camera and microphone permission as the platform reports it.
class CaptureAuthorization {
public:
    virtual ~CaptureAuthorization() = default;
    virtual AuthorizationStatus cameraStatus() const = 0;
    virtual AuthorizationStatus microphoneStatus() const = 0;
    virtual QCoro::Task<bool> requestCameraAccess() = 0;
    virtual QCoro::Task<bool> requestMicrophoneAccess() = 0;
};

// Backends that need no permission (synthetic sources, replayed files) answer with a fixed status.
class FixedCaptureAuthorization final : public CaptureAuthorization {
public:
    explicit FixedCaptureAuthorization(AuthorizationStatus camera, AuthorizationStatus microphone)
        : m_camera(camera), m_microphone(microphone) {}

    AuthorizationStatus cameraStatus() const override { return m_camera; }
    AuthorizationStatus microphoneStatus() const override { return m_microphone; }
    QCoro::Task<bool> requestCameraAccess() override { co_return m_camera == AuthorizationStatus::authorized; }
    QCoro::Task<bool> requestMicrophoneAccess() override { co_return m_microphone == AuthorizationStatus::authorized; }

private:
    AuthorizationStatus m_camera;
    AuthorizationStatus m_microphone;
};

} // namespace quedra
