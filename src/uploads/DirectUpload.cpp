#include "uploads/DirectUpload.h"

#include "uploads/LocalFileFailure.h"

#include <QCoroNetworkReply>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <memory>

namespace quedra {

QCoro::Task<Result<HttpAnswer>> uploadFile(QNetworkAccessManager &network, PreparedRequest request, QString filePath)
{
    auto file = std::make_unique<QFile>(filePath);
    // Results are built before co_return: g++ 12 mishandles a conversion inside it.
    if (!file->open(QIODevice::ReadOnly)) {
        Result<HttpAnswer> failed(localFileFailure(file->errorString()));
        co_return failed;
    }
    request.setHeader("Content-Length", QByteArray::number(file->size()));
    std::unique_ptr<QNetworkReply> reply(
        network.sendCustomRequest(request.toNetworkRequest(), request.method, file.get()));
    co_await qCoro(reply.get()).waitForFinished(request.timeout + std::chrono::seconds(5));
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
