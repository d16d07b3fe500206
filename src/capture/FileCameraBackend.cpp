/*
 * Replays video files as cameras at the pace they were recorded. A source is opened by addInput,
 * marked by connectCamera and given its own thread by startRunning; that thread reads items, waits
 * until each is due and hands it to the sink. All sources share one clock origin, which keeps the
 * two cameras and the sound in step. The mutex guards the stop flag and that origin, and m_wake
 * ends the waits early when the replay stops.
 */
#include "capture/FileCameraBackend.h"

#include "capture/MediaFileReader.h"

#include <QFileInfo>

namespace quedra {

// The reader stays empty until addInput opens the file. The pass times are changed only by the
// replay thread and live here, so they survive a stop and a new start.
struct FileCameraBackend::Source {
    CameraPosition position;
    QString path;
    std::unique_ptr<MediaFileReader> reader;
    bool connected = false;
    std::thread thread;
    std::atomic<bool> ended{false};
    // The replay's own timeline: where the current pass over the file starts, and how far it has come.
    double passStart = 0;
    double passEnd = 0;

    CameraDevice device() const
    {
        // The id comes from the path alone, and sourceFor finds the source again by it.
        return {QStringLiteral("file:") + path, QFileInfo(path).fileName(), position};
    }
};

FileCameraBackend::FileCameraBackend(FileCameraOptions options) : m_options(std::move(options))
{
    // The back source exists even when its path is empty; connectMicrophone relies on finding it.
    m_sources[CameraPosition::back] = std::make_unique<Source>();
    m_sources[CameraPosition::back]->position = CameraPosition::back;
    m_sources[CameraPosition::back]->path = m_options.backFile;
    if (!m_options.frontFile.isEmpty()) {
        m_sources[CameraPosition::front] = std::make_unique<Source>();
        m_sources[CameraPosition::front]->position = CameraPosition::front;
        m_sources[CameraPosition::front]->path = m_options.frontFile;
    }
}

FileCameraBackend::~FileCameraBackend()
{
    // The threads use this object and its sources, and destroying a thread that was not joined
    // would end the program.
    stopRunning();
}

void FileCameraBackend::attach(CaptureSink *sink)
{
    m_sink = sink;
}

bool FileCameraBackend::supportsMultiCamera() const
{
    return m_sources.count(CameraPosition::front) > 0;
}

std::optional<CameraDevice> FileCameraBackend::builtInCamera(CameraPosition position) const
{
    const auto source = m_sources.find(position);
    if (source == m_sources.end())
        return std::nullopt;
    return source->second->device();
}

std::optional<CameraDevice> FileCameraBackend::defaultCamera() const
{
    return builtInCamera(CameraPosition::back);
}

FileCameraBackend::Source *FileCameraBackend::sourceFor(const CameraDevice &device) const
{
    for (const auto &[position, source] : m_sources)
        if (source->device().id == device.id)
            return source.get();
    return nullptr;
}

// A file streams in the one format it was recorded in.
QList<CameraFormat> FileCameraBackend::formats(const CameraDevice &device) const
{
    const std::optional<CameraFormat> format = activeFormat(device);
    return format ? QList<CameraFormat>{*format} : QList<CameraFormat>{};
}

std::optional<CameraFormat> FileCameraBackend::activeFormat(const CameraDevice &device) const
{
    const Source *source = sourceFor(device);
    // Until addInput has opened the file its format is unknown, so formats returns an empty list
    // as well.
    if (!source || !source->reader)
        return std::nullopt;
    const double rate = source->reader->frameRate();
    return CameraFormat{source->reader->videoSize(), {FrameRateRange{rate, rate}}, source->reader->decodesNv12(),
                        true};
}

bool FileCameraBackend::applyFormat(const CameraDevice &device, const CameraFormat &format, double frameRate)
{
    // Changes nothing: the answer is true only for the file's own format at a frame rate that
    // format supports.
    return activeFormat(device) == format && format.supportsFrameRate(frameRate);
}

bool FileCameraBackend::applyHighDefinitionPreset()
{
    return false;
}

CameraBackend::InputResult FileCameraBackend::addInput(const CameraDevice &device, QString *error)
{
    Source *source = sourceFor(device);
    if (!source)
        return InputResult::refused;
    // Adding a device again keeps the open reader and its position in the file.
    if (source->reader)
        return InputResult::added;
    // Only the back file stands in for the microphone, so the front file is opened without asking
    // for sound.
    const std::optional<AudioFormat> sound =
        source->position == CameraPosition::back ? std::optional(audioFormat()) : std::nullopt;
    auto opened = MediaFileReader::open(source->path, sound);
    if (auto *failure = std::get_if<CaptureError>(&opened)) {
        if (error)
            *error = failure->localizedDescription();
        return InputResult::failed;
    }
    source->reader = std::move(std::get<std::unique_ptr<MediaFileReader>>(opened));
    return InputResult::added;
}

CameraBackend::ConnectResult FileCameraBackend::connectCamera(const CameraDevice &device, CameraPosition position,
                                                              bool)
{
    Source *source = sourceFor(device);
    if (!source || !source->reader || source->position != position)
        return ConnectResult::connectionRefused;
    source->connected = true;
    return ConnectResult::connected;
}

// Call it after the back camera's addInput, since without an open reader there is no sound to
// find. The flag also decides whether replay delivers sound or skips it.
std::optional<AudioFormat> FileCameraBackend::connectMicrophone()
{
    const Source &back = *m_sources.at(CameraPosition::back);
    m_microphoneConnected = back.reader && back.reader->hasSound();
    return m_microphoneConnected ? std::optional(audioFormat()) : std::nullopt;
}

bool FileCameraBackend::startRunning()
{
    if (m_running)
        return true;
    {
        std::lock_guard lock(m_mutex);
        m_stop = false;
        // Moves the origin back by the time already played, so a pause does not count. After a
        // stop at 4 s, an item at 4.5 s is due half a second after the restart, however long the
        // pause was.
        m_origin = Clock::now() - m_elapsedBeforeStop;
    }
    // Sources that reached their end are not started again. Assigning to a thread that is still
    // joinable would end the program; stopRunning has joined the earlier ones before m_running
    // allows another start.
    for (auto &[position, source] : m_sources)
        if (source->connected && !source->ended)
            source->thread = std::thread([this, s = source.get()] { replay(*s); });
    m_running = true;
    return true;
}

void FileCameraBackend::stopRunning()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_running)
            return;
        // Set under the mutex, so a thread that has just checked the flag cannot miss the wake-up
        // and sleep on until its item is due.
        m_stop = true;
        m_elapsedBeforeStop = Clock::now() - m_origin;
    }
    m_wake.notify_all();
    // Joined after the lock is released, because a waiting thread needs the mutex to return from
    // its wait.
    for (auto &[position, source] : m_sources)
        if (source->thread.joinable())
            source->thread.join();
    m_running = false;
}

