#include "account/FileSecretBackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace quedra {
namespace {

// Far more than any token record; a larger file is not ours.
constexpr qint64 kMaxSecretBytes = 64 * 1024;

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
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxSecretBytes)
        co_return SecretRead{SecretStatus::failed, {}};
    co_return SecretRead{SecretStatus::ok, file.readAll()};
}

QCoro::Task<SecretStatus> FileSecretBackend::write(QByteArray data)
{
    if (!QDir().mkpath(QFileInfo(m_filePath).absolutePath()))
        co_return SecretStatus::failed;
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly))
        co_return SecretStatus::failed;
    // Narrow the permissions before the first byte is written, never after.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.cancelWriting();
        co_return SecretStatus::failed;
    }
    if (file.write(data) != data.size() || !file.commit())
        co_return SecretStatus::failed;
    co_return SecretStatus::ok;
}

QCoro::Task<SecretStatus> FileSecretBackend::remove()
{
    QFile file(m_filePath);
    if (!file.exists())
        co_return SecretStatus::notFound;
    co_return file.remove() ? SecretStatus::ok : SecretStatus::failed;
}

} // namespace quedra
