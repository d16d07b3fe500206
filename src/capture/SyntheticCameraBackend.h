#pragma once

#include "capture/CameraBackend.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace quedra {

struct SyntheticCameraOptions {
    // Real time: frames every 1/30 s of wall-clock time. Otherwise the cameras behave like a clip decoded
    // offline: each frame is handed as soon as the recording can take it, and presentation times still
    // advance 1/30 s per frame (a test records minutes of media in less time).
    bool paced = true;
    // Seconds of media after which the cameras stop delivering, like the end of a clip. Nothing: endless.
    std::optional<double> length;
    bool frontCamera = true;
    bool microphone = true;
};

// Cameras that need no hardware: a back camera (1920 x 1080) and a front camera (1280 x 720) showing moving
// test pictures with a running clock, and a microphone playing a 440 Hz tone, all on one media clock.
// Always authorised; the session never interrupts.
class SyntheticCameraBackend final : public CameraBackend {
public:
    static constexpr double framesPerSecond = 30;
    static constexpr int audioBufferFrames = 960; // 20 ms at 48 kHz
    static constexpr double toneFrequency = 440;

    explicit SyntheticCameraBackend(SyntheticCameraOptions options = {});
    ~SyntheticCameraBackend() override;

    void attach(CaptureSink *sink) override;
    bool supportsMultiCamera() const override;
    std::optional<CameraDevice> builtInCamera(CameraPosition position) const override;
    std::optional<CameraDevice> defaultCamera() const override;
    QList<CameraFormat> formats(const CameraDevice &device) const override;
    std::optional<CameraFormat> activeFormat(const CameraDevice &device) const override;
    bool applyFormat(const CameraDevice &device, const CameraFormat &format, double frameRate) override;
    bool applyHighDefinitionPreset() override;
    InputResult addInput(const CameraDevice &device, QString *error) override;
    ConnectResult connectCamera(const CameraDevice &device, CameraPosition position, bool mirrorPreview) override;
    std::optional<AudioFormat> connectMicrophone() override;
    double hardwareCost() const override { return 0; }
    bool startRunning() override;
    void stopRunning() override;
    bool isRunning() const override;
    void setPreviewEnabled(bool enabled) override;

    // Whether a finite length has been delivered completely.
    bool hasEnded() const { return m_ended; }
    // Frames handed to the sink so far, per camera.
    qint64 framesDelivered(CameraPosition position) const;

    static AudioFormat audioFormat() { return {48000, 1, AudioSampleFormat::int16}; }

private:
    struct Camera;
    void run();
    void runPaced();
    void runOffline();
    bool waitUntilRecordingTakesFrames();
    void deliverFrame(Camera &camera, qint64 frameNumber);
    void deliverAudio(qint64 bufferNumber);
    bool stopRequested() const;

    const SyntheticCameraOptions m_options;
    CaptureSink *m_sink = nullptr;
    std::map<CameraPosition, std::unique_ptr<Camera>> m_cameras;
    bool m_microphoneConnected = false;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_ended{false};
    // Where the media clock stands, so that a restarted session continues the timeline.
    qint64 m_nextFrame = 0;
    qint64 m_nextAudioBuffer = 0;
};

} // namespace quedra