bool FileCameraBackend::isRunning() const
{
    return m_running;
}

void FileCameraBackend::setPreviewEnabled(bool)
{
    // Replayed files draw no preview.
}

// Sources that were never connected do not count, so with none connected the answer is true.
bool FileCameraBackend::hasEnded() const
{
    for (const auto &[position, source] : m_sources)
        if (source->connected && !source->ended)
            return false;
    return true;
}

void FileCameraBackend::replay(Source &source)
{
    MediaFileReader &reader = *source.reader;
    const double frameDuration = 1.0 / reader.frameRate();
    for (;;) {
        std::optional<MediaFileReader::Item> item = reader.next();
        if (!item) {
            // A pass that brought no picture leaves passEnd at passStart; looping over such a file
            // would spin without ever waiting.
            if (!m_options.loop || source.passEnd <= source.passStart || !reader.rewind()) {
                source.ended = true;
                return;
            }
            // The next pass continues the timeline. At 25 frames per second with the last picture
            // at 9.96 s, passEnd is 10 s, and a picture at 0 s of the next pass is due at 10 s.
            source.passStart = source.passEnd;
            continue;
        }
        const auto *picture = std::get_if<MediaFileReader::Picture>(&*item);
        const auto *sound = std::get_if<MediaFileReader::Sound>(&*item);
        if (sound && !m_microphoneConnected)
            continue;
        const double seconds = source.passStart + (picture ? picture->seconds : sound->seconds);
        // Includes the time the picture stays visible. The maximum keeps the end from moving back
        // when a picture has an earlier time; sound does not extend the pass.
        if (picture)
            source.passEnd = std::max(source.passEnd, seconds + frameDuration);
        {
            std::unique_lock lock(m_mutex);
            const auto due = m_origin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
            // True means a stop was requested, false that the item is due. An item already late
            // goes out at once. The lock ends with this block, so the sink is called without it
            // and a slow sink holds up neither the other source nor stopRunning's request.
            if (m_wake.wait_until(lock, due, [this] { return m_stop; }))
                return;
        }
        const MediaTime time = MediaTime::fromSeconds(seconds, 1'000'000);
        if (picture)
            m_sink->videoFrame(source.position, picture->frame, time);
        else
            m_sink->audioSamples({time, sound->data});
    }
}

} // namespace quedra
