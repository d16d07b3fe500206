#pragma once

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

// A program run to its end under strace: the system calls it made, in the order they returned, each with
// the file its descriptor named. What a power cut keeps depends on syncs nobody can observe otherwise.
namespace quedra::test {

struct TracedCall {
    qint64 pid = 0;
    QString name;      // fdatasync, write, rename, ...
    int descriptor = -1; // the first argument's, when it is one
    QString path;      // the file that descriptor named (a directory, "pipe:[…]", ...)
    QString arguments; // all of them, as strace wrote them
    qint64 result = 0;
};

class SyscallTrace {
public:
    // Whether strace is installed (scripts/setup-debian.sh installs it).
    static bool isAvailable();

    // Runs `program` with `arguments` under strace, tracing `calls` in every thread, and waits (up to
    // two minutes) for it to end. Nothing, with the reason in `why`, when it did not run to its end.
    static std::optional<SyscallTrace> run(const QString &program, const QStringList &arguments,
                                           const QStringList &calls, QString *why,
                                           const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

    QList<TracedCall> calls;
    QByteArray standardOutput;
    int exitCode = -1;
};

} // namespace quedra::test
