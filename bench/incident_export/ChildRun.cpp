/*
 * Runs a program found through PATH, waits for it and turns its exit status and the kernel's usage
 * record into a ChildRun. The child inherits this process's environment and standard streams.
 */
#include "ChildRun.h"

#include <QElapsedTimer>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char **environ;

ChildRun runChild(const QString &program, const QStringList &arguments)
{
    std::vector<QByteArray> texts{QFile::encodeName(program)};
    for (const QString &argument : arguments)
        texts.push_back(argument.toLocal8Bit());
    // The pointers lead into the buffers of texts, so they are taken after its last push_back, and
    // texts has to outlive the spawn.
    std::vector<char *> argv;
    for (QByteArray &text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    ChildRun run;
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    if (const int error = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ); error != 0) {
        run.error = QStringLiteral("%1: %2").arg(program, QString::fromLocal8Bit(std::strerror(error)));
        return run;
    }
    int status = 0;
    rusage usage{};
    // wait4 gives this child's own usage, not the sum over every child reaped so far.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.wallSeconds = double(timer.nsecsElapsed()) / 1e9;
    // Linux gives ru_maxrss in KiB: 2048 becomes 2097152 bytes.
    run.peakResidentBytes = qint64(usage.ru_maxrss) * 1024;
    // Death by a signal counts as a failure too.
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!run.ok)
        run.error = QStringLiteral("%1 exited with status %2").arg(program).arg(status);
    return run;
}
