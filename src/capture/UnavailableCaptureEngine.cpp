/*
 * Reports the stored reason, or runs the given completion, through zero-length timers, so the
 * answer comes from the event loop after the call has returned.
 */
#include "capture/UnavailableCaptureEngine.h"

#include <QTimer>

namespace quedra {

UnavailableCaptureEngine::UnavailableCaptureEngine(QString reason, QObject *parent)
    : CaptureEngine(parent), m_reason(std::move(reason))
{
}

void UnavailableCaptureEngine::startSession()
{
    QTimer::singleShot(0, this, [this] { emit stateChanged(SessionState::failed(m_reason), false); });
}

void UnavailableCaptureEngine::beginRecording(const RecordingTarget &)
{
    QTimer::singleShot(0, this, [this] { emit recordingError(m_reason); });
}

void UnavailableCaptureEngine::stopRecording(Completion completion)
{
    // The completion still runs although nothing was recorded, so callers waiting for it can go
    // on.
    if (completion)
        QTimer::singleShot(0, this, std::move(completion));
}

void UnavailableCaptureEngine::finishCurrentSegment(Completion completion)
{
    if (completion)
        QTimer::singleShot(0, this, std::move(completion));
}

} // namespace quedra
