#pragma once

#include "capture/CameraBackend.h"

#include <QAudioFormat>
#include <QCameraDevice>
#include <QElapsedTimer>
#include <QList>

#include <map>
#include <memory>
#include <mutex>

class QAudioSource;
class QIODevice;
class QVideoFrame;
class QVideoSink;

namespace quedra {

// The machine's cameras and microphone through Qt Multimedia (V4L2 and PulseAudio/PipeWire behind it).
// Each camera streams through its own capture session into a video sink; two cameras make a dual session
// when the machine has two. Pictures and sound are stamped on one monotonic clock when they arrive.
// Qt objects are created, used and destroyed on the thread that calls the backend (the session queue).
class QtMultimediaCameraBackend final : public CameraBackend {
public:
    QtMultimediaCameraBackend();
    ~QtMultimediaCameraBackend() override;

    // Whether Qt Multimedia lists any camera.
    static bool hasCamera();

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
    // V4L2 publishes no bandwidth cost; two cameras that cannot stream together fail when they start.
    double hardwareCost() const override { return 0; }
    bool startRunning() override;
    void stopRunning() override;
    bool isRunning() const override;
    void setPreviewEnabled(bool enabled) override;

private:
    struct Camera;

    std::optional<QCameraDevice> qtDevice(const CameraDevice &device) const;
    Camera *cameraFor(const CameraDevice &device) const;
    void handlePicture(Camera &camera, const QVideoFrame &picture);
    void readSound();
    MediaTime now() const;

    const QList<QCameraDevice> m_devices; // as listed when the backend was made: the session keeps them
    CaptureSink *m_sink = nullptr;
    std::map<QByteArray, std::unique_ptr<Camera>> m_cameras;
    bool m_preferHighDefinition = false;
    QElapsedTimer m_clock;

    std::unique_ptr<QAudioSource> m_audioSource;
    QIODevice *m_audioDevice = nullptr;
    QAudioFormat m_audioFormat;
    bool m_running = false;
};

} // namespace quedra
