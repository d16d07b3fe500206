#pragma once

#include "capture/CameraBackend.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace quedra {

class MediaFileReader;

struct FileCameraOptions {
    QString backFile;            // replayed as the back camera; its sound, if any, as the microphone
    QString frontFile;           // replayed as the front camera; empty: a session with one camera
    bool loop = true;            // start again at the end, with the timeline going on
};

// Cameras replayed from video files in real time: every picture is handed when its presentation time comes
// on a clock that starts with the session. Always authorised; the session never interrupts.
class FileCameraBackend final : public CameraBackend {
public:
    explicit FileCameraBackend(FileCameraOptions options);
    ~FileCameraBackend() override;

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

    // Whether every file without looping has been replayed to its end.
    bool hasEnded() const;

    static AudioFormat audioFormat() { return {48000, 1, AudioSampleFormat::int16}; }

private:
    struct Source;
    using Clock = std::chrono::steady_clock;

    Source *sourceFor(const CameraDevice &device) const;
    void replay(Source &source);

    const FileCameraOptions m_options;
    CaptureSink *m_sink = nullptr;
    std::map<CameraPosition, std::unique_ptr<Source>> m_sources;
    bool m_microphoneConnected = false;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::atomic<bool> m_running{false};
    Clock::time_point m_origin;
    Clock::duration m_elapsedBeforeStop{};
};

} // namespace quedra
