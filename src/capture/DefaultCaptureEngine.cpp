/*
 * Joins a camera backend to the recording pipeline through two serial queues. Session calls and
 * backend events become tasks on the session queue, which configures, starts and restarts the
 * backend; frames, sound and recording calls become tasks on the data queue, where the pipeline is
 * used. States travel back through the main thread port. Atomic flags and counters let the
 * backend's threads drop media before it piles up in the data queue. Each session task checks
 * m_shuttingDown first, because the destructor destroys the backend on that same queue.
 */
#include "capture/DefaultCaptureEngine.h"

#include "capture/CameraFormatSelection.h"
#include "capture/CaptureError.h"

#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

namespace quedra {
namespace {

constexpr int maximumPendingAudioBuffers = 64;
constexpr int runtimeErrorRetryMilliseconds = 1000;

// Index into m_framePending, which holds one flag per camera.
int slot(CameraPosition position)
{
    return position == CameraPosition::back ? 0 : 1;
}

QString connectFailureText(CameraBackend::ConnectResult result)
{
    switch (result) {
    case CameraBackend::ConnectResult::noVideoPort:
        return QStringLiteral("La cámara no ofrece video.");
    case CameraBackend::ConnectResult::outputRefused:
        return QStringLiteral("No se pudo preparar la grabación de video.");
    case CameraBackend::ConnectResult::connectionRefused:
        return QStringLiteral("No se pudo conectar la cámara.");
    case CameraBackend::ConnectResult::connected:
        break;
    }
    return {};
}

} // namespace

DefaultCaptureEngine::DefaultCaptureEngine(std::unique_ptr<CameraBackend> backend, QObject *parent)
    : CaptureEngine(parent),
      m_backend(std::move(backend)),
      m_supportsDualCamera(m_backend->supportsMultiCamera()),
      m_mainThread(std::make_shared<MainThreadPort>(this))
{
    // Registered so that these types can be carried by queued signal connections.
    qRegisterMetaType<SessionState>();
    qRegisterMetaType<FinishedSegment>();
    qRegisterMetaType<FailedSegment>();
    qRegisterMetaType<RecordingStatistics>();
    qRegisterMetaType<BlockProgress>();

    RecordingPipeline::Reports reports;
    reports.segmentFinished = [this](const FinishedSegment &segment) { emit segmentFinished(segment); };
    reports.recordingError = [this](const QString &text) { emit recordingError(text); };
    reports.segmentFailed = [this](const FailedSegment &segment) {
        emit recordingError(segment.errorText);
        emit segmentFailed(segment);
    };
    reports.blockOpened = [this](const BlockProgress &block) { emit blockOpened(block); };
    reports.blockGrew = [this](const BlockProgress &block) { emit blockGrew(block); };
    m_pipeline = std::make_unique<RecordingPipeline>(m_mainThread, std::move(reports), overlay());
    // Attached last, so that the pipeline exists before the backend can hand over anything.
    m_backend->attach(this);
}

DefaultCaptureEngine::~DefaultCaptureEngine()
{
    m_mainThread->close();
    // Set before the backend goes: a session task or retry timer that still runs returns before it
    // touches m_backend, which is null after the sync.
    m_shuttingDown = true;
    // Once the backend has stopped nothing hands frames or session events any more. It goes on the session
    // queue, the thread its platform objects belong to; then the session queue stops (it may still post to the
    // data queue), then the data queue, then the pipeline, whose open block is closed without a report.
    m_sessionQueue.sync([this] {
        m_backend->stopRunning();
        m_backend.reset();
    });
}

// --- session ------------------------------------------------------------------------------------------

void DefaultCaptureEngine::startSession()
{
    // May be called again: a configured session is not configured twice and a running backend is
    // not started twice, but the state is reported each time. After a failed configuration
    // m_isConfigured stays false.
    m_sessionQueue.async([this] {
        if (m_shuttingDown)
            return;
        if (!m_isConfigured) {
            if (const std::optional<QString> failure = configureSession()) {
                reportState(SessionState::failed(*failure));
                return;
            }
            m_isConfigured = true;
        }
        if (!m_backend->isRunning())
            m_backend->startRunning();
        reportState(m_backend->isRunning() ? SessionState::running()
                                           : SessionState::failed(QStringLiteral("No se pudo iniciar la cámara.")));
    });
}

std::optional<QString> DefaultCaptureEngine::configureSession()
{
    // With one camera the preset sets the quality; with two, each device gets its own format in
    // selectMultiCameraFormat.
    if (!m_supportsDualCamera)
        m_backend->applyHighDefinitionPreset();

    if (std::optional<QString> failure = configureBackCamera())
        return failure;
    if (m_supportsDualCamera)
        configureFrontCamera();

    // Without a microphone the engine records without sound.
    const std::optional<AudioFormat> audio = m_backend->connectMicrophone();
    // The pipeline belongs to the data queue, so the format is posted there. This happens before
    // startRunning, so it is queued ahead of the frames that the start brings.
    m_dataQueue.async([this, audio] { m_pipeline->setAudioFormat(audio); });

    // Comes last because the cost depends on the formats chosen for both cameras.
    if (m_supportsDualCamera)
        reduceMultiCameraCost();
    return std::nullopt;
}

std::optional<QString> DefaultCaptureEngine::configureBackCamera()
{
    std::optional<CameraDevice> camera = m_backend->builtInCamera(CameraPosition::back);
    // A machine may have no camera marked as back; its default camera then takes that role.
    if (!camera)
        camera = m_backend->defaultCamera();
    if (!camera)
        return CaptureError::noCamera().localizedDescription();

    QString inputError;
    switch (m_backend->addInput(*camera, &inputError)) {
    case CameraBackend::InputResult::failed:
        return inputError;
    case CameraBackend::InputResult::refused:
        return QStringLiteral("No se pudo usar la cámara trasera.");
    case CameraBackend::InputResult::added:
        break;
    }
    if (m_supportsDualCamera)
        selectMultiCameraFormat(*camera, backTargetSize);
    if (const auto result = m_backend->connectCamera(*camera, CameraPosition::back, false);
        result != CameraBackend::ConnectResult::connected)
        return connectFailureText(result);
    m_backDevice = camera;
    return std::nullopt;
}

// The front camera never fails the configuration: without it the engine records the back camera alone.
void DefaultCaptureEngine::configureFrontCamera()
{
    const std::optional<CameraDevice> camera = m_backend->builtInCamera(CameraPosition::front);
    // The same device must not be used for both roles. This can happen when the back camera came
    // from defaultCamera, or when the file backend gets the same path twice, since its device ids
    // are built from the path.
    if (!camera || (m_backDevice && camera->id == m_backDevice->id))
        return;
    QString ignored;
    if (m_backend->addInput(*camera, &ignored) != CameraBackend::InputResult::added)
        return;
    selectMultiCameraFormat(*camera, frontTargetSize);
    if (m_backend->connectCamera(*camera, CameraPosition::front, true) != CameraBackend::ConnectResult::connected)
        return;
    // Set only after the connection succeeded, so the cost reduction and the reported
    // hasFrontCamera count a front camera that really delivers.
    m_frontDevice = camera;
    m_hasFrontCamera = true;
}

void DefaultCaptureEngine::selectMultiCameraFormat(const CameraDevice &device, QSize target)
{
    const QList<CameraFormat> formats = m_backend->formats(device);
    // When no format is chosen, the device keeps the one it has.
    if (const auto chosen = CameraFormatSelection::closestFormat(formats, target))
        m_backend->applyFormat(device, formats[*chosen], CameraFormatSelection::frameRate);
}

// Steps the front camera down first, then the back camera, one format per round, until the two fit.
void DefaultCaptureEngine::reduceMultiCameraCost()
{
    // Ends when the cost fits, when the rounds are used up or when neither camera has a smaller
    // format. For example, with two smaller formats for the front camera and one for the back,
    // rounds one and two step the front, round three the back, and round four finds nothing and
    // returns.
    for (int round = 0; round < CameraFormatSelection::maximumCostRounds
                        && m_backend->hardwareCost() > CameraFormatSelection::maximumHardwareCost;
         ++round) {
        bool stepped = false;
        for (const std::optional<CameraDevice> &device : {m_frontDevice, m_backDevice}) {
            if (!device)
                continue;
            const std::optional<CameraFormat> active = m_backend->activeFormat(*device);
            if (!active)
                continue;
            const QList<CameraFormat> formats = m_backend->formats(*device);
            if (const auto smaller = CameraFormatSelection::nextSmallerFormat(formats, *active)) {
                m_backend->applyFormat(*device, formats[*smaller], CameraFormatSelection::frameRate);
                stepped = true;
                // Leaves the device loop after one step, so the cost is measured again before more
                // quality is given up.
                break;
            }
        }
        if (!stepped)
            return;
    }
}

void DefaultCaptureEngine::setPreviewEnabled(bool enabled)
{
    m_sessionQueue.async([this, enabled] {
        if (m_shuttingDown)
            return;
        m_backend->setPreviewEnabled(enabled);
        m_preview.setEnabled(enabled);
    });
}

void DefaultCaptureEngine::reportState(const SessionState &state)
{
    // Read here on the session queue, so the signal carries the value that belonged to this state
    // even though it is emitted later.
    const bool hasFront = m_hasFrontCamera;
    m_mainThread->post([this, state, hasFront] { emit stateChanged(state, hasFront); });
}

void DefaultCaptureEngine::sessionWasInterrupted()
{
    // The block is closed now; when frames come back a new one starts, the recording itself goes on.
    m_dataQueue.async([this] { m_pipeline->closeWriter({}); });
    m_sessionQueue.async([this] {
        if (!m_shuttingDown)
            reportState(SessionState::interrupted());
    });
}

void DefaultCaptureEngine::sessionInterruptionEnded()
{
    m_sessionQueue.async([this] {
        if (!m_shuttingDown)
            reportState(SessionState::running());
    });
}

void DefaultCaptureEngine::sessionRuntimeError(const CameraRuntimeError &error)
{
    // The open block is closed for both kinds of error below, before the session is restarted, so
    // frames from before and after the error do not share a block.
    m_dataQueue.async([this] { m_pipeline->closeWriter({}); });
    m_sessionQueue.async([this, error] {
        if (m_shuttingDown)
            return;
        // After a reset the backend is restarted at once; other errors are reported as failed and
        // get one retry after runtimeErrorRetryMilliseconds.
        if (error.mediaServicesWereReset) {
            if (!m_backend->isRunning())
                m_backend->startRunning();
            reportState(m_backend->isRunning()
                            ? SessionState::running()
                            : SessionState::failed(QStringLiteral("La cámara se reinició y no pudo volver a arrancar.")));
            return;
        }
        reportState(SessionState::failed(error.description.value_or(QStringLiteral("Error de la cámara."))));
        // Without a context object the timer fires on this thread, the session queue.
        QTimer::singleShot(runtimeErrorRetryMilliseconds, [this] { restartAfterRuntimeError(); });
    });
}

// Tries once for each error. If the backend still does not run, nothing is reported and no new
// timer is set, so the failed state stands until another event or startSession.
void DefaultCaptureEngine::restartAfterRuntimeError()
{
    if (m_shuttingDown)
        return;
    if (!m_backend->isRunning())
        m_backend->startRunning();
    if (m_backend->isRunning())
        reportState(SessionState::running());
}

// --- recording ----------------------------------------------------------------------------------------

void DefaultCaptureEngine::beginRecording(const RecordingTarget &target)
{
    m_dataQueue.async([this, target] {
        // The counters run for the engine's whole life, so each recording remembers where they
        // stood. With 12 late frames at the start and 15 at the stop, stopRecording reports 3.
        m_lateFramesAtBegin = m_lateFrames;
        m_droppedAudioAtBegin = m_droppedAudio;
        m_pipeline->beginRecording(target);
    });
}

void DefaultCaptureEngine::stopRecording(Completion completion)
{
    // The lambda is mutable because the completion is moved out of it, on to the pipeline.
    m_dataQueue.async([this, completion = std::move(completion)]() mutable {
        // With no recording there are no counts to report: the completion still goes through the
        // pipeline, but recordingStopped is not emitted.
        if (!m_pipeline->isRecording()) {
            m_pipeline->stopRecording(std::move(completion));
            return;
        }
        // Taken before the pipeline stops. Late frames are known only to the engine and are filled
        // in here; dropped audio is added to the pipeline's own count, because buffers can be lost
        // on both sides.
        RecordingStatistics statistics = m_pipeline->statistics();
        statistics.framesDroppedLate = m_lateFrames - m_lateFramesAtBegin;
        statistics.audioBuffersDropped += m_droppedAudio - m_droppedAudioAtBegin;
        m_pipeline->stopRecording([this, statistics, completion = std::move(completion)] {
            // Emitted before the completion, so listeners have the counts by the time the caller
            // continues.
            emit recordingStopped(statistics);
            if (completion)
                completion();
        });
    });
}

void DefaultCaptureEngine::finishCurrentSegment(Completion completion)
{
    m_dataQueue.async([this, completion = std::move(completion)]() mutable {
        m_pipeline->finishCurrentSegment(std::move(completion));
    });
}

// --- media from the backend ---------------------------------------------------------------------------

void DefaultCaptureEngine::videoFrame(CameraPosition position, const VideoFrame &frame, MediaTime time)
{
    // The preview gets the frame before the check for late frames, so it also shows pictures that
    // the recording skips.
    m_preview.forward(position, frame, time);
    // Late frames are discarded rather than queued: at most one frame per camera waits for the data queue.
    std::atomic<bool> &pending = m_framePending[slot(position)];
    // The exchange marks the slot and returns its old value in one step; true means the previous
    // frame of this camera has not been taken up yet.
    if (pending.exchange(true)) {
        ++m_lateFrames;
        return;
    }
    m_dataQueue.async([this, position, frame, time] {
        // Cleared before the frame is handled, so the next one can already wait while this one is
        // processed.
        m_framePending[slot(position)] = false;
        // Only back frames pass their time on; front frames are handed over without one.
        if (position == CameraPosition::back)
            m_pipeline->handleVideoFrame(frame, time);
        else
            m_pipeline->handleFrontFrame(frame);
    });
}

void DefaultCaptureEngine::videoFrameDropped(CameraPosition)
{
    ++m_lateFrames;
}

void DefaultCaptureEngine::audioSamples(const AudioSamples &samples)
{
    // fetch_add returns the count before this buffer. With 63 waiting the new one becomes the 64th
    // and is queued; with 64 waiting it is refused, and the addition must be undone or the count
    // would never come back down.
    if (m_audioPending.fetch_add(1) >= maximumPendingAudioBuffers) {
        --m_audioPending;
        ++m_droppedAudio;
        return;
    }
    m_dataQueue.async([this, samples] {
        // Lowered before the samples are handled, so the limit covers waiting buffers, not the one
        // in work.
        --m_audioPending;
        m_pipeline->handleAudioSamples(samples);
    });
}

// Polls until no frame waits for the data queue and the pipeline accepts more, or until the
// timeout passes. The pipeline is asked through a blocking sync, so the caller must not be on the
// data queue, and the wait can outlast the timeout by the time that sync takes.
bool DefaultCaptureEngine::waitUntilReadyForMoreMediaData(std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    for (;;) {
        if (!m_framePending[0] && !m_framePending[1]) {
            bool ready = false;
            m_dataQueue.sync([this, &ready] { ready = m_pipeline->readyForMoreMediaData(); });
            if (ready)
                return true;
        }
        // Checked after the attempt, so a timeout of zero still asks once.
        if (deadline.hasExpired())
            return false;
        QThread::msleep(1);
    }
}

} // namespace quedra
