#pragma once

#include "uploads/BackgroundTransfer.h"
#include "uploads/UploadServices.h"

#include "drive/Failure.h"
#include "drive/HttpExchange.h"

#include <QHash>

#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace quedra {

// The upload pipeline's background uploads, carried by the transfer agent; also the delegate that
// hands the agent's results, failures as the agent sorted them, to the coordinator.
//
// While no agent can be used (BackgroundTransfer::unreachableReason says why) this process sends
// the bytes itself: such a task has a negative identifier, lives only as long as this process, and
// reports through the same completion handler.
//
// Wiring: set the handlers, then `transfer.setDelegate(&uploads)`, then `transfer.start()`. A
// result that arrives with no completion handler is dropped, so the order matters.
class BackgroundTransferUploads : public BackgroundUploads, public BackgroundTransferDelegate {
public:
    using CompletionHandler = std::function<void(QUuid jobID, qint64 taskID, std::optional<int> status,
                                                 QByteArray body, std::optional<Failure> error)>;

    explicit BackgroundTransferUploads(BackgroundTransfer &transfer);
    ~BackgroundTransferUploads() override;

    // Usually the coordinator's handleTaskCompletion.
    void setCompletionHandler(CompletionHandler handler) { m_completionHandler = std::move(handler); }
    // Runs when this process was launched for background events and has received them all.
    void setEventsDeliveredHandler(std::function<void()> handler) { m_eventsDeliveredHandler = std::move(handler); }

    QCoro::Task<Result<qint64>> startUploadTask(PreparedRequest request, QString filePath,
                                               QString description) override;
    // This process's own uploads, plus the agent's tasks; none of the agent's when it cannot be
    // asked: then no task of an earlier run can be relied on.
    QCoro::Task<QHash<qint64, QString>> activeTasks() override;
    // An upload of this process ends as cancelled; its result arrives after this returns.
    QCoro::Task<> cancel(QSet<qint64> taskIDs) override;

    void handleTaskCompletion(QUuid jobID, qint64 taskID, std::optional<int> status, QByteArray body,
                              std::optional<Failure> error) override;
    void backgroundEventsDelivered() override;

private:
    static QCoro::Task<> sendInProcess(std::shared_ptr<BackgroundTransferUploads *> self, qint64 taskID,
                                       PreparedRequest request, QString filePath, QString description);
    void deliverInProcess(qint64 taskID, const QString &description, Result<HttpAnswer> answer);

    BackgroundTransfer &m_transfer;
    // Points here until destruction: a send still under way then finds nobody to report to.
    std::shared_ptr<BackgroundTransferUploads *> m_self;
    // This process's uploads, each with a network manager of its own so that a cancel reaches its
    // reply; the sending coroutine owns the manager.
    QHash<qint64, QNetworkAccessManager *> m_inProcess;
    QHash<qint64, QString> m_inProcessDescriptions;
    qint64 m_lastInProcessTaskID;
    CompletionHandler m_completionHandler;
    std::function<void()> m_eventsDeliveredHandler;
};

TransferRequest transferRequest(const PreparedRequest &request);

} // namespace quedra
