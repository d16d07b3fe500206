#pragma once

#include "capture/CaptureAuthorization.h"
#include "capture/CaptureEngine.h"
#include "core/SettingsStore.h"
#include "core/UnlockSequence.h"
#include "core/UploadLaunchControl.h"
#include "location/LocationSampling.h"
#include "platform/BackgroundTime.h"
#include "platform/KeyValueStore.h"
#include "platform/ScreenControl.h"
#include "shield/ScreenTimeShield.h"
#include "storage/IncidentStore.h"
#include "uploads/UploadScheduler.h"
#include "uploads/UploadStatus.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>

namespace quedra {

class SignInStatus;

// The services the model drives, created in main() in dependency order. The sign-in service and
// the upload side may be absent in a process that only records; blocks then stay on the device.
// Without background time the open block is still closed on leaving the front, unprotected.
struct AppModelServices {
    KeyValueStore &defaults;
    IncidentStore &incidents;
    LocationSampling &location;
    SignInStatus *auth;
    ScreenTimeShield &screenTime;
    UploadStatus &uploads;
    CaptureEngine &capture;
    CaptureAuthorization &captureAuthorization;
    ScreenControl &screen;
    UploadScheduler *uploadScheduler = nullptr;
    UploadLaunchControl *uploadLaunch = nullptr;
    BackgroundTime *backgroundTime = nullptr;
};

// The central recording model: the recording lifecycle, the hand-over of every finished block to
// the incident store and the upload queue, the persisted recorder state and its restoration after
// a relaunch, the permission state, the choice of the location mode, the lock mode and the
// reactions to the window coming to the front or leaving it. Main thread only.
//
//   idle --startRecording--> recording --pauseRecording--> paused --startRecording--> recording
//   recording/paused --endIncident--> idle
//
//   unlocked --lockScreen--> locked --corner gesture, pauseRecording, endIncident--> unlocked
//   locked: help shown (user's brightness) <--dismissGestureTutorial / link--> dark (brightness 0)
class AppModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasCompletedOnboarding READ hasCompletedOnboarding NOTIFY hasCompletedOnboardingChanged)
    Q_PROPERTY(RecorderPhase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(bool isLocked READ isLocked NOTIFY isLockedChanged)
    Q_PROPERTY(bool showGestureTutorial READ showGestureTutorial NOTIFY showGestureTutorialChanged)
    Q_PROPERTY(bool showStartTutorial READ showStartTutorial WRITE setShowStartTutorial NOTIFY showStartTutorialChanged)
    Q_PROPERTY(QString activeIncidentID READ activeIncidentIDText NOTIFY activeIncidentIDChanged)
    Q_PROPERTY(CameraAccess cameraAccess READ cameraAccess NOTIFY cameraAccessChanged)
    Q_PROPERTY(bool microphoneAuthorized READ microphoneAuthorized NOTIFY microphoneAuthorizedChanged)
    Q_PROPERTY(QString sessionStateText READ sessionStateText NOTIFY sessionStateChanged)
    Q_PROPERTY(bool hasFrontCamera READ hasFrontCamera NOTIFY hasFrontCameraChanged)
    Q_PROPERTY(QDateTime runStartedAt READ runStartedAtValue NOTIFY runStartedAtChanged)
    Q_PROPERTY(double accumulatedBeforeRun READ accumulatedBeforeRun NOTIFY accumulatedBeforeRunChanged)
    Q_PROPERTY(QString lastRecordingError READ lastRecordingErrorText NOTIFY lastRecordingErrorChanged)
    Q_PROPERTY(QString alertMessage READ alertMessageText WRITE setAlertMessageText NOTIFY alertMessageChanged)
    Q_PROPERTY(quedra::SettingsStore *settings READ settings CONSTANT)
public:
    enum class RecorderPhase { idle, recording, paused };
    Q_ENUM(RecorderPhase)
    enum class CameraAccess { notDetermined, denied, authorized };
    Q_ENUM(CameraAccess)

    static inline const QString kRecorderStateKey = QStringLiteral("app.recorderState");
    static inline const QString kOnboardingKey = QStringLiteral("app.hasCompletedOnboarding");
    static inline const QString kCameraAccessAlert = QStringLiteral("Permite el acceso a la cámara en la configuración del sistema para grabar.");

    // What the process is for. An uploader (a run that only lets uploads finish, or one started for
    // background work) leaves an interrupted recording to the next recorder: it neither resumes it
    // nor logs a route for it.
    enum class Role { recorder, uploader };

    explicit AppModel(AppModelServices services, Role role = Role::recorder, QObject *parent = nullptr);
    ~AppModel() override;

    SettingsStore *settings() { return &m_settings; }
    IncidentStore &incidents() { return m_services.incidents; }

    bool hasCompletedOnboarding() const { return m_hasCompletedOnboarding; }
    RecorderPhase phase() const { return m_phase; }
    bool isLocked() const { return m_isLocked; }
    bool showGestureTutorial() const { return m_showGestureTutorial; }
    bool showStartTutorial() const { return m_showStartTutorial; }
    void setShowStartTutorial(bool value);
    std::optional<QUuid> activeIncidentID() const { return m_activeIncidentID; }
    CameraAccess cameraAccess() const { return m_cameraAccess; }
    bool microphoneAuthorized() const { return m_microphoneAuthorized; }
    SessionState sessionState() const { return m_sessionState; }
    bool hasFrontCamera() const { return m_hasFrontCamera; }
    std::optional<QDateTime> runStartedAt() const { return m_runStartedAt; }
    double accumulatedBeforeRun() const { return m_accumulatedBeforeRun; }
    std::optional<QString> lastRecordingError() const { return m_lastRecordingError; }
    std::optional<QString> alertMessage() const { return m_alertMessage; }
    void setAlertMessage(std::optional<QString> message);
    bool resumeRecordingWhenReady() const { return m_resumeRecordingWhenReady; }
    bool isInForeground() const { return m_isInForeground; }
    std::optional<double> savedBrightness() const { return m_savedBrightness; }
    const UnlockSequence &unlockSequence() const { return m_unlockSequence; }

    Q_INVOKABLE void startRecording(bool showTutorial);
    Q_INVOKABLE void pauseRecording();
    Q_INVOKABLE void endIncident();
    Q_INVOKABLE double elapsedRecordingTime(const QDateTime &now) const;
    std::optional<Incident> activeIncident() const;
    QCoro::Task<> requestCaptureAccess();
    void refreshPermissions();
    Q_INVOKABLE void completeOnboarding();
    void persistState();
    void updateLocationMode();
    void pushOverlayConfiguration();

    // Lock mode: the black screen that only the corner gesture leaves.
    Q_INVOKABLE void lockScreen(bool showTutorial);
    Q_INVOKABLE void unlockScreen();
    // Every tap on the lock screen, in the lock screen's own points, with its size.
    Q_INVOKABLE void handleUnlockTap(double x, double y, double width, double height);
    // The gesture help over the lock mode was closed: the screen goes dark.
    Q_INVOKABLE void dismissGestureTutorial();

    // The app's window came to the front or left it (an inactive window changes nothing).
    void sceneDidBecomeActive();
    void sceneDidEnterBackground();

    // The lock-screen link "quedra://qd"; every other address is ignored. With the link the user
    // asks to record: the camera screen shows how to leave the lock mode, then starts.
    Q_INVOKABLE void handleOpenURL(const QUrl &url);
    // The link while recording: the help over the lock mode, at the user's brightness.
    void handleLinkWhileRecording();

    // The location mode last chosen (what was handed to the location service).
    LocationMode locationMode() const { return m_locationMode; }

signals:
    void hasCompletedOnboardingChanged();
    void phaseChanged();
    void isLockedChanged();
    void showGestureTutorialChanged();
    void showStartTutorialChanged();
    void activeIncidentIDChanged();
    void cameraAccessChanged();
    void microphoneAuthorizedChanged();
    void sessionStateChanged();
    void hasFrontCameraChanged();
    void runStartedAtChanged();
    void accumulatedBeforeRunChanged();
    void lastRecordingErrorChanged();
    void alertMessageChanged();

private:
    void restorePersistedState();
    void wireServiceCallbacks();
    void handleFinishedSegment(const FinishedSegment &segment);
    void handleFailedSegment(const FailedSegment &segment);
    void enqueueBlock(const QUuid &incidentID, const IncidentChunk &chunk);
    void enqueueBlocksAdoptedAtLoad();
    void handleSessionStateChange(const SessionState &state, bool hasFront);
    void handleRecordingError(const QString &text);
    void handleLocationSample(const LocationSample &sample);
    void darkenScreen();
    void restoreBrightness();
    void beginBackgroundTask();
    void endBackgroundTask(BackgroundTime::Token token);

    void setPhase(RecorderPhase phase);
    void setLocked(bool locked);
    void setShowGestureTutorial(bool value);
    void setActiveIncidentID(std::optional<QUuid> id);
    void setRunStartedAt(std::optional<QDateTime> date);
    void setAccumulatedBeforeRun(double seconds);
    void setLastRecordingError(std::optional<QString> text);
    void setHasCompletedOnboarding(bool value);

    QString activeIncidentIDText() const;
    QString sessionStateText() const;
    QDateTime runStartedAtValue() const { return m_runStartedAt.value_or(QDateTime()); }
    QString lastRecordingErrorText() const { return m_lastRecordingError.value_or(QString()); }
    QString alertMessageText() const { return m_alertMessage.value_or(QString()); }
    void setAlertMessageText(const QString &text);

    AppModelServices m_services;
    Role m_role;
    SettingsStore m_settings;
    bool m_hasCompletedOnboarding = false;
    RecorderPhase m_phase = RecorderPhase::idle;
    bool m_isLocked = false;
    bool m_showGestureTutorial = false;
    bool m_showStartTutorial = false;
    std::optional<QUuid> m_activeIncidentID;
    CameraAccess m_cameraAccess = CameraAccess::notDetermined;
    bool m_microphoneAuthorized = false;
    SessionState m_sessionState = SessionState::idle();
    bool m_hasFrontCamera = false;
    std::optional<QDateTime> m_runStartedAt;
    double m_accumulatedBeforeRun = 0;
    std::optional<QString> m_lastRecordingError;
    std::optional<QString> m_alertMessage;
    UnlockSequence m_unlockSequence{4.0};
    std::optional<double> m_savedBrightness;
    bool m_resumeRecordingWhenReady = false;
    bool m_isInForeground = true;
    std::optional<BackgroundTime::Token> m_backgroundTask; // "finish-segment", at most one
    LocationMode m_locationMode = LocationMode::off;
    QMetaObject::Connection m_uploadsConnection;
};

} // namespace quedra
