#include "drive/HttpExchange.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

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

QCoro::Task<Result<HttpAnswer>> sendRequest(QNetworkAccessManager &network, PreparedRequest request,
                                           QByteArray body, qint64 bodyLimit)
{
    const QNetworkRequest networkRequest = request.toNetworkRequest();
    std::unique_ptr<QNetworkReply, DeleteLater> reply(
        request.method == "GET" ? network.get(networkRequest)
                                : network.sendCustomRequest(networkRequest, request.method, body));

    CappedReplyBody received(*reply, bodyLimit);
    co_await reply.get();
    received.read();

    const QNetworkReply::NetworkError error = reply->error();
    // Whatever ended a reply we cut (our abort, or the server giving up on a stalled connection),
    // its answer is the status and the body up to the cut. The only cancellation we cause
    // ourselves is that cut; any other one is Qt giving up after the transfer timeout.
    const bool cutByUs = received.exceeded();
    const TransportEnd end{error, reply->errorString(), error == QNetworkReply::OperationCanceledError, std::nullopt};
    if (isTransportError(error) && !cutByUs)
        co_return transportFailure(end, request.url);

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        HttpAnswer answer;
        answer.status = status.toInt();
        answer.headers = reply->rawHeaderPairs();
        answer.body = received.takeBody();
        answer.bodyTruncated = received.exceeded();
        co_return answer;
    }
    if (error == QNetworkReply::NoError || isProtocolError(error))
        co_return DriveError::invalidResponse();
    co_return transportFailure(end, request.url);
}

} // namespace quedra
