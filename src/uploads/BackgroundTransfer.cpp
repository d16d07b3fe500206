/*
 * Keeps a framed JSON conversation with the upload agent over a local socket, from finding or
 * starting it to reconnecting after a loss. A request goes through call, which waits for the
 * connection, files an Answer under a fresh id and suspends until handleMessage settles it, the
 * link drops or time runs out. Simultaneous callers share one Attempt, and m_ready turns true only
 * with the agent's welcome. Task results flow the other way: pieces of the body gather in
 * m_responseBodies until the completion hands them to the delegate and is acknowledged.
 */
#include "uploads/BackgroundTransfer.h"

#include "uploads/TransferEndpoint.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QLocalSocket>
#include <QMutexLocker>
#include <QPointer>
#include <QProcess>

#include <QCoroLocalSocket>
#include <QCoroSignal>
#include <QCoroTimer>

#include <unistd.h>

namespace quedra {

using namespace std::chrono_literals;
using namespace transfer;

namespace {

constexpr auto kAnswerTimeout = 15s;
constexpr auto kConnectTimeout = 1s;
// A freshly started agent needs a moment before its socket exists.
constexpr auto kAgentStartTimeout = 10s;
constexpr auto kFirstReconnectDelay = 500ms;
constexpr auto kLongestReconnectDelay = 30s;

// Why the app carries uploads itself, for the user.
QString unreachableText(const QString &why)
{
    return why + QStringLiteral(" Las subidas las hace la app mientras siga abierta.");
}

} // namespace

// A message some coroutine waits for; settled once, by the answer or by the loss of the connection.
class BackgroundTransfer::Answer : public QObject {
    Q_OBJECT
public:
    void settle(std::optional<QJsonObject> value)
    {
        // The first value wins: a greeting already answered stays answered if connectionLost
        // settles it again before m_greeting is cleared.
        if (m_settled)
            return;
        m_settled = true;
        m_value = std::move(value);
        Q_EMIT settled();
    }

    QCoro::Task<std::optional<QJsonObject>> wait(std::chrono::milliseconds timeout)
    {
        // A settle that came before the wait emitted its signal with nobody listening, so the flag
        // is checked first. After a timeout m_value is still empty, which callers see the same way
        // as a lost connection.
        if (!m_settled)
            co_await qCoro(this, &Answer::settled, timeout);
        co_return m_value;
    }

Q_SIGNALS:
    void settled();

private:
    bool m_settled = false;
    std::optional<QJsonObject> m_value;
};

// One connection attempt, shared by every caller that needs the connection meanwhile.
class BackgroundTransfer::Attempt : public QObject {
    Q_OBJECT
public:
    explicit Attempt(bool mayStartAgent) : mayStartAgent(mayStartAgent) {}

    // False while only an agent that already runs is looked for.
    const bool mayStartAgent;

    void settle(bool connected)
    {
        m_result = connected;
        Q_EMIT settled();
    }

