/*
 * Fakes the services behind the screens, so that a test sets state on one side and reads the
 * screen's requests on the other. Setters made by one macro store a value and signal the change,
 * which is what makes QML bindings follow; the invokable operations mostly append a line to the
 * shared list of calls and change no state. Two classes go further when given a real consent
 * object: location and screen time then put the question and take their status from the answer.
 * The list is one global for the whole process and nothing here empties it, so a test that
 * compares it has to clear it first.
 */
#pragma once

#include "location/LocationConsent.h"
#include "shield/ScreenTimeConsent.h"
#include "shield/ScreenTimeService.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <utility>

// Stand-ins for the services the screens read, with the services' own property and operation
// names, so a test sets any state directly. Every operation a screen calls, on whichever service,
// lands in `scriptedCalls` in the order it was made.

inline QStringList scriptedCalls;

// Makes the getter, setter and field of one property. The setter returns early on an equal value,
// so setting what is already there emits nothing and a signal spy sees no change. Fields are
// value-initialised: false, 0 or empty until a test sets them. The expansion ends in a private
// section, so whatever follows a use needs its own access specifier, and the class itself still
// has to declare the Q_PROPERTY and the matching Changed signal.
#define SCRIPTED_PROPERTY(Type, name, setter)                                                                          \
public:                                                                                                                \
    Type name() const { return m_##name; }                                                                             \
    void setter(const Type &value)                                                                                     \
    {                                                                                                                  \
        if (m_##name == value)                                                                                         \
            return;                                                                                                    \
        m_##name = value;                                                                                              \
        emit name##Changed();                                                                                          \
    }                                                                                                                  \
                                                                                                                       \
private:                                                                                                               \
    Type m_##name{};

// The operations are logged without acting: after startRecording the phase is what it was, and the
// test moves it with setPhase. QML can write just showStartTutorial and alertMessage; the other
// properties have no WRITE and change from C++ alone.
class ScriptedModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasCompletedOnboarding READ hasCompletedOnboarding NOTIFY hasCompletedOnboardingChanged)
    Q_PROPERTY(int phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(bool isLocked READ isLocked NOTIFY isLockedChanged)
    Q_PROPERTY(bool showGestureTutorial READ showGestureTutorial NOTIFY showGestureTutorialChanged)
    Q_PROPERTY(bool showStartTutorial READ showStartTutorial WRITE setShowStartTutorial NOTIFY showStartTutorialChanged)
    Q_PROPERTY(QString activeIncidentID READ activeIncidentID NOTIFY activeIncidentIDChanged)
    Q_PROPERTY(int cameraAccess READ cameraAccess NOTIFY cameraAccessChanged)
    Q_PROPERTY(bool microphoneAuthorized READ microphoneAuthorized NOTIFY microphoneAuthorizedChanged)
    Q_PROPERTY(bool hasFrontCamera READ hasFrontCamera NOTIFY hasFrontCameraChanged)
    Q_PROPERTY(QString alertMessage READ alertMessage WRITE setAlertMessage NOTIFY alertMessageChanged)
    SCRIPTED_PROPERTY(bool, hasCompletedOnboarding, setHasCompletedOnboarding)
    SCRIPTED_PROPERTY(int, phase, setPhase)
    SCRIPTED_PROPERTY(bool, isLocked, setLocked)
    SCRIPTED_PROPERTY(bool, showGestureTutorial, setShowGestureTutorial)
    SCRIPTED_PROPERTY(bool, showStartTutorial, setShowStartTutorial)
    SCRIPTED_PROPERTY(QString, activeIncidentID, setActiveIncidentID)
    SCRIPTED_PROPERTY(int, cameraAccess, setCameraAccess)
    SCRIPTED_PROPERTY(bool, microphoneAuthorized, setMicrophoneAuthorized)
    SCRIPTED_PROPERTY(bool, hasFrontCamera, setHasFrontCamera)
    SCRIPTED_PROPERTY(QString, alertMessage, setAlertMessage)
public:
    // A plain field without a signal: a new value reaches the screen the next time it calls
    // elapsedRecordingTime.
    double elapsed = 0;

    // The argument becomes part of the entry, so a test can tell "startRecording(true)" from
    // "startRecording(false)".
    Q_INVOKABLE void startRecording(bool showTutorial) { scriptedCalls << QStringLiteral("startRecording(%1)").arg(showTutorial ? "true" : "false"); }
    Q_INVOKABLE void pauseRecording() { scriptedCalls << QStringLiteral("pauseRecording"); }
    Q_INVOKABLE void endIncident() { scriptedCalls << QStringLiteral("endIncident"); }
    // Ignores the time it is given and leaves no entry in scriptedCalls, so repeated polling by a
    // screen does not disturb a comparison of the list.
    Q_INVOKABLE double elapsedRecordingTime(const QDateTime &) const { return elapsed; }
    Q_INVOKABLE void lockScreen(bool showTutorial) { scriptedCalls << QStringLiteral("lockScreen(%1)").arg(showTutorial ? "true" : "false"); }
    Q_INVOKABLE void unlockScreen() { scriptedCalls << QStringLiteral("unlockScreen"); }
    // The four numbers are dropped: the entry tells that a tap was passed on, not where it was.
    Q_INVOKABLE void handleUnlockTap(double, double, double, double) { scriptedCalls << QStringLiteral("handleUnlockTap"); }
    Q_INVOKABLE void dismissGestureTutorial() { scriptedCalls << QStringLiteral("dismissGestureTutorial"); }
    Q_INVOKABLE void completeOnboarding() { scriptedCalls << QStringLiteral("completeOnboarding"); }

signals:
    void hasCompletedOnboardingChanged();
    void phaseChanged();
    void isLockedChanged();
    void showGestureTutorialChanged();
    void showStartTutorialChanged();
    void activeIncidentIDChanged();
    void cameraAccessChanged();
    void microphoneAuthorizedChanged();
    void hasFrontCameraChanged();
    void alertMessageChanged();
};

// All five properties are writable from QML, and a write goes through the setter without an entry
// in scriptedCalls. A test checks a changed switch by reading the getter here.
class ScriptedSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showTimestamp READ showTimestamp WRITE setShowTimestamp NOTIFY showTimestampChanged)
    Q_PROPERTY(bool showCoordinates READ showCoordinates WRITE setShowCoordinates NOTIFY showCoordinatesChanged)
    Q_PROPERTY(QString locationAccuracy READ locationAccuracy WRITE setLocationAccuracy NOTIFY locationAccuracyChanged)
    Q_PROPERTY(int locationInterval READ locationInterval WRITE setLocationInterval NOTIFY locationIntervalChanged)
    Q_PROPERTY(bool uploadWhileRecording READ uploadWhileRecording WRITE setUploadWhileRecording NOTIFY uploadWhileRecordingChanged)
    SCRIPTED_PROPERTY(bool, showTimestamp, setShowTimestamp)
    SCRIPTED_PROPERTY(bool, showCoordinates, setShowCoordinates)
    SCRIPTED_PROPERTY(QString, locationAccuracy, setLocationAccuracy)
    SCRIPTED_PROPERTY(int, locationInterval, setLocationInterval)
    SCRIPTED_PROPERTY(bool, uploadWhileRecording, setUploadWhileRecording)
