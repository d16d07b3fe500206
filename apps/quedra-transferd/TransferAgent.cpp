/*
 * Runs uploads for app processes that may come and go, and ends when nothing is left to do.
 * start() takes the locks, loads the store and listens; accept() wraps each socket in an
 * AgentConnection, whose messages reach handle(). createTask() records a task and starts an
 * UploadRun, and taskEnded() stores the outcome, then delivers it or launches the app to fetch it.
 * A result stays in the store until an app acknowledges it. After events that may change the
 * amount of work, considerProcessing() and considerQuiet() look at the whole state afresh, so
 * calling them once too often does no harm.
 */
#include "TransferAgent.h"

#include "AgentConnection.h"
#include "NetworkPath.h"
#include "UploadRun.h"

#include "uploads/TransferEndpoint.h"
#include "uploads/TransferProtocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLocalSocket>
#include <QLoggingCategory>

#include <algorithm>

#include <unistd.h>

Q_LOGGING_CATEGORY(lcAgent, "quedra.transferd")

namespace quedra::transferd {

using namespace std::chrono_literals;
using namespace transfer;

namespace {

// How long a launched app has to connect before a new result may launch another.
constexpr auto kEventsLaunchGrace = 60s;
constexpr auto kProcessingLaunchRetry = 60s;
// An app that starts the agent connects within this (it gives up after 10 s): until the first app
// has connected, the quiet period lasts at least this long.
constexpr std::chrono::milliseconds kFirstConnectionGrace = 15s;

// The results belong to the background session of the app this agent serves.
const QStringList kEventsLaunchArguments{QStringLiteral("--headless"), QStringLiteral("--background-events"),
                                         QStringLiteral(QUEDRA_APP_ID ".uploads.session")};
const QStringList kProcessingLaunchArguments{QStringLiteral("--headless"),
                                             QStringLiteral("--background-processing")};

// Does not wait: null means that the lock is held or could not be made. The lock lasts as long as
// the returned object.
std::unique_ptr<QLockFile> takeLock(const QString &path)
{
    auto lock = std::make_unique<QLockFile>(path);
    // Held for the agent's whole life: only a dead owner makes it stale, never its age.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return nullptr;
    return lock;
}

// For the log: names the severity or the HTTP status only, so that no URL or response body gets
// into it.
QString describe(const TaskOutcome &outcome)
{
    if (outcome.error)
        return QStringLiteral("error (%1)").arg(severityName(outcome.error->severity()));
    return QStringLiteral("status %1").arg(outcome.status.value_or(0));
}

} // namespace

// The store, the launcher and the data directory watch are built from m_options, since the
// parameter has been moved from by then; m_options must therefore stay declared before them.
TransferAgent::TransferAgent(AgentOptions options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_store(m_options.stateDirectory + QStringLiteral("/tasks.json"))
    , m_launcher(m_options.appCommand, m_options.socketPath, m_options.stateDirectory)
    , m_dataRelease(m_launcher.appDataDirectory())
{
    connect(&m_dataRelease, &DataDirectoryRelease::released, this, &TransferAgent::dataDirectoryReleased);
    m_eventsLaunch.setSingleShot(true);
    m_eventsLaunch.setInterval(kEventsLaunchGrace);
    m_processingLaunch.setSingleShot(true);
    m_processingLaunch.setInterval(kEventsLaunchGrace);
    m_quietPeriod.setSingleShot(true);
    // A running launch timer keeps isQuiet() false. When it runs out without an app having
    // connected, nothing else would look again, so the timeout itself does.
    connect(&m_eventsLaunch, &QTimer::timeout, this, &TransferAgent::considerQuiet);
    connect(&m_processingLaunch, &QTimer::timeout, this, &TransferAgent::considerQuiet);
    connect(&m_quietPeriod, &QTimer::timeout, this, [this] {
        // Checked once more at the last moment, so that work which arrived without stopping the
        // timer still keeps the agent alive.
        if (!isQuiet())
            return;
        qCInfo(lcAgent) << "nothing to do for" << m_quietPeriod.interval() << "ms: ending";
        Q_EMIT quiet();
    });
    m_processingRetry.setSingleShot(true);
    connect(&m_processingRetry, &QTimer::timeout, this, &TransferAgent::considerProcessing);
    connect(&m_server, &QLocalServer::newConnection, this, &TransferAgent::accept);
}

TransferAgent::~TransferAgent()
{
    // Without the lock the record beside it belongs to another agent and must stay. The members
    // are destroyed after this body, so the record goes while the lock is still held.
    if (m_stateLock)
        removeAgentRecord(m_options.stateDirectory);
}

// The order matters: the locks come before the store is read, and the store is read before anyone
// can connect. On false, `error` holds the reason.
bool TransferAgent::start(QString *error)
{
    const QString &stateDirectory = m_options.stateDirectory;
    if (!QDir().mkpath(stateDirectory)
        || !QFile::setPermissions(stateDirectory, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                      | QFileDevice::ExeOwner)) {
        *error = QStringLiteral("cannot create the state directory %1").arg(stateDirectory);
        return false;
    }
    // Never taken from a living holder: its tasks are in this directory. An app looking at another
    // socket finds the holder through the record it keeps beside the lock.
    m_stateLock = takeLock(agentLockPath(stateDirectory));
    if (!m_stateLock) {
        const auto holder = runningAgent(stateDirectory);
        if (holder && holder->socketPath != m_options.socketPath) {
            *error = QStringLiteral("another agent (pid %1) owns %2 and listens at %3")
                         .arg(holder->pid)
                         .arg(stateDirectory, holder->socketPath);
        } else {
            *error = QStringLiteral("another agent is running");
        }
        return false;
    }
    // The first lock guards the tasks, this one the socket path: two agents with different state
    // directories could still be given the same socket, and serve() removes whatever file lies
    // there.
    m_socketLock = takeLock(m_options.socketPath + QStringLiteral(".lock"));
    if (!m_socketLock) {
        *error = QStringLiteral("another agent, with other tasks, listens at %1").arg(m_options.socketPath);
        return false;
    }

    // Only under the state lock: loading ends tasks marked as running and may move the file away,
    // which would ruin the tasks of a living agent.
    m_store.load();
    if (!serve(error))
        return false;

    connect(&m_socketWatch, &QFileSystemWatcher::fileChanged, this, &TransferAgent::socketFileChanged);
    m_networkPath = new NetworkPath(m_options.checkNetwork, this);
    connect(m_networkPath, &NetworkPath::usabilityChanged, this, &TransferAgent::considerProcessing);
    // A processing request saved by an earlier agent is taken up here.
    considerProcessing();
    // Starts the countdown at once, so an agent that nobody connects to ends as well.
    considerQuiet();
    return true;
}

// Called by start(), and again by socketFileChanged() when the socket file has gone. It can
// therefore run more than once and closes the old listener first; both locks must be held.
bool TransferAgent::serve(QString *error)
{
    // Recorded before listening: whoever reaches the socket can also find it named beside the lock.
    if (!writeAgentRecord(m_options.stateDirectory,
                          {QCoreApplication::applicationPid(), m_options.socketPath, kProtocolVersion})) {
        *error = QStringLiteral("cannot record the socket in %1").arg(m_options.stateDirectory);
        return false;
    }
    // The lock is ours, so a socket file left at the path belongs to a dead agent.
    m_server.close();
    // On Unix, listening fails while a file is left at the path.
    QLocalServer::removeServer(m_options.socketPath);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(m_options.socketPath)) {
        *error = m_server.errorString();
        return false;
    }
    m_socketWatch.addPath(m_options.socketPath);
    qCInfo(lcAgent) << "listening on" << m_options.socketPath;
    return true;
}

void TransferAgent::socketFileChanged()
{
    // The signal comes for a changed file as well as for a removed one, so the path itself decides
    // which it was.
    if (QFileInfo::exists(m_options.socketPath)) {
        // A removed-and-recreated file drops off the watch list.
        if (!m_socketWatch.files().contains(m_options.socketPath))
            m_socketWatch.addPath(m_options.socketPath);
        return;
    }
    // Nobody can reach an agent whose socket is gone, yet its lock would keep every new one out:
    // listen again, or give the lock up.
    qCWarning(lcAgent) << "the socket" << m_options.socketPath << "was removed";
    QString error;
    if (serve(&error))
        return;
    qCWarning(lcAgent) << "cannot listen again:" << error << "- stopping";
    // The agent does not quit by itself: whoever owns it has to act on this signal and let it go,
    // which frees the locks.
    Q_EMIT unreachable();
}

void TransferAgent::accept()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        // The socket file is the user's alone already; the peer's credentials are the proof.
        if (peerUserID(socket->socketDescriptor()) != uint(::getuid())) {
            qCWarning(lcAgent) << "refused a connection from another user";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // From now on the plain quiet period applies, without the longer wait for a first app. A
        // refused peer does not count.
        m_hadConnection = true;
        auto *connection = new AgentConnection(socket, this);
        m_connections.append(connection);
        connect(connection, &AgentConnection::greeted, this, &TransferAgent::greeted);
        connect(connection, &AgentConnection::messageReceived, this, &TransferAgent::handle);
        connect(connection, &AgentConnection::closed, this, &TransferAgent::connectionClosed);
    }
    // An accepted connection stops the countdown even before its hello. If every peer was refused,
    // the countdown goes on as it was.
    considerQuiet();
}

