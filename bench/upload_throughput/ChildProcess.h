#pragma once

#include "Checked.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>

// A long-lived helper process of the benchmark (the emulator, the agent). It dies with the
// benchmark, and stop() ends it with SIGTERM so it can clean up after itself.
class ChildProcess {
public:
    explicit ChildProcess(QString name);
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Its stderr goes to ours; its stdout too unless `readStdout`, for readLine().
    Checked<bool> start(const QString &program, const QStringList &arguments,
                        const QProcessEnvironment &environment, bool readStdout);
    // The value after `prefix` on the first stdout line that starts with it.
    Checked<QByteArray> waitForLineStartingWith(const QByteArray &prefix, std::chrono::milliseconds timeout);

    bool isRunning() const { return m_process.state() == QProcess::Running; }
    qint64 pid() const { return m_process.processId(); }
    const QString &name() const { return m_name; }
    QProcess &process() { return m_process; }

    // SIGTERM, and SIGKILL when it has not ended after a grace period. True when it ended on the
    // SIGTERM (or had ended before).
    bool stop();

private:
    QString m_name;
    QProcess m_process;
};
