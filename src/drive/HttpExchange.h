#pragma once

#include "drive/Result.h"
#include "drive/UploadRule.h"

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <optional>
#include <utility>

class QNetworkAccessManager;

namespace quedra {

using HttpHeader = std::pair<QByteArray, QByteArray>;

// A request described as plain data, so that it can be handed over and persisted (the background
// transfer agent replays the upload PUT from this).
struct PreparedRequest {
    QByteArray method;
    QUrl url;
    QList<HttpHeader> headers;
    std::chrono::milliseconds timeout{60000};

    // Case-insensitive; nothing when absent.
    std::optional<QByteArray> header(const QByteArray &name) const;
    void setHeader(const QByteArray &name, const QByteArray &value);

    // No automatic redirects (a 308 from an upload session is an answer, and a token must never
    // follow a redirect), the timeout as Qt's transfer timeout, default cache policy.
    QNetworkRequest toNetworkRequest() const;
};

// An HTTP answer. The body is capped: a hostile or broken server cannot make us hold more than
// the limit given to sendRequest (CappedReplyBody). A cut answer keeps its status and headers;
// whoever needs its body whole turns it into cutAnswerFailure.
struct HttpAnswer {
    int status = 0;
    QList<HttpHeader> headers;
    QByteArray body;
    bool bodyTruncated = false;

    std::optional<QByteArray> header(const QByteArray &name) const;
    bool isSuccess() const { return status >= 200 && status <= 299; }
};

// Sends `body` (ignored for GET) and waits for the answer. Fails with transportFailure's sorting
// when the transport failed (a lapsed timeout is a connectivity failure) and with
// DriveError::invalidResponse when what came back was not HTTP. A body over `bodyLimit` is cut
// there, bodyTruncated is set, and the rest is not downloaded: the reply ends there.
QCoro::Task<Result<HttpAnswer>> sendRequest(QNetworkAccessManager &network, PreparedRequest request,
                                           QByteArray body, qint64 bodyLimit = kMaxAnswerBodyBytes);

} // namespace quedra
