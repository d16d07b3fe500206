/*
 * Computes a file's size and MD5 on a pool thread and hands them to the awaiting coroutine through
 * a promise. The pool job yields either a digest or an error text, and the text becomes a Failure
 * only after the await.
 */
#include "uploads/FileDigest.h"

#include "uploads/LocalFileFailure.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QFile>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <variant>

namespace quedra {
namespace {

constexpr qint64 kReadBlockBytes = 4 * 1024 * 1024;

// The error text travels as a plain string: Failure is not meant to cross threads.
std::variant<FileDigest, QString> digestNow(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    // A 10 MiB file is hashed as 4, 4 and 2 MiB; the next read returns 0 and ends the loop. An
    // empty file gives size 0 and the MD5 of no bytes.
    QCryptographicHash hash(QCryptographicHash::Md5);
    QByteArray block(kReadBlockBytes, Qt::Uninitialized);
    qint64 size = 0;
    for (;;) {
        const qint64 read = file.read(block.data(), block.size());
        if (read < 0)
            return file.errorString();
        if (read == 0)
            break;
        hash.addData(QByteArrayView(block.constData(), read));
        // Counted from the bytes hashed, so size and MD5 describe the same content even if the
        // file grows meanwhile.
        size += read;
    }
    return FileDigest{size, QString::fromLatin1(hash.result().toHex())};
}

} // namespace

QCoro::Task<Result<FileDigest>> fileDigest(QString path)
{
    // Shared because the pool takes a copyable function and QPromise can only be moved.
    auto promise = std::make_shared<QPromise<std::variant<FileDigest, QString>>>();
    QFuture<std::variant<FileDigest, QString>> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, path] {
        promise->addResult(digestNow(path));
        promise->finish();
    });
    const std::variant<FileDigest, QString> outcome = co_await future;
    // Results are built before co_return: g++ 12 mishandles a conversion inside it.
    if (const auto *digest = std::get_if<FileDigest>(&outcome)) {
        Result<FileDigest> ok(*digest);
        co_return ok;
    }
    Result<FileDigest> failed(localFileFailure(std::get<QString>(outcome)));
    co_return failed;
}

} // namespace quedra
