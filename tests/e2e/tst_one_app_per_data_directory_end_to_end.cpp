// One app per data directory: a background launch beside a recording app leaves everything to it,
// the user's start takes the directory from a background run and from nobody else, and a start
// with no private place for its lock does not run. The app, the transfer agent and the Drive
// emulator run as real processes on 127.0.0.1.
#include "EndToEndRig.h"

#include "platform/DataDirectoryLock.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <unistd.h>

using quedra::DataDirectoryLock;
using quedra::test::EndToEndRig;
using quedra::test::readJson;
using quedra::test::uploadsLine;
using quedra::test::waitForWholeFragments;

namespace {

QString recordedIncident(QProcess &app)
{
    return quedra::test::waitForOutput(app, QRegularExpression(QStringLiteral("Recording incident ([0-9A-F-]{36}) for")));
}

QString described(const EndToEndRig::AppRun &run)
{
    return QStringLiteral("exit %1\n%2\n%3").arg(run.exitCode).arg(run.output, run.errors);
}

} // namespace

class OneAppPerDataDirectoryEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void backgroundLaunchBesideARecordingLeavesItAlone_data();
    void backgroundLaunchBesideARecordingLeavesItAlone();
    void usersStartTakesTheDirectoryOnlyFromABackgroundRun_data();
    void usersStartTakesTheDirectoryOnlyFromABackgroundRun();
    void noPrivatePlaceForTheLockNoRun();
};

void OneAppPerDataDirectoryEndToEndTest::backgroundLaunchBesideARecordingLeavesItAlone_data()
{
    QTest::addColumn<QStringList>("launch");
    QTest::newRow("background events")
        << QStringList{QStringLiteral("--headless"), QStringLiteral("--background-events"),
                       QStringLiteral("com.tolvane.quedra.uploads.session")};
    QTest::newRow("background processing")
        << QStringList{QStringLiteral("--headless"), QStringLiteral("--background-processing")};
}

void OneAppPerDataDirectoryEndToEndTest::backgroundLaunchBesideARecordingLeavesItAlone()
{
    QFETCH(QStringList, launch);
    EndToEndRig rig;
    const QString started = rig.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    QVERIFY2(rig.signIn().isEmpty(), "sign-in");

    auto app = rig.startApp({QStringLiteral("--headless"), QStringLiteral("--record-for"), QStringLiteral("10"),
                             QStringLiteral("--upload-wait"), QStringLiteral("120"), QStringLiteral("--nmea"),
                             QStringLiteral(QUEDRA_E2E_DATA "/route.nmea")});
    const QString incidentID = recordedIncident(*app);
    QVERIFY(!incidentID.isEmpty());
    const QString directory = rig.incidentsDirectory() + QLatin1Char('/') + incidentID;
    const QString firstBlock = directory + QStringLiteral("/bloque-0001.mov");
    QVERIFY2(waitForWholeFragments(directory, firstBlock, 4.0), "the block never held four seconds");

    // As the agent launches it, after an agent restart that knows nothing of the recording app.
    const auto launched = rig.runApp(launch, 60000);
    QVERIFY2(launched.finished && launched.exitCode == 0, qPrintable(described(launched)));
    QVERIFY2(launched.errors.contains(QStringLiteral("Another Quedra uses ") + rig.dataDirectory()),
             qPrintable(described(launched)));
    QVERIFY2(!launched.output.contains(QStringLiteral("uploads waiting")), qPrintable(described(launched)));
    const auto holder = DataDirectoryLock::holder(rig.dataDirectory());
    QVERIFY(holder);
    QCOMPARE(holder->pid, app->processId());
    QCOMPARE(holder->role, QStringLiteral("user"));

    QVERIFY(app->waitForFinished(240000));
    const QString output = QString::fromUtf8(app->readAll());
    QVERIFY2(app->exitStatus() == QProcess::NormalExit && app->exitCode() == 0, qPrintable(output));
    QCOMPARE(uploadsLine(output), QStringLiteral("0 blocks"));

    // Every block on disk is in its incident once and in the queue once, and in Drive once.
    const QStringList blocks = QDir(directory).entryList({QStringLiteral("bloque-*.mov")}, QDir::Files, QDir::Name);
    QVERIFY(!blocks.isEmpty());
    QStringList listed;
    for (const QJsonValue &chunk : readJson(directory + QStringLiteral("/incident.json")).value(QStringLiteral("chunks")).toArray())
        listed << chunk[QStringLiteral("fileName")].toString();
    listed.sort();
    QCOMPARE(listed, blocks);
    QStringList queued;
    for (const QJsonValue &job : rig.jobs()) {
        const QString path = job[QStringLiteral("relativePath")].toString();
        if (path.endsWith(QLatin1String(".mov")))
            queued << path.section(QLatin1Char('/'), -1);
    }
    queued.sort();
    QCOMPARE(queued, blocks);
    const QString why = rig.driveHoldsEveryJobOnce();
    QVERIFY2(why.isEmpty(), qPrintable(why));
}

