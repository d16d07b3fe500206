/*
 * Starts a program with an adjusted environment and its stdout on a pipe, reads that pipe to its
 * end and only then reaps the child. One clock, started just before the spawn, times both the
 * moment the report's mark appears in the output and the exit. The program needs a path, since
 * PATH is not searched.
 */
#include "StartupRun.h"

#include <QElapsedTimer>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// Inherited variables that are overridden are dropped before the overrides are appended, so a
// replaced HOME appears once, with its new value.
std::vector<QByteArray> mergedEnvironment(const QMap<QByteArray, QByteArray> &overrides)
{
    std::vector<QByteArray> merged;
    for (char **entry = environ; *entry; ++entry) {
        const QByteArray text(*entry);
        if (!overrides.contains(text.left(text.indexOf('='))))
            merged.push_back(text);
    }
    for (auto it = overrides.cbegin(); it != overrides.cend(); ++it)
        merged.push_back(it.key() + '=' + it.value());
    return merged;
}

// The result points into the buffers of texts, which must stay alive and unchanged until the
// spawn. The closing null ends the list for argv and envp alike.
std::vector<char *> pointersTo(std::vector<QByteArray> &texts)
{
    std::vector<char *> pointers;
    for (QByteArray &text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

StartupRun runStartup(const QString &program, const QStringList &arguments, const QMap<QByteArray, QByteArray> &environment,
                      const QString &errorFile)
{
    std::vector<QByteArray> argumentTexts{QFile::encodeName(program)};
    for (const QString &argument : arguments)
        argumentTexts.push_back(argument.toLocal8Bit());
    std::vector<QByteArray> environmentTexts = mergedEnvironment(environment);
    std::vector<char *> argv = pointersTo(argumentTexts);
    std::vector<char *> envp = pointersTo(environmentTexts);

    StartupRun run;
    int pipeEnds[2];
    // Close-on-exec keeps both original ends out of the started program; the copy that dup2 puts
    // on stdout does not carry the flag and stays open.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        run.error = QString::fromLocal8Bit(std::strerror(errno));
        return run;
    }
    const QByteArray errorPath = QFile::encodeName(errorFile);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    // The parent's write end must be closed before the read loop: while it is open, read never
    // reports the end of the pipe.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        run.error = QStringLiteral("%1: %2").arg(program, QString::fromLocal8Bit(std::strerror(spawned)));
        return run;
    }
    // The report is written in one piece as the app quits: its incident count is the mark that it is out.
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        run.output.append(buffer, got);
        // The whole output so far is searched, so a mark split over two reads is still found. Zero
        // means not seen yet, which keeps the first time.
        if (run.secondsToReport == 0 && run.output.contains("\nincidents: "))
            run.secondsToReport = double(timer.nsecsElapsed()) / 1e9;
    }
    ::close(pipeEnds[0]);
    // Waiting comes after the pipe is drained, because a child blocked on a full pipe could not
    // exit.
    int status = 0;
    rusage usage{};
    // wait4 gives this child's own usage, not the sum over every child reaped so far.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.secondsToExit = double(timer.nsecsElapsed()) / 1e9;
    run.peakResidentBytes = qint64(usage.ru_maxrss) * 1024;
    const auto seconds = [](const timeval &time) { return double(time.tv_sec) + double(time.tv_usec) / 1e6; };
    run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!run.ok)
        run.error = QStringLiteral("%1 exited with status %2").arg(program).arg(status);
    else if (run.secondsToReport == 0)
        run.error = QStringLiteral("%1 printed no report").arg(program);
    // A clean exit without the mark is a failure as well. The error text is chosen before this,
    // while ok still tells the two cases apart.
    run.ok = run.ok && run.secondsToReport > 0;
    return run;
}
