// Where the app and the agent look for one another, from the values each read at start: both call
// these, so a wrong default here splits them into two agents or an app that never finds its agent.
#include "uploads/TransferEndpoint.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using quedra::transfer::EndpointSettings;

class TransferEndpointTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_runtime;

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_runtime.isValid()); }

    void stateDirectory_data()
    {
        QTest::addColumn<QString>("stateDirectory");
        QTest::addColumn<QString>("stateHome");
        QTest::addColumn<QString>("expected"); // "~" stands for the home directory

        QTest::newRow("nothing set") << "" << "" << "~/.local/state/quedra-transferd";
        QTest::newRow("state home") << "" << "/srv/state" << "/srv/state/quedra-transferd";
        QTest::newRow("state home with a trailing slash") << "" << "/srv/state/" << "/srv/state/quedra-transferd";
        QTest::newRow("relative state home is ignored") << "" << "state" << "~/.local/state/quedra-transferd";
        QTest::newRow("own directory wins") << "/srv/agent" << "/srv/state" << "/srv/agent";
        QTest::newRow("own directory, relative") << "agent" << "" << QDir::current().absoluteFilePath("agent");
    }

    void stateDirectory()
    {
        QFETCH(QString, stateDirectory);
        QFETCH(QString, stateHome);
        QFETCH(QString, expected);
        expected.replace(QLatin1Char('~'), QDir::homePath());
        QCOMPARE(quedra::transfer::agentStateDirectory({m_runtime.path(), {}, stateDirectory, stateHome}), expected);
    }

    void socketPath_data()
    {
        QTest::addColumn<QString>("socket");
        QTest::addColumn<QString>("expected"); // "@" stands for the runtime directory

        QTest::newRow("default name") << "" << "@/quedra-transferd";
        QTest::newRow("other name") << "agent-2" << "@/agent-2";
        QTest::newRow("path as given") << "/srv/run//agent.sock" << "/srv/run/agent.sock";
    }

    void socketPath()
    {
        QFETCH(QString, socket);
        QFETCH(QString, expected);
        expected.replace(QLatin1Char('@'), QDir::cleanPath(m_runtime.path()));
        const EndpointSettings settings{m_runtime.path(), socket, {}, {}};
        QCOMPARE(quedra::transfer::agentSocketPath(settings), std::optional<QString>(expected));
    }
};

QTEST_GUILESS_MAIN(TransferEndpointTest)
#include "tst_transfer_endpoint.moc"
