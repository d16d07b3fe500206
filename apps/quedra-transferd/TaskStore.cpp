/*
 * Keeps the agent's tasks in memory and writes the whole set to one JSON file after each change.
 * load() is called once, before anything else, and sets the task map and the identifier counter;
 * add, finish, remove and setProcessingRequested then change memory first and call save(). Only
 * add() undoes its change when the save fails, while the others leave memory ahead of the file
 * until a later save succeeds. The counter only grows, so a removed task's identifier is not
 * handed out again.
 */
#include "TaskStore.h"

#include "platform/DurableCommit.h"
#include "platform/WholeWrite.h"
#include "uploads/TransferProtocol.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <algorithm>
#include <cstdio>

namespace quedra::transferd {

namespace {

constexpr int kFileVersion = 1;
// Identifiers travel as JSON numbers (doubles), in this file and to the app: above 2^53 they no longer
// read back as themselves. The agent's own start from the clock in milliseconds, far below.
constexpr qint64 kLargestTaskID = qint64(1) << 53;

} // namespace

TaskStore::TaskStore(QString filePath)
    : m_filePath(std::move(filePath))
{
}

void TaskStore::load()
{
    QFile file(m_filePath);
    // No file is the normal first start: the store stays empty and identifiers begin at 1.
    if (!file.exists())
        return;
    const QJsonDocument document = file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll())
                                                                   : QJsonDocument();
    file.close();
    const QJsonObject root = document.object();
    // A file that cannot be opened, is not JSON or has no version gives 0 here, so it takes the
    // same path as one with another version.
    if (root.value(QLatin1String("version")).toInt() != kFileVersion) {
        // Identifiers handed out before are unknown now; starting from the clock keeps new ones
        // above them, so a late report can never be taken for another task's.
        m_nextTaskID = QDateTime::currentMSecsSinceEpoch();
        // If the file cannot be moved, the flag makes every save() fail, and with it every add():
        // the agent then takes no tasks rather than destroy the old file.
        m_mustNotOverwrite = !keepAside();
        save();
        return;
    }
    const qint64 next = root.value(QLatin1String("nextTaskId")).toInteger(1);
    m_nextTaskID = next >= 1 && next <= kLargestTaskID ? next : 1;
    m_processingRequested = root.value(QLatin1String("processingRequested")).toBool();
    bool interrupted = false;
    for (const auto &entry : root.value(QLatin1String("tasks")).toArray()) {
        const QJsonObject json = entry.toObject();
        StoredTask task;
        task.id = json.value(QLatin1String("id")).toInteger(0);
        // An id that is not a whole number the agent could have handed out cannot be reported.
        if (task.id <= 0 || task.id >= kLargestTaskID)
            continue;
        task.description = json.value(QLatin1String("description")).toString();
        if (json.contains(QLatin1String("outcome"))) {
            task.outcome = transfer::outcomeFromJson(json.value(QLatin1String("outcome")).toObject());
        } else {
            // A task saved without an outcome was still running when its agent stopped.
            task.outcome = TaskOutcome::failure(sessionDisconnected());
            interrupted = true;
        }
        m_tasks.insert(task.id, task);
        // The counter must lie above every task read, whatever the file says: with nextTaskId 5
        // and a task 7 it becomes 8.
        m_nextTaskID = std::max(m_nextTaskID, task.id + 1);
    }
    if (interrupted)
        save();
}

std::optional<qint64> TaskStore::add(const QString &description)
{
    if (m_nextTaskID > kLargestTaskID)
        return std::nullopt;
    const qint64 id = m_nextTaskID++;
    m_tasks.insert(id, StoredTask{id, description, std::nullopt});
    if (!save()) {
        // The caller is told there is no task, so none may stay in the map. The identifier is used
        // up all the same.
        m_tasks.remove(id);
        return std::nullopt;
    }
    return id;
}

