// The app SIGKILLed while its block streams to Drive, at several moments of the block: what the
// writer had flushed more than 5 s before the kill is already in Drive, and the next start finishes
// the very same Drive session with the rest, byte for byte, verified. The app, the transfer agent
// and the Drive emulator run as real processes on 127.0.0.1.
#include "EndToEndRig.h"

#include "storage/BlockFileProbe.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <csignal>

using quedra::BlockFileProbe;
using quedra::test::EndToEndRig;
using quedra::test::readJson;
using quedra::test::sha256Hex;

namespace {

constexpr qint64 kExposureLimitMs = 5000;

struct Growth {
    qint64 atMs;
    qint64 size;
};

// Follows the block file on the file system's change notices until it holds `seconds` of whole
// fragments; every size seen on the way, with when it was seen (never earlier than it was written).
QList<Growth> followUntil(const QString &directory, const QString &path, double seconds)
{
    QList<Growth> seen;
    QFileSystemWatcher watcher({directory});
    QEventLoop loop;
    const auto check = [&] {
        if (QFileInfo::exists(path) && !watcher.files().contains(path))
            watcher.addPath(path);
        const qint64 size = QFileInfo(path).size();
        if (size > (seen.isEmpty() ? 0 : seen.last().size))
            seen.append({QDateTime::currentMSecsSinceEpoch(), size});
        const auto facts = BlockFileProbe::probe(path);
        if (facts && facts->duration >= seconds)
            loop.quit();
    };
    QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, &loop, check);
    QObject::connect(&watcher, &QFileSystemWatcher::fileChanged, &loop, check);
    QTimer::singleShot(std::chrono::minutes(3), &loop, &QEventLoop::quit); // a guard, not a measurement
    check();
    loop.exec();
    return seen;
}

} // namespace

class StreamKillEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void flushedBytesAreInDriveAndTheSessionIsFinished_data();
    void flushedBytesAreInDriveAndTheSessionIsFinished();
};

void StreamKillEndToEndTest::flushedBytesAreInDriveAndTheSessionIsFinished_data()
{
    // Seconds of whole fragments the open block holds when the app is killed.
    QTest::addColumn<double>("fragmentSeconds");
    QTest::newRow("fourth fragment") << 8.0;
    QTest::newRow("seventh fragment") << 14.0;
    QTest::newRow("twelfth fragment") << 24.0;
}

void StreamKillEndToEndTest::flushedBytesAreInDriveAndTheSessionIsFinished()
{
    QFETCH(double, fragmentSeconds);
    EndToEndRig rig;
    const QString started = rig.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    QVERIFY2(rig.signIn().isEmpty(), "sign-in");

    auto app = rig.startApp({QStringLiteral("--headless"), QStringLiteral("--record-for"), QStringLiteral("600"),
                             QStringLiteral("--nmea"), QStringLiteral(QUEDRA_E2E_DATA "/route.nmea")});
    const QString incidentID = quedra::test::waitForOutput(
        *app, QRegularExpression(QStringLiteral("Recording incident ([0-9A-F-]{36}) for")));
    QVERIFY(!incidentID.isEmpty());
    const QString directory = rig.incidentsDirectory() + QLatin1Char('/') + incidentID;
    const QString block = directory + QStringLiteral("/bloque-0001.mov");
    const QList<Growth> growth = followUntil(directory, block, fragmentSeconds);
    const qint64 killedAt = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(::kill(pid_t(app->processId()), SIGKILL), 0);
    QVERIFY(app->waitForFinished(10000));
    QVERIFY2(!growth.isEmpty(), "the block never grew");

    qint64 flushedEarly = 0;
    for (const Growth &step : growth) {
        if (step.atMs <= killedAt - kExposureLimitMs)
            flushedEarly = step.size;
    }
    QVERIFY2(flushedEarly > 0, "nothing was flushed 5 s before the kill");

    // The block's session, still open: it holds every byte flushed early enough.
    const QJsonArray before = rig.emulator().state().value(QStringLiteral("sessions")).toArray();
    QJsonObject streamed;
    for (const QJsonValue &session : before) {
        if (!session[QStringLiteral("completed")].toBool() && session[QStringLiteral("total")].isNull())
            streamed = session.toObject();
    }
    QVERIFY2(!streamed.isEmpty(), "no session of unknown length");
    const qint64 received = streamed.value(QStringLiteral("received")).toInteger();
    QVERIFY2(received >= flushedEarly,
             qPrintable(QStringLiteral("Drive holds %1 bytes, %2 were flushed more than 5 s before the kill")
                            .arg(received)
                            .arg(flushedEarly)));

    // The next start adopts the block (and resumes the recording, whose own blocks are not this test's).
    const auto run = rig.runApp({QStringLiteral("--headless"), QStringLiteral("--upload-wait"), QStringLiteral("90")});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.output + run.errors));
    QVERIFY2(run.output.contains(QRegularExpression(QStringLiteral("^not yet in Drive: \\d+ s of video, \\d+ bytes"),
                                                    QRegularExpression::MultilineOption)),
             qPrintable(run.output));
    QJsonObject job;
    int jobs = 0;
    for (const QJsonValue &queued : rig.jobs()) {
        if (queued[QStringLiteral("relativePath")].toString() == incidentID + QStringLiteral("/bloque-0001.mov")) {
            job = queued.toObject();
            ++jobs;
        }
    }
    QCOMPARE(jobs, 1);
    // Done means verified: Drive's size and MD5 matched the phone's file.
    QCOMPARE(job.value(QStringLiteral("phase")).toString(), QStringLiteral("done"));

    // The killed block's file in Drive is what that same session completed, byte for byte the phone's.
    const QJsonObject state = rig.emulator().state();
    QJsonObject finished;
    for (const QJsonValue &session : state.value(QStringLiteral("sessions")).toArray()) {
        if (session[QStringLiteral("id")] == streamed.value(QStringLiteral("id")))
            finished = session.toObject();
    }
    QCOMPARE(finished.value(QStringLiteral("completed")).toBool(), true);
    QCOMPARE(finished.value(QStringLiteral("total")).toInteger(), QFileInfo(block).size());
    QString remoteName;
    for (const QJsonValue &chunk : readJson(directory + QStringLiteral("/incident.json"))[QStringLiteral("chunks")].toArray()) {
        if (chunk[QStringLiteral("fileName")].toString() == QLatin1String("bloque-0001.mov"))
            remoteName = chunk[QStringLiteral("remoteName")].toString();
    }
    QVERIFY(!remoteName.isEmpty());
    int named = 0;
    for (const QJsonValue &file : state.value(QStringLiteral("files")).toArray()) {
        if (file[QStringLiteral("name")].toString() != remoteName)
            continue;
        ++named;
        QCOMPARE(file[QStringLiteral("id")], finished.value(QStringLiteral("fileId")));
        QCOMPARE(file[QStringLiteral("id")], job.value(QStringLiteral("remoteFileID")));
        QCOMPARE(file[QStringLiteral("sha256")].toString().toLatin1(), sha256Hex(block));
    }
    QCOMPARE(named, 1);
}

QTEST_GUILESS_MAIN(StreamKillEndToEndTest)
#include "tst_stream_kill_end_to_end.moc"
