#pragma once

#include "uploads/TransferEndpoint.h"
#include "uploads/TransferProtocol.h"
#include "uploads/TransferTask.h"

#include "drive/Result.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUuid>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QLocalSocket;

namespace quedra {

// Receives what the background session reports, on the thread that owns the BackgroundTransfer.
class BackgroundTransferDelegate {
public:
    virtual ~BackgroundTransferDelegate() = default;

    // A task ended: an HTTP answer (status and body) or an error. Results whose description is not
    // a job id never arrive here. The same result may arrive again after a reconnection.
    virtual void handleTaskCompletion(QUuid jobID, qint64 taskID, std::optional<int> status, QByteArray body,
                                      std::optional<Failure> error) = 0;

    // The agent launched this process for background events and has delivered every pending
    // result; call the system completion handler once they are processed.
    virtual void backgroundEventsDelivered() {}
};

// One background processing run the agent granted this process. Copies share the run.
class BackgroundProcessingTask {
public:
    // Called when the agent takes the time back; runs at once if that already happened.
    void setExpirationHandler(std::function<void()> handler);
    // Reports the end of the run; only the first report counts.
    void setTaskCompleted(bool success);

private:
    friend class BackgroundTransfer;
    struct State;
    explicit BackgroundProcessingTask(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

// The app's side of the background session: hands upload tasks to the transfer agent (a separate
// process that outlives the app), lists and cancels them, and passes their results to the delegate.
// Starts the agent when none answers and reconnects on its own after losing it.
//
// Lives on one thread, which calls it and on which the delegate is called: give it the upload
// coordinator's thread (moveToThread before start(), then start() on that thread).
class BackgroundTransfer : public QObject {
    Q_OBJECT
    // Why no agent can be used, in a sentence for the user; empty while one answers (or before the
    // first attempt ends). Uploads then go through the app itself (BackgroundTransferUploads).
    Q_PROPERTY(QString unreachableReason READ unreachableReason NOTIFY unreachableReasonChanged)
public:
    using LaunchReason = transfer::LaunchReason;

    struct Options {
        QString socketPath;
        // The agent's state directory: the agent holding its lock may listen elsewhere and says
        // where beside the lock; a started agent gets it too. Empty: only socketPath is tried.
        QString stateDirectory;
        QString agentProgram;       // started when no agent answers; empty: never start one
        QStringList agentArguments; // passed before "--socket <socketPath>"
        LaunchReason launchReason = LaunchReason::user;
        // start() only joins an agent that already runs (it may hold results for this process);
        // `agentProgram` is started by the first request that needs an agent. Otherwise start()
        // starts it at once.
        bool startAgentOnDemand = false;

        // The socket and state directory the agent derives from the same settings, so that both
        // sides meet; `agentProgram` is started when none answers.
        static Options forAgent(const transfer::EndpointSettings &endpoint, QString agentProgram, LaunchReason reason);
    };

    explicit BackgroundTransfer(Options options, QObject *parent = nullptr);
    ~BackgroundTransfer() override;

    // Not owned; set before start().
    void setDelegate(BackgroundTransferDelegate *delegate);
    // Connects, so that results of earlier runs are delivered, and keeps connected from then on
    // (see Options::startAgentOnDemand).
    void start();
    bool isConnected() const { return m_ready; }
    QString unreachableReason() const { return m_unreachableReason; }

    // True when connected, or once connected if an attempt is under way or none failed yet. False
    // at once while the last attempt failed: the next one waits for its back-off.
    QCoro::Task<bool> reachAgent();

    // Hands the request and its body file to the agent; the description is the job id. The task's
    // identifier comes back at once; the upload runs in the agent.
    QCoro::Task<Result<qint64>> uploadTask(TransferRequest request, QString bodyFile, QString description);
    // The identifiers of the tasks the agent is still running.
    QCoro::Task<Result<QSet<qint64>>> activeTaskIDs();
    // The same tasks with their descriptions.
    QCoro::Task<Result<QHash<qint64, QString>>> activeTasks();
    // Returns after the agent has ended those tasks (their results arrive as cancelled). An empty
    // set returns at once. False when the agent could not be asked.
    QCoro::Task<bool> cancel(QSet<qint64> taskIDs);
    // Asks the agent for one background processing run once the network is usable and no app runs.
    QCoro::Task<bool> scheduleBackgroundProcessing();
    // Called with each processing run the agent grants this process.
    void registerBackgroundProcessing(std::function<void(BackgroundProcessingTask)> launchHandler);

    // Tells the agent this process is done with the background events it was launched for (once
    // connected, if it is not yet). Callable from any thread.
    std::function<void()> eventsHandledReply();
    // The reply kept for when the delivered events have been handled.
    void setSystemCompletionHandler(std::function<void()> handler);
    std::function<void()> takeSystemCompletionHandler();

Q_SIGNALS:
    void connectedChanged(bool connected);
    void unreachableReasonChanged(const QString &reason);

private:
    friend class BackgroundProcessingTask;
    class Answer;
    class Attempt;

    QCoro::Task<bool> ensureConnected();
    // Connects to an agent that already runs, without starting one.
    void joinRunningAgent();
    QCoro::Task<> connectInBackground(std::shared_ptr<Attempt> attempt);
    // Empty once greeted, else why no agent could be used.
    QCoro::Task<QString> establish(bool mayStartAgent);
    void setUnreachableReason(const QString &reason);
    bool startAgent();
    QCoro::Task<std::optional<QJsonObject>> call(const char *type, QJsonObject fields);
    void send(const QJsonObject &message);

    void readMessages();
    void handleMessage(const QJsonObject &message);
    void receiveCompletion(const QJsonObject &message);
    void grantProcessing(const QJsonObject &message);
    void expireProcessing(const QJsonObject &message);
    void reportProcessingCompleted(int runID, bool success);
    void connectionLost();
    void dropSocket();
    void scheduleReconnect();

    Options m_options;
    BackgroundTransferDelegate *m_delegate = nullptr;
    bool m_started = false;
    bool m_ready = false;
    QString m_unreachableReason;

    QLocalSocket *m_socket = nullptr;
    transfer::FrameReader m_reader;
    std::shared_ptr<Attempt> m_attempt;
    std::shared_ptr<Answer> m_greeting;
    QHash<qint64, std::shared_ptr<Answer>> m_answers;
    qint64 m_nextRequestID = 1;
    QTimer *m_reconnectTimer; // a child, so that it moves with this object
    std::chrono::milliseconds m_reconnectDelay;

    // Response bodies arrive in pieces ahead of their completion.
    QMutex m_lock;
    QHash<qint64, QByteArray> m_responseBodies;

    std::function<void()> m_systemCompletionHandler;
    bool m_eventsHandledOnConnect = false;
    std::function<void(BackgroundProcessingTask)> m_processingHandler;
    QList<BackgroundProcessingTask> m_ungrantedRuns;
    QHash<int, std::weak_ptr<BackgroundProcessingTask::State>> m_runs;
};

} // namespace quedra
