#include "MediaProbe.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace quedra::test;

// A writer killed mid-block leaves a file that plays up to its last finished fragment: fragments are cut at
// every key frame (each 60 frames) and flushed to disk when cut.
class SegmentWriterKillTest : public QObject {
    Q_OBJECT

private slots:
    void killedWriterLeavesPlayableFragments_data()
    {
        QTest::addColumn<int>("framesAppended");
        QTest::addColumn<int>("framesPlayable");
        // The fragment being filled when the writer dies is lost; every earlier one stays.
        QTest::newRow("9 s appended, 4 fragments on disk") << 270 << 240;
        QTest::newRow("mid-fragment") << 200 << 180;
        QTest::newRow("inside the first fragment: nothing") << 40 << 0;
    }

    void killedWriterLeavesPlayableFragments()
    {
        QFETCH(int, framesAppended);
        QFETCH(int, framesPlayable);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("bloque-0001.mov"));

        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral(SEGMENT_WRITER_CHILD), {path, QString::number(framesAppended)});
        QVERIFY(child.waitForStarted());
        QByteArray said;
        while (!said.contains("ready\n") && child.state() == QProcess::Running) {
            if (child.waitForReadyRead(120'000))
                said += child.readAllStandardOutput();
            else
                break;
        }
        QVERIFY2(said.contains("ready\n"), said.constData());
        child.kill(); // SIGKILL: no trailer, no clean-up
        QVERIFY(child.waitForFinished());
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        QVERIFY(QFileInfo::exists(path));
        if (framesPlayable == 0) {
            QVERIFY(!inspectMovie(path));
            return;
        }
        const auto movie = inspectMovie(path);
        QVERIFY(movie && movie->video && movie->audio);
        const DecodedVideo decoded = decodeVideo(path);
        QCOMPARE(decoded.frameCount, framesPlayable);
        QCOMPARE(decoded.decodeErrors, 0);
    }
};

QTEST_GUILESS_MAIN(SegmentWriterKillTest)
#include "tst_segment_writer_kill.moc"
