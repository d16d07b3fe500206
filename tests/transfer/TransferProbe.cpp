// Plays the app in the agent's tests, as a separate process:
//   transfer-probe upload <url> <file> <description> [--exit]
//       hands one upload to the agent, prints "task <id>", then stays (to be killed) or exits;
//   transfer-probe record <log> --headless --background-events|--background-processing
//       what the agent launches: appends one JSON line per thing it receives to <log>;
//   transfer-probe greet <socket>
//       says hello on the socket and prints the agent's first answer ("welcome", "refused") or "closed".
// The socket and the agent come from the environment, as for the app.
#include "uploads/BackgroundTransfer.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QTimer>

#include <cstdio>

using namespace quedra;

namespace {

// Appends to the log, so that several launches of the probe can write to one file without erasing
// what an earlier one recorded.
class Log {
public:
    explicit Log(const QString &path) : m_file(path) { m_file.open(QIODevice::Append); }

    void write(QJsonObject line)
    {
        m_file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
        // The test polls the file while this process is still running, so each line has to leave
        // the buffer at once.
        m_file.flush();
    }

private:
    QFile m_file;
};

// Turns what the client delivers into log lines, and ends the process once the client says that
// the background events are delivered.
class RecordingDelegate : public BackgroundTransferDelegate {
public:
    RecordingDelegate(Log &log, BackgroundTransfer &transfer) : m_log(log), m_transfer(transfer) {}

    void handleTaskCompletion(QUuid jobID, qint64 taskID, std::optional<int> status, QByteArray body,
                              std::optional<Failure> error) override
    {
        // JSON numbers are doubles, which hold a task identifier exactly up to 2^53. The status
        // and error keys are left out when there is no value, so a reader can tell a missing
        // status from a status of 0.
        QJsonObject line{{"event", "completion"},
                         {"jobID", jobID.toString(QUuid::WithoutBraces)},
                         {"taskID", double(taskID)},
                         {"body", QString::fromUtf8(body)}};
        if (status)
            line.insert("status", *status);
        if (error)
            line.insert("error", severityName(error->severity()));
        m_log.write(line);
    }

