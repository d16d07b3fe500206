/*
 * Turns model changes into the values the camera screen shows, and starts the capture session
 * after the permission request. A change of the active incident or of the incident list leads to
 * refreshBlockCount, which caches the count, while the failure text is read from the model on each
 * call.
 */
#include "ui/CameraScreen.h"

#include "core/AppModel.h"

#include <QPointer>
#include <QVideoSink>

namespace quedra {

CameraScreen::CameraScreen(AppModel &model, CaptureEngine &capture, PreviewSinkSetter setPreviewSink, QObject *parent)
    : QObject(parent), m_model(model), m_capture(capture), m_setPreviewSink(std::move(setPreviewSink))
{
    connect(&m_model, &AppModel::sessionStateChanged, this, &CameraScreen::failureMessageChanged);
    connect(&m_model, &AppModel::activeIncidentIDChanged, this, &CameraScreen::refreshBlockCount);
    connect(&m_model.incidents(), &IncidentStore::incidentsChanged, this, &CameraScreen::refreshBlockCount);
    // An incident that is already open sends no signal now, so its blocks are counted here.
    refreshBlockCount();
}

QString CameraScreen::failureMessage() const
{
    const SessionState state = m_model.sessionState();
    return state.kind == SessionState::Kind::failed ? state.message : QString();
}

void CameraScreen::requestCaptureAccess()
{
    askThenStart();
}

QCoro::Task<> CameraScreen::askThenStart()
{
    // This object may be destroyed while the request is pending, so the resumed coroutine checks
    // the guard before using any member.
    QPointer<CameraScreen> self(this);
    co_await m_model.requestCaptureAccess();
    if (self)
        self->startSessionIfReady();
}

void CameraScreen::startSessionIfReady()
{
    if (m_model.hasCompletedOnboarding() && m_model.cameraAccess() == AppModel::CameraAccess::authorized)
        m_capture.startSession();
}

void CameraScreen::setPreviewSink(bool front, QObject *sink)
{
    // qobject_cast gives null for a null sink and for an object of another type, and the setter
    // then takes the sink back.
    if (m_setPreviewSink)
        m_setPreviewSink(front ? CameraPosition::front : CameraPosition::back, qobject_cast<QVideoSink *>(sink));
}

void CameraScreen::refreshBlockCount()
{
    const auto incident = m_model.activeIncident();
    const int count = incident ? int(incident->chunks.size()) : 0;
    if (count == m_blockCount)
        return;
    m_blockCount = count;
    emit activeIncidentBlockCountChanged();
}

} // namespace quedra
