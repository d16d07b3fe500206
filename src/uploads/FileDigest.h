#pragma once

#include "drive/Result.h"

#include <QByteArray>
#include <QString>

#include <QCoroTask>

namespace quedra {

// A local file's size and MD5, to compare with what Drive says it stores.
struct FileDigest {
    qint64 size = 0;
    QString md5;  // lower-case hexadecimal, as Drive writes md5Checksum

    friend bool operator==(const FileDigest &, const FileDigest &) = default;
};

// Reads the file in blocks on a pool thread: a block of several hundred megabytes neither sits in
// memory nor holds up the caller's thread. Fails with the platform's text when it cannot be read.
QCoro::Task<Result<FileDigest>> fileDigest(QString path);

} // namespace quedra
