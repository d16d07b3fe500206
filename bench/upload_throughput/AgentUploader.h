#pragma once

#include "Checked.h"
#include "ChildProcess.h"
#include "UploadOutcome.h"

#include "uploads/BackgroundTransfer.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

// Uploads through the transfer agent the way the app hands them over: one quedra-transferd
// started here for the whole run, spoken to through the app's BackgroundTransfer client.
class AgentUploader : public QObject, public quedra::BackgroundTransferDelegate {
    Q_OBJECT
public:
    // The agent takes uploads only to the sessions of `apiBase`, the emulator here.
    AgentUploader(QString agentProgram, QString workDirectory, QUrl apiBase, QObject *parent = nullptr);
    ~AgentUploader() override;

    // Starts the agent and connects to it.
    QCoro::Task<Checked<bool>> start();
    // Times one upload from handing it to the agent until its result arrives. `giveUpAfter`
    // bounds the wait for a result.
    QCoro::Task<UploadOutcome> upload(QUrl sessionURL, QString file, std::chrono::milliseconds giveUpAfter);

    qint64 agentPid() const { return m_agent.pid(); }
    void stop();

    void handleTaskCompletion(QUuid jobID, qint64 taskID, std::optional<int> status, QByteArray body,
                              std::optional<quedra::Failure> error) override;

Q_SIGNALS:
    // A result arrived, or the agent ended.
    void somethingEnded();

private:
    struct TaskResult {
        std::optional<int> status;
        QByteArray body;
        std::optional<quedra::Failure> error;
    };

    QCoro::Task<bool> waitFor(std::function<bool()> condition, std::chrono::milliseconds timeout);

    QString m_agentProgram;
    QString m_workDirectory;
    QString m_socketPath;
    QUrl m_apiBase;
    ChildProcess m_agent;
    std::unique_ptr<quedra::BackgroundTransfer> m_transfer;
    QHash<QUuid, TaskResult> m_results;
};
