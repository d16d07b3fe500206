#include "AgentUploader.h"

#include "ProcessMeters.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <algorithm>

using namespace std::chrono_literals;
using quedra::BackgroundTransfer;
using quedra::Failure;
using quedra::TransferRequest;

namespace {

constexpr auto kAgentReadyTimeout = 15s;
// The longest the connection to the emulator may stay silent before the agent fails the task.
constexpr auto kSilenceTimeout = 60s;

QString describe(const Failure &error)
{
    return QStringLiteral("agent: %1 (%2)").arg(quedra::severityName(error.severity()), error.description());
}

UploadOutcome failedUpload(QString why)
{
    UploadOutcome outcome;
    outcome.failure = std::move(why);
    return outcome;
}

} // namespace

AgentUploader::AgentUploader(QString agentProgram, QString workDirectory, QUrl apiBase, QObject *parent)
    : QObject(parent)
    , m_agentProgram(std::move(agentProgram))
    , m_workDirectory(std::move(workDirectory))
    , m_socketPath(m_workDirectory + QStringLiteral("/agent.sock"))
    , m_apiBase(std::move(apiBase))
    , m_agent(QStringLiteral("quedra-transferd"))
{
    connect(&m_agent.process(), &QProcess::finished, this, &AgentUploader::somethingEnded);
}

AgentUploader::~AgentUploader()
{
    stop();
}

QCoro::Task<Checked<bool>> AgentUploader::start()
{
    const QString stateDirectory = m_workDirectory + QStringLiteral("/agent-state");
    QDir().mkpath(stateDirectory);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Results are always taken by this process: the agent must never launch the app for them.
    environment.insert(QStringLiteral("QUEDRA_APP_COMMAND"), QStringLiteral("/bin/true"));
    const QStringList arguments{QStringLiteral("--socket"), m_socketPath, QStringLiteral("--state-dir"),
                                stateDirectory, QStringLiteral("--no-network-check"),
                                QStringLiteral("--api-base"), m_apiBase.toString()};
    const Checked<bool> started = m_agent.start(m_agentProgram, arguments, environment, false);
    if (!started)
        co_return started;

    // Connect only once the agent listens: a first failed attempt would wait for a reconnection.
    const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kAgentReadyTimeout);
    const auto listening = [this] { return QFileInfo::exists(m_socketPath) || !m_agent.isRunning(); };
    const bool socketAppeared = co_await waitFor(listening, timeout);
    if (!socketAppeared || !m_agent.isRunning()) {
        const Checked<bool> failed = Checked<bool>::failed(QStringLiteral("quedra-transferd did not start listening"));
        co_return failed;
    }

    BackgroundTransfer::Options options;
    options.socketPath = m_socketPath;
    // Empty: the client never starts an agent of its own.
    options.agentProgram = QString();
    m_transfer = std::make_unique<BackgroundTransfer>(options);
    m_transfer->setDelegate(this);
    connect(m_transfer.get(), &BackgroundTransfer::connectedChanged, this, &AgentUploader::somethingEnded);
    m_transfer->start();
    const auto connected = [this] { return m_transfer->isConnected() || !m_agent.isRunning(); };
    const bool ready = co_await waitFor(connected, timeout);
    if (!ready || !m_transfer->isConnected()) {
        const Checked<bool> failed = Checked<bool>::failed(QStringLiteral("could not connect to quedra-transferd"));
        co_return failed;
    }
    co_return true;
}

QCoro::Task<UploadOutcome> AgentUploader::upload(QUrl sessionURL, QString file, std::chrono::milliseconds giveUpAfter)
{
    TransferRequest request;
    request.method = "PUT";
    request.url = sessionURL;
    request.headers = {{"Content-Type", "video/quicktime"}};
    request.timeout = kSilenceTimeout;
    const QUuid job = QUuid::createUuid();
    // The client passes on only results whose description is a job id.
    const QString description = job.toString(QUuid::WithoutBraces);
    const qint64 agentPid = m_agent.pid();
    const std::optional<double> cpuBefore = cpuSeconds(agentPid);

    QElapsedTimer clock;
    clock.start();
    const quedra::Result<qint64> handedOver = co_await m_transfer->uploadTask(request, file, description);
    if (!handedOver) {
        const UploadOutcome failed = failedUpload(describe(handedOver.failure()));
        co_return failed;
    }
    const auto ended = [this, job] { return m_results.contains(job) || !m_agent.isRunning(); };
    const bool finished = co_await waitFor(ended, giveUpAfter);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const std::optional<double> cpuAfter = cpuSeconds(agentPid);

    if (!m_results.contains(job)) {
        const UploadOutcome failed = failedUpload(finished ? QStringLiteral("quedra-transferd ended")
                                                           : QStringLiteral("no result from quedra-transferd in time"));
        co_return failed;
    }
    const TaskResult result = m_results.take(job);
    UploadOutcome outcome;
    outcome.status = result.status;
    outcome.answerBody = result.body;
    if (result.error)
        outcome.failure = describe(*result.error);
    outcome.seconds = seconds;
    if (cpuBefore && cpuAfter)
        outcome.clientCpuSeconds = *cpuAfter - *cpuBefore;
    co_return outcome;
}

void AgentUploader::stop()
{
    // The client first, so that it does not see the agent go and try to reconnect.
    m_transfer.reset();
    m_agent.stop();
}

void AgentUploader::handleTaskCompletion(QUuid jobID, qint64, std::optional<int> status, QByteArray body,
                                         std::optional<Failure> error)
{
    m_results.insert(jobID, TaskResult{status, std::move(body), std::move(error)});
    // The waiting coroutine goes on from the event loop, not from inside the client's message handling.
    QMetaObject::invokeMethod(this, &AgentUploader::somethingEnded, Qt::QueuedConnection);
}

QCoro::Task<bool> AgentUploader::waitFor(std::function<bool()> condition, std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    // Polled as well: a socket file appearing raises no signal.
    constexpr auto kPollInterval = 50ms;
    while (!condition()) {
        if (deadline.hasExpired())
            co_return false;
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.remainingTimeAsDuration());
        const std::chrono::milliseconds wait = std::clamp<std::chrono::milliseconds>(remaining, 1ms, kPollInterval);
        // Either signal or the poll interval ends the wait; the condition decides.
        co_await qCoro(this, &AgentUploader::somethingEnded, wait);
    }
    co_return true;
}