void OneAppPerDataDirectoryEndToEndTest::usersStartTakesTheDirectoryOnlyFromABackgroundRun_data()
{
    QTest::addColumn<QString>("holderRole");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    QTest::addColumn<bool>("holderEnds");
    // A background run is short and comes back: it is asked to end (SIGTERM) and the start waits.
    QTest::newRow("a background run") << "background" << 0 << "Waiting for Quedra's background upload run" << true;
    // Another app of the user's (say with another runtime directory) keeps it.
    QTest::newRow("another app") << "user" << 3 << "already uses the data directory" << false;
}

void OneAppPerDataDirectoryEndToEndTest::usersStartTakesTheDirectoryOnlyFromABackgroundRun()
{
    QFETCH(QString, holderRole);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    QFETCH(bool, holderEnds);
    EndToEndRig rig;
    const QString started = rig.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));

    QProcess holder;
    holder.start(QStringLiteral(QUEDRA_E2E_HOLDER), {rig.dataDirectory(), holderRole});
    QVERIFY(holder.waitForReadyRead(30000));
    QCOMPARE(holder.readLine(), QByteArray("held\n"));

    const auto run = rig.runApp({QStringLiteral("--headless"), QStringLiteral("--upload-wait"), QStringLiteral("0")}, 60000);
    QVERIFY2(run.finished && run.exitCode == exitCode, qPrintable(described(run)));
    QVERIFY2(run.errors.contains(says), qPrintable(described(run)));
    if (holderEnds) {
        QVERIFY(holder.state() == QProcess::NotRunning || holder.waitForFinished(30000));
        QCOMPARE(holder.exitStatus(), QProcess::CrashExit); // ended by the signal
        QVERIFY2(run.output.contains(QStringLiteral("uploads waiting")), qPrintable(described(run)));
    } else {
        QCOMPARE(holder.state(), QProcess::Running);
        QCOMPARE(DataDirectoryLock::holder(rig.dataDirectory())->pid, holder.processId());
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(30000));
    }
}

// Without a runtime directory of its own the user's start has no single-instance lock: it must
// not run. Played in a mount namespace of its own, where /tmp is fresh and its fallback name is
// taken by a file, so no other run on this machine sees it.
void OneAppPerDataDirectoryEndToEndTest::noPrivatePlaceForTheLockNoRun()
{
    if (QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("true")}) != 0)
        QSKIP("needs a mount namespace (unshare --mount, as root)");
    EndToEndRig rig;
    const QString started = rig.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));

    QProcessEnvironment environment = rig.environment();
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    QProcess app;
    app.setProcessEnvironment(environment);
    app.start(QStringLiteral("unshare"),
              {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"), QStringLiteral("sh"),
               QStringLiteral("-c"),
               // The app is opened before the fresh /tmp hides it: a checkout may itself live under /tmp.
               QStringLiteral("exec 3< \"$1\" && shift && mount -t tmpfs none /tmp && : > /tmp/quedra-$(id -u) "
                              "&& exec /proc/self/fd/3 \"$@\""),
               QStringLiteral("sh"),
               EndToEndRig::appPath(), QStringLiteral("--headless"), QStringLiteral("--upload-wait"), QStringLiteral("0")});
    QVERIFY(app.waitForFinished(60000));
    const QString errors = QString::fromUtf8(app.readAllStandardError());
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QVERIFY2(app.exitCode() == 1, qPrintable(errors));
    QVERIFY2(errors.contains(QStringLiteral("no private runtime directory for its lock")), qPrintable(errors));
    QVERIFY2(!QString::fromUtf8(app.readAllStandardOutput()).contains(QStringLiteral("uploads waiting")), qPrintable(errors));
}

QTEST_GUILESS_MAIN(OneAppPerDataDirectoryEndToEndTest)
#include "tst_one_app_per_data_directory_end_to_end.moc"