// The result of save() is ignored: the outcome in memory is what gets delivered, and the next save
// writes it along with everything else. An unknown identifier changes nothing.
void TaskStore::finish(qint64 id, const TaskOutcome &outcome)
{
    auto task = m_tasks.find(id);
    if (task == m_tasks.end())
        return;
    task->outcome = outcome;
    save();
}

void TaskStore::remove(const QList<qint64> &ids)
{
    bool changed = false;
    for (qint64 id : ids) {
        // Only ended tasks can be acknowledged.
        auto task = m_tasks.find(id);
        if (task != m_tasks.end() && task->outcome) {
            m_tasks.erase(task);
            changed = true;
        }
    }
    if (changed)
        save();
}

void TaskStore::setProcessingRequested(bool requested)
{
    if (m_processingRequested == requested)
        return;
    m_processingRequested = requested;
    save();
}

// The pointer leads into m_tasks, so it must not be kept across a remove(). It is null for an
// unknown identifier.
const StoredTask *TaskStore::find(qint64 id) const
{
    const auto task = m_tasks.constFind(id);
    return task == m_tasks.cend() ? nullptr : &*task;
}

QList<StoredTask> TaskStore::finishedTasks() const
{
    QList<StoredTask> finished;
    // The map is sorted by identifier and identifiers grow, which gives the oldest first.
    for (const auto &task : m_tasks) {
        if (task.outcome)
            finished.append(task);
    }
    return finished;
}

bool TaskStore::keepAside()
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    // rename() never replaces an existing file, so an earlier unreadable file survives a second one.
    for (int n = 0; n < 1000; ++n) {
        const QString suffix = n == 0 ? QString() : QStringLiteral("-%1").arg(n);
        const QString aside = m_filePath + QStringLiteral(".unreadable-") + stamp + suffix;
        // Moves on to the next name, as a second file put aside within the same second would meet
        // the first: after the plain name come "-1", "-2" and so on up to "-999".
        if (QFile::exists(aside))
            continue;
        if (!QFile::rename(m_filePath, aside))
            return false;
        syncDirectoryOf(aside);
        m_keptAside = aside;
        return true;
    }
    return false;
}

bool TaskStore::save()
{
    const auto failed = [this](const QString &why) {
        const QString error = QStringLiteral("cannot save %1: %2").arg(m_filePath, why);
        // A failure that repeats with the same text is printed once, not at every change.
        if (error != m_lastSaveError)
            std::fprintf(stderr, "quedra-transferd: %s\n", qPrintable(error));
        m_lastSaveError = error;
        return false;
    };
    if (m_mustNotOverwrite)
        return failed(QStringLiteral("it did not read and could not be put aside, so it is not overwritten"));
    QJsonArray tasks;
    for (const auto &task : m_tasks) {
        QJsonObject json{{QLatin1String("id"), double(task.id)}, {QLatin1String("description"), task.description}};
        if (task.outcome)
            json.insert(QLatin1String("outcome"), transfer::outcomeToJson(*task.outcome, true));
        tasks.append(json);
    }
    const QJsonObject root{
        {QLatin1String("version"), kFileVersion},
        {QLatin1String("nextTaskId"), double(m_nextTaskID)},
        {QLatin1String("processingRequested"), m_processingRequested},
        {QLatin1String("tasks"), tasks},
    };
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return failed(file.errorString());
    // Set before any content is written, so that descriptions and results are at no time readable
    // by others.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Returning before the commit drops the temporary file and leaves the previous tasks file as
    // it was.
    if (!writeWhole(file, QJsonDocument(root).toJson(QJsonDocument::Compact)))
        return failed(file.errorString());
    if (const auto failure = commitDurably(file))
        return failed(*failure);
    if (!m_lastSaveError.isEmpty())
        std::fprintf(stderr, "quedra-transferd: %s saved again\n", qPrintable(m_filePath));
    m_lastSaveError.clear();
    return true;
}

} // namespace quedra::transferd