// An app has arrived, so the waits for a launched one are over. It first gets every result still
// in the store, including those sent to earlier connections but never acknowledged.
void TransferAgent::greeted(AgentConnection *connection)
{
    m_eventsLaunch.stop();
    m_processingLaunch.stop();
    for (const auto &task : m_store.finishedTasks())
        deliver(connection, task);
    switch (connection->launchReason()) {
    case LaunchReason::backgroundEvents:
        // Sent after the stored results, so the app knows that it has them all when this arrives.
        connection->send(makeMessage(message::eventsDelivered));
        break;
    case LaunchReason::backgroundProcessing:
        // Each grant has its own number, which the app must send back in processingCompleted.
        connection->grantProcessing(m_nextProcessingRun++, m_options.processingTimeLimit);
        break;
    case LaunchReason::user:
        break;
    }
}

// Acts on one message from a greeted app. Requests that carry an "id" get an answer, an unknown
// one an error, so that the sender does not wait in vain; an unknown message without one is
// dropped.
void TransferAgent::handle(AgentConnection *connection, const QJsonObject &message)
{
    const QString type = messageType(message);
    if (type == QLatin1String(message::createTask)) {
        createTask(connection, message);
    } else if (type == QLatin1String(message::activeTasks)) {
        QList<qint64> ids = m_runs.keys();
        // The two lists in the reply belong together by position, in the order the tasks were
        // created. A task the store does not know gets an empty description so that the positions
        // still match.
        std::sort(ids.begin(), ids.end());
        QJsonArray descriptions;
        for (qint64 id : std::as_const(ids)) {
            const StoredTask *task = m_store.find(id);
            descriptions.append(task ? task->description : QString());
        }
        connection->reply(message, {{QLatin1String("taskIds"), taskIDsToJson(ids)},
                                    {QLatin1String("descriptions"), descriptions}});
    } else if (type == QLatin1String(message::cancel)) {
        cancelTasks(connection, message);
    } else if (type == QLatin1String(message::ack)) {
        m_store.remove(taskIDsFromJson(message.value(QLatin1String("taskIds"))));
    } else if (type == QLatin1String(message::scheduleProcessing)) {
        // Recorded before the answer. The asking app usually still takes results, which holds the
        // launch back in considerProcessing() until it is done with events or disconnects.
        m_store.setProcessingRequested(true);
        connection->reply(message);
        considerProcessing();
    } else if (type == QLatin1String(message::eventsHandled)) {
        // This app no longer counts as one that takes results: later results go to another app or
        // cause a launch, and a waiting processing request may now go ahead.
        connection->markDoneWithEvents();
        considerProcessing();
    } else if (type == QLatin1String(message::processingCompleted)) {
        // A missing runId reads as 0, which would equal "no run", hence the first test. The second
        // ignores a late report: with run 3 granted, a message for run 2 ends nothing.
        if (connection->processingRun() != 0
            && message.value(QLatin1String("runId")).toInt() == connection->processingRun())
            connection->endProcessing();
    } else if (message.contains(QLatin1String("id"))) {
        connection->reply(message, {{QLatin1String("error"),
                                     errorToJson(transferRefused(QStringLiteral("unknown request")))}});
    }
    // An acknowledgement may have removed the last task, so the countdown may have to start.
    considerQuiet();
}

