#pragma once

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariant>

// Stand-ins for the services the screens read, with the same property and operation names, so a
// test sets any state directly and sees which operations the screen called.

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

class ScriptedModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasCompletedOnboarding READ hasCompletedOnboarding NOTIFY hasCompletedOnboardingChanged)
    Q_PROPERTY(int phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(bool isLocked READ isLocked NOTIFY isLockedChanged)
    Q_PROPERTY(bool showGestureTutorial READ showGestureTutorial NOTIFY showGestureTutorialChanged)
    Q_PROPERTY(bool showStartTutorial READ showStartTutorial WRITE setShowStartTutorial NOTIFY showStartTutorialChanged)
    Q_PROPERTY(QString activeIncidentID READ activeIncidentID NOTIFY activeIncidentIDChanged)
    Q_PROPERTY(int cameraAccess READ cameraAccess NOTIFY cameraAccessChanged)
    Q_PROPERTY(bool hasFrontCamera READ hasFrontCamera NOTIFY hasFrontCameraChanged)
    Q_PROPERTY(QString alertMessage READ alertMessage WRITE setAlertMessage NOTIFY alertMessageChanged)
    SCRIPTED_PROPERTY(bool, hasCompletedOnboarding, setHasCompletedOnboarding)
    SCRIPTED_PROPERTY(int, phase, setPhase)
    SCRIPTED_PROPERTY(bool, isLocked, setLocked)
    SCRIPTED_PROPERTY(bool, showGestureTutorial, setShowGestureTutorial)
    SCRIPTED_PROPERTY(bool, showStartTutorial, setShowStartTutorial)
    SCRIPTED_PROPERTY(QString, activeIncidentID, setActiveIncidentID)
    SCRIPTED_PROPERTY(int, cameraAccess, setCameraAccess)
    SCRIPTED_PROPERTY(bool, hasFrontCamera, setHasFrontCamera)
    SCRIPTED_PROPERTY(QString, alertMessage, setAlertMessage)
public:
    QStringList calls;
    double elapsed = 0;

    Q_INVOKABLE void startRecording(bool showTutorial) { calls << QStringLiteral("startRecording(%1)").arg(showTutorial ? "true" : "false"); }
    Q_INVOKABLE void pauseRecording() { calls << QStringLiteral("pauseRecording"); }
    Q_INVOKABLE void endIncident() { calls << QStringLiteral("endIncident"); }
    Q_INVOKABLE double elapsedRecordingTime(const QDateTime &) const { return elapsed; }
    Q_INVOKABLE void lockScreen(bool showTutorial) { calls << QStringLiteral("lockScreen(%1)").arg(showTutorial ? "true" : "false"); }
    Q_INVOKABLE void unlockScreen() { calls << QStringLiteral("unlockScreen"); }
    Q_INVOKABLE void handleUnlockTap(double, double, double, double) { calls << QStringLiteral("handleUnlockTap"); }
    Q_INVOKABLE void dismissGestureTutorial() { calls << QStringLiteral("dismissGestureTutorial"); }
    Q_INVOKABLE void completeOnboarding() { calls << QStringLiteral("completeOnboarding"); }

signals:
    void hasCompletedOnboardingChanged();
    void phaseChanged();
    void isLockedChanged();
    void showGestureTutorialChanged();
    void showStartTutorialChanged();
    void activeIncidentIDChanged();
    void cameraAccessChanged();
    void hasFrontCameraChanged();
    void alertMessageChanged();
};

class ScriptedSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showTimestamp READ showTimestamp WRITE setShowTimestamp NOTIFY showTimestampChanged)
    Q_PROPERTY(bool showCoordinates READ showCoordinates WRITE setShowCoordinates NOTIFY showCoordinatesChanged)
    SCRIPTED_PROPERTY(bool, showTimestamp, setShowTimestamp)
    SCRIPTED_PROPERTY(bool, showCoordinates, setShowCoordinates)
signals:
    void showTimestampChanged();
    void showCoordinatesChanged();
};

class ScriptedLocation : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariant latest READ latest NOTIFY latestChanged)
    SCRIPTED_PROPERTY(QVariant, latest, setLatest)
signals:
    void latestChanged();
};

class ScriptedUploads : public QObject {
    Q_OBJECT
    Q_PROPERTY(int pendingChunkCount READ pendingChunkCount NOTIFY pendingChunkCountChanged)
    Q_PROPERTY(bool isNetworkReachable READ isNetworkReachable NOTIFY isNetworkReachableChanged)
    SCRIPTED_PROPERTY(int, pendingChunkCount, setPendingChunkCount)
    SCRIPTED_PROPERTY(bool, isNetworkReachable, setNetworkReachable)
signals:
    void pendingChunkCountChanged();
    void isNetworkReachableChanged();
};

class ScriptedAuth : public QObject {
    Q_OBJECT
    Q_PROPERTY(int status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString email READ email NOTIFY emailChanged)
    SCRIPTED_PROPERTY(int, status, setStatus)
    SCRIPTED_PROPERTY(QString, email, setEmail)
signals:
    void statusChanged();
    void emailChanged();
};

class ScriptedCamera : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY failureMessageChanged)
    Q_PROPERTY(int activeIncidentBlockCount READ activeIncidentBlockCount NOTIFY activeIncidentBlockCountChanged)
    SCRIPTED_PROPERTY(QString, failureMessage, setFailureMessage)
    SCRIPTED_PROPERTY(int, activeIncidentBlockCount, setActiveIncidentBlockCount)
public:
    QStringList calls;
    QList<QObject *> sinks{nullptr, nullptr};

    Q_INVOKABLE void requestCaptureAccess() { calls << QStringLiteral("requestCaptureAccess"); }
    Q_INVOKABLE void startSessionIfReady() { calls << QStringLiteral("startSessionIfReady"); }
    Q_INVOKABLE void setPreviewSink(bool front, QObject *sink) { sinks[front ? 1 : 0] = sink; }
signals:
    void failureMessageChanged();
    void activeIncidentBlockCountChanged();
};

class ScriptedSystem : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString manualHint READ manualHint CONSTANT)
public:
    QStringList opened;
    bool canOpen = true;

    QString manualHint() const { return QStringLiteral("Concede el permiso en la configuración."); }
    Q_INVOKABLE bool openPrivacySettings(const QString &page)
    {
        opened << page;
        return canOpen;
    }
    Q_INVOKABLE bool openUrl(const QUrl &url)
    {
        opened << url.toString();
        return canOpen;
    }
};
