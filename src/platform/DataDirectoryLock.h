#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

class QSocketNotifier;

namespace quedra {

// One process per data directory: the holder of this lock alone writes the incidents, the upload
// queue and the tokens there. It is an flock(2) on a file in the directory, so the kernel frees it
// when the holder dies however it dies, and a child the holder starts does not inherit it. The
// holder records its pid and its role (why it runs) in the file for the processes it keeps out.
class DataDirectoryLock {
public:
    DataDirectoryLock(QString dataDirectory, QString role);
    ~DataDirectoryLock();
    DataDirectoryLock(const DataDirectoryLock &) = delete;
    DataDirectoryLock &operator=(const DataDirectoryLock &) = delete;

    static QString lockPath(const QString &dataDirectory);

    // Takes the lock if nobody holds it (creating the directory if need be). False when another
    // process holds it, or the file cannot be made: errorString says which.
    bool tryLock();
    // Like tryLock, waiting at most `timeout` for the holder to let go: on the kernel's notice that
    // a holder closed the file, never by polling. Blocks the calling thread.
    bool lock(std::chrono::milliseconds timeout);
    void unlock();
    bool isLocked() const { return m_fd >= 0; }
    // Whether the last failure was another holder, rather than a file that cannot be made.
    bool isHeldElsewhere() const { return m_heldElsewhere; }
    QString errorString() const { return m_error; }

    // The process holding the lock of `dataDirectory`, as the kernel's lock table names it, with
    // the role it recorded (empty when the file does not say, e.g. it has not written it yet).
    // Nothing when nobody holds it.
    struct Holder {
        qint64 pid = 0;
        QString role;
    };
    static std::optional<Holder> holder(const QString &dataDirectory);
    // Whether any process holds the lock, found without keeping it: a shared try, let go at once.
    static bool isHeld(const QString &dataDirectory);

private:
    bool open();
    bool takeOpenFile();

    QString m_directory;
    QString m_role;
    int m_fd = -1;
    bool m_heldElsewhere = false;
    QString m_error;
};

// Tells, on the event loop, each time a process that held (or tried to take) a data directory's
// lock closed the file: the moment to look again whether it is free. The directory need not exist
// yet; the notice starts once the lock file appears.
class DataDirectoryRelease : public QObject {
    Q_OBJECT
public:
    explicit DataDirectoryRelease(QString dataDirectory, QObject *parent = nullptr);
    ~DataDirectoryRelease() override;

    // Starts watching (again); false when the lock file cannot be watched (it does not exist).
    bool watch();
    void stop();
    bool isWatching() const { return m_notifier != nullptr; }

Q_SIGNALS:
    void released();

private:
    QString m_path;
    int m_fd = -1;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace quedra
