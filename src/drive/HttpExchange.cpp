/*
 * Sends a PreparedRequest through Qt and reduces the reply to an HttpAnswer or a Failure.
 * sendRequest is a coroutine: while it is suspended, keepWithinLimit collects the body on each
 * readyRead, and once the reply finishes, the error code, the truncation flag and the status
 * decide the result. An HTTP error such as 404 is still an HttpAnswer, so a caller has to check
 * isSuccess() as well. The network manager owns the replies it creates and must outlive the
 * exchange.
 */
#include "drive/HttpExchange.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <QCoroNetworkReply>

#include <memory>

namespace quedra {
namespace {

std::optional<QByteArray> findHeader(const QList<HttpHeader> &headers, const QByteArray &name)
{
    // With duplicate headers the first one wins.
    for (const HttpHeader &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return std::nullopt;
}

// The coroutine may resume from within the reply's own finished signal, so the reply is deleted
// later by the event loop and not while it is still emitting.
struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};

bool isTransportError(QNetworkReply::NetworkError error)
{
    // Qt numbers connection-level and proxy errors below 200; 201 and up mirror HTTP answers
    // (status codes) or a reply that could not be parsed as HTTP (301-399).
    return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

bool isProtocolError(QNetworkReply::NetworkError error)
{
    return error >= QNetworkReply::ProtocolUnknownError && error <= QNetworkReply::ProtocolFailure;
}

} // namespace

std::optional<QByteArray> PreparedRequest::header(const QByteArray &name) const
{
    return findHeader(headers, name);
}

void PreparedRequest::setHeader(const QByteArray &name, const QByteArray &value)
{
    for (HttpHeader &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            // The header keeps its position and the spelling of its name; only the value changes.
            header.second = value;
            return;
        }
    }
    headers.append({name, value});
}

QNetworkRequest PreparedRequest::toNetworkRequest() const
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Qt restarts this timeout whenever bytes move, so it limits silence and not the total
    // duration.
    request.setTransferTimeout(int(timeout.count()));
    for (const HttpHeader &header : headers)
        request.setRawHeader(header.first, header.second);
    return request;
}

std::optional<QByteArray> HttpAnswer::header(const QByteArray &name) const
{
    return findHeader(headers, name);
}

// The request and body are taken by value so that they live in the coroutine's frame; references
// to a caller's temporaries could dangle after the first suspension.
QCoro::Task<Result<HttpAnswer>> sendRequest(QNetworkAccessManager &network, PreparedRequest request,
                                           QByteArray body, qint64 bodyLimit)
{
    const QNetworkRequest networkRequest = request.toNetworkRequest();
    std::unique_ptr<QNetworkReply, DeleteLater> reply(
        request.method == "GET" ? network.get(networkRequest)
                                : network.sendCustomRequest(networkRequest, request.method, body));

    QByteArray received;
    bool truncated = false;
    const auto keepWithinLimit = [&] {
        // abort() closes the reply, and the last call below can come after that.
        if (!reply->isOpen())
            return;
        if (truncated) {
            // Past the limit, data is thrown away on arrival so that it does not pile up in the
            // reply's buffer until the abort runs.
            reply->skip(reply->bytesAvailable());
            return;
        }
        // With a limit of 1000, 900 bytes received and 300 waiting, 100 are kept, 200 are skipped
        // and the body is marked truncated. A body that fits the limit exactly is not.
        const qint64 room = bodyLimit - received.size();
        if (reply->bytesAvailable() <= room) {
            received += reply->readAll();
            return;
        }
        received += reply->read(room);
        reply->skip(reply->bytesAvailable());
        truncated = true;
        // Not from inside readyRead: abort() finishes the reply, which would resume this
        // coroutine in the middle of the reply's own signal emission.
        QTimer::singleShot(0, reply.get(), [stop = reply.get()] {
            // The reply can finish by itself before the timer fires. It is also the timer's
            // context object, so the callback does not run once the reply is gone.
            if (!stop->isFinished())
                stop->abort();
        });
    };
    const QMetaObject::Connection reading = QObject::connect(reply.get(), &QIODevice::readyRead, keepWithinLimit);

    co_await reply.get();
    // Picks up whatever is still buffered when the reply finishes.
    keepWithinLimit();
    // The lambda refers to locals of this frame, while the reply lives on until its deferred
    // deletion, so the connection must not outlast the function.
    QObject::disconnect(reading);

    const QNetworkReply::NetworkError error = reply->error();
    const bool cutByUs = truncated && error == QNetworkReply::OperationCanceledError;
    // The only cancellation we cause ourselves is the cut above; any other one is Qt giving up
    // after the transfer timeout.
    const TransportEnd end{error, reply->errorString(), error == QNetworkReply::OperationCanceledError, std::nullopt};
    // Tested before the status: a connection that breaks halfway through the body is a failure
    // even though a status had arrived. Our own cut passes through and becomes a truncated answer.
    if (isTransportError(error) && !cutByUs)
        co_return transportFailure(end, request.url);

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        HttpAnswer answer;
        answer.status = status.toInt();
        answer.headers = reply->rawHeaderPairs();
        answer.body = std::move(received);
        answer.bodyTruncated = truncated;
        co_return answer;
    }
    // Without a status, a reply that ended cleanly or broke the protocol was not HTTP; any other
    // error is sorted as a transport failure.
    if (error == QNetworkReply::NoError || isProtocolError(error))
        co_return DriveError::invalidResponse();
    co_return transportFailure(end, request.url);
}

} // namespace quedra
