#include "core/AppModel.h"

#include "core/RecorderState.h"
#include "core/SignInStatus.h"
#include "storage/BlockNames.h"
#include "storage/DisplayTexts.h"

#include <QFileInfo>

#include <algorithm>

namespace quedra {
namespace {

// These words are the stored form of the phase, and `restorePersistedState` compares against
// "idle" and "recording". Changing one changes how state already on disk is read: a word it
// doesn't know comes back as paused, without an automatic resume.
QString phaseText(AppModel::RecorderPhase phase)
{
    switch (phase) {
    case AppModel::RecorderPhase::idle: return QStringLiteral("idle");
    case AppModel::RecorderPhase::recording: return QStringLiteral("recording");
    case AppModel::RecorderPhase::paused: return QStringLiteral("paused");
    }
    return {};
}

} // namespace

AppModel::AppModel(AppModelServices services, Role role, QObject *parent)
    : QObject(parent), m_services(services), m_role(role), m_settings(services.defaults)
{
    const QVariant onboarding = m_services.defaults.value(kOnboardingKey);
    m_hasCompletedOnboarding = onboarding.typeId() == QMetaType::Bool && onboarding.toBool();
    if (role == Role::recorder)
        restorePersistedState();
    wireServiceCallbacks();
    refreshPermissions();
    pushOverlayConfiguration();
    updateLocationMode();
    if (!m_isLocked && m_services.screenTime.hasSettingsStore())
        m_services.screenTime.deactivateShield();
    if (m_services.auth)
        m_services.auth->refreshStatus();
    // Once the event loop runs, so that the upload pipeline has been started (and has queued its launch
    // reconciliation) before the first adopted block reaches it.
    QMetaObject::invokeMethod(this, &AppModel::enqueueBlocksAdoptedAtLoad, Qt::QueuedConnection);
}

// A token is only ever stored when `backgroundTime` exists, so the pointer needs no check of its
// own here.
AppModel::~AppModel()
{
    // A block still closing as the model goes holds the system no longer.
    if (m_backgroundTask)
        m_services.backgroundTime->endHold(*m_backgroundTask);
}

// Every early return leaves the defaults standing: idle, unlocked, no incident. Fields are
// assigned directly instead of through the setters, since this runs inside the constructor, before
// anyone can be connected to the signals.
void AppModel::restorePersistedState()
{
    const QVariant stored = m_services.defaults.value(kRecorderStateKey);
    if (stored.typeId() != QMetaType::QByteArray && stored.typeId() != QMetaType::QString)
        return;
    const auto state = PersistedState::decode(stored.toByteArray());
    if (!state || !state->incidentID)
        return;
    // The stored state can name an incident that has since been finished or is no longer in the
    // store; only an open one is taken up again.
    const auto incident = m_services.incidents.incident(*state->incidentID);
    if (!incident || !incident->isOpen())
        return;

    m_activeIncidentID = incident->id;
    m_accumulatedBeforeRun = incident->totalDuration();
    if (state->phase == QLatin1String("idle")) {
        m_phase = RecorderPhase::idle;
        m_activeIncidentID.reset();
    } else {
        // Nothing is being captured yet after a relaunch, so "recording" also comes back as
        // paused. The flag lets `handleSessionStateChange` start it again once the camera session
        // runs; a stored "paused" waits for the user.
        m_phase = RecorderPhase::paused;
        m_resumeRecordingWhenReady = state->phase == QLatin1String("recording");
    }
    // Idle has no lock mode, so a lock flag stored along with it is dropped.
    m_isLocked = state->isLocked && m_phase != RecorderPhase::idle;
}

void AppModel::wireServiceCallbacks()
{
    // Qt connections end with the model, which is what holding it weakly asks for.
    connect(&m_services.capture, &CaptureEngine::segmentFinished, this, &AppModel::handleFinishedSegment);
    connect(&m_services.capture, &CaptureEngine::segmentFailed, this, &AppModel::handleFailedSegment);
    connect(&m_services.capture, &CaptureEngine::stateChanged, this, &AppModel::handleSessionStateChange);
    connect(&m_services.capture, &CaptureEngine::recordingError, this, &AppModel::handleRecordingError);
    connect(&m_services.location, &LocationSampling::sample, this, &AppModel::handleLocationSample);
    // The settings callback is a plain function, not a Qt connection, so nothing disconnects it
    // when the model goes. The QPointer makes a late call do nothing.
    QPointer<AppModel> weak(this);
    m_settings.setOnChange([weak] {
        if (!weak)
            return;
        weak->pushOverlayConfiguration();
        weak->updateLocationMode();
    });
    // Pending uploads affect the location mode only in the background, where they choose between
    // `keepAlive` and `off`. In front, a change in the queue can't alter the result.
    connect(&m_services.uploads, &UploadStatus::changed, this, [this] {
        if (!m_isInForeground)
            updateLocationMode();
    });
}

void AppModel::startRecording(bool showTutorial)
{
    if (m_phase == RecorderPhase::recording)
        return;
    // Checked before anything is created or changed, so a refused start leaves no empty incident
    // behind.
    if (m_cameraAccess != CameraAccess::authorized) {
        setAlertMessage(kCameraAccessAlert);
        return;
    }

    std::optional<Incident> incident;
    if (m_activeIncidentID)
        incident = m_services.incidents.incident(*m_activeIncidentID);
    // Starting from paused continues the same incident. A new one is created when there is no
    // active ID or the store doesn't find it.
    if (!incident) {
        incident = m_services.incidents.createIncident();
        setActiveIncidentID(incident->id);
    }

    // Numbers on disk count too: a block file that is no chunk (nothing whole in it) keeps its number.
    qint64 highestIndex = m_services.incidents.highestBlockNumberOnDisk(incident->id);
    // The new block takes the number after the highest one either source knows. With chunks 1 and
    // 2 listed and a file numbered 3 on disk, recording goes on at 4, so no existing file is
    // overwritten.
    for (const IncidentChunk &chunk : incident->chunks)
        highestIndex = std::max(highestIndex, chunk.index);
    m_services.capture.beginRecording(
        RecordingTarget{incident->id, m_services.incidents.incidentDirectory(incident->id), highestIndex + 1});

    // The stored blocks' durations replace the clock-based figure from the last pause. If the
    // pause left 61.2 seconds but the stored blocks add up to 60.8, the new run counts up from
    // 60.8.
    setAccumulatedBeforeRun(incident->totalDuration());
    setRunStartedAt(QDateTime::currentDateTimeUtc());
    setPhase(RecorderPhase::recording);
    setLastRecordingError(std::nullopt);
    m_services.screen.setIdleTimerDisabled(true);
    // Comes after the phase change because `lockScreen` persists the state itself and would
    // otherwise store the old phase. `updateLocationMode` reads the phase too.
    lockScreen(showTutorial);
    updateLocationMode();
    m_services.location.requestImmediateSample();
    persistState();
}

void AppModel::pauseRecording()
{
    if (m_phase != RecorderPhase::recording)
        return;
    // Stops capture first. The last block arrives through `handleFinishedSegment`, which doesn't
    // depend on the phase set below.
    m_services.capture.stopRecording();
    if (m_runStartedAt) {
        // Adds the wall-clock length of this run in seconds, so the shown time is right at once,
        // without waiting for the last block to be stored. A run of 4500 ms after 10 s gives 14.5.
        const double run = m_runStartedAt->msecsTo(QDateTime::currentDateTimeUtc()) / 1000.0;
        setAccumulatedBeforeRun(m_accumulatedBeforeRun + run);
    }
    setRunStartedAt(std::nullopt);
    // The location mode needs no update here: recording and paused both map to `incident`, so the
    // route is still sampled during a pause.
    setPhase(RecorderPhase::paused);
    m_services.screen.setIdleTimerDisabled(false);
    if (m_isLocked)
        unlockScreen();
    if (m_services.screenTime.hasSettingsStore())
        m_services.screenTime.deactivateShield();
    persistState();
}

void AppModel::endIncident()
{
    if (m_phase == RecorderPhase::recording)
        m_services.capture.stopRecording();
    if (m_activeIncidentID) {
        // Finish first, then read the incident back, so that the route log is queued with the
        // finished incident. Both steps need the ID, which is cleared only afterwards.
        m_services.incidents.finishIncident(*m_activeIncidentID);
        const auto finished = m_services.incidents.incident(*m_activeIncidentID);
        if (finished && m_services.uploadScheduler)
            m_services.uploadScheduler->enqueueLocationLog(*finished);
    }
    // The incident is detached before the phase turns idle, and both before `unlockScreen`, whose
    // own persist then already stores the ended state.
    setActiveIncidentID(std::nullopt);
    setPhase(RecorderPhase::idle);
    setRunStartedAt(std::nullopt);
    setAccumulatedBeforeRun(0);
    m_services.screen.setIdleTimerDisabled(false);
    if (m_isLocked)
        unlockScreen();
    if (m_services.screenTime.hasSettingsStore())
        m_services.screenTime.deactivateShield();
    updateLocationMode();
    persistState();
}

// The caller passes `now`, so a view can refresh at its own pace. With 12.5 s accumulated and a
// run begun 3 s ago the result is 15.5; if the clock was set back behind the start, the run counts
// as 0 and the result stays 12.5.
double AppModel::elapsedRecordingTime(const QDateTime &now) const
{
    double running = 0;
    if (m_runStartedAt)
        running = std::max(0.0, m_runStartedAt->msecsTo(now) / 1000.0);
    return m_accumulatedBeforeRun + running;
}

std::optional<Incident> AppModel::activeIncident() const
{
    if (!m_activeIncidentID)
        return std::nullopt;
    return m_services.incidents.incident(*m_activeIncidentID);
}

QCoro::Task<> AppModel::requestCaptureAccess()
{
    // The model can be destroyed while a permission prompt is open. The service reference is taken
    // before the first suspension, so that the second request doesn't go through `this`, and the
    // QPointer guards the final refresh.
    QPointer<AppModel> weak(this);
    CaptureAuthorization &authorization = m_services.captureAuthorization;
    co_await authorization.requestCameraAccess();
    co_await authorization.requestMicrophoneAccess();
    if (weak)
        weak->refreshPermissions();
}

void AppModel::refreshPermissions()
{
    // Restricted and denied are merged, since recording is impossible in both. `notDetermined`
    // stays apart, although `startRecording` refuses it as well.
    CameraAccess access = CameraAccess::denied;
    switch (m_services.captureAuthorization.cameraStatus()) {
    case AuthorizationStatus::notDetermined: access = CameraAccess::notDetermined; break;
    case AuthorizationStatus::authorized: access = CameraAccess::authorized; break;
    case AuthorizationStatus::restricted:
    case AuthorizationStatus::denied: access = CameraAccess::denied; break;
    }
    m_cameraAccess = access;
    emit cameraAccessChanged();
    m_microphoneAuthorized = m_services.captureAuthorization.microphoneStatus() == AuthorizationStatus::authorized;
    emit microphoneAuthorizedChanged();
    m_services.screenTime.refreshStatus();
}

void AppModel::completeOnboarding()
{
    // Must come first: until the flag is set, `updateLocationMode` chooses `off` whatever else
    // holds.
    setHasCompletedOnboarding(true);
    updateLocationMode();
    if (m_cameraAccess == CameraAccess::authorized)
        m_services.capture.startSession();
    if (m_services.uploadScheduler)
        m_services.uploadScheduler->kick();
}

// Stores ID, phase and lock as one value, so a relaunch never sees a mix of old and new. Call it
// after any change to one of the three.
void AppModel::persistState()
{
    const PersistedState state{m_activeIncidentID, phaseText(m_phase), m_isLocked};
    m_services.defaults.setValue(kRecorderStateKey, state.encode());
}

void AppModel::updateLocationMode()
{
    LocationMode mode = LocationMode::off;
    if (!m_hasCompletedOnboarding || m_role == Role::uploader)
        mode = LocationMode::off;
    else if (m_phase != RecorderPhase::idle)
        mode = LocationMode::incident;
    else if (m_isInForeground)
        mode = m_settings.showCoordinates() ? LocationMode::preview : LocationMode::off;
    else
        mode = m_services.uploads.hasPendingUploads() ? LocationMode::keepAlive : LocationMode::off;
    m_locationMode = mode;
    m_services.location.setMode(mode, m_settings.locationAccuracy(), m_settings.locationInterval());
}

void AppModel::pushOverlayConfiguration()
{
    // The coordinate text stays unset until a first sample exists. It is filled in whether or not
    // coordinates are shown; the flag travels beside it in the same configuration.
    OverlayConfiguration configuration{m_settings.showTimestamp(), m_settings.showCoordinates(), std::nullopt};
    if (const auto latest = m_services.location.latest())
        configuration.coordinateText = DisplayTexts::coordinateText(latest->latitude, latest->longitude);
    m_services.capture.overlay().store(configuration);
}

// May be called while already locked, as on a resume after a relaunch. The tutorial flag decides
// the brightness: help shown means readable, no help means dark, but only while the app is in
// front.
void AppModel::lockScreen(bool showTutorial)
{
    setLocked(true);
    setShowGestureTutorial(showTutorial);
    m_unlockSequence.reset(); // half a gesture never carries over into a new lock
    m_services.screenTime.activateShield();
    m_services.capture.setPreviewEnabled(false);
    if (!showTutorial && m_isInForeground)
        darkenScreen();
    else if (showTutorial)
        // The help must be readable: a screen darkened earlier (a relaunch that came back to the
        // lock, then resumed the recording with the help) gets the user's brightness back.
        restoreBrightness();
    persistState();
}

void AppModel::unlockScreen()
{
    // The lock flag is cleared before the state is persisted at the end, so a relaunch doesn't
    // bring the lock back. `pauseRecording` and `endIncident` also leave the lock through here.
    setLocked(false);
    setShowGestureTutorial(false);
    m_unlockSequence.reset();
    if (m_services.screenTime.hasSettingsStore())
        m_services.screenTime.deactivateShield();
    m_services.capture.setPreviewEnabled(true);
    restoreBrightness();
    persistState();
}

void AppModel::handleUnlockTap(double x, double y, double width, double height)
{
    if (!m_isLocked)
        return;
    // Each tap goes to the sequence together with its time, and only the tap that completes the
    // gesture returns true. The haptic therefore marks a finished unlock, not single taps.
    const auto corner = ScreenCorners::cornerAt(x, y, width, height);
    if (!m_unlockSequence.registerTap(corner, QDateTime::currentDateTimeUtc()))
        return;
    unlockScreen();
    m_services.screen.playSuccessHaptic();
}

void AppModel::dismissGestureTutorial()
{
    if (!m_showGestureTutorial)
        return;
    setShowGestureTutorial(false);
    // If the help is closed while the app is in the background, the brightness is left alone;
    // `sceneDidBecomeActive` darkens the screen on return, as the help is then no longer shown.
    if (m_isLocked && m_isInForeground)
        darkenScreen();
}

void AppModel::handleLinkWhileRecording()
{
    if (m_isLocked) {
        // Opened from the widget while it records: the help says how to get out, and it must be
        // readable. Only the help changes, so nothing is stored.
        setShowGestureTutorial(true);
        restoreBrightness();
    } else {
        lockScreen(true);
    }
}

void AppModel::handleOpenURL(const QUrl &url)
{
    // Only the link's scheme and host say what it is; its path and query carry nothing.
    if (url.scheme() != QLatin1String("quedra") || url.host() != QLatin1String("qd"))
        return;
    // Before onboarding the link does nothing at all, not even an alert. Missing camera access is
    // reported here, before the start help is offered.
    if (!m_hasCompletedOnboarding)
        return;
    if (m_cameraAccess != CameraAccess::authorized) {
        setAlertMessage(kCameraAccessAlert);
        return;
    }
    if (m_phase == RecorderPhase::recording)
        handleLinkWhileRecording();
    else
        setShowStartTutorial(true); // the camera screen starts the recording when the help is closed
}

void AppModel::sceneDidBecomeActive()
{
    // Set first, because the location mode chosen below depends on it.
    m_isInForeground = true;
    // Access may have been granted or taken back in the system settings meanwhile.
    refreshPermissions();
    if (m_hasCompletedOnboarding && m_cameraAccess == CameraAccess::authorized)
        m_services.capture.startSession();
    // Leaving the front gave the brightness back, so a locked screen has to be darkened again,
    // unless the help is open and must stay readable.
    if (m_isLocked) {
        if (!m_showGestureTutorial)
            darkenScreen();
        m_services.screenTime.activateShield();
    }
    updateLocationMode();
    // Neither is awaited: their outcome reaches the screens through the sign-in and upload status.
    if (m_services.auth)
        m_services.auth->refreshStatus();
    if (m_services.uploadLaunch)
        m_services.uploadLaunch->reconcileAfterLaunch();
}

void AppModel::sceneDidEnterBackground()
{
    m_isInForeground = false;
    // Outside the app the system and other apps see the user's own brightness.
    restoreBrightness();
    if (m_phase == RecorderPhase::recording) {
        // The open block is closed now, so that it is stored and queued before the process can be
        // suspended; the phase stays recording and the next block starts when frames come back.
        // The background time covers the close and is given back once the block was delivered.
        beginBackgroundTask();
        QPointer<AppModel> weak(this);
        const std::optional<BackgroundTime::Token> held = m_backgroundTask;
        m_services.capture.finishCurrentSegment([weak, held] {
            if (weak && held)
                weak->endBackgroundTask(*held);
        });
    }
    updateLocationMode();
    // Signed out, a run in the background could send nothing: asking would only wake the agent.
    if (m_services.uploads.hasPendingBackgroundWork() && m_services.uploadLaunch)
        m_services.uploadLaunch->scheduleBackgroundProcessing();
}

void AppModel::darkenScreen()
{
    const auto brightness = m_services.screen.brightness();
    if (!brightness)
        return;
    // Only the first reading is kept. At 0.7 the first call saves 0.7 and sets 0; a second call
    // would read 0, and saving that would lose the user's value. Where no brightness can be read,
    // the screen is left as it is.
    if (!m_savedBrightness)
        m_savedBrightness = *brightness;
    m_services.screen.setBrightness(0);
}

void AppModel::restoreBrightness()
{
    if (!m_savedBrightness)
        return;
    m_services.screen.setBrightness(*m_savedBrightness);
    // Cleared so that the next darkening takes a fresh reading, and so that repeated restores
    // don't override a brightness the user has set since.
    m_savedBrightness.reset();
}

void AppModel::beginBackgroundTask()
{
    // A second close while a hold is running shares that hold, which keeps `m_backgroundTask` the
    // only token to track.
    if (m_backgroundTask || !m_services.backgroundTime)
        return;
    QPointer<AppModel> weak(this);
    // Only the one hold there is can expire; taken back by the system, it is over already and is
    // not ended again.
    m_backgroundTask = m_services.backgroundTime->beginHold(QStringLiteral("finish-segment"), [weak] {
        if (weak)
            weak->m_backgroundTask.reset();
    });
}

// Only the hold this close began: one that expired meanwhile may have been followed by another.
void AppModel::endBackgroundTask(BackgroundTime::Token token)
{
    // An empty optional differs from every token, so a hold that has already expired also returns
    // here and isn't ended twice.
    if (m_backgroundTask != token)
        return;
    m_backgroundTask.reset();
    m_services.backgroundTime->endHold(token);
}

void AppModel::handleFinishedSegment(const FinishedSegment &segment)
{
    // Only the file name is kept, without its directory. The remote name is derived from the
    // block's number and start time.
    const IncidentChunk chunk{QUuid::createUuid(),
                              segment.index,
                              QFileInfo(segment.filePath).fileName(),
                              chunkRemoteName(segment.index, segment.startedAt),
                              segment.startedAt,
                              segment.duration,
                              segment.byteCount};
    // The incident comes from the segment, not from `m_activeIncidentID`, so a last block
    // delivered after `endIncident` still reaches its own recording. A block the store doesn't
    // accept is not queued for upload.
    if (m_services.incidents.addChunk(chunk, segment.incidentID))
        enqueueBlock(segment.incidentID, chunk);
}

// What the failed writer got to disk whole becomes a block like any other; the rest of the recording
// goes on in the next block.
void AppModel::handleFailedSegment(const FailedSegment &segment)
{
    setLastRecordingError(segment.errorText);
    // If nothing could be adopted, only the error text remains and nothing is queued.
    if (const auto adopted = m_services.incidents.adoptBlockFile(segment.incidentID, segment.filePath))
        enqueueBlock(adopted->incidentID, adopted->chunk);
}

void AppModel::enqueueBlocksAdoptedAtLoad()
{
    for (const AdoptedBlock &block : m_services.incidents.adoptedAtLoad())
        enqueueBlock(block.incidentID, block.chunk);
}

void AppModel::enqueueBlock(const QUuid &incidentID, const IncidentChunk &chunk)
{
    // Read from the store anew, so that the queue gets the incident as it stands after the block
    // was added. Without a scheduler the block simply stays in the store.
    const auto incident = m_services.incidents.incident(incidentID);
    if (!incident || !m_services.uploadScheduler)
        return;
    // Every block also refreshes the route-log upload.
    m_services.uploadScheduler->enqueueChunk(*incident, chunk);
    m_services.uploadScheduler->enqueueLocationLog(*incident);
}

void AppModel::handleSessionStateChange(const SessionState &state, bool hasFront)
{
    m_sessionState = state;
    emit sessionStateChanged();
    m_hasFrontCamera = hasFront;
    emit hasFrontCameraChanged();
    if (state.kind != SessionState::Kind::running)
        return;
    // The session can start under a lock restored from disk, so the preview follows the lock flag
    // instead of being switched on.
    m_services.capture.setPreviewEnabled(!m_isLocked);
    if (m_resumeRecordingWhenReady) {
        // Cleared before the start, so the automatic resume is tried once: later reports of a
        // running session, for instance after an interruption, don't start a recording the user
        // has paused.
        m_resumeRecordingWhenReady = false;
        startRecording(true);
    }
}

void AppModel::handleRecordingError(const QString &text)
{
    setLastRecordingError(text);
}

void AppModel::handleLocationSample(const LocationSample &sample)
{
    // Refreshes the overlay on every sample, even when idle. The sample joins the route only while
    // an incident is recording or paused.
    pushOverlayConfiguration();
    if (m_phase != RecorderPhase::idle && m_activeIncidentID)
        m_services.incidents.appendLocation(sample, *m_activeIncidentID);
}

void AppModel::setShowStartTutorial(bool value)
{
    m_showStartTutorial = value;
    emit showStartTutorialChanged();
}

void AppModel::setAlertMessage(std::optional<QString> message)
{
    m_alertMessage = std::move(message);
    emit alertMessageChanged();
}

void AppModel::setAlertMessageText(const QString &text)
{
    // Text properties have no "unset" value, so an empty string stands for no message in both
    // directions: `alertMessageText` gives it out, and writing it back clears the alert.
    setAlertMessage(text.isEmpty() ? std::nullopt : std::optional<QString>(text));
}

void AppModel::setPhase(RecorderPhase phase)
{
    // Like the other setters here, it assigns before it emits, so a slot reading the property sees
    // the new value. The signal goes out even when the value is the same.
    m_phase = phase;
    emit phaseChanged();
}

void AppModel::setLocked(bool locked)
{
    m_isLocked = locked;
    emit isLockedChanged();
}

void AppModel::setShowGestureTutorial(bool value)
{
    m_showGestureTutorial = value;
    emit showGestureTutorialChanged();
}

void AppModel::setActiveIncidentID(std::optional<QUuid> id)
{
    m_activeIncidentID = id;
    emit activeIncidentIDChanged();
}

void AppModel::setRunStartedAt(std::optional<QDateTime> date)
{
    m_runStartedAt = std::move(date);
    emit runStartedAtChanged();
}

void AppModel::setAccumulatedBeforeRun(double seconds)
{
    m_accumulatedBeforeRun = seconds;
    emit accumulatedBeforeRunChanged();
}

void AppModel::setLastRecordingError(std::optional<QString> text)
{
    m_lastRecordingError = std::move(text);
    emit lastRecordingErrorChanged();
}

void AppModel::setHasCompletedOnboarding(bool value)
{
    m_hasCompletedOnboarding = value;
    // Stored before the signal goes out, and separately from the recorder state, so ending an
    // incident doesn't touch it.
    m_services.defaults.setValue(kOnboardingKey, value);
    emit hasCompletedOnboardingChanged();
}

QString AppModel::activeIncidentIDText() const
{
    return m_activeIncidentID ? uuidText(*m_activeIncidentID) : QString();
}

QString AppModel::sessionStateText() const
{
    switch (m_sessionState.kind) {
    // A failure shows its own message; the other states give fixed words, so a reader of this text
    // can't assume a closed set of values.
    case SessionState::Kind::failed: return m_sessionState.message;
    case SessionState::Kind::idle: return QStringLiteral("idle");
    case SessionState::Kind::running: return QStringLiteral("running");
    case SessionState::Kind::interrupted: return QStringLiteral("interrupted");
    }
    return {};
}

} // namespace quedra
