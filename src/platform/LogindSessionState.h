#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace quedra {

// What systemd-logind says of the user's session that hides the app from the user: the session
// is locked (its LockedHint, or the Lock and Unlock requests to the screen locker), or the
// machine is about to sleep (PrepareForSleep). Without logind neither is ever true.
//
// The session is the caller's, else the user's display session ("auto"); its object is looked up
// once, and its state read, when the watch starts.
class LogindSessionState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLocked READ isLocked NOTIFY changed)
    Q_PROPERTY(bool isPreparingForSleep READ isPreparingForSleep NOTIFY changed)

public:
    explicit LogindSessionState(QDBusConnection systemBus, QObject *parent = nullptr);
    ~LogindSessionState() override;

    // Asks logind for the session and starts following it; `ready` once the first answers are in.
    void start();

    bool isLocked() const { return m_locked; }
    bool isPreparingForSleep() const { return m_preparingForSleep; }
    bool isReady() const { return m_ready; }
    // Hidden from the user either way.
    bool hidesTheApp() const { return m_locked || m_preparingForSleep; }

signals:
    // Emitted on a change of either state only.
    void changed();
    void ready();

private Q_SLOTS:
    void prepareForSleep(bool starting);
    void sessionLocked();
    void sessionUnlocked();
    void sessionPropertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated);

private:
    void followSession(const QString &path);
    void readLockedHint();
    void setLocked(bool locked);
    void setReady();

    QDBusConnection m_bus;
    QString m_sessionPath;
    bool m_locked = false;
    bool m_preparingForSleep = false;
    bool m_ready = false;
    bool m_started = false;
};

} // namespace quedra
