#include "SyscallTrace.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace quedra::test;

// A fragment counts as final (and may be uploaded while the block is open) only once it is on stable
// storage: a power cut must not take back bytes the app already reported. Seen from outside, with strace:
// every "final" the writer reports comes after a sync of the block that follows its last write.
class SegmentWriterSyncTest : public QObject {
    Q_OBJECT

private slots:
    void everyFinalByteIsSyncedBeforeItIsReported()
    {
        if (!SyscallTrace::isAvailable())
            QSKIP("strace is not installed (scripts/setup-debian.sh installs it)");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString directory = QFileInfo(dir.path()).canonicalFilePath();
        const QString path = directory + QStringLiteral("/bloque-0001.mov");
        QString why;
        // 10 s at 30 frames a second: five 2-second fragments and the trailer.
        const auto trace = SyscallTrace::run(QStringLiteral(SEGMENT_WRITER_REPORT_CHILD), {path, QStringLiteral("300")},
                                             {QStringLiteral("write"), QStringLiteral("fdatasync"),
                                              QStringLiteral("fsync")},
                                             &why);
        QVERIFY2(trace && !trace->calls.isEmpty(), qPrintable(why));
        QCOMPARE(trace->exitCode, 0);
        QVERIFY2(trace->standardOutput.endsWith("finished\n"), trace->standardOutput.constData());

        bool unsyncedBytes = false;
        bool directorySynced = false;
        int blockWrites = 0;
        int blockSyncs = 0;
        int reports = 0;
        qint64 lastReported = 0;
        for (const TracedCall &call : trace->calls) {
            if (call.result < 0)
                continue;
            if (call.path == path && call.name == QLatin1String("write")) {
                unsyncedBytes = true;
                ++blockWrites;
            } else if (call.path == path && call.name != QLatin1String("write")) {
                unsyncedBytes = false;
                ++blockSyncs;
            } else if (call.path == directory && call.name == QLatin1String("fsync")) {
                directorySynced = true;
            } else if (call.descriptor == 1 && call.arguments.contains(QLatin1String("\"final "))) {
                ++reports;
                QVERIFY2(!unsyncedBytes, qPrintable(QStringLiteral("reported before its sync: %1").arg(call.arguments)));
                QVERIFY2(directorySynced, "the block's entry in its folder was not synced before its first bytes counted");
                const QString bytes = call.arguments.section(QLatin1String("\"final "), 1).section(QLatin1Char('\\'), 0, 0);
                lastReported = bytes.toLongLong();
            }
        }
        QVERIFY2(blockWrites > 0, "the trace shows no write to the block");
        QVERIFY2(reports >= 5, qPrintable(QStringLiteral("%1 reports").arg(reports)));
        QVERIFY(blockSyncs >= reports);
        QCOMPARE(lastReported, QFileInfo(path).size());
    }
};

QTEST_GUILESS_MAIN(SegmentWriterSyncTest)
#include "tst_segment_writer_sync.moc"
