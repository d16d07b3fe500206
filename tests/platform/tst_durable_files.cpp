/*
 * Checks JsonSettingsStore where a settings file can go wrong: no room to write it, content that
 * cannot be parsed, and a replace whose steps come in the wrong order. The first two cases work on
 * real files in a temporary folder and read them back raw or through a fresh store, because the
 * store under test also has its values in memory. The last one runs a child program under strace
 * and replays its recorded calls through two flags.
 */
#include "FileSizeLimit.h"
#include "SyscallTrace.h"

#include "platform/KeyValueStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quedra;
using namespace quedra::test;

namespace {

// A file that cannot be opened gives the same empty result as an empty one, so a caller comparing
// two reads must first know that one of them is not empty.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Opening with WriteOnly truncates, so earlier content is gone, and the QFile closes on return, so
// a store made next sees all the bytes. A failed QVERIFY here returns from this helper only; the
// calling test goes on but is still marked as failed.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

// The settings file is replaced whole or not at all, and a replace is synced before and after its rename.
class DurableFilesTest : public QObject {
    Q_OBJECT

private slots:
    void aFullDiskLeavesTheSettingsAsTheyWere()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.json");
        JsonSettingsStore store(path);
        store.setValue("recorder.phase", QStringLiteral("recording"));
        store.setValue("onboarding.done", true);
        const QByteArray before = contents(path);
        QVERIFY(!before.isEmpty());
        QSignalSpy reported(&store, &JsonSettingsStore::lastWriteErrorChanged);
        {
            // Room for the old file, not for the new one.
            FileSizeLimit fullDisk(rlim_t(before.size() + 64));
            // Without an active limit the write below would succeed and the case would prove
            // nothing. The 4000 characters alone exceed the limit as long as the old file is under
            // 3936 bytes.
            QVERIFY(fullDisk.isActive());
            store.setValue("consents.location", QString(4000, QLatin1Char('x')));
        }
        QCOMPARE(contents(path), before);
        // The failed attempt must not leave a partly written file beside the settings either.
        // QDir::Files lists no hidden entries, so this speaks for visible names.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"settings.json"});
        QCOMPARE(reported.count(), 1);
        QVERIFY2(store.lastWriteError().startsWith("No se pudo guardar la configuración"),
                 qPrintable(store.lastWriteError()));
        QCOMPARE(JsonSettingsStore(path).value("recorder.phase"), QVariant(QStringLiteral("recording")));

        // The change is kept and written with the next one.
        store.setValue("recorder.phase", QStringLiteral("idle"));
        // One successful write clears the error, and the clearing is signalled too: one signal for
        // the failure and one for the recovery make the count of 2.
        QVERIFY(store.lastWriteError().isEmpty());
        QCOMPARE(reported.count(), 2);
        const JsonSettingsStore reread(path);
        QCOMPARE(reread.value("recorder.phase"), QVariant(QStringLiteral("idle")));
        QCOMPARE(reread.value("consents.location").toString().size(), 4000);
        QCOMPARE(reread.value("onboarding.done"), QVariant(true));
    }

    void anUnreadableSettingsFileIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("unreadable");
        QTest::newRow("cut short") << QByteArray("{\"recorder.phase\": \"record");
        QTest::newRow("not an object") << QByteArray("[1, 2, 3]");
        // The explicit length is needed because the first byte is NUL; without it the array would
        // be empty.
        QTest::newRow("binary") << QByteArray("\x00\xff\x13\x37", 4);
    }

    void anUnreadableSettingsFileIsKeptAside()
    {
        QFETCH(QByteArray, unreadable);
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.json");
        writeFile(path, unreadable);
        JsonSettingsStore store(path);
        QVERIFY(!store.contains("recorder.phase"));
        QCOMPARE(contents(path), unreadable); // reading alone moves nothing

        // The first write is what moves the unreadable file aside, since it is about to take that
        // file's place.
        store.setValue("recorder.phase", QStringLiteral("idle"));
        QVERIFY(store.lastWriteError().isEmpty());
        QVERIFY(!store.keptAsidePath().isEmpty());
        QVERIFY2(QFileInfo(store.keptAsidePath()).fileName().startsWith("settings.json.unreadable-"),
                 qPrintable(store.keptAsidePath()));
        QCOMPARE(contents(store.keptAsidePath()), unreadable);
        QCOMPARE(JsonSettingsStore(path).value("recorder.phase"), QVariant(QStringLiteral("idle")));

        // A second unreadable file in the same second is kept beside the first, not over it.
        writeFile(path, unreadable + "again");
        // The added text keeps every row unreadable (`[1, 2, 3]again` has text after the array)
        // and tells the two kept files apart. A new store is needed because the first one has
        // already dealt with its file.
        JsonSettingsStore second(path);
        second.setValue("recorder.phase", QStringLiteral("idle"));
        QVERIFY(!second.keptAsidePath().isEmpty());
        QVERIFY(second.keptAsidePath() != store.keptAsidePath());
        QCOMPARE(contents(store.keptAsidePath()), unreadable);
        QCOMPARE(contents(second.keptAsidePath()), unreadable + "again");
    }

    void aReplaceIsSyncedBeforeAndAfterItsRename()
    {
        if (!SyscallTrace::isAvailable())
            QSKIP("strace is not installed (scripts/setup-debian.sh installs it)");
        QTemporaryDir dir;
        // Paths are compared as text below, so symlinks in the temporary path are resolved first.
        const QString directory = QFileInfo(dir.path()).canonicalFilePath();
        const QString path = directory + QStringLiteral("/settings.json");
        QString why;
        const auto trace = SyscallTrace::run(
            QStringLiteral(SETTINGS_REPLACE_CHILD), {path},
            {QStringLiteral("fdatasync"), QStringLiteral("fsync"), QStringLiteral("rename"),
             QStringLiteral("renameat"), QStringLiteral("renameat2"), QStringLiteral("linkat")},
            &why);
        QVERIFY2(trace && !trace->calls.isEmpty(), qPrintable(why));
        QCOMPARE(trace->exitCode, 0);

        // Each rename onto the file follows a sync of a file in its folder, and a sync of the folder
        // follows it before anything else is renamed or the program ends.
        const QString target = QLatin1Char('"') + path + QLatin1Char('"');
        bool fileSynced = false;
        bool renamePending = false;
        int replaces = 0;
        for (const TracedCall &call : trace->calls) {
            // A failed call synced or renamed nothing, so it must not move the flags.
            if (call.result < 0)
                continue;
            const bool isSync = call.name == QLatin1String("fdatasync") || call.name == QLatin1String("fsync");
            if (isSync && call.path == directory) {
                renamePending = false;
            } else if (isSync && call.path.startsWith(directory + QLatin1Char('/'))) {
                fileSynced = true;
            } else if (!isSync && call.arguments.contains(target)) {
                QVERIFY2(!renamePending, "a second rename before the folder of the first was synced");
                QVERIFY2(fileSynced, qPrintable(QStringLiteral("renamed before the new file was synced: %1")
                                                    .arg(call.arguments)));
                // Each replace needs a file sync of its own; without this reset the first sync
                // would also vouch for the second rename.
                fileSynced = false;
                renamePending = true;
                ++replaces;
            }
        }
        QCOMPARE(replaces, 2);
        QVERIFY2(!renamePending, "the folder was not synced after the last rename");
    }
};

QTEST_GUILESS_MAIN(DurableFilesTest)
#include "tst_durable_files.moc"
