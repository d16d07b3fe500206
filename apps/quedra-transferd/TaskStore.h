#pragma once

#include "uploads/TransferTask.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace quedra::transferd {

// One task as the agent remembers it: identity and, once it ended, its result. The request itself
// (URL and headers are secrets) is never written down: a task interrupted by the agent's own end
// is reported as disconnected, never replayed.
struct StoredTask {
    qint64 id = 0;
    QString description;
    std::optional<TaskOutcome> outcome; // nothing while it runs
};

// The agent's tasks, replaced whole in one file readable only by the user after every change (synced,
// renamed, its directory synced). A file that does not read is kept aside (".unreadable-<time>"), never
// overwritten. A save that fails leaves the previous file, is logged, and is made again by the next
// change; callers hear of it only where the in-memory state cannot stay authoritative (a new task).
class TaskStore {
public:
    explicit TaskStore(QString filePath);

    // Reads the file. Tasks that were still running when the last agent stopped end as
    // disconnected. An unreadable file is kept aside and starts an empty store whose identifiers still
    // never repeat.
    void load();

    // The new task's identifier, or nothing when it could not be written down.
    std::optional<qint64> add(const QString &description);
    void finish(qint64 id, const TaskOutcome &outcome);
    void remove(const QList<qint64> &ids);
    void setProcessingRequested(bool requested);

    const StoredTask *find(qint64 id) const;
    bool isProcessingRequested() const { return m_processingRequested; }
    // No task runs and no result waits for an app.
    bool isEmpty() const { return m_tasks.isEmpty(); }
    QList<StoredTask> finishedTasks() const; // oldest first
    const QString &filePath() const { return m_filePath; }
    // Empty while the last change is on disk, else why it is not.
    const QString &lastSaveError() const { return m_lastSaveError; }
    // Where a file that did not read was put, empty while none was.
    const QString &keptAsidePath() const { return m_keptAside; }

private:
    bool save();
    bool keepAside();

    QString m_filePath;
    QString m_lastSaveError;
    QString m_keptAside;
    bool m_mustNotOverwrite = false; // the file did not read and could not be put aside
    qint64 m_nextTaskID = 1;
    bool m_processingRequested = false;
    QMap<qint64, StoredTask> m_tasks;
};

} // namespace quedra::transferd
