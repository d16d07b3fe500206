// The transfer agent's tasks.json as a kill or another program leaves it: whatever the agent reads
// must be saved and read back the same (tasks, their outcomes, the flag, the next identifier), and a
// file that does not read must be kept aside byte for byte, never overwritten.
#include "FuzzFiles.h"
#include "FuzzSupport.h"

#include "TaskStore.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace quedra;
using namespace quedra::transferd;

namespace {

struct Remembered {
    QList<qint64> ids;
    QStringList descriptions;
    QList<TaskOutcome> outcomes;
    bool processingRequested = false;
    bool operator==(const Remembered &) const = default;
};

Remembered remembered(const TaskStore &store)
{
    Remembered what;
    for (const StoredTask &task : store.finishedTasks()) {
        what.ids.append(task.id);
        what.descriptions.append(task.description);
        what.outcomes.append(*task.outcome);
        FUZZ_REQUIRE(store.find(task.id) && store.find(task.id)->id == task.id);
    }
    what.processingRequested = store.isProcessingRequested();
    return what;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzzBytes(data, size);
    const QDir dir = freshScratchDirectory();
    const QString path = dir.filePath(QStringLiteral("tasks.json"));
    FUZZ_REQUIRE(writeFile(path, bytes));

    TaskStore store(path);
    store.load();
    FUZZ_REQUIRE(store.lastSaveError().isEmpty());
    const bool versionOne = QJsonDocument::fromJson(bytes).object().value(QLatin1String("version")).toInt() == 1;
    if (versionOne) {
        FUZZ_REQUIRE(store.keptAsidePath().isEmpty());
    } else {
        FUZZ_REQUIRE(!store.keptAsidePath().isEmpty());
        FUZZ_REQUIRE(readFile(store.keptAsidePath()) == bytes);
    }
    // Every task read is over: one still running when the agent stopped ended as disconnected.
    FUZZ_REQUIRE(store.finishedTasks().isEmpty() == store.isEmpty());

    // Two changes that undo each other save what was read.
    const Remembered before = remembered(store);
    store.setProcessingRequested(!before.processingRequested);
    store.setProcessingRequested(before.processingRequested);
    FUZZ_REQUIRE(store.lastSaveError().isEmpty());
    const QByteArray saved = readFile(path);

    TaskStore reloaded(path);
    reloaded.load();
    FUZZ_REQUIRE(reloaded.keptAsidePath().isEmpty());
    FUZZ_REQUIRE(remembered(reloaded) == before);
    reloaded.setProcessingRequested(!before.processingRequested);
    reloaded.setProcessingRequested(before.processingRequested);
    FUZZ_REQUIRE(readFile(path) == saved);
    // Nor does an identifier repeat: the next one is the same on both sides, above every stored one.
    const std::optional<qint64> next = store.add(QStringLiteral("next"));
    const std::optional<qint64> nextAfterReload = reloaded.add(QStringLiteral("next"));
    FUZZ_REQUIRE(next && nextAfterReload && *next == *nextAfterReload);
    for (qint64 id : before.ids)
        FUZZ_REQUIRE(*next > id);
    return 0;
}
