/*
 * Starts, listens to and ends one helper process with blocking waits, so the caller's event loop
 * stands still meanwhile. Waiting for a line works only after a start() that kept stdout readable.
 * Destruction stops a process that is still running, which covers callers that leave early.
 */
#include "ChildProcess.h"

#include <QDeadlineTimer>
#include <QFileInfo>

#include <csignal>
#include <sys/prctl.h>

namespace {

constexpr int kStartTimeoutMs = 15000;
constexpr int kStopGraceMs = 10000;

} // namespace

ChildProcess::ChildProcess(QString name) : m_name(std::move(name))
{
    // A benchmark killed half-way must not leave its children behind.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

ChildProcess::~ChildProcess()
{
    stop();
}

Checked<bool> ChildProcess::start(const QString &program, const QStringList &arguments,
                                  const QProcessEnvironment &environment, bool readStdout)
{
    // This looks at the path as given and does not search PATH, so a bare program name is found
    // only in the current directory.
    if (!QFileInfo(program).isExecutable())
        return Checked<bool>::failed(QStringLiteral("%1 is not an executable: %2").arg(m_name, program));
    m_process.setProcessChannelMode(readStdout ? QProcess::ForwardedErrorChannel : QProcess::ForwardedChannels);
    m_process.setStandardInputFile(QProcess::nullDevice());
    m_process.setProcessEnvironment(environment);
    m_process.start(program, arguments);
    if (!m_process.waitForStarted(kStartTimeoutMs))
        return Checked<bool>::failed(QStringLiteral("%1 did not start: %2").arg(m_name, m_process.errorString()));
    return true;
}

Checked<QByteArray> ChildProcess::waitForLineStartingWith(const QByteArray &prefix, std::chrono::milliseconds timeout)
{
    // One deadline covers the whole wait; unrelated output does not extend it.
    const QDeadlineTimer deadline(timeout);
    while (!deadline.hasExpired()) {
        // Buffered lines are drained before the state is checked, so a line printed just before
        // the process ended is still found. Lines that do not match are dropped.
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine().trimmed();
            if (line.startsWith(prefix))
                return line.mid(prefix.size());
        }
        if (m_process.state() == QProcess::NotRunning)
            return Checked<QByteArray>::failed(QStringLiteral("%1 ended before printing %2")
                                                   .arg(m_name, QString::fromLatin1(prefix)));
        // At least 1 ms, because a negative timeout would make Qt wait without limit.
        m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    return Checked<QByteArray>::failed(
        QStringLiteral("%1 printed no %2 line in time").arg(m_name, QString::fromLatin1(prefix)));
}

bool ChildProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return true;
    m_process.terminate();
    if (m_process.waitForFinished(kStopGraceMs))
        return true;
    m_process.kill();
    // Waits again so that the killed process is reaped.
    m_process.waitForFinished(kStopGraceMs);
    return false;
}