signals:
    void uploadWhileRecordingChanged();
    void showTimestampChanged();
    void showCoordinatesChanged();
    void locationAccuracyChanged();
    void locationIntervalChanged();
};

// Works in two modes. Without a consent the test sets authorizationStatus itself; after
// followConsent the status mirrors the consent object and a request opens a question there.
class ScriptedLocation : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariant latest READ latest NOTIFY latestChanged)
    Q_PROPERTY(int authorizationStatus READ authorizationStatus NOTIFY authorizationStatusChanged)
    Q_PROPERTY(int accuracyAuthorization READ accuracyAuthorization NOTIFY accuracyAuthorizationChanged)
    SCRIPTED_PROPERTY(QVariant, latest, setLatest)
    SCRIPTED_PROPERTY(int, authorizationStatus, setAuthorizationStatus)
    SCRIPTED_PROPERTY(int, accuracyAuthorization, setAccuracyAuthorization)
public:
    Q_INVOKABLE void requestLocationAuthorization()
    {
        // Logged before the mode is looked at, so the entry is there with or without a consent,
        // and also when the status leaves nothing more to ask.
        scriptedCalls << QStringLiteral("requestLocationAuthorization");
        if (!m_consent)
            return;
        // The location service's permission flow: first while in use, then the upgrade to always.
        if (m_consent->status() == quedra::LocationAuthorizationStatus::notDetermined) {
            // Set before ask(), so that an answer arriving during that call already finds the
            // flag.
            m_wantsAlwaysUpgrade = true;
            m_consent->ask(quedra::LocationConsent::Request::whenInUse);
        } else if (m_consent->status() == quedra::LocationAuthorizationStatus::authorizedWhenInUse) {
            // A second request by the user, made when access while in use is already granted, goes
            // straight to the upgrade question.
            m_consent->ask(quedra::LocationConsent::Request::always);
        }
    }

    // With a consent, the permission is the user's answer to the app's own question, as with the
    // system's position source: asked here, answered on screen. Without, it is set by the test.
    void followConsent(quedra::LocationConsent *consent)
    {
        // Cuts the link to the former consent, which would otherwise go on setting the status. It
        // also keeps a repeated call with the same object from connecting twice. The old pointer
        // is used here, so that consent must still exist when another one, or null, is passed.
        if (m_consent)
            QObject::disconnect(m_consent, nullptr, this, nullptr);
        m_consent = consent;
        // An upgrade still owed from the former consent must not be asked of the new one.
        m_wantsAlwaysUpgrade = false;
        if (!consent)
            return;
        // Takes over the current status at once, since statusChanged tells only of later changes.
        // With null the function has already returned, and the status keeps its last value.
        setAuthorizationStatus(int(consent->status()));
        // Follows each answer and, once, chains the second question. From notDetermined a request
        // sets the flag; the answer "while in use" mirrors the status, swaps the flag to false and
        // asks for always. Should the status signal come again as while in use, the flag is
        // already false and nothing is asked. The swap happens before ask(), so a signal raised
        // inside that call cannot ask twice.
        QObject::connect(consent, &quedra::LocationConsent::statusChanged, this, [this] {
            setAuthorizationStatus(int(m_consent->status()));
            if (m_consent->status() == quedra::LocationAuthorizationStatus::authorizedWhenInUse
                && std::exchange(m_wantsAlwaysUpgrade, false))
                m_consent->ask(quedra::LocationConsent::Request::always);
        });
    }

