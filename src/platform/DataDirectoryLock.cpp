#include "platform/DataDirectoryLock.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace quedra {
namespace {

QString systemError(const QString &path)
{
    return QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
}

// "<pid> <role>", as the holder recorded it.
std::optional<DataDirectoryLock::Holder> recorded(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> fields = file.read(256).trimmed().split(' ');
    bool ok = false;
    const qint64 pid = fields.value(0).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return DataDirectoryLock::Holder{pid, QString::fromUtf8(fields.value(1))};
}

// The pid of the exclusive flock on this file in /proc/locks ("1: FLOCK ADVISORY WRITE <pid>
// <major>:<minor>:<inode> 0 EOF"; blocked waiters are the lines marked "->").
std::optional<qint64> exclusiveFlockOwner(dev_t device, ino_t inode)
{
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray file = QByteArray::number(qulonglong(inode));
    const QByteArray where = QByteArray::number(major(device), 16).rightJustified(2, '0') + ':'
        + QByteArray::number(minor(device), 16).rightJustified(2, '0') + ':' + file;
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields.at(1) != "FLOCK" || fields.at(3) != "WRITE")
            continue;
        if (fields.at(5) == where)
            return fields.at(4).toLongLong();
    }
    return std::nullopt;
}

} // namespace

DataDirectoryLock::DataDirectoryLock(QString dataDirectory, QString role)
    : m_directory(std::move(dataDirectory)), m_role(std::move(role))
{
}

DataDirectoryLock::~DataDirectoryLock()
{
    unlock();
}

QString DataDirectoryLock::lockPath(const QString &dataDirectory)
{
    return dataDirectory + QStringLiteral("/quedra.lock");
}

bool DataDirectoryLock::open()
{
    if (m_fd >= 0)
        return true;
    if (!QDir().mkpath(m_directory)) {
        m_error = QStringLiteral("No se pudo crear el directorio de datos %1").arg(m_directory);
        return false;
    }
    const QString path = lockPath(m_directory);
    // Close-on-exec: the agent and the browser the app starts must not carry the lock away.
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0) {
        m_error = systemError(path);
        return false;
    }
    return true;
}

bool DataDirectoryLock::tryLock()
{
    if (isLocked())
        return true;
    m_heldElsewhere = false;
    if (!open())
        return false;
    if (takeOpenFile())
        return true;
    ::close(m_fd);
    m_fd = -1;
    return false;
}

bool DataDirectoryLock::takeOpenFile()
{
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        m_heldElsewhere = errno == EWOULDBLOCK;
        m_error = m_heldElsewhere ? QStringLiteral("Otro proceso de Quedra usa el directorio de datos %1").arg(m_directory)
                                  : systemError(lockPath(m_directory));
        return false;
    }
    // The lock holds without the record; only the processes it keeps out would lose the detail.
    const QByteArray record = QByteArray::number(qint64(::getpid())) + ' ' + m_role.toUtf8() + '\n';
    [[maybe_unused]] const bool recorded =
        ::ftruncate(m_fd, 0) == 0 && ::pwrite(m_fd, record.constData(), size_t(record.size()), 0) == record.size();
    m_heldElsewhere = false;
    m_error.clear();
    return true;
}

bool DataDirectoryLock::lock(std::chrono::milliseconds timeout)
{
    if (isLocked())
        return true;
    m_heldElsewhere = false;
    if (!open())
        return false;
    const QDeadlineTimer deadline(timeout);
    const int notices = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // Watched before the first try, so that a holder letting go in between is not missed. Any
    // close counts: a shared probe (isHeld) that made a try fail closes its file without writing.
    // The file stays open here between tries, so that this process does not wake itself.
    const QByteArray path = QFile::encodeName(lockPath(m_directory));
    const bool watched =
        notices >= 0 && ::inotify_add_watch(notices, path.constData(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) >= 0;
    bool taken = takeOpenFile();
    while (watched && !taken && m_heldElsewhere && !deadline.hasExpired()) {
        pollfd wait{notices, POLLIN, 0};
        if (::poll(&wait, 1, int(deadline.remainingTime())) < 0 && errno != EINTR)
            break;
        char events[4096];
        while (::read(notices, events, sizeof events) > 0) {
        }
        taken = takeOpenFile();
    }
    if (notices >= 0)
        ::close(notices);
    if (!taken) {
        ::close(m_fd);
        m_fd = -1;
    }
    return taken;
}

void DataDirectoryLock::unlock()
{
    if (m_fd < 0)
        return;
    // Closing lets go of the flock; the file stays for the next holder.
    ::close(m_fd);
    m_fd = -1;
}

std::optional<DataDirectoryLock::Holder> DataDirectoryLock::holder(const QString &dataDirectory)
{
    const QString path = lockPath(dataDirectory);
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    const auto pid = exclusiveFlockOwner(info.st_dev, info.st_ino);
    if (!pid)
        return std::nullopt;
    // The record counts only when the living holder wrote it, not an earlier one.
    const auto record = recorded(path);
    return Holder{*pid, record && record->pid == *pid ? record->role : QString()};
}

bool DataDirectoryLock::isHeld(const QString &dataDirectory)
{
    const int fd = ::open(QFile::encodeName(lockPath(dataDirectory)).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false; // never made: nobody ever held it
    const bool free = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
    ::close(fd);
    return !free;
}

DataDirectoryRelease::DataDirectoryRelease(QString dataDirectory, QObject *parent)
    : QObject(parent), m_path(DataDirectoryLock::lockPath(dataDirectory))
{
}

DataDirectoryRelease::~DataDirectoryRelease()
{
    stop();
}

bool DataDirectoryRelease::watch()
{
    if (m_notifier)
        return true;
    m_fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (m_fd < 0)
        return false;
    // Only closes after writing: a holder opens the file to write its record, while a shared probe
    // (isHeld, the watcher's own owner looking) reads, and must not wake it again.
    if (::inotify_add_watch(m_fd, QFile::encodeName(m_path).constData(), IN_CLOSE_WRITE) < 0) {
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char events[4096];
        bool any = false;
        while (::read(m_fd, events, sizeof events) > 0)
            any = true;
        if (any)
            Q_EMIT released();
    });
    return true;
}

void DataDirectoryRelease::stop()
{
    delete m_notifier;
    m_notifier = nullptr;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

} // namespace quedra