    QCoro::Task<bool> wait()
    {
        // No timeout is needed: connectInBackground settles each attempt when it ends, whether or
        // not the transfer object still exists.
        if (!m_result)
            co_await qCoro(this, &Attempt::settled);
        co_return m_result.value_or(false);
    }

Q_SIGNALS:
    void settled();

private:
    std::optional<bool> m_result;
};

struct BackgroundProcessingTask::State {
    QPointer<BackgroundTransfer> client;
    int runID = 0;
    bool expired = false;
    bool completed = false;
    std::function<void()> expirationHandler;
};

void BackgroundProcessingTask::setExpirationHandler(std::function<void()> handler)
{
    // The expiry has already passed, so expireProcessing will not run this handler; it runs here,
    // unless the work was completed first.
    if (m_state->expired && !m_state->completed) {
        if (handler)
            handler();
        return;
    }
    m_state->expirationHandler = std::move(handler);
}

void BackgroundProcessingTask::setTaskCompleted(bool success)
{
    if (m_state->completed)
        return;
    m_state->completed = true;
    // Releases whatever the handler captured, which may include a copy of this task and so keep
    // the state alive in a cycle.
    m_state->expirationHandler = nullptr;
    if (m_state->client)
        m_state->client->reportProcessingCompleted(m_state->runID, success);
}

BackgroundTransfer::Options BackgroundTransfer::Options::forAgent(const EndpointSettings &endpoint,
                                                                  QString agentProgram, LaunchReason reason)
{
    Options options;
    options.socketPath = agentSocketPath(endpoint).value_or(QString());
    options.stateDirectory = agentStateDirectory(endpoint);
    options.agentProgram = std::move(agentProgram);
    options.launchReason = reason;
    return options;
}

BackgroundTransfer::BackgroundTransfer(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_reconnectTimer(new QTimer(this))
    , m_reconnectDelay(kFirstReconnectDelay)
{
    m_reconnectTimer->setSingleShot(true);
    // QCoro tasks start running when called, so dropping the returned Task does not stop the
    // connection attempt.
    connect(m_reconnectTimer, &QTimer::timeout, this, [this] { ensureConnected(); });
}

BackgroundTransfer::~BackgroundTransfer()
{
    // Coroutines still waiting time out on their own and then find this object gone.
    m_started = false;
    // The socket is a child, deleted after this destructor's body; cut off first, its disconnected
    // signal cannot reach members already destroyed.
    if (m_socket)
        m_socket->disconnect(this);
}

void BackgroundTransfer::setDelegate(BackgroundTransferDelegate *delegate)
{
    m_delegate = delegate;
}

void BackgroundTransfer::start()
{
    m_started = true;
    if (m_options.startAgentOnDemand)
        joinRunningAgent();
    else
        ensureConnected();
}

void BackgroundTransfer::joinRunningAgent()
{
    if (m_ready || m_attempt)
        return;
    // Published before the coroutine starts, because it may run to its end without suspending, as
    // with an empty socketPath, and then has to find and clear its own attempt.
    m_attempt = std::make_shared<Attempt>(false);
    connectInBackground(m_attempt);
}

QCoro::Task<Result<qint64>> BackgroundTransfer::uploadTask(TransferRequest request, QString bodyFile,
                                                           QString description)
{
    // Built before the co_await: g++ 12 cannot keep an initializer list alive across one.
    QJsonObject fields;
    fields.insert(QLatin1String("request"), requestToJson(request));
    // The agent is started with the root as its working directory, so a relative path such as
    // out/a.json would point to /out/a.json there.
    fields.insert(QLatin1String("bodyFile"), QFileInfo(bodyFile).absoluteFilePath());
    fields.insert(QLatin1String("description"), description);
    const auto reply = co_await call(message::createTask, std::move(fields));
    if (!reply)
        co_return sessionDisconnected();
    // An error that cannot be parsed still becomes a failure, through transferRefused, instead of
    // falling through to a task identifier of 0.
    if (reply->contains(QLatin1String("error")))
        co_return errorFromJson(reply->value(QLatin1String("error")).toObject()).value_or(transferRefused(QString()));
    co_return reply->value(QLatin1String("taskId")).toInteger();
}

QCoro::Task<Result<QSet<qint64>>> BackgroundTransfer::activeTaskIDs()
{
    const Result<QHash<qint64, QString>> tasks = co_await activeTasks();
    if (!tasks)
        co_return tasks.failure();
    const QList<qint64> ids = tasks->keys();
    co_return QSet<qint64>(ids.begin(), ids.end());
}

QCoro::Task<Result<QHash<qint64, QString>>> BackgroundTransfer::activeTasks()
{
    const auto reply = co_await call(message::activeTasks, QJsonObject());
    if (!reply)
        co_return sessionDisconnected();
    co_return activeTasksFromJson(*reply);
}

QCoro::Task<bool> BackgroundTransfer::cancel(QSet<qint64> taskIDs)
{
    if (taskIDs.isEmpty())
        co_return true;
    QJsonObject fields;
    fields.insert(QLatin1String("taskIds"), taskIDsToJson(taskIDs.values()));
    const auto reply = co_await call(message::cancel, std::move(fields));
    co_return reply.has_value();
}

QCoro::Task<bool> BackgroundTransfer::scheduleBackgroundProcessing()
{
    const auto reply = co_await call(message::scheduleProcessing, QJsonObject());
    co_return reply.has_value();
}

void BackgroundTransfer::registerBackgroundProcessing(std::function<void(BackgroundProcessingTask)> launchHandler)
{
    m_processingHandler = std::move(launchHandler);
    if (!m_processingHandler)
        return;
    // The queue is emptied before the loop, so each run is handed over once and a handler that
    // registers again cannot receive it twice.
    const auto runs = std::exchange(m_ungrantedRuns, {});
    for (const auto &run : runs)
        m_processingHandler(run);
}

void BackgroundTransfer::setSystemCompletionHandler(std::function<void()> handler)
{
    m_systemCompletionHandler = std::move(handler);
}

std::function<void()> BackgroundTransfer::eventsHandledReply()
{
    QPointer<BackgroundTransfer> self(this);
    return [self] {
        QMetaObject::invokeMethod(self, [self] {
            if (!self)
                return;
            // A socket alone is not enough: before the welcome the reply is remembered, and
            // handleMessage sends it on becoming ready.
            if (self->m_ready)
                self->send(makeMessage(message::eventsHandled));
            else
                self->m_eventsHandledOnConnect = true;
        }, Qt::QueuedConnection);
    };
}

std::function<void()> BackgroundTransfer::takeSystemCompletionHandler()
{
    return std::exchange(m_systemCompletionHandler, nullptr);
}

QCoro::Task<bool> BackgroundTransfer::ensureConnected()
{
    QPointer<BackgroundTransfer> self(this);
    if (m_ready)
        co_return true;
    if (auto joining = m_attempt; joining && !joining->mayStartAgent) {
        // Whatever agent runs is being joined; only when none does is one started.
        if (co_await joining->wait())
            co_return true;
        if (!self)
            co_return false;
        if (m_ready)
            co_return true;
    }
    // Several callers can wake from the same failed join: the first creates the starting attempt
    // and the rest find it here.
    auto attempt = m_attempt;
    if (!attempt) {
        attempt = std::make_shared<Attempt>(true);
        m_attempt = attempt;
        connectInBackground(attempt);
    }
    // The local copy matters: connectInBackground may finish at once and clear m_attempt, yet its
    // result must still be read.
    co_return co_await attempt->wait();
}

QCoro::Task<bool> BackgroundTransfer::reachAgent()
{
    if (m_ready)
        co_return true;
    // A failed join leaves the reason empty, so the first request still gets past this test and
    // may start the agent.
    if (!m_unreachableReason.isEmpty() && !m_attempt)
        co_return false;
    co_return co_await ensureConnected();
}

QCoro::Task<> BackgroundTransfer::connectInBackground(std::shared_ptr<Attempt> attempt)
{
    QPointer<BackgroundTransfer> self(this);
    QString failure = co_await establish(attempt->mayStartAgent);
    const bool connected = self && failure.isEmpty() && m_ready;
    if (self) {
        // Cleared before settle below, so a caller woken by the result no longer finds the
        // finished attempt and can begin another.
        if (m_attempt == attempt)
            m_attempt.reset();
        if (!connected && !attempt->mayStartAgent) {
            // No agent to join: nothing is wrong until a request needs one.
            dropSocket();
        } else if (!connected) {
            // The greeting was answered but the connection dropped before this coroutine resumed,
            // so establish reported no failure although m_ready is false.
            if (failure.isEmpty())
                failure = QStringLiteral("El agente de subidas cerró la conexión al saludar.");
            setUnreachableReason(unreachableText(failure));
            dropSocket();
            scheduleReconnect();
        }
    }
    // Outside the self check, because waiters hold the attempt and would otherwise stay suspended
    // after this object is gone.
    attempt->settle(connected);
}

QCoro::Task<QString> BackgroundTransfer::establish(bool mayStartAgent)
{
    QPointer<BackgroundTransfer> self(this);
    if (m_options.socketPath.isEmpty())
        co_return QStringLiteral("No hay un directorio privado del usuario donde hablar con el agente de subidas.");

    bool agentStarted = false;
    // The limit covers the whole attempt and is tested only between rounds, so a round with two
    // candidates at up to 1 s each can pass the 10 s a little.
    const QDeadlineTimer deadline(kAgentStartTimeout);
    std::unique_ptr<QLocalSocket> socket;
    for (;;) {
        // The agent holding the lock may listen elsewhere than this process was told; it says where.
        std::optional<AgentRecord> holder;
        if (!m_options.stateDirectory.isEmpty())
            holder = runningAgent(m_options.stateDirectory);
        QStringList candidates{m_options.socketPath};
        if (holder && holder->socketPath != m_options.socketPath)
            candidates.append(holder->socketPath);
        for (const QString &candidate : std::as_const(candidates)) {
            auto attempt = std::make_unique<QLocalSocket>();
            attempt->connectToServer(candidate);
            const bool connected = co_await qCoro(attempt.get()).waitForConnected(kConnectTimeout);
            if (!self)
                co_return QString();
            if (connected) {
                socket = std::move(attempt);
                break;
            }
        }
        if (socket)
            break;
        if (!mayStartAgent)
            co_return QStringLiteral("No hay un agente de subidas en marcha.");
        if (!agentStarted) {
            if (m_options.agentProgram.isEmpty() && !holder)
                co_return QStringLiteral("No se encontró el agente de subidas en segundo plano (quedra-transferd).");
            if (!m_options.agentProgram.isEmpty() && !startAgent())
                co_return QStringLiteral("No se pudo arrancar el agente de subidas %1.").arg(m_options.agentProgram);
            // One launch per attempt; later rounds only poll for the socket, with a pause of 100
            // ms.
            agentStarted = true;
        }
        // Without a program there is no start to wait for, so the first failed round ends the
        // attempt.
        if (deadline.hasExpired() || m_options.agentProgram.isEmpty()) {
            if (holder) {
                co_return QStringLiteral("Otro agente de subidas (proceso %1) ocupa el bloqueo y no responde en %2.")
                    .arg(holder->pid)
                    .arg(holder->socketPath);
            }
            co_return QStringLiteral("El agente de subidas no arrancó o no responde en %1.").arg(m_options.socketPath);
        }
        co_await QCoro::sleepFor(100ms);
        if (!self)
            co_return QString();
    }
    // Requests carry tokens: hand them only to an agent of this same user.
    if (peerUserID(socket->socketDescriptor()) != uint(::getuid()))
        co_return QStringLiteral("El agente de subidas en %1 es de otro usuario.").arg(socket->fullServerName());

    dropSocket();
    m_socket = socket.release();
    m_socket->setParent(this);
    // A fresh reader, so that half a frame left from the former connection does not corrupt the
    // first message of this one.
    m_reader = FrameReader(kMaxFrameBytes);
    connect(m_socket, &QLocalSocket::readyRead, this, &BackgroundTransfer::readMessages);
    connect(m_socket, &QLocalSocket::disconnected, this, [this] {
        // Results that arrived just before the close are still buffered, so they are handled
        // before connectionLost drops the socket. If readMessages already dropped it, the second
        // call returns at once.
        readMessages();
        connectionLost();
    });
    auto greeting = std::make_shared<Answer>();
    m_greeting = greeting;
    send(makeMessage(message::hello, {{QLatin1String("version"), kProtocolVersion},
                                      {QLatin1String("launch"), launchReasonName(m_options.launchReason)}}));
    const auto answer = co_await greeting->wait(kAnswerTimeout);
    if (!self)
        co_return QString();
    // Cleared only if it is still this greeting, not one set by a later connection.
    if (m_greeting == greeting)
        m_greeting.reset();
    if (!answer)
        co_return QStringLiteral("El agente de subidas no contestó al saludo.");
    if (messageType(*answer) == QLatin1String(message::refused)) {
        const QJsonValue version = answer->value(QLatin1String("version"));
        if (version.isDouble() && version.toInt() != kProtocolVersion) {
            co_return QStringLiteral("El agente de subidas en marcha es de otra versión (protocolo %1; esta app usa el %2).")
                .arg(version.toInt())
                .arg(kProtocolVersion);
        }
        co_return QStringLiteral("El agente de subidas rechazó la conexión: %1.")
            .arg(answer->value(QLatin1String("reason")).toString());
    }
    co_return QString();
}

void BackgroundTransfer::setUnreachableReason(const QString &reason)
{
    if (m_unreachableReason == reason)
        return;
    m_unreachableReason = reason;
    Q_EMIT unreachableReasonChanged(reason);
}

bool BackgroundTransfer::startAgent()
{
    if (m_options.agentProgram.isEmpty())
        return false;
    QProcess agent;
    agent.setProgram(m_options.agentProgram);
    QStringList arguments = m_options.agentArguments + QStringList{QStringLiteral("--socket"), m_options.socketPath};
    if (!m_options.stateDirectory.isEmpty())
        arguments << QStringLiteral("--state-dir") << m_options.stateDirectory;
    agent.setArguments(arguments);
    // The agent outlives this process: it must hold none of our pipes or our working directory.
    agent.setStandardInputFile(QProcess::nullDevice());
    agent.setStandardOutputFile(QProcess::nullDevice());
    agent.setStandardErrorFile(QProcess::nullDevice());
    agent.setWorkingDirectory(QDir::rootPath());
    // True means only that the process was launched; whether it listens is found out by the loop
    // in establish.
    return agent.startDetached();
}

QCoro::Task<std::optional<QJsonObject>> BackgroundTransfer::call(const char *type, QJsonObject fields)
{
    QPointer<BackgroundTransfer> self(this);
    const bool connected = co_await reachAgent();
    // The connection may be lost between the attempt settling and this coroutine resuming, hence
    // the test of m_ready as well.
    if (!self || !connected || !m_ready)
        co_return std::nullopt;
    const qint64 id = m_nextRequestID++;
    auto answer = std::make_shared<Answer>();
    m_answers.insert(id, answer);
    // JSON numbers are doubles, exact for whole numbers up to 2^53, far above a counter that
    // starts at 1.
    fields.insert(QLatin1String("id"), double(id));
    send(makeMessage(type, std::move(fields)));
    auto reply = co_await answer->wait(kAnswerTimeout);
    // After a timeout the entry would remain; once removed, a late reply with this id matches
    // nothing and is ignored.
    if (self)
        m_answers.remove(id);
    co_return reply;
}

void BackgroundTransfer::send(const QJsonObject &message)
{
    if (m_socket)
        m_socket->write(encodeFrame(message));
}

void BackgroundTransfer::readMessages()
{
    // Handling a message can drop the socket, so the pointer is tested before each frame.
    while (m_socket) {
        const auto message = m_reader.next(*m_socket);
        if (!message) {
            if (m_reader.failed())
                connectionLost();
            return;
        }
        handleMessage(*message);
    }
}

void BackgroundTransfer::handleMessage(const QJsonObject &message)
{
    const QString type = messageType(message);
    if (type == QLatin1String(message::welcome)) {
        if (message.value(QLatin1String("version")).toInt() != kProtocolVersion) {
            connectionLost();
            return;
        }
        // Set before the greeting is settled, because connectInBackground reads m_ready to decide
        // whether the attempt succeeded.
        m_ready = true;
        m_reconnectDelay = kFirstReconnectDelay;
        setUnreachableReason(QString());
        if (std::exchange(m_eventsHandledOnConnect, false))
            send(makeMessage(message::eventsHandled));
        if (m_greeting)
            m_greeting->settle(message);
        Q_EMIT connectedChanged(true);
    } else if (type == QLatin1String(message::refused)) {
        if (m_greeting)
            m_greeting->settle(message);
    } else if (type == QLatin1String(message::reply)) {
        const auto answer = m_answers.take(message.value(QLatin1String("id")).toInteger());
        if (answer)
            answer->settle(message);
    } else if (type == QLatin1String(message::taskData)) {
        const qint64 taskID = message.value(QLatin1String("taskId")).toInteger();
        const QByteArray data = QByteArray::fromBase64(message.value(QLatin1String("data")).toString().toLatin1());
        QMutexLocker locker(&m_lock);
        m_responseBodies[taskID].append(data);
    } else if (type == QLatin1String(message::taskCompleted)) {
        receiveCompletion(message);
    } else if (type == QLatin1String(message::eventsDelivered)) {
        if (m_delegate)
            m_delegate->backgroundEventsDelivered();
    } else if (type == QLatin1String(message::processingStart)) {
        grantProcessing(message);
    } else if (type == QLatin1String(message::processingExpire)) {
        expireProcessing(message);
    }
}

void BackgroundTransfer::receiveCompletion(const QJsonObject &message)
{
    const qint64 taskID = message.value(QLatin1String("taskId")).toInteger();
    QByteArray body;
    {
        // Taken under the lock but used after it, so the delegate runs without holding m_lock. A
        // task with no pieces yields an empty body.
        QMutexLocker locker(&m_lock);
        body = m_responseBodies.take(taskID);
    }
    const QString description = message.value(QLatin1String("description")).toString();
    const QUuid jobID = QUuid::fromString(description);
    // 36 characters is a UUID written with hyphens and no braces; the braced form has 38 and is
    // not taken for a job id, nor is the null UUID.
    const bool isJobID = description.size() == 36 && !jobID.isNull();
    if (isJobID) {
        if (!m_delegate)
            return; // not acknowledged: the agent keeps it for a later connection
        const TaskOutcome outcome = outcomeFromJson(message);
        m_delegate->handleTaskCompletion(jobID, taskID, outcome.status, std::move(body), outcome.error);
    }
    // Sent after the delegate returns, so a process that ends in between gets the result again.
    // Descriptions that are not job ids are acknowledged too, which keeps the agent from repeating
    // them.
    send(makeMessage(message::ack, {{QLatin1String("taskIds"), taskIDsToJson({taskID})}}));
}

void BackgroundTransfer::grantProcessing(const QJsonObject &message)
{
    auto state = std::make_shared<BackgroundProcessingTask::State>();
    state->client = this;
    state->runID = message.value(QLatin1String("runId")).toInt();
    // Only a weak reference: the run lives as long as some copy of the task, held by the handler's
    // code or by m_ungrantedRuns.
    m_runs.insert(state->runID, state);
    const BackgroundProcessingTask task(state);
    if (m_processingHandler)
        m_processingHandler(task);
    else
        m_ungrantedRuns.append(task);
}

void BackgroundTransfer::expireProcessing(const QJsonObject &message)
{
    const auto state = m_runs.value(message.value(QLatin1String("runId")).toInt()).lock();
    if (!state || state->completed || state->expired)
        return;
    state->expired = true;
    // Moved out before the call: the handler may call setTaskCompleted, which clears
    // expirationHandler and would destroy the function while it runs.
    if (auto handler = std::exchange(state->expirationHandler, nullptr))
        handler();
}

void BackgroundTransfer::reportProcessingCompleted(int runID, bool success)
{
    m_runs.remove(runID);
    send(makeMessage(message::processingCompleted,
                     {{QLatin1String("runId"), runID}, {QLatin1String("success"), success}}));
}

void BackgroundTransfer::dropSocket()
{
    if (!m_socket)
        return;
    // Disconnecting comes first because abort can emit disconnected, which would re-enter
    // connectionLost. Deletion is deferred because the call may come from one of this socket's own
    // signals.
    m_socket->disconnect(this);
    m_socket->abort();
    m_socket->deleteLater();
    m_socket = nullptr;
}

void BackgroundTransfer::connectionLost()
{
    // One loss can be noticed twice, by the reader and by the disconnected signal; only the first
    // gets past this.
    if (!m_socket)
        return;
    dropSocket();
    const bool wasReady = std::exchange(m_ready, false);
    {
        // The agent sends every unacknowledged result whole on the next connection.
        QMutexLocker locker(&m_lock);
        m_responseBodies.clear();
    }
    // Swapped out first, since a caller resumed by settle may add or remove entries while the loop
    // runs.
    const auto answers = std::exchange(m_answers, {});
    for (const auto &answer : answers)
        answer->settle(std::nullopt);
    if (m_greeting)
        m_greeting->settle(std::nullopt);
    if (wasReady)
        Q_EMIT connectedChanged(false);
    scheduleReconnect();
}

void BackgroundTransfer::scheduleReconnect()
{
    if (!m_started || m_reconnectTimer->isActive())
        return;
    m_reconnectTimer->start(m_reconnectDelay);
    // With repeated failures the waits are 500 ms, 1 s, 2 s, 4 s, 8 s, 16 s, then 30 s, as 32 s is
    // capped. A welcome resets them.
    m_reconnectDelay = std::min(m_reconnectDelay * 2, std::chrono::milliseconds(kLongestReconnectDelay));
}

} // namespace quedra

#include "BackgroundTransfer.moc"
