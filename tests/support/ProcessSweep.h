#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace quedra::test {

// Processes a test started and does not own as QProcess children: agents started detached by a
// client, apps the agent launched, agents those started. Each carries one of the test's temporary
// paths in its environment or command line, which is how the test finds and ends them.

// Living processes of this user, other than this one, whose environment or command line contains
// `mark`.
QList<qint64> processesMentioning(const QByteArray &mark);

// Kills each with SIGKILL and waits until it is gone. Returns the command lines of those it ended.
QStringList endProcessesMentioning(const QByteArray &mark);

// Waits until the process, not necessarily a child, has ended; false when it still runs at the
// timeout.
bool waitUntilGone(qint64 pid, int timeoutMs);

} // namespace quedra::test
