#pragma once

#include "drive/Result.h"

#include <QString>
#include <QUuid>

namespace quedra {

// The pipeline's own temporary files, in <data dir>/UploadParts: a frozen route-log snapshot and
// the remainder of a resumed upload, both named after the job.
class UploadParts {
public:
    explicit UploadParts(const QString &dataDirectory);

    QString directory() const { return m_directory; }
    QString snapshotPath(const QUuid &jobID) const;
    QString remainderPath(const QUuid &jobID) const;

    // The bytes of `source` from `offset` on, copied in 4 MiB blocks; the source itself when the
    // offset is 0.
    Result<QString> makeRemainderFile(const QString &source, qint64 offset, const QUuid &jobID) const;
    void removeTemporaryFiles(const QUuid &jobID) const;

private:
    QString m_directory;
};

} // namespace quedra
