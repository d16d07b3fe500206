/*
 * Starts each upload through the transfer agent or, when the agent cannot be reached, inside this
 * process, and reports both through one completion handler. An in-process upload is entered in two
 * maps under its negative identifier, sent by a coroutine nobody awaits, taken out of the maps and
 * then reported through the event loop. That coroutine may outlive the object, so it reaches the
 * maps only through the shared pointer that the destructor clears. Listing and cancelling combine
 * these maps with the agent's tasks.
 */
#include "uploads/BackgroundTransferUploads.h"

#include "uploads/DirectUpload.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace quedra {

BackgroundTransferUploads::BackgroundTransferUploads(BackgroundTransfer &transfer)
    : m_transfer(transfer)
    , m_self(std::make_shared<BackgroundTransferUploads *>(this))
    // A job may still carry the identifier of an earlier run's own upload: never hand it out again.
    , m_lastInProcessTaskID(-QDateTime::currentMSecsSinceEpoch())
{
}

BackgroundTransferUploads::~BackgroundTransferUploads()
{
    *m_self = nullptr;
}

QCoro::Task<Result<qint64>> BackgroundTransferUploads::startUploadTask(PreparedRequest request, QString filePath,
                                                                      QString description)
{
    // Once the agent is reached its result stands: a failure goes back to the caller and is not
    // retried in this process.
    if (co_await m_transfer.reachAgent()) {
        Result<qint64> task = co_await m_transfer.uploadTask(transferRequest(request), filePath, description);
        co_return task;
    }
    // Counts down from the negated clock: a start at 5000 ms gives -5001, then -5002.
    const qint64 taskID = --m_lastInProcessTaskID;
    sendInProcess(m_self, taskID, std::move(request), std::move(filePath), std::move(description));
    co_return taskID;
}

QCoro::Task<> BackgroundTransferUploads::sendInProcess(std::shared_ptr<BackgroundTransferUploads *> self,
                                                       qint64 taskID, PreparedRequest request, QString filePath,
                                                       QString description)
{
    auto *network = new QNetworkAccessManager;
    (*self)->m_inProcess.insert(taskID, network);
    (*self)->m_inProcessDescriptions.insert(taskID, description);
    Result<HttpAnswer> answer = co_await uploadFile(*network, std::move(request), std::move(filePath));
    // The finished reply is deleted later, and the manager must outlive it.
    network->deleteLater();
    // The object may have been destroyed during the send; the answer is then dropped.
    if (BackgroundTransferUploads *uploads = *self) {
        uploads->m_inProcess.remove(taskID);
        uploads->m_inProcessDescriptions.remove(taskID);
        uploads->deliverInProcess(taskID, description, std::move(answer));
    }
}

void BackgroundTransferUploads::deliverInProcess(qint64 taskID, const QString &description, Result<HttpAnswer> answer)
{
    const QUuid jobID = QUuid::fromString(description);
    // Only the form without braces names a job: 32 digits and 4 hyphens make 36 characters, while
    // braces would make 38.
    if (description.size() != 36 || jobID.isNull())
        return;
    // Queued: a send that fails at once must not report before its identifier was handed out.
    QMetaObject::invokeMethod(
        &m_transfer,
        [self = m_self, jobID, taskID, answer = std::move(answer)]() mutable {
            BackgroundTransferUploads *uploads = *self;
            if (!uploads || !uploads->m_completionHandler)
                return;
            // An HTTP error is still an answer: a 503 arrives as status 503 with its body and no
            // failure. Without a status the failure is passed instead.
            if (answer)
                uploads->m_completionHandler(jobID, taskID, answer->status, answer->body, std::nullopt);
            else
                uploads->m_completionHandler(jobID, taskID, std::nullopt, QByteArray(), answer.failure());
        },
        Qt::QueuedConnection);
}

QCoro::Task<QHash<qint64, QString>> BackgroundTransferUploads::activeTasks()
{
    // Kept in the coroutine frame, so that destruction during the await can be noticed before the
    // maps are read.
    const auto self = m_self;
    const auto tasks = co_await m_transfer.activeTasks();
    QHash<qint64, QString> active = tasks ? *tasks : QHash<qint64, QString>();
    if (*self)
        active.insert(m_inProcessDescriptions);
    co_return active;
}

QCoro::Task<> BackgroundTransferUploads::cancel(QSet<qint64> taskIDs)
{
    for (auto it = taskIDs.begin(); it != taskIDs.end();) {
        // Identifiers not found here, including those of in-process uploads already finished, stay
        // in the set and go to the agent.
        QNetworkAccessManager *network = m_inProcess.value(*it);
        if (!network) {
            ++it;
            continue;
        }
        // The manager is the reply's parent and carries one upload, so the first reply found is
        // the right one.
        if (auto *reply = network->findChild<QNetworkReply *>())
            reply->abort();
        it = taskIDs.erase(it);
    }
    co_await m_transfer.cancel(std::move(taskIDs));
}

void BackgroundTransferUploads::handleTaskCompletion(QUuid jobID, qint64 taskID, std::optional<int> status,
                                                     QByteArray body, std::optional<Failure> error)
{
    if (m_completionHandler)
        m_completionHandler(jobID, taskID, status, std::move(body), std::move(error));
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

} // namespace quedra
