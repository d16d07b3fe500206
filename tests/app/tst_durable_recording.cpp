#include "SyscallTrace.h"

#include "storage/BlockFileProbe.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace quedra::test;

namespace {

// The last quoted argument: where rename, renameat2 and linkat put the new name.
QString targetOf(const TracedCall &call)
{
    static const QRegularExpression quoted(QStringLiteral("\"([^\"]*)\""));
    QString last;
    for (const auto &match : quoted.globalMatch(call.arguments))
        last = match.captured(1);
    return last;
}

bool isSync(const TracedCall &call)
{
    return call.name == QLatin1String("fdatasync") || call.name == QLatin1String("fsync");
}

} // namespace

// A short recording by the real program, traced: what a power cut right after it would keep. Every small
// file it replaces (incident, upload queue, settings) is synced before its rename and its folder after it;
// the block is synced as it grows; the new incident's folder is synced into the incidents folder.
class DurableRecordingTest : public QObject {
    Q_OBJECT

private slots:
    void aRecordingLeavesEverythingOnStableStorage()
    {
        if (!SyscallTrace::isAvailable())
            QSKIP("strace is not installed (scripts/setup-debian.sh installs it)");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString root = QFileInfo(dir.path()).canonicalFilePath();
        const QString data = root + QStringLiteral("/data");
        QVERIFY(QDir().mkpath(data));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUEDRA_DATA_DIR"), data);
        environment.insert(QStringLiteral("HOME"), root);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), root + QStringLiteral("/state"));
        QString why;
        const auto trace = SyscallTrace::run(
            QStringLiteral(QUEDRA_BINARY),
            {QStringLiteral("--headless"), QStringLiteral("--record-for"), QStringLiteral("6"),
             QStringLiteral("--camera-backend"), QStringLiteral("synthetic"), QStringLiteral("--location-backend"),
             QStringLiteral("replay"), QStringLiteral("--upload-wait"), QStringLiteral("0")},
            {QStringLiteral("fdatasync"), QStringLiteral("fsync"), QStringLiteral("rename"), QStringLiteral("renameat"),
             QStringLiteral("renameat2"), QStringLiteral("linkat")},
            &why, environment);
        QVERIFY2(trace && !trace->calls.isEmpty(), qPrintable(why));
        QCOMPARE(trace->exitCode, 0);

        QStringList replaced;
        QStringList unsynced;  // new names whose folder was not synced yet
        QSet<QString> syncedFolders;
        // Since the last rename into them, per thread: each file is replaced by the thread that wrote it,
        // and another thread's replace in the same folder may come in between.
        QHash<qint64, QSet<QString>> foldersWithASyncedFile;
        int blockSyncs = 0;
        for (const TracedCall &call : trace->calls) {
            if (call.result < 0)
                continue;
            if (isSync(call) && call.path.endsWith(QLatin1String(".mov"))) {
                ++blockSyncs;
            } else if (isSync(call) && QFileInfo(call.path).isDir()) {
                syncedFolders.insert(call.path);
                unsynced.removeIf([&call](const QString &name) { return QFileInfo(name).path() == call.path; });
            } else if (isSync(call)) {
                foldersWithASyncedFile[call.pid].insert(QFileInfo(call.path).path());
            } else if (const QString target = targetOf(call); target.startsWith(data)) {
                const QString folder = QFileInfo(target).path();
                QVERIFY2(foldersWithASyncedFile.value(call.pid).contains(folder),
                         qPrintable(QStringLiteral("%1 before a file was synced: %2").arg(call.name, call.arguments)));
                // A synced temporary file is linked under a temporary name, then renamed over the old file.
                if (call.name != QLatin1String("linkat"))
                    foldersWithASyncedFile[call.pid].remove(folder);
                replaced << QFileInfo(target).fileName();
                unsynced << target;
            }
        }
        QVERIFY2(unsynced.isEmpty(), qPrintable(QStringLiteral("folders not synced after: ") + unsynced.join(u' ')));
        for (const QString name : {QStringLiteral("incident.json"), QStringLiteral("upload-queue.json"),
                                   QStringLiteral("settings.json")})
            QVERIFY2(replaced.contains(name), qPrintable(name + QStringLiteral(" was not replaced; replaced: ") + replaced.join(u' ')));
        // One sync for each fragment the block holds: each is synced as it is written, not only at
        // the close. How many fragments there are depends on how many frames a busy machine encoded.
        QDirIterator blocks(data + QStringLiteral("/Incidents"), {QStringLiteral("bloque-*.mov")}, QDir::Files,
                            QDirIterator::Subdirectories);
        QVERIFY2(blocks.hasNext(), "the recording left no block");
        const auto facts = quedra::BlockFileProbe::probe(blocks.next());
        QVERIFY(facts && facts->completeFragments >= 1);
        QVERIFY2(blockSyncs >= facts->completeFragments,
                 qPrintable(QStringLiteral("%1 syncs of a block of %2 fragments").arg(blockSyncs).arg(facts->completeFragments)));
        QVERIFY2(syncedFolders.contains(data + QStringLiteral("/Incidents")),
                 "the new incident's folder was not synced into the incidents folder");
    }
};

QTEST_GUILESS_MAIN(DurableRecordingTest)
#include "tst_durable_recording.moc"
