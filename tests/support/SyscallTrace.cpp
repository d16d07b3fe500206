/*
 * Runs a program under strace and turns what strace wrote into TracedCall records. run() sends the
 * trace to a file in a temporary directory, so it stays apart from the program's own output, and
 * reads it once strace has ended. parseTrace() then sorts the lines by shape and rejoins split
 * calls, and parseCall() builds each record.
 */
#include "SyscallTrace.h"

#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace quedra::test {
namespace {

// Gives nothing when the result is not a number, as with the "?" strace prints for a call that
// never returned.
std::optional<TracedCall> parseCall(qint64 pid, const QString &name, const QString &arguments, const QString &result)
{
    bool isNumber = false;
    TracedCall call{pid, name, -1, {}, arguments, result.toLongLong(&isNumber)};
    if (!isNumber)
        return std::nullopt;
    // Matches only a leading number with a path in angle brackets: 3 with /tmp/a gives descriptor
    // 3 and that path. A call whose first argument is a quoted name, such as rename, keeps -1 and
    // an empty path.
    static const QRegularExpression firstDescriptor(QStringLiteral("^(\\d+)<([^>]*)>"));
    if (const auto match = firstDescriptor.match(arguments); match.hasMatch()) {
        call.descriptor = match.captured(1).toInt();
        call.path = match.captured(2);
    }
    return call;
}

// strace -f -y lines: "PID name(args) = result", or a call cut in two by another thread's:
// "PID name(args <unfinished ...>" then "PID <... name resumed>rest) = result".
QList<TracedCall> parseTrace(const QString &text)
{
    // The greedy argument group runs to the last ") = number" on the line, so the same text inside
    // a quoted buffer does not end it early. Nothing anchors the end, which lets an error name
    // follow the result.
    static const QRegularExpression whole(QStringLiteral("^(\\d+)\\s+(\\w+)\\((.*)\\)\\s+=\\s+(-?\\d+|\\?)"));
    static const QRegularExpression started(QStringLiteral("^(\\d+)\\s+(\\w+)\\((.*) <unfinished \\.\\.\\.>$"));
    static const QRegularExpression resumed(
        QStringLiteral("^(\\d+)\\s+<\\.\\.\\. (\\w+) resumed>(.*)\\)\\s+=\\s+(-?\\d+|\\?)"));
    QList<TracedCall> calls;
    // One entry per pid is enough, because a thread is inside one system call at a time. The call
    // is appended at its resumed line, which keeps the list in order of return.
    QHash<qint64, QString> pending; // pid -> the arguments strace wrote before the call was cut
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (const auto match = whole.match(line); match.hasMatch()) {
            if (auto call = parseCall(match.captured(1).toLongLong(), match.captured(2), match.captured(3),
                                      match.captured(4)))
                calls.append(*call);
        } else if (const auto start = started.match(line); start.hasMatch()) {
            pending.insert(start.captured(1).toLongLong(), start.captured(3));
        } else if (const auto end = resumed.match(line); end.hasMatch()) {
            const qint64 pid = end.captured(1).toLongLong();
            if (auto call = parseCall(pid, end.captured(2), pending.take(pid) + end.captured(3), end.captured(4)))
                calls.append(*call);
        }
    }
    return calls;
}

} // namespace

bool SyscallTrace::isAvailable()
{
    return !QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty();
}

std::optional<SyscallTrace> SyscallTrace::run(const QString &program, const QStringList &arguments,
                                              const QStringList &calls, QString *why,
                                              const QProcessEnvironment &environment)
{
    // Has to outlive the reading below: its destructor deletes the trace file with the directory.
    QTemporaryDir dir;
    const QString traceFile = dir.filePath(QStringLiteral("trace"));
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setReadChannel(QProcess::StandardOutput);
    process.setProcessEnvironment(environment);
    // -f follows threads and children, -y adds the descriptor paths parseCall() looks for, and --
    // keeps strace from taking the program's arguments as its own.
    process.start(QStringLiteral("strace"), QStringList{QStringLiteral("-f"), QStringLiteral("-y"), QStringLiteral("-qq"),
                                                        QStringLiteral("-e"),
                                                        QStringLiteral("trace=") + calls.join(QLatin1Char(',')),
                                                        QStringLiteral("-o"), traceFile, QStringLiteral("--"), program}
                                                + arguments);
    // Also false when strace could not be started, not just at the timeout.
    if (!process.waitForFinished(120'000)) {
        process.kill();
        process.waitForFinished();
        *why = QStringLiteral("strace %1 did not end: %2").arg(program, process.errorString());
        return std::nullopt;
    }
    QFile trace(traceFile);
    if (!trace.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("strace wrote no trace: %1").arg(QString::fromLocal8Bit(process.readAllStandardError()));
        return std::nullopt;
    }
    SyscallTrace result;
    result.calls = parseTrace(QString::fromLocal8Bit(trace.readAll()));
    result.standardOutput = process.readAllStandardOutput();
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // An empty trace still returns a result, with `why` filled in, so the caller has to look at
    // `calls` as well.
    if (result.calls.isEmpty())
        *why = QStringLiteral("strace traced nothing: %1").arg(QString::fromLocal8Bit(process.readAllStandardError()));
    return result;
}

} // namespace quedra::test