// Results this app did not acknowledge stay in the store for the next one. Its going may also
// clear the way for a processing launch.
void TransferAgent::connectionClosed(AgentConnection *connection)
{
    m_connections.removeOne(connection);
    considerProcessing();
    considerQuiet();
}

// Checks the request, records the task, opens the body, answers, and only then starts the upload.
// Until the task is recorded a failure is a refusal in the reply; afterwards the app has an
// identifier, and a failure comes as that task's result.
void TransferAgent::createTask(AgentConnection *connection, const QJsonObject &message)
{
    const auto reject = [&](const QString &why) {
        connection->reply(message, {{QLatin1String("error"), errorToJson(transferRefused(why))}});
    };
    const auto request = requestFromJson(message.value(QLatin1String("request")).toObject());
    const QString bodyFile = message.value(QLatin1String("bodyFile")).toString();
    if (!request)
        return reject(QStringLiteral("malformed request"));
    if (!isAllowedUploadURL(request->url, m_options.uploadEndpoint))
        return reject(QStringLiteral("uploads go only where the configured endpoint's sessions go"));
    // A relative path would be resolved in the agent's working directory, not in the app's.
    if (bodyFile.isEmpty() || QDir::isRelativePath(bodyFile))
        return reject(QStringLiteral("the body file must be an absolute path"));

    const auto id = m_store.add(message.value(QLatin1String("description")).toString());
    if (!id)
        return reject(QStringLiteral("the agent could not record the task"));

    // Opened now: the app may replace the file for a later attempt while this one still reads it.
    auto body = std::make_unique<QFile>(bodyFile);
    const bool opened = body->open(QIODevice::ReadOnly);
    // Answered before the run starts, so the app knows the identifier before any result with it
    // can arrive.
    connection->reply(message, {{QLatin1String("taskId"), double(*id)}});
    qCInfo(lcAgent) << "task" << *id << "created";

    if (!opened) {
        const TransportEnd unopened{QNetworkReply::NoError, QString(), false, body->errorString()};
        const auto outcome = TaskOutcome::failure(transportFailure(unopened, request->url));
        // Ends the task from the event loop, after this handler has returned, and through
        // taskEnded() like any other. There is no run for it in m_runs.
        QTimer::singleShot(0, this, [this, taskID = *id, outcome] { taskEnded(taskID, outcome); });
        return;
    }
    auto *run = new UploadRun(m_network, *request, std::move(body), this);
    m_runs.insert(*id, run);
    // Connected, and entered in m_runs, before start(), so that a run which ends at once is not
    // missed.
    connect(run, &UploadRun::finished, this, [this, taskID = *id](const TaskOutcome &outcome) {
        taskEnded(taskID, outcome);
    });
    run->start();
}

