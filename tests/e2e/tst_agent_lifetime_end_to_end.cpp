// When the transfer agent runs: an app starts it only with something to hand it, and it leaves
// after a quiet period, giving its lock up for the next one.
#include "EndToEndRig.h"

#include "uploads/TransferEndpoint.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using quedra::test::EndToEndRig;
using quedra::test::readJson;
using quedra::test::uploadsLine;

namespace {

QStringList recordArguments(int seconds)
{
    return {QStringLiteral("--headless"), QStringLiteral("--record-for"), QString::number(seconds),
            QStringLiteral("--upload-wait"), QStringLiteral("90")};
}

} // namespace

class AgentLifetimeEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup() { m_rig.reset(); }
    void noAgentWithoutSomethingToHandIt_data();
    void noAgentWithoutSomethingToHandIt();
    void theAgentLeavesWhenDoneAndComesBackForTheNextUpload();

private:
    // How many tasks agents of this rig have taken so far.
    qint64 tasksTaken() const;

    std::unique_ptr<EndToEndRig> m_rig;
};

void AgentLifetimeEndToEndTest::init()
{
    m_rig = std::make_unique<EndToEndRig>();
    m_rig->setAgentQuietPeriod(QStringLiteral("0.5"));
    const QString failure = m_rig->start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

qint64 AgentLifetimeEndToEndTest::tasksTaken() const
{
    // Task ids start at 1 and never repeat across agents of one state directory.
    return readJson(m_rig->agentStateDirectory() + QStringLiteral("/tasks.json")).value("nextTaskId").toInteger(1) - 1;
}

void AgentLifetimeEndToEndTest::noAgentWithoutSomethingToHandIt_data()
{
    QTest::addColumn<bool>("configured");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a build without Drive") << false << false << "Google Drive no está configurado en este build.";
    QTest::newRow("nobody signed in") << true << false << "Conecta Google Drive para subir los videos.";
}

void AgentLifetimeEndToEndTest::noAgentWithoutSomethingToHandIt()
{
    QFETCH(bool, configured);
    QFETCH(bool, signedIn);
    QFETCH(QString, reason);
    m_rig->setConfigured(configured);
    if (signedIn)
        QVERIFY2(m_rig->signIn().isEmpty(), "sign-in");
    const auto run = m_rig->runApp(recordArguments(2));
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.output + run.errors));
    QCOMPARE(uploadsLine(run.output), QStringLiteral("1 blocks (%1)").arg(reason));
    // The app is gone: whatever it would have started is running by now.
    QCOMPARE(m_rig->agentProcesses(), QList<qint64>());
    QCOMPARE(tasksTaken(), 0);
}

void AgentLifetimeEndToEndTest::theAgentLeavesWhenDoneAndComesBackForTheNextUpload()
{
    QVERIFY2(m_rig->signIn().isEmpty(), "sign-in");
    auto run = m_rig->runApp(recordArguments(2));
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.output + run.errors));
    QCOMPARE(uploadsLine(run.output), QStringLiteral("0 blocks"));
    const qint64 firstTasks = tasksTaken();
    QVERIFY2(firstTasks >= 2, qPrintable(QStringLiteral("the block and the route log went through no agent: %1")
                                             .arg(QString::fromUtf8(QJsonDocument(readJson(m_rig->agentStateDirectory() + QStringLiteral("/tasks.json"))).toJson()))));

    QVERIFY2(m_rig->waitUntilAgentsEnded(), "the agent stays after its work");
    // It gave its lock and its record up on the way out.
    const auto holder = quedra::transfer::runningAgent(m_rig->agentStateDirectory());
    QVERIFY(!holder);
    QVERIFY(!QFile::exists(quedra::transfer::agentLockPath(m_rig->agentStateDirectory())));

    // A start with nothing to hand it leaves it away; the next recording brings it back.
    run = m_rig->runApp({QStringLiteral("--headless"), QStringLiteral("--upload-wait"), QStringLiteral("5")});
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.output + run.errors));
    QCOMPARE(m_rig->agentProcesses(), QList<qint64>());
    run = m_rig->runApp(recordArguments(2));
    QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.output + run.errors));
    QCOMPARE(uploadsLine(run.output), QStringLiteral("0 blocks"));
    QVERIFY2(tasksTaken() >= firstTasks + 2, "the second recording did not go through an agent");
    const QString why = m_rig->driveHoldsEveryJobOnce();
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QVERIFY2(m_rig->waitUntilAgentsEnded(), "the agent stays after its work");
}

QTEST_GUILESS_MAIN(AgentLifetimeEndToEndTest)
#include "tst_agent_lifetime_end_to_end.moc"
