/*
 * Finds processes by a text in their environment or command line, as /proc shows them, and ends
 * them. The list is a snapshot: a process may end between any two steps, so a file that can no
 * longer be read counts as empty.
 */
#include "ProcessSweep.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <csignal>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quedra::test {
namespace {

QByteArray readProcFile(qint64 pid, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool isZombie(qint64 pid)
{
    const QByteArray status = readProcFile(pid, "stat");
    // The name in parentheses may itself contain ")", so the last one counts: in "42 (a) b) Z 1"
    // the state two characters further is Z. No parenthesis means the process is already gone,
    // which is treated like a zombie.
    const qsizetype close = status.lastIndexOf(')');
    return close < 0 || status.mid(close + 2, 1) == "Z";
}

} // namespace

QList<qint64> processesMentioning(const QByteArray &mark)
{
    QList<qint64> found;
    // Every byte array contains the empty one, so without this check endProcessesMentioning()
    // would kill every process it could.
    if (mark.isEmpty())
        return found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isNumber = false;
        const qint64 pid = entry.toLongLong(&isNumber);
        if (!isNumber || pid == QCoreApplication::applicationPid())
            continue;
        // Another user's environment is unreadable, and a zombie has none left.
        if (!readProcFile(pid, "environ").contains(mark) && !readProcFile(pid, "cmdline").contains(mark))
            continue;
        if (!isZombie(pid))
            found.append(pid);
    }
    return found;
}

bool waitUntilGone(qint64 pid, int timeoutMs)
{
    // A pidfd becomes readable when its process ends, child or not.
    const int descriptor = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    // ESRCH means the process had already ended; any other error leaves that unknown and gives
    // false.
    if (descriptor < 0)
        return errno == ESRCH;
    pollfd watched{descriptor, POLLIN, 0};
    const int ready = ::poll(&watched, 1, timeoutMs);
    ::close(descriptor);
    return ready > 0;
}

QStringList endProcessesMentioning(const QByteArray &mark)
{
    QStringList ended;
    for (qint64 pid : processesMentioning(mark)) {
        // Read before the kill, since nothing is left to read afterwards. The arguments are
        // separated by null bytes, which become spaces.
        QByteArray commandLine = readProcFile(pid, "cmdline");
        commandLine.replace('\0', ' ');
        if (::kill(pid_t(pid), SIGKILL) != 0)
            continue;
        waitUntilGone(pid, 10000);
        ended.append(QStringLiteral("%1: %2").arg(pid).arg(QString::fromLocal8Bit(commandLine.trimmed())));
    }
    return ended;
}

} // namespace quedra::test