void TransferAgent::cancelTasks(AgentConnection *connection, const QJsonObject &message)
{
    // Each run ends, and its result goes out, before the answer.
    for (qint64 id : taskIDsFromJson(message.value(QLatin1String("taskIds")))) {
        // An identifier that is unknown or whose task has already ended gives null and is skipped;
        // the request is answered all the same. The loop goes over the message's list, so it does
        // not matter that taskEnded() takes runs out of m_runs meanwhile.
        if (UploadRun *run = m_runs.value(id))
            run->cancel();
    }
    connection->reply(message);
}

// The one place where a task ends, whether it succeeded, failed, was cancelled or had no readable
// body. The outcome is stored before it is sent, so a result that no app receives is still there
// for the next one.
void TransferAgent::taskEnded(qint64 taskID, const TaskOutcome &outcome)
{
    // Called from the run's own signal, so the run may not be deleted on the spot. Null for a task
    // whose body did not open.
    if (UploadRun *run = m_runs.take(taskID))
        run->deleteLater();
    m_store.finish(taskID, outcome);
    qCInfo(lcAgent) << "task" << taskID << "ended:" << describe(outcome);

    const StoredTask *task = m_store.find(taskID);
    if (!task) {
        considerQuiet();
        return;
    }
    if (!hasAppTakingResults()) {
        launchForEvents();
        return;
    }
    // A copy, as the pointer from find() would not survive the removal of the task.
    const StoredTask ended = *task;
    for (AgentConnection *connection : std::as_const(m_connections))
        deliver(connection, ended);
}

// Sends the body in pieces, in order, then taskCompleted, which tells the app that the body is
// whole. A body one byte longer than kBodyChunkBytes takes two taskData messages, the second with
// one byte; an empty body takes none. Safe to call for any pair: a task still running, a result
// already sent on this connection, or an app not taking results makes it return.
void TransferAgent::deliver(AgentConnection *connection, const StoredTask &task)
{
    if (!connection->takesResults() || !task.outcome || connection->sentResults().contains(task.id))
        return;
    connection->sentResults().insert(task.id);
    const QByteArray &body = task.outcome->body;
    for (qint64 offset = 0; offset < body.size(); offset += kBodyChunkBytes) {
        connection->send(makeMessage(message::taskData,
                                     {{QLatin1String("taskId"), double(task.id)},
                                      {QLatin1String("data"),
                                       QString::fromLatin1(body.mid(offset, kBodyChunkBytes).toBase64())}}));
    }
    QJsonObject completed = outcomeToJson(*task.outcome, false);
    completed.insert(QLatin1String("taskId"), double(task.id));
    completed.insert(QLatin1String("description"), task.description);
    connection->send(makeMessage(message::taskCompleted, completed));
}

bool TransferAgent::hasAppTakingResults() const
{
    return std::any_of(m_connections.cbegin(), m_connections.cend(),
                       [](const AgentConnection *connection) { return connection->takesResults(); });
}

