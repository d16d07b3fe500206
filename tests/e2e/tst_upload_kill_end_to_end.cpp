// The app killed at each step of one upload round (a recorded block and its route log), with the
// transfer agent and the Drive emulator as real processes: the next start finishes the round and
// Drive ends with every file once, holding the phone's bytes.
#include "EndToEndRig.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using quedra::test::EndToEndRig;
using quedra::test::uploadsLine;

namespace {

QStringList recordArguments(int seconds)
{
    return {QStringLiteral("--headless"), QStringLiteral("--record-for"), QString::number(seconds),
            QStringLiteral("--nmea"), QStringLiteral(QUEDRA_E2E_DATA "/route.nmea"),
            QStringLiteral("--upload-wait"), QStringLiteral("90")};
}

const QStringList kUploadOnly{QStringLiteral("--headless"), QStringLiteral("--upload-wait"), QStringLiteral("90")};

} // namespace

class UploadKillEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup() { m_rig.reset(); }
    void everyFileOnceAfterAKill_data();
    void everyFileOnceAfterAKill();

private:
    std::unique_ptr<EndToEndRig> m_rig;
};

void UploadKillEndToEndTest::init()
{
    m_rig = std::make_unique<EndToEndRig>();
    // Agents leave soon after their work, so that the test can wait for them to be done.
    m_rig->setAgentQuietPeriod(QStringLiteral("0.5"));
    const QString failure = m_rig->start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));    // These follow closed blocks along the upload road, request by request; the open block's
    // streaming, which sends some of those bytes while recording, has tests of its own.
    QVERIFY(m_rig->setUploadWhileRecording(false));
}

void UploadKillEndToEndTest::everyFileOnceAfterAKill_data()
{
    // The app dies when the emulator has seen the nth request of this kind; its answer is held
    // until after the kill, so the app never learns what that request did.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("nth");
    QTest::newRow("root folder lookup") << "files.list" << 1;
    QTest::newRow("folder creation") << "files.create" << 1;
    QTest::newRow("first creation session") << "upload.create" << 1;
    QTest::newRow("second creation session") << "upload.create" << 2;
    QTest::newRow("first bytes with the agent") << "upload.put" << 1;
    QTest::newRow("second bytes with the agent") << "upload.put" << 2;
}

void UploadKillEndToEndTest::everyFileOnceAfterAKill()
{
    QFETCH(QString, kind);
    QFETCH(int, nth);
    QVERIFY2(m_rig->signIn().isEmpty(), "sign-in");
    QVERIFY(m_rig->emulator().hold(kind, 1, nth - 1));

    auto app = m_rig->startApp(recordArguments(3));
    QVERIFY2(m_rig->emulator().awaitRequests(kind, nth), qPrintable(QString::fromUtf8(app->readAll())));
    app->kill();
    QVERIFY(app->waitForFinished(10000));
    QVERIFY(m_rig->emulator().release());
    // What the agent finishes meanwhile goes to a launch of the app for its results; the agent
    // leaves once nothing is left, and only then does the next start begin.
    QVERIFY2(m_rig->waitUntilAgentsEnded(), "an agent stays");

    const auto back = m_rig->runApp(kUploadOnly);
    QVERIFY2(back.finished && back.exitCode == 0, qPrintable(back.output + back.errors));
    QCOMPARE(uploadsLine(back.output), QStringLiteral("0 blocks"));
    const QString why = m_rig->driveHoldsEveryJobOnce();
    QVERIFY2(why.isEmpty(), qPrintable(why + "\n" + back.output));
    // One job for every block the incident lists and for its route log: nothing left out, nothing
    // twice. (A kill before the incident ended lets the next start resume the recording; a block
    // still being written when that start ends is no block of the incident yet.)
    QStringList listed;
    const QDir incidents(m_rig->incidentsDirectory());
    for (const QString &incident : incidents.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QJsonObject stored = quedra::test::readJson(incidents.filePath(incident + QStringLiteral("/incident.json")));
        for (const QJsonValue &chunk : stored.value(QStringLiteral("chunks")).toArray())
            listed.append(incident + QLatin1Char('/') + chunk[QStringLiteral("fileName")].toString());
        if (QFileInfo::exists(incidents.filePath(incident + QStringLiteral("/ubicaciones.csv"))))
            listed.append(incident + QStringLiteral("/ubicaciones.csv"));
    }
    QStringList queued;
    for (const QJsonValue &job : m_rig->jobs())
        queued.append(job[QStringLiteral("relativePath")].toString());
    listed.sort();
    queued.sort();
    QVERIFY2(queued == listed, qPrintable(QStringLiteral("queued: %1\nlisted: %2").arg(queued.join(' '), listed.join(' '))));
    QVERIFY(queued.size() >= 2);
}

QTEST_GUILESS_MAIN(UploadKillEndToEndTest)
#include "tst_upload_kill_end_to_end.moc"
