/*
 * Keeps one secret as the whole content of one file and reports every result as a status value. A
 * write fills the temporary file of a QSaveFile, which takes the place of the old secret only at
 * the commit, so a write that fails before that leaves the old secret readable. Nothing is cached:
 * reading and removing look at the disk again each time.
 */
#include "account/FileSecretBackend.h"

#include "platform/DurableCommit.h"
#include "platform/WholeWrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>

namespace quedra {
namespace {

// Far more than any token record; a larger file is not ours.
constexpr qint64 kMaxSecretBytes = 64 * 1024;

SecretOutcome failure(const QFileDevice &file)
{
    return SecretOutcome{SecretStatus::failed, file.fileName() + QStringLiteral(": ") + file.errorString()};
}

} // namespace

FileSecretBackend::FileSecretBackend(QString filePath)
    : m_filePath(std::move(filePath))
{
}

QCoro::Task<SecretRead> FileSecretBackend::read()
{
    QFile file(m_filePath);
    if (!file.exists())
        co_return SecretRead{SecretStatus::notFound, {}};
    // The size is checked before readAll, so an oversized file is not loaded into memory: 65536
    // bytes still pass, 65537 give failed.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxSecretBytes)
        co_return SecretRead{SecretStatus::failed, {}};
    co_return SecretRead{SecretStatus::ok, file.readAll()};
}

QCoro::Task<SecretOutcome> FileSecretBackend::write(QByteArray data)
{
    const QString directory = QFileInfo(m_filePath).absolutePath();
    // mkpath also succeeds when the directory is already there, so later writes pass through here
    // unchanged.
    if (!QDir().mkpath(directory))
        co_return SecretOutcome{SecretStatus::failed, directory + QStringLiteral(": ") + qt_error_string(errno)};
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        co_return failure(file);
    // Narrow the permissions before the first byte is written, never after.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        // Taken before cancelWriting, so that the report holds the error of setPermissions.
        const SecretOutcome refused = failure(file);
        file.cancelWriting();
        co_return refused;
    }
    // Returning without a commit is enough to clean up: the destructor of QSaveFile discards the
    // temporary file.
    if (!writeWhole(file, data))
        co_return failure(file);
    if (const auto failed = commitDurably(file))
        co_return SecretOutcome{SecretStatus::failed, *failed};
    co_return SecretOutcome{SecretStatus::ok, {}};
}

QCoro::Task<SecretOutcome> FileSecretBackend::remove()
{
    QFile file(m_filePath);
    if (!file.exists())
        co_return SecretOutcome{SecretStatus::notFound, {}};
    if (!file.remove())
        co_return failure(file);
    co_return SecretOutcome{SecretStatus::ok, {}};
}

} // namespace quedra
