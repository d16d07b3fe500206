/*
 * Runs a TaskStore against real files in temporary directories and checks what survives damaged
 * input, out-of-range numbers and failed writes. Qt Test calls each function ending in _data
 * first, then runs the test of the same name once per row. The tests share no state: each run
 * makes its own directory and store. Results are mostly confirmed through a second TaskStore on
 * the same path, which can know only what reached the disk.
 */
#include "FileSizeLimit.h"

#include "TaskStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace quedra;
using namespace quedra::transferd;
using namespace quedra::test;

namespace {

// A file that cannot be opened gives the same empty result as an empty one, so a comparison proves
// the file exists only when the expected bytes are not empty.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TaskOutcome answered(int status)
{
    TaskOutcome outcome;
    outcome.status = status;
    outcome.body = "{\"id\":\"1\"}";
    return outcome;
}

} // namespace

// The agent's task file is written whole or not at all, and one that does not read is kept.
class TaskStoreTest : public QObject {
    Q_OBJECT

private slots:
    void anUnreadableTaskFileIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("unreadable");
        QTest::newRow("cut short") << QByteArray("{\"version\":1,\"nextTaskId\":7,\"tasks\":[{\"id\":6,");
        QTest::newRow("another version") << QByteArray("{\"version\":99,\"nextTaskId\":7,\"tasks\":[]}");
        // The explicit length is needed because the first byte is zero; without it the array would
        // end there and be empty.
        QTest::newRow("binary") << QByteArray("\x00\xff\x13\x37", 4);
    }

    void anUnreadableTaskFileIsKeptAside()
    {
        QFETCH(QByteArray, unreadable);
        QTemporaryDir dir;
        const QString path = dir.filePath("tasks.json");
        {
            // The inner block closes the file, which flushes the bytes before the store reads
            // them.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(unreadable);
        }
        // Taken before the load, so it is a lower bound for an identifier that starts from the
        // clock in milliseconds.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        TaskStore store(path);
        store.load();
        QVERIFY(!store.keptAsidePath().isEmpty());
        QVERIFY2(QFileInfo(store.keptAsidePath()).fileName().startsWith("tasks.json.unreadable-"),
                 qPrintable(store.keptAsidePath()));
        QCOMPARE(contents(store.keptAsidePath()), unreadable);
        // Setting a file aside is reported through keptAsidePath() alone and does not count as a
        // failed save.
        QVERIFY(store.lastSaveError().isEmpty());
        // Identifiers the lost file handed out are unknown: new ones start above any of them.
        const auto id = store.add(QStringLiteral("job"));
        QVERIFY(id);
        QVERIFY(*id >= before);
        TaskStore reread(path);
        reread.load();
        QVERIFY(reread.keptAsidePath().isEmpty());
        QVERIFY(reread.find(*id));
    }

    void identifiersReadBackAsThemselves_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QList<qint64>>("kept");
        // Numbers are spliced in as text so that the file holds their exact digits. The outcome is
        // there so that the task shows up in finishedTasks().
        const auto withTask = [](const QByteArray &next, const QByteArray &id) {
            return "{\"version\":1,\"nextTaskId\":" + next + ",\"tasks\":[{\"id\":" + id
                   + ",\"description\":\"block-0001.mov\",\"outcome\":{\"status\":200}}]}";
        };
        QTest::newRow("as the agent hands them out") << withTask("1712345678902", "1712345678901")
                                                      << QList<qint64>{1712345678901};
        // Numbers the file holds but a double cannot: no task the agent made, and an id that would
        // come back as another.
        QTest::newRow("id beyond what reads back") << withTask("7", "9007199254740993") << QList<qint64>{};
        // Only the counter is out of range here, so task 6 must still load and the next identifier
        // must come out above 6.
        QTest::newRow("next id beyond what reads back") << withTask("9007199254740995", "6") << QList<qint64>{6};
    }

    void identifiersReadBackAsThemselves()
    {
        QFETCH(QByteArray, file);
        QFETCH(QList<qint64>, kept);
        QTemporaryDir dir;
        const QString path = dir.filePath("tasks.json");
        {
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(file);
        }
        TaskStore store(path);
        store.load();
        // For the row that keeps nothing, this must stay empty: 9007199254740993 is 2^53 + 1,
        // which a double would round to 9007199254740992.
        QList<qint64> loaded;
        for (const StoredTask &task : store.finishedTasks())
            loaded.append(task.id);
        QCOMPARE(loaded, kept);
        const auto next = store.add(QStringLiteral("next"));
        QVERIFY(next);
        for (qint64 id : kept)
            QVERIFY(*next > id);

        TaskStore reread(path);
        reread.load();
        // The new identifier is appended to kept itself, so the old and the new ones are both
        // looked up after the reread.
        for (qint64 id : kept << *next)
            QVERIFY2(reread.find(id), qPrintable(QString::number(id)));
        const auto after = reread.add(QStringLiteral("after"));
        QVERIFY(after && *after > *next);
    }

    void aFullDiskLeavesTheTaskFileAsItWas()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("tasks.json");
        TaskStore store(path);
        const auto first = store.add(QStringLiteral("first"));
        QVERIFY(first);
        const QByteArray before = contents(path);
        {
            // The limit leaves 16 bytes of growth: a 100-byte file could reach 116. Neither the
            // 4000-character description nor the added outcome fits.
            FileSizeLimit fullDisk(rlim_t(before.size() + 16));
            QVERIFY(fullDisk.isActive());
            // A new task that cannot be written down is refused; an ended one stays ended in memory.
            QVERIFY(!store.add(QString(4000, QLatin1Char('x'))));
            store.finish(*first, answered(200));
            QVERIFY2(!store.lastSaveError().isEmpty(), "a failed save went unnoticed");
            QCOMPARE(contents(path), before);
            // The failed saves must leave no partial file beside the original.
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"tasks.json"});
        }
        QCOMPARE(store.find(*first)->outcome, std::optional(answered(200)));

        // The next change writes everything, the outcome that could not be written included.
        store.setProcessingRequested(true);
        QVERIFY(store.lastSaveError().isEmpty());
        TaskStore reread(path);
        reread.load();
        QVERIFY(reread.find(*first));
        QCOMPARE(reread.find(*first)->outcome, std::optional(answered(200)));
        QVERIFY(reread.isProcessingRequested());
    }
};

QTEST_GUILESS_MAIN(TaskStoreTest)
#include "tst_task_store.moc"
