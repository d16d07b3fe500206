#include "uploads/DirectUpload.h"

#include "uploads/LocalFileFailure.h"

#include <QCoroNetworkReply>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <QScopedPointer>

namespace quedra {

QCoro::Task<Result<HttpAnswer>> uploadFile(QNetworkAccessManager &network, PreparedRequest request, QString filePath)
{
    auto *file = new QFile(filePath);
    // Results are built before co_return: g++ 12 mishandles a conversion inside it.
    if (!file->open(QIODevice::ReadOnly)) {
        Result<HttpAnswer> failed(localFileFailure(file->errorString()));
        delete file;
        co_return failed;
    }
    request.setHeader("Content-Length", QByteArray::number(file->size()));
    // The network stack may still touch the reply and its body after it finished: both go later.
    QScopedPointer<QNetworkReply, QScopedPointerDeleteLater> reply(
        network.sendCustomRequest(request.toNetworkRequest(), request.method, file));
    file->setParent(reply.get());
    auto finished = qCoro(reply.get());
    const std::chrono::milliseconds timeout = request.timeout + std::chrono::seconds(5);
    co_await finished.waitForFinished(timeout);
    if (!reply->isFinished())
        reply->abort();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        const auto error = reply->error() == QNetworkReply::NoError ? QNetworkReply::UnknownNetworkError : reply->error();
        Result<HttpAnswer> failed(Failure(NetworkError{error, reply->errorString()}));
        co_return failed;
    }
    HttpAnswer answer;
    answer.status = status.toInt();
    for (const auto &[name, value] : reply->rawHeaderPairs())
        answer.headers.append({name, value});
    answer.body = reply->read(kMaxAnswerBodyBytes);
    answer.bodyTruncated = reply->bytesAvailable() > 0;
    Result<HttpAnswer> result(std::move(answer));
    co_return result;
}

} // namespace quedra
