#include "capture/QtCaptureAuthorization.h"

#include <QFile>
#include <QAudioDevice>
#include <QCameraDevice>
#include <QMediaDevices>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace quedra {

AuthorizationStatus QtCaptureAuthorization::deviceNodeStatus(const QString &path)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (descriptor >= 0) {
        ::close(descriptor);
        return AuthorizationStatus::authorized;
    }
    switch (errno) {
    case EACCES:
    case EPERM:
        return AuthorizationStatus::denied;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return AuthorizationStatus::notDetermined; // no device there to ask about
    default:
        return AuthorizationStatus::authorized; // there, and ours to open, but busy or the like
    }
}

AuthorizationStatus QtCaptureAuthorization::cameraStatus() const
{
    const QList<QCameraDevice> cameras = QMediaDevices::videoInputs();
    if (cameras.isEmpty())
        return AuthorizationStatus::notDetermined;
    // Any camera that can be used is enough to record.
    bool denied = false;
    for (const QCameraDevice &camera : cameras) {
        const QString id = QString::fromUtf8(camera.id());
        if (!id.startsWith(QLatin1Char('/')))
            return AuthorizationStatus::authorized; // not a device node: listing it is all the platform tells
        if (deviceNodeStatus(id) == AuthorizationStatus::authorized)
            return AuthorizationStatus::authorized;
        denied = true;
    }
    return denied ? AuthorizationStatus::denied : AuthorizationStatus::notDetermined;
}

AuthorizationStatus QtCaptureAuthorization::microphoneStatus() const
{
    return QMediaDevices::audioInputs().isEmpty() ? AuthorizationStatus::notDetermined
                                                  : AuthorizationStatus::authorized;
}

QCoro::Task<bool> QtCaptureAuthorization::requestCameraAccess()
{
    co_return cameraStatus() == AuthorizationStatus::authorized;
}

QCoro::Task<bool> QtCaptureAuthorization::requestMicrophoneAccess()
{
    co_return microphoneStatus() == AuthorizationStatus::authorized;
}

} // namespace quedra
