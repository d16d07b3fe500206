#pragma once

#include "capture/CameraBackend.h"

#include <QCoroTask>
#include <QObject>

#include <functional>

class QVideoSink;

namespace quedra {

class AppModel;
class CaptureEngine;

// What the camera screen and the onboarding need of the model and the capture engine beyond the
// model's own fields: the capture session's failure text, the block count of the open incident,
// the permission request that starts the session once it is granted, and where the live pictures
// go. Main thread only.
class CameraScreen : public QObject {
    Q_OBJECT
    // The capture session's failure text; empty while it has not failed.
    Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY failureMessageChanged)
    // Stored blocks of the open incident; 0 when there is none.
    Q_PROPERTY(int activeIncidentBlockCount READ activeIncidentBlockCount NOTIFY activeIncidentBlockCountChanged)
public:
    // Hands a screen's video sink to the camera at that position (nullptr takes it back).
    using PreviewSinkSetter = std::function<void(CameraPosition, QVideoSink *)>;

    // The model and the engine must outlive this object.
    CameraScreen(AppModel &model, CaptureEngine &capture, PreviewSinkSetter setPreviewSink, QObject *parent = nullptr);

    QString failureMessage() const;
    int activeIncidentBlockCount() const { return m_blockCount; }

    // Asks for camera and microphone access; once answered, starts the session if it may run.
    Q_INVOKABLE void requestCaptureAccess();
    // Starts the capture session when the onboarding is done and the camera is allowed.
    Q_INVOKABLE void startSessionIfReady();
    // The sink (a QVideoSink, or null before the item that owns it goes away) of the back or the
    // front camera's picture.
    Q_INVOKABLE void setPreviewSink(bool front, QObject *sink);

signals:
    void failureMessageChanged();
    void activeIncidentBlockCountChanged();

private:
    QCoro::Task<> askThenStart();
    void refreshBlockCount();

    AppModel &m_model;
    CaptureEngine &m_capture;
    PreviewSinkSetter m_setPreviewSink;
    int m_blockCount = 0;
};

} // namespace quedra
