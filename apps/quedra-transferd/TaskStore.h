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

// The agent's tasks, written atomically to one file readable only by the user after every change.
// File errors are kept from the caller only where the in-memory state stays authoritative.
class TaskStore {
public:
    explicit TaskStore(QString filePath);

    // Reads the file. Tasks that were still running when the last agent stopped end as
    // disconnected. An unreadable file starts an empty store whose identifiers still never repeat.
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

private:
    bool save() const;

    QString m_filePath;
    qint64 m_nextTaskID = 1;
    bool m_processingRequested = false;
    QMap<qint64, StoredTask> m_tasks;
};

} // namespace quedra::transferd