private:
    // Not owned; null means the test sets the status by hand.
    quedra::LocationConsent *m_consent = nullptr;
    // True between the first question and the grant while in use that triggers the upgrade
    // question.
    bool m_wantsAlwaysUpgrade = false;

signals:
    void latestChanged();
    void authorizationStatusChanged();
    void accuracyAuthorizationChanged();
};

// State alone, with no operations and nothing QML can write. A fresh object reports no network and
// an empty queue, so a test of the connected state has to call setNetworkReachable(true).
class ScriptedUploads : public QObject {
    Q_OBJECT
    Q_PROPERTY(int pendingChunkCount READ pendingChunkCount NOTIFY pendingChunkCountChanged)
    Q_PROPERTY(bool isNetworkReachable READ isNetworkReachable NOTIFY isNetworkReachableChanged)
    Q_PROPERTY(QString blockedReason READ blockedReason NOTIFY blockedReasonChanged)
    Q_PROPERTY(QUrl rootFolderURL READ rootFolderURL NOTIFY rootFolderURLChanged)
    Q_PROPERTY(bool isStreaming READ isStreaming NOTIFY isStreamingChanged)
    Q_PROPERTY(double secondsAtRisk READ secondsAtRisk NOTIFY secondsAtRiskChanged)
    SCRIPTED_PROPERTY(bool, isStreaming, setIsStreaming)
    SCRIPTED_PROPERTY(double, secondsAtRisk, setSecondsAtRisk)
    SCRIPTED_PROPERTY(int, pendingChunkCount, setPendingChunkCount)
    SCRIPTED_PROPERTY(bool, isNetworkReachable, setNetworkReachable)
    SCRIPTED_PROPERTY(QString, blockedReason, setBlockedReason)
    SCRIPTED_PROPERTY(QUrl, rootFolderURL, setRootFolderURL)
signals:
    void isStreamingChanged();
    void secondsAtRiskChanged();
    void pendingChunkCountChanged();
    void isNetworkReachableChanged();
    void blockedReasonChanged();
    void rootFolderURLChanged();
};

// Holds the account state, while the sign-in operations are on ScriptedDrive. The two are not
// linked: after connectGoogleDrive the test sets status and email here itself.
class ScriptedAuth : public QObject {
    Q_OBJECT
    Q_PROPERTY(int status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString email READ email NOTIFY emailChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)
    SCRIPTED_PROPERTY(int, status, setStatus)
    SCRIPTED_PROPERTY(QString, email, setEmail)
    SCRIPTED_PROPERTY(QString, lastError, setLastError)
signals:
    void statusChanged();
    void emailChanged();
    void lastErrorChanged();
};

