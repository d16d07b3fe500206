/*
 * Feeds generated pictures and a tone to the attached sink from one thread, which startRunning
 * creates and stopRunning joins. That thread runs either a loop timed by the steady clock or one
 * that goes as fast as the sink accepts frames; both end in deliverFrame and deliverAudio. The
 * frame and buffer counters survive a stop, and presentation times are computed from them, not
 * from the clock. m_mutex guards the stop flag and each camera's format and connected flag. The
 * sink is called without a null check, so attach must precede startRunning; connectMicrophone must
 * too, since the thread reads its flag unlocked.
 */
#include "capture/SyntheticCameraBackend.h"

#include "capture/PixelBufferPool.h"
#include "capture/SyntheticPicture.h"

#include <QByteArray>

#include <chrono>
#include <cmath>
#include <numbers>

namespace quedra {
namespace {

using Clock = std::chrono::steady_clock;

// Buffers per camera. While all six are still held on the receiving side, deliverFrame drops the
// frame instead of allocating more.
constexpr int poolCapacity = 6;
constexpr auto offlineReadyPoll = std::chrono::milliseconds(100);
// Fraction of int16 full scale: 0.2 * 32767 gives sample peaks of about 6553.
constexpr double toneAmplitude = 0.2;

QString deviceId(CameraPosition position)
{
    return position == CameraPosition::back ? QStringLiteral("synthetic-back") : QStringLiteral("synthetic-front");
}

CameraFormat format(int width, int height)
{
    return {QSize(width, height), {FrameRateRange{1, 30}}, true, true};
}

QList<CameraFormat> formatsFor(CameraPosition position)
{
    if (position == CameraPosition::back)
        return {format(640, 480), format(1280, 720), format(1920, 1080), format(3840, 2160)};
    return {format(640, 480), format(960, 540), format(1280, 720), format(1920, 1080)};
}

// Only the id decides; the device's own position field is not consulted. An unknown id yields
// nothing, which the callers turn into an empty answer or a refusal.
std::optional<CameraPosition> positionOf(const CameraDevice &device)
{
    if (device.id == deviceId(CameraPosition::back))
        return CameraPosition::back;
    if (device.id == deviceId(CameraPosition::front))
        return CameraPosition::front;
    return std::nullopt;
}

} // namespace

// The format and connected flag are shared between threads and need m_mutex. The picture and pool
// belong to the delivering thread alone, so they are used without it. The counter is atomic
// because framesDelivered may read it while frames flow.
struct SyntheticCameraBackend::Camera {
    Camera(CameraPosition position, CameraFormat format) : position(position), format(format) {}

