#pragma once

#include "capture/AudioSamples.h"
#include "capture/MediaTime.h"
#include "capture/VideoFrame.h"

#include <QList>
#include <QSize>
#include <QString>

#include <chrono>
#include <optional>

namespace quedra {

enum class CameraPosition { back, front };

struct FrameRateRange {
    double minimum = 0;
    double maximum = 0;
    bool contains(double rate) const { return minimum <= rate && rate <= maximum; }
    friend bool operator==(const FrameRateRange &, const FrameRateRange &) = default;
};

// One mode a camera can stream in.
struct CameraFormat {
    QSize size;
    QList<FrameRateRange> frameRateRanges;
    bool biPlanar420 = false;         // delivers 8-bit 4:2:0 with interleaved chroma, the layout cameras give natively
    bool supportsMultiCamera = true;  // usable while another camera streams

    qint64 pixelCount() const { return qint64(size.width()) * size.height(); }
    bool supportsFrameRate(double rate) const
    {
        for (const FrameRateRange &range : frameRateRanges)
            if (range.contains(rate))
                return true;
        return false;
    }
    friend bool operator==(const CameraFormat &, const CameraFormat &) = default;
};

struct CameraDevice {
    QString id;
    QString description;
    std::optional<CameraPosition> position; // nothing when the device does not say which way it faces
};

// A failure of the running session that the camera platform reports on its own.
struct CameraRuntimeError {
    bool mediaServicesWereReset = false;  // the platform restarted its media services; the session can simply restart
    std::optional<QString> description;   // the platform's text, when it gave one
};

// Where a backend hands what it captures. Frames and sound may be handed from any thread and the call never
// waits: a frame that arrives while the previous frame of the same camera still waits to be handled is
// dropped and counted.
class CaptureSink {
public:
    virtual void videoFrame(CameraPosition position, const VideoFrame &frame, MediaTime time) = 0;
    // A frame the camera could not deliver because all its buffers were still held downstream.
    virtual void videoFrameDropped(CameraPosition position) = 0;
    // In the format the backend's connectMicrophone returned.
    virtual void audioSamples(const AudioSamples &samples) = 0;
    // For sources that are not real time (a clip decoded as fast as it is consumed): waits until a recording
    // runs and can take another frame without dropping one, or until the timeout. Real-time sources never
    // call it.
    virtual bool waitUntilReadyForMoreMediaData(std::chrono::milliseconds timeout) = 0;

    virtual void sessionWasInterrupted() = 0;
    virtual void sessionInterruptionEnded() = 0;
    virtual void sessionRuntimeError(const CameraRuntimeError &error) = 0;

protected:
    ~CaptureSink() = default;
};

// The camera platform as the capture engine drives it: devices and their formats, inputs, outputs and
// connections, the microphone, and the running session. Every call comes from the engine's session queue;
// captured media goes to the sink given in attach.
class CameraBackend {
public:
    enum class InputResult { added, failed, refused };
    enum class ConnectResult { connected, noVideoPort, outputRefused, connectionRefused };

    virtual ~CameraBackend() = default;

    virtual void attach(CaptureSink *sink) = 0;

    // Whether two cameras can stream at once. Fixed for the backend's life.
    virtual bool supportsMultiCamera() const = 0;
    // The built-in camera facing `position`, if there is one.
    virtual std::optional<CameraDevice> builtInCamera(CameraPosition position) const = 0;
    // The system's default video device, whichever way it faces.
    virtual std::optional<CameraDevice> defaultCamera() const = 0;

    // The device's formats in the order the platform lists them.
    virtual QList<CameraFormat> formats(const CameraDevice &device) const = 0;
    virtual std::optional<CameraFormat> activeFormat(const CameraDevice &device) const = 0;
    // Makes `format` active at a fixed `frameRate`. False when the device could not be locked for configuration.
    virtual bool applyFormat(const CameraDevice &device, const CameraFormat &format, double frameRate) = 0;
    // The single-camera session's 1920 x 1080 preset; false when the session does not accept it.
    virtual bool applyHighDefinitionPreset() = 0;

    // Opens the device. On `failed`, `error` gets the platform's text.
    virtual InputResult addInput(const CameraDevice &device, QString *error) = 0;
    // Connects the device's video to the recording output of `position` and to that position's preview.
    // A preview that cannot be connected is not a failure.
    virtual ConnectResult connectCamera(const CameraDevice &device, CameraPosition position, bool mirrorPreview) = 0;
    // Opens the default microphone; the format its sound will come in, or nothing without a microphone.
    virtual std::optional<AudioFormat> connectMicrophone() = 0;

    // The multi-camera session's hardware cost; above 1.0 it cannot run. 0 for a single camera.
    virtual double hardwareCost() const = 0;

    virtual bool startRunning() = 0;
    virtual void stopRunning() = 0;
    virtual bool isRunning() const = 0;

    virtual void setPreviewEnabled(bool enabled) = 0;
};

} // namespace quedra
