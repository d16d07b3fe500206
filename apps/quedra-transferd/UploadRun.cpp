#include "UploadRun.h"

#include "UploadBody.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

#include <algorithm>
#include <climits>

namespace quedra::transferd {

namespace {

using Error = QNetworkReply::NetworkError;

// Errors Qt derives from an HTTP status; with a status at hand they are answers, not failures.
bool isStatusError(Error error)
{
    return (error >= Error::ContentAccessDenied && error <= Error::UnknownContentError)
        || (error >= Error::InternalServerError && error <= Error::UnknownServerError);
}

} // namespace

bool isAllowedUploadURL(const QUrl &url, const QUrl &uploadEndpoint)
{
    return isAllowedSessionURL(url, uploadEndpoint);
}

UploadRun::UploadRun(QNetworkAccessManager &network, TransferRequest request, std::unique_ptr<QFile> body,
                     QObject *parent)
    : QObject(parent)
    , m_network(network)
    , m_request(std::move(request))
    , m_body(std::move(body))
    , m_stallLimit(std::clamp<qint64>(m_request.timeout.count(), 0, INT_MAX))
{
    // The request's timeout bounds the time without a byte moving either way. Qt's transfer timeout
    // would do the same, but it re-arms its timer through the event queue for each 16 KiB it sends,
    // which costs more than reading the file; this watch re-arms only when the limit is reached.
    m_stall.setSingleShot(true);
    connect(&m_stall, &QTimer::timeout, this, &UploadRun::checkStall);
    m_lifetime.setSingleShot(true);
    m_lifetime.setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(kLifetime));
    connect(&m_lifetime, &QTimer::timeout, this, &UploadRun::giveUp);
}

UploadRun::~UploadRun()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

void UploadRun::start()
{
    QNetworkRequest request(m_request.url);
    for (const auto &[name, value] : m_request.headers) {
        // The length is the file's; a stale header would make the server wait for bytes that never come.
        if (name.compare("Content-Length", Qt::CaseInsensitive) != 0)
            request.setRawHeader(name, value);
    }
    request.setHeader(QNetworkRequest::ContentLengthHeader, m_body->size());
    // A 308 from an upload session is an answer, and a token never follows a redirect.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // Every piece sent is progress; the stall watch needs to see each one.
    if (m_stallLimit > 0)
        request.setAttribute(QNetworkRequest::EmitAllUploadProgressSignalsAttribute, true);

    // Qt reads the body in pieces as the connection drains.
    m_upload = std::make_unique<UploadBody>(*m_body);
    m_reply = m_network.sendCustomRequest(request, m_request.method, m_upload.get());
    m_answer = std::make_unique<CappedReplyBody>(*m_reply, kMaxTaskBodyBytes);
    connect(m_reply, &QNetworkReply::finished, this, &UploadRun::finish);
    if (m_stallLimit > 0) {
        connect(m_reply, &QNetworkReply::uploadProgress, this, &UploadRun::noteProgress);
        connect(m_reply, &QNetworkReply::downloadProgress, this, &UploadRun::noteProgress);
        noteProgress();
        m_stall.start(int(m_stallLimit));
    }
    m_lifetime.start();
}

void UploadRun::noteProgress()
{
    m_sinceProgress.start();
}

void UploadRun::checkStall()
{
    const qint64 left = m_stallLimit - m_sinceProgress.elapsed();
    if (left > 0) {
        m_stall.start(int(left));
        return;
    }
    giveUp();
}

void UploadRun::giveUp()
{
    m_deadlineRanOut = true;
    if (m_reply)
        m_reply->abort();
}

void UploadRun::cancel()
{
    if (m_ended)
        return;
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    // Sorted like a cancel of the app's own upload, so that both report the same failure.
    const TransportEnd cancelled{Error::OperationCanceledError, QString(), false, std::nullopt};
    end(TaskOutcome::failure(transportFailure(cancelled, m_request.url)));
}

std::optional<Failure> UploadRun::transportError() const
{
    const Error error = m_reply->error();
    const bool hasStatus = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    // An answer we cut at the cap ended by our abort: it is an answer, not a transport failure.
    if (error == Error::NoError || (hasStatus && (isStatusError(error) || m_answer->exceeded())))
        return std::nullopt;
    std::optional<QString> unreadableBody;
    if (m_upload && m_upload->failed())
        unreadableBody = m_upload->errorString();
    return transportFailure({error, m_reply->errorString(), m_deadlineRanOut, unreadableBody}, m_request.url);
}

void UploadRun::finish()
{
    m_answer->read();
    TaskOutcome outcome;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        outcome.status = status.toInt();
    outcome.error = transportError();
    outcome.body = m_answer->takeBody();
    outcome.bodyTruncated = m_answer->exceeded();
    if (status.isValid() && m_answer->exceeded()) {
        if (const std::optional<Failure> cut = cutAnswerFailure(status.toInt()))
            outcome = TaskOutcome::failure(*cut);
    }
    m_reply->disconnect(this);
    m_reply->deleteLater();
    m_reply = nullptr;
    end(std::move(outcome));
}

void UploadRun::end(TaskOutcome outcome)
{
    if (m_ended)
        return;
    m_ended = true;
    m_stall.stop();
    m_lifetime.stop();
    // The body file stays open until this run is deleted: an aborted reply may still hold it.
    Q_EMIT finished(outcome);
}

} // namespace quedra::transferd
