#include "uploads/DirectUpload.h"

#include <QCoroNetworkReply>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <QScopedPointer>

#include <algorithm>
#include <climits>

namespace quedra {

namespace {

// Why the body could not be read, if that is what ended the upload. Qt reports a body that fails
// or ends early as an unknown network error, which would pass for being offline.
std::optional<QString> bodyProblem(const QFile &file, qint64 announcedSize)
{
    if (file.error() != QFileDevice::NoError)
        return file.errorString();
    if (file.size() < announcedSize)
        return bodyFileShrankText();
    return std::nullopt;
}

} // namespace

QCoro::Task<Result<HttpAnswer>> uploadFile(QNetworkAccessManager &network, PreparedRequest request, QString filePath)
{
    auto *file = new QFile(filePath);
    // Results are built before co_return: g++ 12 mishandles a conversion inside it.
    if (!file->open(QIODevice::ReadOnly)) {
        const TransportEnd unopened{QNetworkReply::NoError, QString(), false, file->errorString()};
        Result<HttpAnswer> failed(transportFailure(unopened, request.url));
        delete file;
        co_return failed;
    }
    const qint64 size = file->size();
    request.setHeader("Content-Length", QByteArray::number(size));
    QNetworkRequest networkRequest = request.toNetworkRequest();
    // The limit is on silence, as the agent applies it; Qt's own transfer timeout would end the
    // reply as if it had been cancelled.
    networkRequest.setTransferTimeout(0);
    const qint64 silenceLimit = std::clamp<qint64>(request.timeout.count(), 0, INT_MAX);
    if (silenceLimit > 0)
        networkRequest.setAttribute(QNetworkRequest::EmitAllUploadProgressSignalsAttribute, true);

    // The network stack may still touch the reply and its body after it finished: both go later.
    QScopedPointer<QNetworkReply, QScopedPointerDeleteLater> reply(
        network.sendCustomRequest(networkRequest, request.method, file));
    file->setParent(reply.get());
    CappedReplyBody received(*reply, kMaxAnswerBodyBytes);

    // Re-armed only when the limit is reached, not for every piece sent.
    bool deadlineRanOut = false;
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    QTimer silence;
    silence.setSingleShot(true);
    QObject::connect(&silence, &QTimer::timeout, &silence, [&] {
        const qint64 left = silenceLimit - sinceProgress.elapsed();
        if (left > 0) {
            silence.start(int(left));
            return;
        }
        deadlineRanOut = true;
        reply->abort();
    });
    if (silenceLimit > 0) {
        // The timer is the context: these go with it when this frame ends, the reply lives on.
        QObject::connect(reply.get(), &QNetworkReply::uploadProgress, &silence, [&] { sinceProgress.start(); });
        QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &silence, [&] { sinceProgress.start(); });
        silence.start(int(silenceLimit));
    }

    co_await reply.get();
    silence.stop();
    received.read();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        const TransportEnd end{reply->error(), reply->errorString(), deadlineRanOut, bodyProblem(*file, size)};
        Result<HttpAnswer> failed(transportFailure(end, request.url));
        co_return failed;
    }
    if (received.exceeded()) {
        if (const std::optional<Failure> cut = cutAnswerFailure(status.toInt())) {
            Result<HttpAnswer> failed(*cut);
            co_return failed;
        }
    }
    HttpAnswer answer;
    answer.status = status.toInt();
    for (const auto &[name, value] : reply->rawHeaderPairs())
        answer.headers.append({name, value});
    answer.body = received.takeBody();
    answer.bodyTruncated = received.exceeded();
    Result<HttpAnswer> result(std::move(answer));
    co_return result;
}

} // namespace quedra