    void backgroundEventsDelivered() override
    {
        m_log.write({{"event", "eventsDelivered"}, {"arguments", QJsonArray::fromStringList(qApp->arguments())}});
        // The handler is there only in a background-events launch, where record() sets it;
        // otherwise the pointerless result tests false and nothing is called.
        if (auto handler = m_transfer.takeSystemCompletionHandler())
            handler();
        // The event loop runs on for 200 ms, so that what the handler has just queued can still go
        // out before the process ends.
        QTimer::singleShot(200, qApp, &QCoreApplication::quit);
    }

private:
    Log &m_log;
    BackgroundTransfer &m_transfer;
};

// Where the agent is, from the same variables the app reads; an agent is started only when named.
BackgroundTransfer::Options clientOptions(BackgroundTransfer::LaunchReason reason)
{
    const transfer::EndpointSettings endpoint{
        qEnvironmentVariable(transfer::kRuntimeDirEnv), qEnvironmentVariable(transfer::kSocketEnv),
        qEnvironmentVariable(transfer::kStateDirEnv), qEnvironmentVariable(transfer::kStateHomeEnv)};
    return BackgroundTransfer::Options::forAgent(endpoint, qEnvironmentVariable(transfer::kAgentProgramEnv), reason);
}

// QCoro::waitFor needs a result type it can default-construct, and std::optional supplies that
// empty state. By the time waitFor returns the coroutine has finished, which is why upload() may
// dereference the value directly.
std::optional<Result<qint64>> waitForTask(QCoro::Task<Result<qint64>> task)
{
    auto wrapped = [](QCoro::Task<Result<qint64>> inner) -> QCoro::Task<std::optional<Result<qint64>>> {
        co_return co_await std::move(inner);
    };
    return QCoro::waitFor(wrapped(std::move(task)));
}

// The optional argument only decides what happens after the task was accepted: with --exit the
// process returns at once, otherwise it stays in its event loop until it is killed. Either way the
// upload itself is left to the agent.
int upload(const QStringList &arguments)
{
    BackgroundTransfer transfer(clientOptions(BackgroundTransfer::LaunchReason::user));
    TransferRequest request;
    request.url = QUrl(arguments.value(2));
    const auto task = *waitForTask(transfer.uploadTask(request, arguments.value(3), arguments.value(4)));
    if (!task) {
        std::fprintf(stdout, "error %s\n", qPrintable(task.failure().description()));
        return 1;
    }
    std::fprintf(stdout, "task %lld\n", static_cast<long long>(*task));
    // Standard output is block-buffered when it is a pipe. Without the flush a probe that stays
    // would keep the line to itself, and the test that waits for it before killing the probe would
    // time out.
    std::fflush(stdout);
    if (arguments.contains(QStringLiteral("--exit")))
        return 0;
    return qApp->exec();
}

// Sets the delegate and both kinds of handler before start(), so that nothing delivered right
// after connecting finds them missing. The log and the delegate are locals that live until exec()
// returns, which lets the handlers refer to them.
int record(const QStringList &arguments)
{
    Log log(arguments.value(2));
    const bool processing = arguments.contains(QStringLiteral("--background-processing"));
    BackgroundTransfer transfer(clientOptions(processing ? BackgroundTransfer::LaunchReason::backgroundProcessing
                                                         : BackgroundTransfer::LaunchReason::backgroundEvents));
    RecordingDelegate delegate(log, transfer);
    transfer.setDelegate(&delegate);
    if (!processing)
        transfer.setSystemCompletionHandler(transfer.eventsHandledReply());
    transfer.registerBackgroundProcessing([&log](BackgroundProcessingTask task) {
        log.write({{"event", "processingLaunched"}, {"arguments", QJsonArray::fromStringList(qApp->arguments())}});
        // The run is never completed on its own: only the expiration handler ends it, and reports
        // false for unfinished. The handler keeps its own copy of the task, because the callback
        // that received it has returned by then.
        task.setExpirationHandler([&log, task]() mutable {
            log.write({{"event", "processingExpired"}});
            task.setTaskCompleted(false);
            QTimer::singleShot(200, qApp, &QCoreApplication::quit);
        });
    });
    transfer.start();
    return qApp->exec();
}

// Uses the socket's blocking calls, so it needs no running event loop. Failing to connect exits
// with 1; an answer and a closed connection both exit with 0 and differ only in what is printed.
int greet(const QStringList &arguments)
{
    QLocalSocket socket;
    socket.connectToServer(arguments.value(2));
    if (!socket.waitForConnected(5000)) {
        std::fputs("unreachable\n", stdout);
        return 1;
    }
    socket.write(transfer::encodeFrame(transfer::makeMessage(
        transfer::message::hello, {{"version", transfer::kProtocolVersion}, {"launch", "user"}})));
    transfer::FrameReader reader;
    for (;;) {
        // Asks for a frame before looking at the connection, so an answer that arrived just before
        // the agent hung up is still printed. A frame may come in pieces, hence the loop.
        if (const auto answer = reader.next(socket)) {
            std::fprintf(stdout, "%s\n", qPrintable(transfer::messageType(*answer)));
            return 0;
        }
        // Five seconds of silence count as closed too.
        if (socket.state() != QLocalSocket::ConnectedState || !socket.waitForReadyRead(5000)) {
            std::fputs("closed\n", stdout);
            return 0;
        }
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // value() gives an empty string for an argument that is not there, so a call without a mode
    // falls through to the usage text and exit code 2.
    if (arguments.value(1) == QLatin1String("upload"))
        return upload(arguments);
    if (arguments.value(1) == QLatin1String("record"))
        return record(arguments);
    if (arguments.value(1) == QLatin1String("greet"))
        return greet(arguments);
    std::fputs("usage: transfer-probe upload|record|greet ...\n", stderr);
    return 2;
}
