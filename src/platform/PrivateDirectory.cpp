#include "platform/PrivateDirectory.h"

#include <QFile>

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quedra {
namespace {

constexpr mode_t kDirectoryMask = S_IRWXU;
constexpr mode_t kFileMask = S_IRUSR | S_IWUSR;

class Walk {
public:
    QStringList problems;

    // Call right after the failing call: it reads errno.
    void note(const QByteArray &path)
    {
        const int error = errno;
        problems << QFile::decodeName(path) + QStringLiteral(": ") + qt_error_string(error);
    }

    // Narrows the directory open at `fd` first, so that nobody else can swap its entries for
    // links while they are looked at and changed by name.
    void directory(int fd, const QByteArray &path)
    {
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            note(path);
            return;
        }
        const mode_t wanted = info.st_mode & kDirectoryMask;
        if ((info.st_mode & 07777) != wanted && ::fchmod(fd, wanted) != 0)
            note(path);
        entries(fd, path);
    }

private:
    void entries(int fd, const QByteArray &path)
    {
        // fdopendir takes the descriptor it is given; the caller keeps its own.
        const int listing = ::dup(fd);
        DIR *dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
        if (!dir) {
            note(path);
            if (listing >= 0)
                ::close(listing);
            return;
        }
        errno = 0;
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            child(fd, name, path + '/' + name);
            errno = 0;
        }
        if (errno != 0)
            note(path);
        ::closedir(dir);
    }

    void child(int parent, const QByteArray &name, const QByteArray &path)
    {
        struct stat info {};
        if (::fstatat(parent, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone since the listing: nothing left to protect.
            if (errno != ENOENT)
                note(path);
            return;
        }
        if (S_ISDIR(info.st_mode)) {
            const int fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                note(path);
                return;
            }
            directory(fd, path);
            ::close(fd);
        } else if (!S_ISLNK(info.st_mode)) {
            const mode_t wanted = info.st_mode & kFileMask;
            if ((info.st_mode & 07777) != wanted && ::fchmodat(parent, name.constData(), wanted, 0) != 0)
                note(path);
        }
    }
};

} // namespace

QStringList makePrivate(const QString &directory)
{
    const QByteArray path = QFile::encodeName(directory);
    Walk walk;
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            walk.note(path);
        return walk.problems;
    }
    walk.directory(fd, path);
    ::close(fd);
    return walk.problems;
}

} // namespace quedra
