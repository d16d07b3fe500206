#pragma once

#include "AgentOptions.h"
#include "AppLauncher.h"
#include "TaskStore.h"

#include "platform/DataDirectoryLock.h"
#include "uploads/TransferTask.h"

#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QLocalServer>
#include <QLockFile>
#include <QNetworkAccessManager>
#include <QObject>
#include <QTimer>

#include <memory>

namespace quedra::transferd {

class AgentConnection;
class NetworkPath;
class UploadRun;

// The background transfer agent: takes upload tasks from the app, runs them whatever becomes of
// the app, keeps each result until an app has acknowledged it, and launches the app when results
// wait and no app is there, or when a background processing run was asked for.
class TransferAgent : public QObject {
    Q_OBJECT
public:
    explicit TransferAgent(AgentOptions options, QObject *parent = nullptr);
    ~TransferAgent() override;

    // Takes the locks (one agent per socket and per state directory), reads the tasks, listens and
    // records the socket beside the state lock. False, with the reason, when another agent runs
    // (naming its socket when that is not this one) or the socket cannot be served.
    bool start(QString *error);

Q_SIGNALS:
    // The socket is gone and cannot be served again; the agent should end and free its lock.
    void unreachable();
    // Nothing to do for a whole quiet period; the agent should end and free its lock.
    void quiet();

private:
    bool serve(QString *error);
    void socketFileChanged();
    void accept();
    void greeted(AgentConnection *connection);
    void handle(AgentConnection *connection, const QJsonObject &message);
    void connectionClosed(AgentConnection *connection);

    void createTask(AgentConnection *connection, const QJsonObject &message);
    void cancelTasks(AgentConnection *connection, const QJsonObject &message);
    void taskEnded(qint64 taskID, const TaskOutcome &outcome);
    void deliver(AgentConnection *connection, const StoredTask &task);

    bool hasAppTakingResults() const;
    // Whether an app holds the data directory a launched app would use; if so the agent looks
    // again once the holder lets go.
    bool dataDirectoryHeld();
    void dataDirectoryReleased();
    void launchForEvents();
    void considerProcessing();
    // Starts the quiet period when there is nothing left to do, and stops it when there is.
    void considerQuiet();
    bool isQuiet() const;

    AgentOptions m_options;
    std::unique_ptr<QLockFile> m_socketLock;
    std::unique_ptr<QLockFile> m_stateLock;
    TaskStore m_store;
    AppLauncher m_launcher;
    DataDirectoryRelease m_dataRelease;
    QLocalServer m_server;
    QFileSystemWatcher m_socketWatch;
    QNetworkAccessManager m_network;
    NetworkPath *m_networkPath = nullptr;
    QList<AgentConnection *> m_connections;
    QHash<qint64, UploadRun *> m_runs;

    // A launch for background events is under way until an app connects or this expires.
    QTimer m_eventsLaunch;
    // Likewise for a launch for background processing.
    QTimer m_processingLaunch;
    QTimer m_quietPeriod;
    bool m_hadConnection = false;
    QElapsedTimer m_lastProcessingLaunch;
    QTimer m_processingRetry;
    int m_nextProcessingRun = 1;
};

} // namespace quedra::transferd
