/*
 * Runs the default TokenKeychain and GoogleTokenStore against the Secret Service and checks what
 * they leave there and in the fallback file. Separate backends look at items, or plant them,
 * without going through the keychain, and new instances over the same data folder play the part of
 * a restart. The tests share one keyring and one folder, so each ends by removing the tokens or
 * saving none; otherwise the next test could read what was left.
 */
#include "account/FileSecretBackend.h"
#include "account/GoogleTokenStore.h"
#include "account/SecretServiceBackend.h"
#include "account/TokenKeychain.h"
#include "platform/BuildConfiguration.h"

#include "Await.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>

using namespace quedra;
using quedra::test::await;

// The keychain against a real Secret Service: gnome-keyring, unlocked, on a private session bus.
// ctest runs this inside dbus-run-session with a throwaway HOME (see CMakeLists.txt), which sets
// QUEDRA_KEYRING_SANDBOX; anywhere else it skips rather than touch the user's own keyring.
class SecretServiceTest : public QObject {
    Q_OBJECT

    QTemporaryDir dataDir;

    // Has to give the same service name that TokenKeychain::createDefault() uses, or the direct
    // reads below would look at a different item and find nothing.
    static QString service() { return BuildConfiguration::applicationID() + QStringLiteral(".google"); }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariable("QUEDRA_KEYRING_SANDBOX") != QLatin1String("1"))
            QSKIP("needs dbus-run-session and gnome-keyring-daemon; ctest runs it in a throwaway keyring session");
        QVERIFY(dataDir.isValid());

        // A write and a removal under an account of their own show that the keyring is unlocked
        // and answers. If either fails here, Qt Test doesn't run the test functions.
        SecretServiceBackend probe(service(), QStringLiteral("probe"));
        QCOMPARE(await(probe.write("x")).status, SecretStatus::ok);
        QCOMPARE(await(probe.remove()).status, SecretStatus::ok);
    }

    void itemLivesInTheSecretService()
    {
        const auto keychain = TokenKeychain::createDefault(dataDir.path());
        QCOMPARE(await(keychain->write(R"({"accessToken":"a"})")), std::nullopt);
        QCOMPARE(keychain->location(), TokenLocation::secretService);
        QVERIFY(!QFile::exists(keychain->fallbackFilePath()));

        // Under the documented service and account, readable by a second instance.
        SecretServiceBackend direct(service(), QStringLiteral("oauth-tokens"));
        const SecretRead stored = await(direct.read());
        QCOMPARE(stored.status, SecretStatus::ok);
        QCOMPARE(stored.data, R"({"accessToken":"a"})");
        QCOMPARE(await(TokenKeychain::createDefault(dataDir.path())->read()), std::optional<QByteArray>(R"({"accessToken":"a"})"));

        // The direct backend confirms that the item has left the service itself; the keychain's
        // own answer of nothing would not prove that.
        QCOMPARE(await(keychain->remove()), std::nullopt);
        QCOMPARE(await(direct.read()).status, SecretStatus::notFound);
        QCOMPARE(await(keychain->read()), std::nullopt);
    }

    void fallbackFileMovesIntoTheSecretService()
    {
        const auto keychain = TokenKeychain::createDefault(dataDir.path());
        // Plants the file that a session without a Secret Service would have left behind.
        FileSecretBackend file(keychain->fallbackFilePath());
        QCOMPARE(await(file.write("from a session without keyring")).status, SecretStatus::ok);

        QCOMPARE(await(keychain->read()), std::optional<QByteArray>("from a session without keyring"));
        // Reading doesn't move the item: the file is found first and stays the location even
        // though the service is available. The write that follows does the move, and then deletes
        // the file.
        QCOMPARE(keychain->location(), TokenLocation::file);
        QCOMPARE(await(keychain->write("refreshed")), std::nullopt);
        QCOMPARE(keychain->location(), TokenLocation::secretService);
        QVERIFY(!QFile::exists(keychain->fallbackFilePath()));
        QCOMPARE(await(SecretServiceBackend(service(), QStringLiteral("oauth-tokens")).read()).data, "refreshed");
        await(keychain->remove());
    }

    void signInOverAnotherAccountsFileKeepsOnlyTheNewAccount()
    {
        QNetworkAccessManager network;
        const auto keychain = TokenKeychain::createDefault(dataDir.path());
        const QString fallback = keychain->fallbackFilePath();
        const GoogleTokens other{"a1", QDateTime::currentDateTimeUtc().addSecs(3000), "r1", QStringLiteral("other@example.com")};
        QCOMPARE(await(FileSecretBackend(fallback).write(other.toJson())).status, SecretStatus::ok);

        const GoogleTokens mine{"a2", QDateTime::currentDateTimeUtc().addSecs(3000), "r2", QStringLiteral("me@example.com")};
        {
            // The block ends this store's life before nextStart is created, so what nextStart
            // knows can only come from storage. The old account must show up first, which proves
            // that the planted file was really read before it was replaced.
            GoogleTokenStore signingIn(GoogleOAuth(network), TokenKeychain::createDefault(dataDir.path()));
            await(signingIn.loaded());
            QCOMPARE(signingIn.lastKnownEmail(), QStringLiteral("other@example.com"));
            QCOMPARE(await(signingIn.saveTokens(mine)), std::nullopt);
        }
        QVERIFY(!QFile::exists(fallback));
        GoogleTokenStore nextStart(GoogleOAuth(network), TokenKeychain::createDefault(dataDir.path()));
        await(nextStart.loaded());
        QCOMPARE(nextStart.lastKnownEmail(), QStringLiteral("me@example.com"));
        QCOMPARE(nextStart.tokenLocation(), GoogleTokenStore::Location::secretService);
        QCOMPARE(await(nextStart.saveTokens(std::nullopt)), std::nullopt);
    }

    void tokensSurviveARestart()
    {
        QNetworkAccessManager network;
        // The time lies 2999.877 seconds ahead of now (3000 s less 123 ms), not a whole number of
        // seconds. The second store must give back tokens equal to these after they have been
        // written out and read in again.
        const GoogleTokens tokens{"access", QDateTime::currentDateTimeUtc().addSecs(3000).addMSecs(-123), "refresh",
                                  QStringLiteral("tester@example.com")};
        {
            GoogleTokenStore first(GoogleOAuth(network), TokenKeychain::createDefault(dataDir.path()));
            await(first.loaded());
            QCOMPARE(await(first.saveTokens(tokens)), std::nullopt);
            QCOMPARE(first.tokenLocation(), GoogleTokenStore::Location::secretService);
        }
        GoogleTokenStore second(GoogleOAuth(network), TokenKeychain::createDefault(dataDir.path()));
        // Loading is asynchronous, so the tokens and the location are checked only once it has
        // finished.
        await(second.loaded());
        QCOMPARE(second.tokens(), std::optional(tokens));
        QCOMPARE(second.lastKnownEmail(), QStringLiteral("tester@example.com"));
        QCOMPARE(second.tokenLocation(), GoogleTokenStore::Location::secretService);
        await(second.saveTokens(std::nullopt));
    }
};

QTEST_GUILESS_MAIN(SecretServiceTest)
#include "tst_secretservice.moc"
