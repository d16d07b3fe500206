#include "uploads/TransferEndpoint.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quedra::transfer {

namespace {

bool isPrivateDirectory(const QByteArray &path)
{
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return false;
    if ((info.st_mode & 077) != 0)
        return ::chmod(path.constData(), 0700) == 0;
    return true;
}

} // namespace

std::optional<QString> runtimeDirectory()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return QDir::cleanPath(runtime);

    // Another user could have created the name first in the shared /tmp, so accept it only when
    // it is a real directory of ours.
    const QString fallback = QStringLiteral("/tmp/quedra-%1").arg(::getuid());
    const QByteArray encoded = QFile::encodeName(fallback);
    ::mkdir(encoded.constData(), 0700);
    if (!isPrivateDirectory(encoded))
        return std::nullopt;
    return fallback;
}

std::optional<QString> socketPath(const QString &nameOrPath)
{
    if (nameOrPath.contains(QLatin1Char('/')))
        return QDir::cleanPath(nameOrPath);
    const auto directory = runtimeDirectory();
    if (!directory || nameOrPath.isEmpty())
        return std::nullopt;
    return *directory + QLatin1Char('/') + nameOrPath;
}

std::optional<QString> configuredSocketPath()
{
    const QString configured = qEnvironmentVariable(kSocketEnv);
    return socketPath(configured.isEmpty() ? QString::fromLatin1(kDefaultSocketName) : configured);
}

std::optional<uint> peerUserID(qintptr socketDescriptor)
{
    struct ucred credentials {};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0
        || length != sizeof(credentials))
        return std::nullopt;
    return credentials.uid;
}

} // namespace quedra::transfer
