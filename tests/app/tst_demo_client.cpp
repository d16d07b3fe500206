// The demo client ID: taken only with every Google endpoint on this machine, and then its tokens
// stay in the data directory's file, never in the desktop's secret store.
#include "DemoClient.h"

#include "account/TokenKeychain.h"

#include <QCoroTask>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace quedra;

namespace {

// Calls applyDemoClientID and tokenKeychainFor directly, with no server running. environmentWith
// builds the input; the tests then look at the refusal returned, the GoogleClientID entry and the
// tokenKeychain factory left in the AppConfiguration. Calling that factory with a temporary
// directory gives a keychain whose file can be checked on disk. The last test passes the factory
// on through tokenKeychainFor and compares file names only.
constexpr auto kDemoID = "123-demo.apps.googleusercontent.com";

// An empty apiBase gives Google's own hosts, and an empty demoClientID means that no demo was
// asked for.
AppEnvironment environmentWith(const QString &apiBase, const QString &demoClientID)
{
    AppEnvironment environment;
    environment.google = GoogleEndpoints::forBase(apiBase);
    environment.demoClientID = demoClientID;
    return environment;
}

} // namespace

class DemoClientTest : public QObject {
    Q_OBJECT

private slots:
    void takenOnlyOnLoopback_data()
    {
        QTest::addColumn<QString>("apiBase");
        QTest::addColumn<QString>("demoClientID");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("clientIDAfter");

        // Asking for nothing is not a refusal, so an empty clientIDAfter does not imply refused.
        QTest::newRow("none asked") << "http://127.0.0.1:4000" << "" << false << "";
        QTest::newRow("emulator on 127.0.0.1") << "http://127.0.0.1:4000" << kDemoID << false << kDemoID;
        QTest::newRow("emulator on localhost") << "http://localhost:4000/prefix" << kDemoID << false << kDemoID;
        QTest::newRow("Google's hosts") << "" << kDemoID << true << "";
        QTest::newRow("another host over https") << "https://drive.example.org" << kDemoID << true << "";
        QTest::newRow("plain http off the machine falls back to Google") << "http://192.0.2.7:4000" << kDemoID << true << "";
        // A loopback address is not enough: this base is accepted with kDemoID above, and here the
        // ID itself is turned down.
        QTest::newRow("not a Google client ID") << "http://127.0.0.1:4000" << "demo" << true << "";
    }

    void takenOnlyOnLoopback()
    {
        QFETCH(QString, apiBase);
        QFETCH(QString, demoClientID);
        QFETCH(bool, refused);
        QFETCH(QString, clientIDAfter);

        AppConfiguration configuration;
        // Starts from a known empty ID, so that a value found after the call can only come from
        // the call.
        configuration.info.insert(QStringLiteral("GoogleClientID"), QString());
        const auto refusal = applyDemoClientID(environmentWith(apiBase, demoClientID), configuration);

        QCOMPARE(refusal.has_value(), refused);
        if (refusal)
            QVERIFY(refusal->contains(QLatin1String("QUEDRA_DEMO_CLIENT_ID")));
        QCOMPARE(configuration.info.value(QStringLiteral("GoogleClientID")).toString(), clientIDAfter);
        // The factory and the ID are set together or not at all: both for the localhost row,
        // neither for a refused one.
        QCOMPARE(bool(configuration.tokenKeychain), !clientIDAfter.isEmpty());
    }

    void demoTokensStayInTheDataDirectory()
    {
        QTemporaryDir data;
        AppConfiguration configuration;
        // The demo must be accepted here, since only then is there a tokenKeychain factory to call
        // below.
        QVERIFY(!applyDemoClientID(environmentWith(QStringLiteral("http://127.0.0.1:4000"), QString::fromLatin1(kDemoID)),
                                   configuration));
        const auto keychain = configuration.tokenKeychain(data.path());

        // An empty optional means the write succeeded. waitFor blocks until the coroutine is done,
        // as a test slot cannot await it.
        QCOMPARE(QCoro::waitFor(keychain->write("demo tokens")), std::nullopt);
        QCOMPARE(keychain->location(), TokenLocation::file);
        // The added slash keeps a sibling directory from passing: /tmp/a is a prefix of /tmp/ab/x,
        // but /tmp/a/ is not.
        QVERIFY(keychain->fallbackFilePath().startsWith(data.path() + QLatin1Char('/')));
        QVERIFY(QFileInfo::exists(keychain->fallbackFilePath()));
        QCOMPARE(QCoro::waitFor(keychain->read()), std::optional<QByteArray>("demo tokens"));

        QCOMPARE(QCoro::waitFor(keychain->remove()), std::nullopt);
        QVERIFY(!QFileInfo::exists(keychain->fallbackFilePath()));
        // Not the user's file, which reads would prefer to the user's own secret store.
        QVERIFY(keychain->fallbackFilePath() != TokenKeychain::createDefault(data.path())->fallbackFilePath());
    }

    // Each server's tokens have an item and files of their own: the user's are for Google's hosts only.
    void eachServerKeepsItsOwnTokens_data()
    {
        QTest::addColumn<QString>("apiBase");
        QTest::addColumn<bool>("demo");
        QTest::addColumn<QString>("file");
        const QString user = BuildConfiguration::applicationID() + QStringLiteral(".google.oauth-tokens");
        const QString other = BuildConfiguration::applicationID() + QStringLiteral(".other-server.google.oauth-tokens");
        const QString demo = BuildConfiguration::applicationID() + QStringLiteral(".demo.google.oauth-tokens");
        QTest::newRow("Google's hosts") << "" << false << user;
        QTest::newRow("an https server") << "https://drive.example.org" << false << other;
        QTest::newRow("an emulator on loopback") << "http://127.0.0.1:4000" << false << other;
        QTest::newRow("the demo on loopback") << "http://127.0.0.1:4000" << true << demo;
    }

    void eachServerKeepsItsOwnTokens()
    {
        QFETCH(QString, apiBase);
        QFETCH(bool, demo);
        QFETCH(QString, file);
        QTemporaryDir data;
        const AppEnvironment environment = environmentWith(apiBase, demo ? QString::fromLatin1(kDemoID) : QString());
        AppConfiguration configuration;
        // Holds in every row: the two that are not on loopback ask for no demo, so there is
        // nothing to refuse.
        QVERIFY(!applyDemoClientID(environment, configuration));
        // Without the demo the factory handed over is empty and the endpoints decide the file.
        // With it the demo's factory wins, which is why the two loopback rows expect different
        // names.
        const auto keychain = tokenKeychainFor(environment.google, configuration.tokenKeychain)(data.path());
        QCOMPARE(keychain->fallbackFilePath(), data.filePath(file));
    }
};

QTEST_GUILESS_MAIN(DemoClientTest)
#include "tst_demo_client.moc"