// Without a prompt a request is logged and the status stays as the test set it; with one, the
// answer decides the status.
class ScriptedScreenTime : public QObject {
    Q_OBJECT
    Q_PROPERTY(int status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)
    SCRIPTED_PROPERTY(int, status, setStatus)
    SCRIPTED_PROPERTY(QString, lastError, setLastError)
public:
    // When set, a request asks the user through this prompt and the status follows the answer, as
    // the service does.
    quedra::ScreenTimeConsentPrompt *prompt = nullptr;

    // The returned task is not kept. QCoro starts the coroutine at once and resumes it when the
    // answer comes, so this call does not wait for the user.
    Q_INVOKABLE void requestAuthorization()
    {
        // The entry differs from the method's name, which keeps it apart from the location request
        // in the shared list.
        scriptedCalls << QStringLiteral("requestScreenTimeAuthorization");
        if (prompt)
            askThePrompt();
    }

private:
    QCoro::Task<> askThePrompt()
    {
        using Answer = quedra::ScreenTimeConsent::Answer;
        // Clears the last error before asking. As the setter ignores equal values, a second
        // cancellation in a row would otherwise emit no lastErrorChanged.
        setLastError({});
        // Suspends here until there is an answer. The lines after it use this object, so it has to
        // outlive the open question.
        const Answer answer = co_await prompt->ask();
        // Cancelling sets the message and leaves the status untouched, so the user can be asked
        // again. Of the other answers, approved maps to approved and whatever remains to denied.
        if (answer == Answer::canceled)
            setLastError(QStringLiteral("Cancelaste la solicitud."));
        else
            setStatus(int(answer == Answer::approved ? quedra::ScreenTimeService::Status::approved
                                                     : quedra::ScreenTimeService::Status::denied));
    }

signals:
    void statusChanged();
    void lastErrorChanged();
};

class ScriptedCamera : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY failureMessageChanged)
    Q_PROPERTY(int activeIncidentBlockCount READ activeIncidentBlockCount NOTIFY activeIncidentBlockCountChanged)
    SCRIPTED_PROPERTY(QString, failureMessage, setFailureMessage)
    SCRIPTED_PROPERTY(int, activeIncidentBlockCount, setActiveIncidentBlockCount)
public:
    // Slot 0 is for front == false and slot 1 for front == true. The two initial nulls give the
    // list its size, which setPreviewSink relies on when it indexes without a check. The sinks are
    // not owned.
    QList<QObject *> sinks{nullptr, nullptr};

    Q_INVOKABLE void requestCaptureAccess() { scriptedCalls << QStringLiteral("requestCaptureAccess"); }
    Q_INVOKABLE void startSessionIfReady() { scriptedCalls << QStringLiteral("startSessionIfReady"); }
    // Stores the sink instead of logging the call: a test looks at the slot, and a later call for
    // the same side replaces it, null included.
    Q_INVOKABLE void setPreviewSink(bool front, QObject *sink) { sinks[front ? 1 : 0] = sink; }
signals:
    void failureMessageChanged();
    void activeIncidentBlockCountChanged();
};

class ScriptedSystem : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString manualHint READ manualHint CONSTANT)
public:
    // The result of both open operations below. With false a test gets the screen's path for a
    // page or link that could not be opened; the attempt is logged either way.
    bool canOpen = true;

    QString manualHint() const { return QStringLiteral("Concede el permiso en la configuración."); }
    Q_INVOKABLE bool openPrivacySettings(const QString &page)
    {
        // The page is part of the entry, so the test sees which settings page the screen asked
        // for.
        scriptedCalls << QStringLiteral("openPrivacySettings(%1)").arg(page);
        return canOpen;
    }
    Q_INVOKABLE bool openUrl(const QUrl &url)
    {
        // Nothing is opened; the address ends up as text in the list.
        scriptedCalls << QStringLiteral("openUrl(%1)").arg(url.toString());
        return canOpen;
    }
};

// Its operations leave a log entry and nothing else. Whatever should follow from them, such as a
// new account status or an emptied queue, is set by the test on ScriptedAuth or ScriptedUploads.
class ScriptedDrive : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString rootFolderName READ rootFolderName CONSTANT)
public:
    QString rootFolderName() const { return QStringLiteral("Quedra by Tolvane"); }
    Q_INVOKABLE void connectGoogleDrive() { scriptedCalls << QStringLiteral("connectGoogleDrive"); }
    Q_INVOKABLE void cancelSignIn() { scriptedCalls << QStringLiteral("cancelSignIn"); }
    Q_INVOKABLE void disconnectGoogleDrive() { scriptedCalls << QStringLiteral("disconnectGoogleDrive"); }
    Q_INVOKABLE void retryUploads() { scriptedCalls << QStringLiteral("retryUploads"); }
};
