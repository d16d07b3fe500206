/*
 * Makes a replaced file survive a power cut by committing it first and then syncing its parent
 * directory, a step callers can also run alone.
 */
#include "platform/DurableCommit.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace quedra {

std::optional<QString> commitDurably(QSaveFile &file)
{
    if (!file.commit())
        return file.errorString();
    return syncDirectoryOf(file.fileName());
}

std::optional<QString> syncDirectoryOf(const QString &path)
{
    const QString directory = QFileInfo(path).absolutePath();
    const auto failed = [&directory] {
        return QStringLiteral("%1: %2").arg(directory, qt_error_string(errno));
    };
    const int descriptor = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return failed();
    int result;
    // A signal can interrupt fsync, so EINTR means another try rather than a failure.
    do {
        result = ::fsync(descriptor);
    } while (result != 0 && errno == EINTR);
    std::optional<QString> failure;
    // The message is built before close, which could change errno.
    if (result != 0)
        failure = failed();
    ::close(descriptor);
    return failure;
}

} // namespace quedra
