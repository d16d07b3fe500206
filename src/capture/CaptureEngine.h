#pragma once

#include "capture/CaptureTypes.h"

#include <QObject>

#include <functional>

namespace quedra {

// The dual-camera capture engine as the model sees it. Signals are emitted on the main thread;
// completions are called on the main thread after the closed block's result was delivered,
// or at once when no block was open.
class CaptureEngine : public QObject {
    Q_OBJECT
public:
    using Completion = std::function<void()>;

    using QObject::QObject;
    ~CaptureEngine() override = default;

    virtual void startSession() = 0;
    virtual void setPreviewEnabled(bool enabled) = 0;
    virtual void beginRecording(const RecordingTarget &target) = 0;
    virtual void stopRecording(Completion completion = {}) = 0;
    virtual void finishCurrentSegment(Completion completion = {}) = 0;

    OverlayConfigurationBox &overlay() { return m_overlay; }

signals:
    void segmentFinished(const quedra::FinishedSegment &segment);
    // After recordingError with the same text, for a block whose writer failed before it closed.
    void segmentFailed(const quedra::FailedSegment &segment);
    void stateChanged(const quedra::SessionState &state, bool hasFrontCamera);
    // A block began (nothing of it final yet), and later each time more of it became final, the last
    // time just before its segmentFinished or segmentFailed.
    void blockOpened(const quedra::BlockProgress &block);
    void blockGrew(const quedra::BlockProgress &block);
    void recordingError(const QString &text);

private:
    OverlayConfigurationBox m_overlay;
};

} // namespace quedra
