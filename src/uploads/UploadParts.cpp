/*
 * Builds the temporary files an upload reads from, with paths derived from the job id alone, so an
 * attempt after a restart finds the same ones. A remainder is rebuilt on each call with an offset
 * above 0.
 */
#include "uploads/UploadParts.h"

#include "storage/Incident.h"
#include "uploads/LocalFileFailure.h"

#include <QDir>
#include <QFile>

namespace quedra {
namespace {

constexpr qint64 kCopyBlockBytes = 4 * 1024 * 1024;

Failure fileFailure(const QFile &file)
{
    return localFileFailure(file.errorString());
}

} // namespace

UploadParts::UploadParts(const QString &dataDirectory)
    : m_directory(QDir(dataDirectory).filePath(QStringLiteral("UploadParts")))
{
}

QString UploadParts::snapshotPath(const QUuid &jobID) const
{
    return m_directory + QLatin1Char('/') + uuidText(jobID) + QStringLiteral("-snapshot.csv");
}

QString UploadParts::remainderPath(const QUuid &jobID) const
{
    return m_directory + QLatin1Char('/') + uuidText(jobID) + QStringLiteral(".part");
}

Result<QString> UploadParts::makeRemainderFile(const QString &source, qint64 offset, const QUuid &jobID) const
{
    // The caller gets the source's own path here, so the result must not be deleted as if it were
    // temporary.
    if (offset < 1)
        return source;
    QDir().mkpath(m_directory);
    const QString partPath = remainderPath(jobID);
    QFile part(partPath);
    // NewOnly below refuses an existing file, so a leftover part has to go first.
    if (part.exists() && !part.remove())
        return fileFailure(part);
    QFile input(source);
    if (!part.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return fileFailure(part);
    if (!input.open(QIODevice::ReadOnly) || !input.seek(offset))
        return fileFailure(input);
    QByteArray block(kCopyBlockBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 read = input.read(block.data(), block.size());
        if (read < 0)
            return fileFailure(input);
        // Zero is the end of the file: 10 MiB from offset 4 MiB gives reads of 4 and 2 MiB, then
        // 0.
        if (read == 0)
            break;
        if (part.write(block.constData(), read) != read)
            return fileFailure(part);
    }
    // Buffered bytes may fail only now, for instance on a full disk.
    if (!part.flush())
        return fileFailure(part);
    return partPath;
}

void UploadParts::removeTemporaryFiles(const QUuid &jobID) const
{
    QFile::remove(remainderPath(jobID));
    QFile::remove(snapshotPath(jobID));
}

} // namespace quedra
