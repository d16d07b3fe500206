#pragma once

#include "platform/ScreenParts.h"

#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

#include <optional>

namespace quedra {

// Keeps the display on through the desktop's screen saver service
// (org.freedesktop.ScreenSaver on the session bus), or, where the session has none, through an
// idle inhibitor of systemd-logind on the system bus. With neither it does nothing.
//
//   released --setInhibited(true)--> asking --cookie or descriptor--> held
//      ^                               |                                |
//      +--- reply while not wanted ----+        setInhibited(false) ----+
class SessionIdleInhibitor final : public QObject, public IdleInhibitor {
    Q_OBJECT

public:
    // `application` and `reason` are what the session lists as holding the display on.
    SessionIdleInhibitor(QDBusConnection sessionBus, QDBusConnection systemBus, QString application, QString reason,
                         QObject *parent = nullptr);
    ~SessionIdleInhibitor() override;

    void setInhibited(bool inhibited) override;
    // Whether either service can be reached now.
    bool isAvailable() const;

private:
    void askScreenSaver();
    void askLogind();
    void release();

    QDBusConnection m_session;
    QDBusConnection m_system;
    QString m_application;
    QString m_reason;
    bool m_wanted = false;
    bool m_asking = false;
    std::optional<QDBusPendingCall> m_screenSaverAnswer;
    std::optional<quint32> m_cookie;
    QDBusUnixFileDescriptor m_logindLock;
};

} // namespace quedra
