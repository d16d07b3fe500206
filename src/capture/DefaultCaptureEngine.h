#pragma once

#include "capture/CameraBackend.h"
#include "capture/CaptureEngine.h"
#include "capture/PreviewForwarder.h"
#include "capture/RecordingPipeline.h"
#include "platform/SerialQueue.h"

#include <array>
#include <atomic>
#include <memory>
#include <optional>

namespace quedra {

// The capture engine over a camera backend: configures the session (devices, formats, the multi-camera cost),
// reports its state, recovers from interruptions and runtime errors, and records through the
// RecordingPipeline. Session work runs on "capture.session", every frame and all recording state on
// "capture.data"; reports and completions arrive on the thread the engine lives in (the main thread).
//
//   idle --startSession ok--> running --interrupted--> interrupted --ended--> running
//     \--configuration fails / does not start--> failed (text); the next startSession configures again
//   any --media services reset--> running, or failed "La cámara se reinició y no pudo volver a arrancar."
//   any --other runtime error--> failed (text) --1 s later, if the session runs again--> running
class DefaultCaptureEngine final : public CaptureEngine, private CaptureSink {
    Q_OBJECT
public:
    static constexpr QSize backTargetSize{1920, 1080};
    static constexpr QSize frontTargetSize{1280, 720};

    explicit DefaultCaptureEngine(std::unique_ptr<CameraBackend> backend, QObject *parent = nullptr);
    ~DefaultCaptureEngine() override;

    void startSession() override;
    void setPreviewEnabled(bool enabled) override;
    void beginRecording(const RecordingTarget &target) override;
    void stopRecording(Completion completion = {}) override;
    void finishCurrentSegment(Completion completion = {}) override;

    bool supportsDualCamera() const { return m_supportsDualCamera; }

    // Where the screen shows a camera: its pictures go there while previews are enabled, turned to portrait,
    // the front camera mirrored. Replace a sink by nullptr before destroying it.
    void setPreviewSink(CameraPosition position, QVideoSink *sink) { m_preview.setSink(position, sink); }

signals:
    // After stopRecording, once the last block's result was delivered: the counts of that recording.
    void recordingStopped(const quedra::RecordingStatistics &statistics);

private:
    // CaptureSink, called by the backend from its own threads.
    void videoFrame(CameraPosition position, const VideoFrame &frame, MediaTime time) override;
    void videoFrameDropped(CameraPosition position) override;
    void audioSamples(const AudioSamples &samples) override;
    bool waitUntilReadyForMoreMediaData(std::chrono::milliseconds timeout) override;
    void sessionWasInterrupted() override;
    void sessionInterruptionEnded() override;
    void sessionRuntimeError(const CameraRuntimeError &error) override;

    // On the session queue.
    std::optional<QString> configureSession();
    std::optional<QString> configureBackCamera();
    void configureFrontCamera();
    void selectMultiCameraFormat(const CameraDevice &device, QSize target);
    void reduceMultiCameraCost();
    void restartAfterRuntimeError();
    void reportState(const SessionState &state);

    std::unique_ptr<CameraBackend> m_backend; // destroyed on the session queue
    const bool m_supportsDualCamera;
    std::shared_ptr<MainThreadPort> m_mainThread;
    PreviewForwarder m_preview;
    std::unique_ptr<RecordingPipeline> m_pipeline; // data queue only

    // Session queue only.
    bool m_isConfigured = false;
    std::optional<CameraDevice> m_backDevice;
    std::optional<CameraDevice> m_frontDevice;

    std::atomic<bool> m_hasFrontCamera{false};
    std::atomic<bool> m_shuttingDown{false};
    std::array<std::atomic<bool>, 2> m_framePending{};
    std::atomic<int> m_audioPending{0};
    std::atomic<qint64> m_lateFrames{0};
    std::atomic<qint64> m_droppedAudio{0};
    qint64 m_lateFramesAtBegin = 0;   // data queue
    qint64 m_droppedAudioAtBegin = 0; // data queue

    // Declared in this order so that the session queue, which posts to the data queue, stops first.
    SerialQueue m_dataQueue{QStringLiteral("capture.data")};
    SerialQueue m_sessionQueue{QStringLiteral("capture.session")};
};

} // namespace quedra

Q_DECLARE_METATYPE(quedra::RecordingStatistics)
