#pragma once

#include "uploads/BackgroundTransfer.h"
#include "uploads/UploadServices.h"

#include "drive/Failure.h"
#include "drive/HttpExchange.h"

#include <functional>

namespace quedra {

// The upload pipeline's background uploads, carried by the transfer agent; also the delegate that
// hands the agent's results to the coordinator with their errors as pipeline failures.
//
// Wiring: set the handlers, then `transfer.setDelegate(&uploads)`, then `transfer.start()`. A
// result that arrives with no completion handler is dropped, so the order matters.
class BackgroundTransferUploads : public BackgroundUploads, public BackgroundTransferDelegate {
public:
    using CompletionHandler = std::function<void(QUuid jobID, qint64 taskID, std::optional<int> status,
                                                 QByteArray body, std::optional<Failure> error)>;

    explicit BackgroundTransferUploads(BackgroundTransfer &transfer) : m_transfer(transfer) {}

    // Usually the coordinator's handleTaskCompletion.
    void setCompletionHandler(CompletionHandler handler) { m_completionHandler = std::move(handler); }
    // Runs when this process was launched for background events and has received them all.
    void setEventsDeliveredHandler(std::function<void()> handler) { m_eventsDeliveredHandler = std::move(handler); }

    QCoro::Task<Result<qint64>> startUploadTask(PreparedRequest request, QString filePath,
                                               QString description) override;
    // Empty when the agent cannot be asked: then no task of an earlier run can be relied on.
    QCoro::Task<QSet<qint64>> activeTaskIDs() override;
    QCoro::Task<> cancel(QSet<qint64> taskIDs) override;

    void handleTaskCompletion(QUuid jobID, qint64 taskID, std::optional<int> status, QByteArray body,
                              std::optional<TransferError> error) override;
    void backgroundEventsDelivered() override;

private:
    BackgroundTransfer &m_transfer;
    CompletionHandler m_completionHandler;
    std::function<void()> m_eventsDeliveredHandler;
};

TransferRequest transferRequest(const PreparedRequest &request);

// The pipeline tells connectivity errors by their network error codes; each kind maps to a code
// on the right side of that line (a lost agent counts as a lost network).
Failure transferFailure(const TransferError &error);

} // namespace quedra
