/*
 * Stands in for the camera platform: it answers the engine's questions from public fields and
 * writes down most of the configuration steps it is asked for. A test fills the fields before the
 * session starts, lets the engine configure itself, then compares the recorded calls with the
 * order it expects. Frames, sound and events do not come from here; the test sends them through
 * the sink that attach stored. The mutex covers only the list of calls, so the other fields must
 * not be changed while the engine is using them.
 */
#pragma once

#include "capture/CameraBackend.h"

#include <QMap>
#include <QStringList>

#include <functional>
#include <mutex>

namespace quedra::test {

// A camera platform whose devices, formats and failures a test sets up, and whose frames, sound and session
// events the test hands in itself. Configuration happens on the engine's session queue; tests read what was
// done after the engine has reported a state.
class ScriptedCameraBackend final : public CameraBackend {
public:
    static CameraFormat format(int width, int height, bool biPlanar = true, double minRate = 1, double maxRate = 30,
                               bool multiCamera = true)
    {
        return {QSize(width, height), {FrameRateRange{minRate, maxRate}}, biPlanar, multiCamera};
    }

    // By default there is a back and a front camera, each active in its smallest listed format, so
    // switching to a larger one is visible in activeFormats.
    ScriptedCameraBackend()
    {
        backCamera = CameraDevice{QStringLiteral("back"), QStringLiteral("Back"), CameraPosition::back};
        frontCamera = CameraDevice{QStringLiteral("front"), QStringLiteral("Front"), CameraPosition::front};
        deviceFormats[QStringLiteral("back")] = {format(1280, 720), format(1920, 1080), format(640, 480)};
        deviceFormats[QStringLiteral("front")] = {format(1280, 720), format(640, 360)};
        // No camera has this id by default. A test that wants these formats has to put a device
        // named other into one of the camera fields, such as systemDefault.
        deviceFormats[QStringLiteral("other")] = {format(1920, 1080)};
        activeFormats[QStringLiteral("back")] = format(640, 480);
        activeFormats[QStringLiteral("front")] = format(640, 360);
        activeFormats[QStringLiteral("other")] = format(1920, 1080);
    }

    // --- set up by the test before startSession ---
    bool multiCamera = true;
    // An empty optional here or in frontCamera plays a machine without that camera.
    std::optional<CameraDevice> backCamera;
    std::optional<CameraDevice> frontCamera;
    std::optional<CameraDevice> systemDefault;
    QMap<QString, QList<CameraFormat>> deviceFormats;
    QMap<QString, CameraFormat> activeFormats;
    QMap<QString, InputResult> inputResults; // missing: added
    QString inputError = QStringLiteral("El dispositivo está ocupado.");
    QMap<CameraPosition, ConnectResult> connectResults; // missing: connected
    bool presetAccepted = true;
    std::optional<AudioFormat> microphone = AudioFormat{48000, 1, AudioSampleFormat::int16};
    // Gets the whole backend, so a test can make the cost depend on what has been applied so far,
    // for example on activeFormats.
    std::function<double(const ScriptedCameraBackend &)> cost = [](const ScriptedCameraBackend &) { return 0.0; };
    bool startSucceeds = true;

    // --- what the engine did ---
    QStringList calls;
    // Not owned, and null until the engine calls attach; a test must not send anything before
    // that.
    CaptureSink *sink = nullptr;
    bool running = false;
    // Empty until the engine first sets it, which tells a preview never touched from one switched
    // off.
    std::optional<bool> previewEnabled;
    int configurationAttempts = 0;

    // Returns a copy made under the lock, so a test can read it while the engine is still adding
    // calls.
    QStringList callsSnapshot() const
    {
        std::lock_guard lock(m_mutex);
        return calls;
    }

    void attach(CaptureSink *captureSink) override { sink = captureSink; }
    bool supportsMultiCamera() const override { return multiCamera; }
    std::optional<CameraDevice> builtInCamera(CameraPosition position) const override
    {
        // Any position other than back gets the front camera.
        return position == CameraPosition::back ? backCamera : frontCamera;
    }
    std::optional<CameraDevice> defaultCamera() const override { return systemDefault; }
    QList<CameraFormat> formats(const CameraDevice &device) const override { return deviceFormats.value(device.id); }
    std::optional<CameraFormat> activeFormat(const CameraDevice &device) const override
    {
        // value() would return a default format for an unknown id; the check lets the engine see
        // that there is none.
        if (!activeFormats.contains(device.id))
            return std::nullopt;
        return activeFormats.value(device.id);
    }
    bool applyFormat(const CameraDevice &device, const CameraFormat &format, double frameRate) override
    {
        // A typical entry reads: format back 1280x720@30.
        record(QStringLiteral("format %1 %2x%3@%4")
                   .arg(device.id)
                   .arg(format.size.width())
                   .arg(format.size.height())
                   .arg(frameRate));
        // Stored without a check against deviceFormats, so that activeFormat and the cost function
        // see the new choice from here on.
        activeFormats[device.id] = format;
        return true;
    }
    bool applyHighDefinitionPreset() override
    {
        record(QStringLiteral("preset"));
        return presetAccepted;
    }
    InputResult addInput(const CameraDevice &device, QString *error) override
    {
        record(QStringLiteral("input %1").arg(device.id));
        // Attempts are counted by requests for the back camera, whether or not the input is then
        // added. Without a back camera the count stays at 0.
        if (backCamera && device.id == backCamera->id)
            ++configurationAttempts;
        const InputResult result = inputResults.value(device.id, InputResult::added);
        // The error text is written only for a failure and only if the caller passed a pointer;
        // for other results the caller's string is left as it was.
        if (result == InputResult::failed && error)
            *error = inputError;
        return result;
    }
    ConnectResult connectCamera(const CameraDevice &device, CameraPosition position, bool mirrorPreview) override
    {
        // The flag is recorded as a number, as in: connect front front mirrored=1.
        record(QStringLiteral("connect %1 %2 mirrored=%3")
                   .arg(device.id, position == CameraPosition::back ? QStringLiteral("back") : QStringLiteral("front"))
                   .arg(mirrorPreview));
        return connectResults.value(position, ConnectResult::connected);
    }
    std::optional<AudioFormat> connectMicrophone() override
    {
        record(QStringLiteral("microphone"));
        return microphone;
    }
    double hardwareCost() const override { return cost(*this); }
    bool startRunning() override
    {
        record(QStringLiteral("start"));
        // A start that is set to fail is still recorded as a call, but leaves running false.
        running = startSucceeds;
        return running;
    }
    // Stopping adds no entry to calls; a test sees it only through running.
    void stopRunning() override { running = false; }
    bool isRunning() const override { return running; }
    void setPreviewEnabled(bool enabled) override
    {
        record(QStringLiteral("preview %1").arg(enabled));
        previewEnabled = enabled;
    }

private:
    void record(const QString &call)
    {
        std::lock_guard lock(m_mutex);
        calls.append(call);
    }
    // Mutable so that callsSnapshot, which is const, can lock it.
    mutable std::mutex m_mutex;
};

} // namespace quedra::test
