/*
 * Derives the paths through which the app and the agent meet, and keeps the small JSON record that
 * says what a running agent serves. The socket path depends on the runtime directory, while the
 * lock and the record sit in the state directory, so an agent can be found even when the two sides
 * name different sockets. Finding one goes through the lock first and the record second, and
 * counts only when both name the same process.
 */
#include "uploads/TransferEndpoint.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QSaveFile>

#include <cerrno>
#include <csignal>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quedra::transfer {

namespace {

// Uses lstat so that a symbolic link is refused instead of followed. A directory of ours that is
// too open is tightened: mode 0755 leaves 055 under the mask and becomes 0700, and a failed chmod
// refuses it.
bool isPrivateDirectory(const QByteArray &path)
{
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return false;
    if ((info.st_mode & 077) != 0)
        return ::chmod(path.constData(), 0700) == 0;
    return true;
}

QString recordPath(const QString &stateDirectory)
{
    return stateDirectory + QStringLiteral("/agent.socket.json");
}

bool isAlive(qint64 pid)
{
    // Signal 0 delivers nothing and only tests for the process; EPERM still means that it exists.
    // The check on pid comes first because kill takes zero and negative numbers as process groups.
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

} // namespace

bool isTrustedRuntimeDirectory(const QString &given)
{
    if (given.isEmpty() || QDir::isRelativePath(given))
        return false;
    struct stat info {};
    return ::stat(QFile::encodeName(given).constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

std::optional<QString> runtimeDirectory(const QString &given, const QString &fallbackParent)
{
    if (isTrustedRuntimeDirectory(given))
        return QDir::cleanPath(given);

    // Another user could have created the name first in the shared /tmp, so accept it only when
    // it is a real directory of ours.
    const QString fallback = QDir::cleanPath(fallbackParent + QStringLiteral("/quedra-%1").arg(::getuid()));
    const QByteArray encoded = QFile::encodeName(fallback);
    ::mkdir(encoded.constData(), 0700);
    // mkdir also fails when the directory is left from an earlier run, so its result is not
    // consulted and this check decides in both cases.
    if (!isPrivateDirectory(encoded))
        return std::nullopt;
    return fallback;
}

std::optional<QString> agentSocketPath(const EndpointSettings &settings)
{
    const QString nameOrPath = settings.socket.isEmpty() ? QString::fromLatin1(kDefaultSocketName) : settings.socket;
    if (nameOrPath.contains(QLatin1Char('/')))
        return QDir::cleanPath(nameOrPath);
    const auto directory = runtimeDirectory(settings.runtimeDirectory);
    if (!directory)
        return std::nullopt;
    return *directory + QLatin1Char('/') + nameOrPath;
}

QString agentStateDirectory(const EndpointSettings &settings)
{
    if (!settings.stateDirectory.isEmpty())
        return QDir(settings.stateDirectory).absolutePath();
    // QStandardPaths has no state location before Qt 6.7.
    QString base = settings.stateHome;
    // A relative base would depend on the working directory of each process, and the app and the
    // agent could end up with different directories.
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return QDir::cleanPath(base + QStringLiteral("/quedra-transferd"));
}

QString agentLockPath(const QString &stateDirectory)
{
    return stateDirectory + QStringLiteral("/agent.lock");
}

bool writeAgentRecord(const QString &stateDirectory, const AgentRecord &record)
{
    QSaveFile file(recordPath(stateDirectory));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QJsonObject json{{QLatin1String("pid"), double(record.pid)},
                           {QLatin1String("socket"), record.socketPath},
                           {QLatin1String("protocolVersion"), record.protocolVersion}};
    file.write(QJsonDocument(json).toJson(QJsonDocument::Compact));
    // Readers see the old record or the complete new one, since the rename happens here. A failed
    // write also makes commit return false.
    return file.commit();
}

void removeAgentRecord(const QString &stateDirectory)
{
    QFile::remove(recordPath(stateDirectory));
}

std::optional<AgentRecord> runningAgent(const QString &stateDirectory)
{
    qint64 lockPID = 0;
    QString host, application;
    if (!QLockFile(agentLockPath(stateDirectory)).getLockInfo(&lockPID, &host, &application) || !isAlive(lockPID))
        return std::nullopt;
    QFile file(recordPath(stateDirectory));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Missing or malformed JSON leaves an empty object, hence pid 0, which cannot equal the live
    // lockPID checked below.
    const QJsonObject json = QJsonDocument::fromJson(file.read(64 * 1024)).object();
    AgentRecord record;
    record.pid = qint64(json.value(QLatin1String("pid")).toDouble());
    record.socketPath = json.value(QLatin1String("socket")).toString();
    record.protocolVersion = json.value(QLatin1String("protocolVersion")).toInt();
    // A record left by an earlier holder says nothing about the living one.
    if (record.pid != lockPID || record.socketPath.isEmpty())
        return std::nullopt;
    return record;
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
