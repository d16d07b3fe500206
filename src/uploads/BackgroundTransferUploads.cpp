#include "uploads/BackgroundTransferUploads.h"

#include <QNetworkReply>

namespace quedra {

QCoro::Task<Result<qint64>> BackgroundTransferUploads::startUploadTask(PreparedRequest request, QString filePath,
                                                                      QString description)
{
    const auto task = co_await m_transfer.uploadTask(transferRequest(request), filePath, description);
    if (!task)
        co_return transferFailure(task.error());
    co_return *task;
}

QCoro::Task<QSet<qint64>> BackgroundTransferUploads::activeTaskIDs()
{
    const auto ids = co_await m_transfer.activeTaskIDs();
    co_return ids ? *ids : QSet<qint64>();
}

QCoro::Task<> BackgroundTransferUploads::cancel(QSet<qint64> taskIDs)
{
    co_await m_transfer.cancel(std::move(taskIDs));
}

void BackgroundTransferUploads::handleTaskCompletion(QUuid jobID, qint64 taskID, std::optional<int> status,
                                                     QByteArray body, std::optional<TransferError> error)
{
    if (!m_completionHandler)
        return;
    std::optional<Failure> failure;
    if (error)
        failure = transferFailure(*error);
    m_completionHandler(jobID, taskID, status, std::move(body), std::move(failure));
}

void BackgroundTransferUploads::backgroundEventsDelivered()
{
    if (m_eventsDeliveredHandler)
        m_eventsDeliveredHandler();
}

TransferRequest transferRequest(const PreparedRequest &request)
{
    TransferRequest transfer;
    transfer.method = request.method;
    transfer.url = request.url;
    transfer.headers = request.headers;
    transfer.timeout = request.timeout;
    return transfer;
}

Failure transferFailure(const TransferError &error)
{
    using Code = QNetworkReply::NetworkError;
    const auto reported = [&](Code fallback) { return error.networkError != 0 ? Code(error.networkError) : fallback; };
    switch (error.kind) {
    case TransferError::Kind::connectivity:
        return NetworkError{reported(Code::UnknownNetworkError), error.message};
    case TransferError::Kind::timedOut:
        return NetworkError{Code::TimeoutError, error.message};
    case TransferError::Kind::sessionDisconnected:
        return NetworkError{Code::TemporaryNetworkFailureError, error.message};
    case TransferError::Kind::cancelled:
        return NetworkError{Code::OperationCanceledError, error.message};
    case TransferError::Kind::localFile:
        return NetworkError{Code::UnknownContentError, error.message};
    case TransferError::Kind::rejected:
        return NetworkError{Code::ProtocolInvalidOperationError, error.message};
    case TransferError::Kind::other:
        return NetworkError{reported(Code::ProtocolFailure), error.message};
    }
    return NetworkError{Code::ProtocolFailure, error.message};
}

} // namespace quedra
