#pragma once

#include <QDBusMessage>
#include <QString>

namespace quedra::logind {

// systemd-logind on the system bus.
inline const QString service = QStringLiteral("org.freedesktop.login1");
inline const QString managerPath = QStringLiteral("/org/freedesktop/login1");
inline const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");
// logind resolves this path per call to the caller's session, or else the user's display session.
inline const QString callerSessionPath = QStringLiteral("/org/freedesktop/login1/session/auto");
inline const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");

// Manager.Inhibit: the reply carries a file descriptor; the lock lasts until every copy of it is
// closed. `what` is "sleep", "idle", ...; `mode` "block" or "delay".
QDBusMessage inhibitCall(const QString &what, const QString &who, const QString &why, const QString &mode);

} // namespace quedra::logind