    const CameraPosition position;
    CameraFormat format;
    bool connected = false;
    // Built on the delivering thread when the format changes.
    std::unique_ptr<SyntheticPicture> picture;
    std::unique_ptr<PixelBufferPool> pool;
    std::atomic<qint64> delivered{0};
};

SyntheticCameraBackend::SyntheticCameraBackend(SyntheticCameraOptions options) : m_options(options)
{
    // The back camera always exists; the front one depends on the options. The map is not changed
    // after construction, so lookups in it take no lock.
    m_cameras[CameraPosition::back] = std::make_unique<Camera>(CameraPosition::back, format(1920, 1080));
    if (m_options.frontCamera)
        m_cameras[CameraPosition::front] = std::make_unique<Camera>(CameraPosition::front, format(1280, 720));
}

SyntheticCameraBackend::~SyntheticCameraBackend()
{
    stopRunning();
}

void SyntheticCameraBackend::attach(CaptureSink *sink)
{
    m_sink = sink;
}

bool SyntheticCameraBackend::supportsMultiCamera() const
{
    return m_options.frontCamera;
}

std::optional<CameraDevice> SyntheticCameraBackend::builtInCamera(CameraPosition position) const
{
    if (!m_cameras.count(position))
        return std::nullopt;
    const QString description = position == CameraPosition::back ? QStringLiteral("Cámara trasera sintética")
                                                                  : QStringLiteral("Cámara frontal sintética");
    return CameraDevice{deviceId(position), description, position};
}

std::optional<CameraDevice> SyntheticCameraBackend::defaultCamera() const
{
    return builtInCamera(CameraPosition::back);
}

QList<CameraFormat> SyntheticCameraBackend::formats(const CameraDevice &device) const
{
    const auto position = positionOf(device);
    return position ? formatsFor(*position) : QList<CameraFormat>{};
}

std::optional<CameraFormat> SyntheticCameraBackend::activeFormat(const CameraDevice &device) const
{
    const auto position = positionOf(device);
    if (!position || !m_cameras.count(*position))
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    return m_cameras.at(*position)->format;
}

// Accepts only a format from this camera's own list that supports the rate. The rate is checked
// but not stored: frames keep coming at framesPerSecond. The delivering thread picks the new
// format up at its next frame.
bool SyntheticCameraBackend::applyFormat(const CameraDevice &device, const CameraFormat &format, double frameRate)
{
    const auto position = positionOf(device);
    if (!position || !m_cameras.count(*position) || !format.supportsFrameRate(frameRate)
        || !formatsFor(*position).contains(format))
        return false;
    std::lock_guard lock(m_mutex);
    m_cameras.at(*position)->format = format;
    return true;
}

bool SyntheticCameraBackend::applyHighDefinitionPreset()
{
    return applyFormat(*builtInCamera(CameraPosition::back), format(1920, 1080), framesPerSecond);
}

CameraBackend::InputResult SyntheticCameraBackend::addInput(const CameraDevice &device, QString *)
{
    return positionOf(device) ? InputResult::added : InputResult::refused;
}

CameraBackend::ConnectResult SyntheticCameraBackend::connectCamera(const CameraDevice &device,
                                                                   CameraPosition position, bool)
{
    // An unknown device gives an empty optional, which differs from any position, so it is refused
    // here as well.
    if (positionOf(device) != position || !m_cameras.count(position))
        return ConnectResult::connectionRefused;
    std::lock_guard lock(m_mutex);
    m_cameras.at(position)->connected = true;
    return ConnectResult::connected;
}

std::optional<AudioFormat> SyntheticCameraBackend::connectMicrophone()
{
    if (!m_options.microphone)
        return std::nullopt;
    m_microphoneConnected = true;
    return audioFormat();
}

bool SyntheticCameraBackend::startRunning()
{
    // The flag stays set after a finite length has run out, so a new thread needs stopRunning
    // first. That join matters: assigning to a std::thread that is still joinable terminates the
    // program.
    if (m_running)
        return true;
    {
        std::lock_guard lock(m_mutex);
        m_stop = false;
    }
    m_running = true;
    m_thread = std::thread([this] { run(); });
    return true;
}

void SyntheticCameraBackend::stopRunning()
{
    {
        // Setting the flag under the mutex keeps runPaced from missing the wake-up between testing
        // its predicate and going to sleep.
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    // Joining before the running flag is cleared ensures that no further sink calls come from the
    // thread once this returns. It must not be called from the delivering thread, which cannot
    // join itself.
    if (m_thread.joinable())
        m_thread.join();
    m_running = false;
}

bool SyntheticCameraBackend::isRunning() const
{
    return m_running;
}

void SyntheticCameraBackend::setPreviewEnabled(bool)
{
    // Synthetic cameras draw no preview.
}

qint64 SyntheticCameraBackend::framesDelivered(CameraPosition position) const
{
    const auto camera = m_cameras.find(position);
    return camera == m_cameras.end() ? 0 : camera->second->delivered.load();
}

bool SyntheticCameraBackend::stopRequested() const
{
    std::lock_guard lock(m_mutex);
    return m_stop;
}

void SyntheticCameraBackend::run()
{
    if (m_options.paced)
        runPaced();
    else
        runOffline();
}

// Frame n is due n/30 s and sound buffer k is due k·20 ms after the clock's origin; a restarted session
// moves the origin so that the timeline continues where it stopped.
void SyntheticCameraBackend::runPaced()
{
    const auto frameInterval = std::chrono::duration<double>(1.0 / framesPerSecond);
    const auto audioInterval = std::chrono::duration<double>(double(audioBufferFrames) / audioFormat().sampleRate);
    // Resuming at frame 90 puts the origin 3 s in the past, so frame 90 is due at once and later
    // ones follow at the normal pace.
    const Clock::time_point origin =
        Clock::now() - std::chrono::duration_cast<Clock::duration>(m_nextFrame * frameInterval);
    qint64 &frame = m_nextFrame;
    qint64 &audio = m_nextAudioBuffer;
    for (;;) {
        const auto frameDue = origin + std::chrono::duration_cast<Clock::duration>(frame * frameInterval);
        const auto audioDue = origin + std::chrono::duration_cast<Clock::duration>(audio * audioInterval);
        // On a tie the frame goes first. From a fresh start the order is frame 0 (0 ms), sound 0
        // (0 ms), sound 1 (20 ms), frame 1 (33.3 ms), sound 2 (40 ms).
        const bool audioFirst = m_microphoneConnected && audioDue < frameDue;
        {
            std::unique_lock lock(m_mutex);
            // Returns true only when a stop was requested; false means the due time has come. A
            // due time already past does not sleep.
            if (m_wake.wait_until(lock, audioFirst ? audioDue : frameDue, [this] { return m_stop; }))
                return;
        }
        // The division is in floating point. With a length of 2 s, frame 59 is the last: 60 / 30
        // reaches the limit.
        if (m_options.length && frame / framesPerSecond >= *m_options.length) {
            m_ended = true;
            return;
        }
        if (audioFirst) {
            deliverAudio(audio++);
            continue;
        }
        // Front first, so that the back frame of the same instant is paired with it.
        if (m_cameras.count(CameraPosition::front))
            deliverFrame(*m_cameras.at(CameraPosition::front), frame);
        deliverFrame(*m_cameras.at(CameraPosition::back), frame);
        ++frame;
        // A sensor that fell behind skips the frames it missed rather than bunching them up.
        const qint64 current = qint64((Clock::now() - origin) / frameInterval);
        // If frame 11 is next but the clock already stands at 14, frames 11 to 13 are never
        // delivered. Sound is not skipped: overdue buffers go out back to back, leaving the tone
        // without gaps.
        if (current > frame)
            frame = current;
    }
}

void SyntheticCameraBackend::runOffline()
{
    // 48000 / 30 is 1600 samples per frame. Frame 0 needs sound up to sample 1600, so buffers 0
    // and 1 go first; frame 1 takes buffers 2 and 3, and frame 2 only buffer 4, which ends exactly
    // at 4800.
    const double samplesPerFrame = audioFormat().sampleRate / framesPerSecond;
    for (qint64 &frame = m_nextFrame; !stopRequested(); ++frame) {
        if (m_options.length && frame / framesPerSecond >= *m_options.length) {
            m_ended = true;
            return;
        }
        // Sound up to the end of this frame goes first, as it would arrive from a real microphone.
        while (m_microphoneConnected
               && m_nextAudioBuffer * audioBufferFrames < qint64(std::ceil((frame + 1) * samplesPerFrame)))
            deliverAudio(m_nextAudioBuffer++);
        for (CameraPosition position : {CameraPosition::front, CameraPosition::back}) {
            if (!m_cameras.count(position))
                continue;
            // Asked before each camera's frame, so the front frame's go-ahead is not reused for
            // the back one.
            if (!waitUntilRecordingTakesFrames())
                return;
            deliverFrame(*m_cameras.at(position), frame);
        }
    }
}

// Nothing is lost while no recording runs: the clip simply does not advance.
bool SyntheticCameraBackend::waitUntilRecordingTakesFrames()
{
    while (!m_sink->waitUntilReadyForMoreMediaData(offlineReadyPoll))
        if (stopRequested())
            return false;
    // Checked again because a stop may arrive during the very wait that ends with the sink ready.
    return !stopRequested();
}

// Copies the format under the lock and renders outside it, so drawing never holds up a format
// change. A camera that is not connected delivers nothing, yet the frame number advances in the
// callers and the cameras stay on one timeline.
void SyntheticCameraBackend::deliverFrame(Camera &camera, qint64 frameNumber)
{
    CameraFormat format;
    {
        std::lock_guard lock(m_mutex);
        if (!camera.connected)
            return;
        format = camera.format;
    }
    // Rebuilding the picture and pool is costly, so it happens only at the first frame and when
    // the size changes.
    if (!camera.picture || camera.picture->size() != format.size) {
        camera.picture = std::make_unique<SyntheticPicture>(
            format.size, camera.position == CameraPosition::back ? SyntheticPicture::Palette::back
                                                                 : SyntheticPicture::Palette::front);
        camera.pool = std::make_unique<PixelBufferPool>(PixelFormat::nv12, format.size, poolCapacity);
    }
    // Every buffer still out means the recording side is behind.
    std::optional<VideoFrame> buffer = camera.pool->acquire();
    if (!buffer) {
        m_sink->videoFrameDropped(camera.position);
        return;
    }
    // Frame 45 is stamped 45/30, which is 1.5 s, whenever it is actually delivered.
    const MediaTime time{frameNumber, qint32(framesPerSecond)};
    camera.picture->render(frameNumber, time, *buffer);
    m_sink->videoFrame(camera.position, *buffer, time);
    ++camera.delivered;
}

void SyntheticCameraBackend::deliverAudio(qint64 bufferNumber)
{
    const AudioFormat format = audioFormat();
    // The bytes start uninitialized, as the loop below writes every sample. It writes one int16
    // per frame, which holds only while audioFormat stays mono int16.
    QByteArray data(audioBufferFrames * format.bytesPerFrame(), Qt::Uninitialized);
    auto *samples = reinterpret_cast<int16_t *>(data.data());
    // The phase follows from the absolute sample number. One buffer holds 440 * 960 / 48000 = 8.8
    // periods, so starting each at phase zero would put a jump at every boundary.
    const qint64 first = bufferNumber * audioBufferFrames;
    for (int i = 0; i < audioBufferFrames; ++i) {
        const double phase = 2 * std::numbers::pi * toneFrequency * double(first + i) / format.sampleRate;
        samples[i] = static_cast<int16_t>(std::lround(toneAmplitude * 32767 * std::sin(phase)));
    }
    m_sink->audioSamples({MediaTime{first, format.sampleRate}, data});
}

} // namespace quedra
