/*
 * Runs cameras and the default microphone through Qt Multimedia and passes their pictures and
 * sound to the attached sink, timed on one shared clock. A camera is first added as an input, then
 * connected to a position, which builds its capture session, and takes part in startRunning only
 * after that. Pictures are converted to I420 from a small pool per camera, and a picture that
 * finds the pool exhausted is reported as dropped. The back camera alone decides whether the
 * backend counts as running.
 */
#include "capture/QtMultimediaCameraBackend.h"

#include "capture/QtVideoFrameConversion.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QCamera>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QVideoFrame>
#include <QVideoSink>

namespace quedra {
namespace {

constexpr int conversionPoolCapacity = 6;

// applyFormat finds a Qt format by comparing the results of this function, so the fields filled
// here decide which formats count as the same.
CameraFormat cameraFormatOf(const QCameraFormat &format)
{
    return {format.resolution(),
            {FrameRateRange{format.minFrameRate(), format.maxFrameRate()}},
            format.pixelFormat() == QVideoFrameFormat::Format_NV12,
            true};
}

CameraDevice cameraDeviceOf(const QCameraDevice &device)
{
    // Stays empty when the device does not state a facing, and builtInCamera then assigns the
    // roles.
    std::optional<CameraPosition> position;
    if (device.position() == QCameraDevice::BackFace)
        position = CameraPosition::back;
    else if (device.position() == QCameraDevice::FrontFace)
        position = CameraPosition::front;
    return {QString::fromUtf8(device.id()), device.description(), position};
}

// The microphone format: 48 kHz mono 16-bit when the device takes it, else what it prefers if the writer can
// encode that.
std::optional<QAudioFormat> microphoneFormat(const QAudioDevice &device)
{
    QAudioFormat wanted;
    wanted.setSampleRate(48000);
    wanted.setChannelCount(1);
    wanted.setSampleFormat(QAudioFormat::Int16);
    if (device.isFormatSupported(wanted))
        return wanted;
    const QAudioFormat preferred = device.preferredFormat();
    // These are the two sample types connectMicrophone can report, where whatever is not Int16 is
    // given as float32. Another type has to be turned down here.
    if (preferred.sampleFormat() == QAudioFormat::Int16 || preferred.sampleFormat() == QAudioFormat::Float)
        return preferred;
    return std::nullopt;
}

} // namespace

// One added input. The map holds it by unique_ptr, so the address captured by the picture handler
// stays the same while other cameras are added.
struct QtMultimediaCameraBackend::Camera {
    QCameraDevice device;
    std::optional<CameraPosition> position; // set when connected
    // Declared so that the session goes before the sink and the camera it refers to.
    std::unique_ptr<QCamera> camera;
    std::unique_ptr<QVideoSink> sink;
    std::unique_ptr<QMediaCaptureSession> session;
    std::unique_ptr<PixelBufferPool> pool; // used on the thread that delivers pictures only
};

// The camera list is read once here. The lookups below work on this copy, whereas hasCamera asks
// the system afresh.
QtMultimediaCameraBackend::QtMultimediaCameraBackend() : m_devices(QMediaDevices::videoInputs())
{
    m_clock.start();
}

QtMultimediaCameraBackend::~QtMultimediaCameraBackend()
{
    stopRunning();
}

bool QtMultimediaCameraBackend::hasCamera()
{
    return !QMediaDevices::videoInputs().isEmpty();
}

void QtMultimediaCameraBackend::attach(CaptureSink *sink)
{
    m_sink = sink;
}

bool QtMultimediaCameraBackend::supportsMultiCamera() const
{
    return m_devices.size() >= 2;
}

// Desktop cameras rarely say which way they face: the back camera is the one facing away, else the system's
// default; the front camera is one facing the user, else any other camera.
std::optional<CameraDevice> QtMultimediaCameraBackend::builtInCamera(CameraPosition position) const
{
    const auto facing = [this](QCameraDevice::Position side) -> std::optional<QCameraDevice> {
        for (const QCameraDevice &device : m_devices)
            if (device.position() == side)
                return device;
        return std::nullopt;
    };
    if (position == CameraPosition::back) {
        const auto back = facing(QCameraDevice::BackFace);
        return back ? std::optional(cameraDeviceOf(*back)) : std::nullopt;
    }
    // For the back position only a camera that declares itself back-facing is returned above. The
    // default camera stands in here just to find out which device to leave out, so that one camera
    // is not offered for both roles. With two cameras of unknown facing, the default one is
    // skipped and the other becomes the front camera.
    const std::optional<CameraDevice> back = builtInCamera(CameraPosition::back) ? builtInCamera(CameraPosition::back)
                                                                                : defaultCamera();
    std::optional<QCameraDevice> other;
    for (const QCameraDevice &device : m_devices) {
        if (back && QString::fromUtf8(device.id()) == back->id)
            continue;
        if (device.position() == QCameraDevice::FrontFace)
            return cameraDeviceOf(device);
        // Remembers the first remaining camera but keeps searching, since a later one may declare
        // that it faces the user.
        if (!other)
            other = device;
    }
    return other ? std::optional(cameraDeviceOf(*other)) : std::nullopt;
}

std::optional<CameraDevice> QtMultimediaCameraBackend::defaultCamera() const
{
    if (m_devices.isEmpty())
        return std::nullopt;
    for (const QCameraDevice &device : m_devices)
        if (device.isDefault())
            return cameraDeviceOf(device);
    // Reached when no device is marked as default, and the list is known not to be empty by now.
    return cameraDeviceOf(m_devices.first());
}

std::optional<QCameraDevice> QtMultimediaCameraBackend::qtDevice(const CameraDevice &device) const
{
    for (const QCameraDevice &candidate : m_devices)
        if (QString::fromUtf8(candidate.id()) == device.id)
            return candidate;
    return std::nullopt;
}

QtMultimediaCameraBackend::Camera *QtMultimediaCameraBackend::cameraFor(const CameraDevice &device) const
{
    // The map is keyed by the device's id bytes and CameraDevice carries them as text, so they are
    // turned back into UTF-8 for the lookup.
    const auto found = m_cameras.find(device.id.toUtf8());
    return found == m_cameras.end() ? nullptr : found->second.get();
}

QList<CameraFormat> QtMultimediaCameraBackend::formats(const CameraDevice &device) const
{
    QList<CameraFormat> result;
    if (const auto qt = qtDevice(device))
        for (const QCameraFormat &format : qt->videoFormats())
            result.append(cameraFormatOf(format));
    return result;
}

std::optional<CameraFormat> QtMultimediaCameraBackend::activeFormat(const CameraDevice &device) const
{
    // Only a camera that went through addInput has a format in use; others yield nothing.
    const Camera *camera = cameraFor(device);
    if (!camera || camera->camera->cameraFormat().isNull())
        return std::nullopt;
    return cameraFormatOf(camera->camera->cameraFormat());
}

// The frame rate is only checked against the format's range and is not passed on to the camera.
// The first Qt format that maps to an equal CameraFormat is chosen, and the camera has to have
// been added before.
bool QtMultimediaCameraBackend::applyFormat(const CameraDevice &device, const CameraFormat &format, double frameRate)
{
    Camera *camera = cameraFor(device);
    if (!camera || !format.supportsFrameRate(frameRate))
        return false;
    for (const QCameraFormat &candidate : camera->device.videoFormats()) {
        if (cameraFormatOf(candidate) == format) {
            camera->camera->setCameraFormat(candidate);
            return true;
        }
    }
    return false;
}

bool QtMultimediaCameraBackend::applyHighDefinitionPreset()
{
    // Applied when the back camera is opened; accepted when some camera streams 1920 x 1080 at 30 fps.
    for (const QCameraDevice &device : m_devices)
        for (const QCameraFormat &format : device.videoFormats())
            if (format.resolution() == QSize(1920, 1080) && cameraFormatOf(format).supportsFrameRate(30)) {
                // Only addInput reads this flag, and only for the first camera, so the preset has
                // no effect on cameras added earlier.
                m_preferHighDefinition = true;
                return true;
            }
    return false;
}

CameraBackend::InputResult QtMultimediaCameraBackend::addInput(const CameraDevice &device, QString *error)
{
    // Adding a camera twice succeeds and keeps the existing object with its format and
    // connections.
    if (cameraFor(device))
        return InputResult::added;
    const std::optional<QCameraDevice> qt = qtDevice(device);
    if (!qt)
        return InputResult::refused;
    auto camera = std::make_unique<Camera>();
    camera->device = *qt;
    camera->camera = std::make_unique<QCamera>(*qt);
    // A camera that reports an error right after construction is discarded here, before it enters
    // the map, so a later attempt starts anew.
    if (camera->camera->error() != QCamera::NoError) {
        if (error)
            *error = camera->camera->errorString();
        return InputResult::failed;
    }
    // The map is still empty for the first camera only, so later ones keep their own default
    // format. The first format of this size that supports 30 fps wins.
    if (m_preferHighDefinition && m_cameras.empty()) {
        for (const QCameraFormat &format : qt->videoFormats())
            if (format.resolution() == QSize(1920, 1080) && cameraFormatOf(format).supportsFrameRate(30)) {
                camera->camera->setCameraFormat(format);
                break;
            }
    }
    m_cameras[qt->id()] = std::move(camera);
    return InputResult::added;
}

CameraBackend::ConnectResult QtMultimediaCameraBackend::connectCamera(const CameraDevice &device,
                                                                      CameraPosition position, bool)
{
    Camera *camera = cameraFor(device);
    if (!camera)
        return ConnectResult::connectionRefused;
    if (camera->device.videoFormats().isEmpty())
        return ConnectResult::noVideoPort;
    // Session, sink and signal connections are made once per camera. Connecting it again only
    // assigns a new position.
    if (!camera->session) {
        camera->session = std::make_unique<QMediaCaptureSession>();
        camera->sink = std::make_unique<QVideoSink>();
        camera->session->setCamera(camera->camera.get());
        camera->session->setVideoSink(camera->sink.get());
        // Pictures arrive on the platform's streaming thread; they are converted and handed on right there.
        QObject::connect(camera->sink.get(), &QVideoSink::videoFrameChanged, camera->sink.get(),
                         [this, camera](const QVideoFrame &picture) { handlePicture(*camera, picture); },
                         Qt::DirectConnection);
        // The sink is looked up when the error occurs, not when the connection is made, so one
        // attached later still hears of it. An empty error text is passed on as no text.
        QObject::connect(camera->camera.get(), &QCamera::errorOccurred, camera->camera.get(),
                         [this](QCamera::Error, const QString &text) {
                             if (m_sink)
                                 m_sink->sessionRuntimeError({false, text.isEmpty() ? std::nullopt
                                                                                    : std::optional(text)});
                         });
    }
    // The setters return no result, so reading both objects back shows whether the session took
    // them.
    if (camera->session->camera() != camera->camera.get() || camera->session->videoSink() != camera->sink.get())
        return ConnectResult::connectionRefused;
    // The position also marks the camera as connected: startRunning skips cameras without one and
    // handlePicture ignores their pictures.
    camera->position = position;
    return ConnectResult::connected;
}

std::optional<AudioFormat> QtMultimediaCameraBackend::connectMicrophone()
{
    if (m_audioSource)
        return AudioFormat{m_audioFormat.sampleRate(), m_audioFormat.channelCount(),
                           m_audioFormat.sampleFormat() == QAudioFormat::Int16 ? AudioSampleFormat::int16
                                                                               : AudioSampleFormat::float32};
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
        return std::nullopt;
    const std::optional<QAudioFormat> format = microphoneFormat(device);
    if (!format)
        return std::nullopt;
    m_audioFormat = *format;
    m_audioSource = std::make_unique<QAudioSource>(device, *format);
    // The source exists now, so this second call ends in the first branch and reports the format
    // just stored. A repeated call from outside takes the same way and leaves the source as it is.
    return connectMicrophone();
}

bool QtMultimediaCameraBackend::startRunning()
{
    if (m_running)
        return true;
    // Only the back camera sets this. Without one, or when it is not active right after start(),
    // the call returns false, whatever the front camera and the microphone did.
    bool backStarted = false;
    for (auto &[id, camera] : m_cameras) {
        if (!camera->position)
            continue;
        camera->camera->start();
        if (camera->position == CameraPosition::back)
            backStarted = camera->camera->isActive();
    }
    if (m_audioSource) {
        // Without a device argument the source opens one of its own to read from and returns it,
        // or null on failure. The source keeps ownership, so the pointer is only borrowed.
        m_audioDevice = m_audioSource->start();
        if (m_audioDevice)
            QObject::connect(m_audioDevice, &QIODevice::readyRead, m_audioSource.get(), [this] { readSound(); });
    }
    m_running = backStarted;
    return m_running;
}

void QtMultimediaCameraBackend::stopRunning()
{
    for (auto &[id, camera] : m_cameras)
        if (camera->camera)
            camera->camera->stop();
    if (m_audioSource)
        m_audioSource->stop();
    // The device belongs to the stopped source, and readSound returns at once when the pointer is
    // null.
    m_audioDevice = nullptr;
    m_running = false;
}

bool QtMultimediaCameraBackend::isRunning() const
{
    if (!m_running)
        return false;
    // Asks the back camera itself, so one that stopped on its own is noticed although m_running is
    // still set.
    for (const auto &[id, camera] : m_cameras)
        if (camera->position == CameraPosition::back)
            return camera->camera->isActive();
    return false;
}

void QtMultimediaCameraBackend::setPreviewEnabled(bool)
{
    // The engine forwards pictures to the screen's previews itself.
}

// Microseconds since the constructor started the timer. Pictures and sound are both stamped from
// it, which makes their times comparable.
MediaTime QtMultimediaCameraBackend::now() const
{
    return MediaTime{m_clock.nsecsElapsed() / 1000, 1'000'000};
}

void QtMultimediaCameraBackend::handlePicture(Camera &camera, const QVideoFrame &picture)
{
    if (!m_sink || !camera.position || !picture.isValid())
        return;
    // Taken before the conversion, so that the time spent converting does not shift the picture's
    // timestamp.
    const MediaTime time = now();
    // Built on the first picture and again when the size changes. Frames still out from the former
    // pool keep their storage until they are released.
    if (!camera.pool || camera.pool->frameSize() != picture.size())
        camera.pool = std::make_unique<PixelBufferPool>(PixelFormat::i420, picture.size(), conversionPoolCapacity);
    // Checked ahead of the conversion, so that an exhausted pool is reported as a drop. Frames are
    // taken from this pool on the delivering thread alone, so a place seen free here is still free
    // below.
    if (camera.pool->framesInUse() == camera.pool->capacity()) {
        m_sink->videoFrameDropped(*camera.position);
        return;
    }
    if (const std::optional<VideoFrame> frame = videoFrameFromQt(picture, *camera.pool))
        m_sink->videoFrame(*camera.position, *frame, time);
}

void QtMultimediaCameraBackend::readSound()
{
    if (!m_audioDevice || !m_sink)
        return;
    const int bytesPerFrame = m_audioFormat.bytesPerFrame();
    QByteArray data = m_audioDevice->readAll();
    // Cuts the data to whole sample frames. In 16-bit mono a frame is 2 bytes, so 1921 bytes
    // become 1920.
    data.truncate(data.size() - data.size() % bytesPerFrame);
    if (data.isEmpty())
        return;
    // The buffer's first sample was captured its own length before now.
    const qint64 frames = data.size() / bytesPerFrame;
    // For 960 frames at 48 kHz, 20 ms are taken off: with the clock at 1 s, the subtraction runs
    // on a timescale of 6000000 and gives 5880000, or 0.98 s.
    const MediaTime time = now() - MediaTime{frames, m_audioFormat.sampleRate()};
    m_sink->audioSamples({time, data});
}

} // namespace quedra