// More than a question: when the directory is held, it also starts the watch that later calls
// dataDirectoryReleased(). A caller that gets true can thus simply return and needs no timer of
// its own.
bool TransferAgent::dataDirectoryHeld()
{
    if (!m_launcher.isDataDirectoryHeld())
        return false;
    // The holder is an app of this user's: it takes the results when it connects, and a launch
    // now would only find the directory taken and leave. Watched before looking again, so that a
    // release in between is not missed.
    if (!m_dataRelease.isWatching()) {
        m_dataRelease.watch();
        // If the app let go between the first look and watch(), no signal would come; this look
        // finds the directory free, and the launch goes ahead.
        if (!m_launcher.isDataDirectoryHeld()) {
            m_dataRelease.stop();
            return false;
        }
        qCInfo(lcAgent) << "an app holds" << m_launcher.appDataDirectory() << "- no launch until it lets go";
    }
    return true;
}

void TransferAgent::dataDirectoryReleased()
{
    // Another app may have taken the directory since the signal. The watch then stays on for the
    // next release.
    if (m_launcher.isDataDirectoryHeld())
        return;
    m_dataRelease.stop();
    // The results may have been fetched while the directory was held, so a launch is made only if
    // some are left and nobody is there to take them.
    if (!hasAppTakingResults() && !m_store.finishedTasks().isEmpty())
        launchForEvents();
    considerProcessing();
}

void TransferAgent::launchForEvents()
{
    // One launch serves all results: if three tasks end within the grace time, the first starts
    // the app and greeted() hands it all three.
    if (m_eventsLaunch.isActive() || dataDirectoryHeld())
        return;
    if (!m_launcher.launch(kEventsLaunchArguments)) {
        qCWarning(lcAgent) << "could not launch the app for background events";
        // No timer tries again. The result stays in the store, and the next task to end or a
        // release of the data directory leads back here.
        return;
    }
    qCInfo(lcAgent) << "launched the app for background events";
    m_eventsLaunch.start();
    considerQuiet();
}

// Launches the app for processing if one is wanted and nothing stands in the way. Each obstacle
// has its own way back here: a closed connection, a change of the network, the retry timer or a
// released data directory.
void TransferAgent::considerProcessing()
{
    if (!m_store.isProcessingRequested() || hasAppTakingResults() || !m_networkPath || !m_networkPath->isUsable())
        return;
    if (m_lastProcessingLaunch.isValid()) {
        const auto since = std::chrono::milliseconds(m_lastProcessingLaunch.elapsed());
        if (since < m_options.processingInterval) {
            // Waits only for the rest of the interval: with 300 s set and the last launch 100 s
            // ago, it looks again in 200 s. Before the first launch the clock is not valid and
            // there is no wait.
            m_processingRetry.start(m_options.processingInterval - since);
            return;
        }
    }
    if (dataDirectoryHeld())
        return;
    if (!m_launcher.launch(kProcessingLaunchArguments)) {
        qCWarning(lcAgent) << "could not launch the app for background processing";
        // The request stays set, so the next try finds it.
        m_processingRetry.start(kProcessingLaunchRetry);
        return;
    }
    qCInfo(lcAgent) << "launched the app for background processing";
    m_lastProcessingLaunch.start();
    m_processingLaunch.start();
    // Cleared only once the app has started. From here the m_processingLaunch timer keeps the
    // agent from counting as quiet until the app connects or the grace time ends.
    m_store.setProcessingRequested(false);
}

// A result waiting for an app counts as work, as does any connection, even one done with events.
// The retry timer needs no test, as it is started only while a processing request is set.
bool TransferAgent::isQuiet() const
{
    return m_connections.isEmpty() && m_runs.isEmpty() && m_store.isEmpty() && !m_store.isProcessingRequested()
        && !m_eventsLaunch.isActive() && !m_processingLaunch.isActive();
}

void TransferAgent::considerQuiet()
{
    if (!isQuiet()) {
        m_quietPeriod.stop();
        return;
    }
    // A countdown under way is not started afresh, so repeated calls do not put off the end.
    if (m_quietPeriod.isActive())
        return;
    // With a quiet period of 5 s, an agent still without its first connection waits 15 s, and 5 s
    // once it has had one; a period of 60 s is 60 s either way.
    m_quietPeriod.setInterval(m_hadConnection ? m_options.quietPeriod
                                              : std::max(m_options.quietPeriod, kFirstConnectionGrace));
    qCInfo(lcAgent) << "nothing to do: ending in" << m_quietPeriod.interval() << "ms unless work arrives";
    m_quietPeriod.start();
}

} // namespace quedra::transferd
