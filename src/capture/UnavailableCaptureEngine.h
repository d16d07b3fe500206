#pragma once

#include "capture/CaptureEngine.h"

namespace quedra {

// The capture engine of a device with no usable camera backend: the session fails with a
// readable reason and no recording starts. Nothing is written.
class UnavailableCaptureEngine final : public CaptureEngine {
    Q_OBJECT
public:
    explicit UnavailableCaptureEngine(QString reason, QObject *parent = nullptr);

    void startSession() override;
    void setPreviewEnabled(bool) override {}
    void beginRecording(const RecordingTarget &target) override;
    void stopRecording(Completion completion) override;
    void finishCurrentSegment(Completion completion) override;

private:
    QString m_reason;
};

} // namespace quedra
