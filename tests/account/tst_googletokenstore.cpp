/*
 * Tests how a token store starts from a saved keychain item, hands out and refreshes access
 * tokens, saves them, and signs out with a revocation at the server. The tests wait for the
 * store's coroutines with await(), then look at the store's own state, the in-memory secret store
 * behind it, and the requests counted by an emulator or heard by a scripted HTTP server. init()
 * resets the emulator, clears the files and builds a new store before each test; a test that needs
 * another item or other endpoints calls makeStore() again, which replaces that store.
 */
#include "account/FileSecretBackend.h"
#include "account/GoogleTokenStore.h"

#include "Await.h"
#include "EmulatorProcess.h"
#include "EmulatorSignIn.h"
#include "ScriptedHttpServer.h"
#include "ScriptedSecretStore.h"
#include "Why.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace quedra;
using quedra::test::await;
using quedra::test::EmulatorProcess;
using quedra::test::ScriptedSecretStore;
using quedra::test::why;

namespace {

// Gives an empty object when nothing is stored, and also when the bytes are no JSON object, so a
// key looked up in it yields an undefined value and the comparison fails cleanly.
QJsonObject itemJson(const ScriptedSecretStore &store)
{
    return store.item ? QJsonDocument::fromJson(*store.item).object() : QJsonObject();
}

QDateTime inSeconds(qint64 seconds)
{
    return QDateTime::currentDateTimeUtc().addSecs(seconds);
}

} // namespace

// One emulator and one directory serve the whole run, while stores come and go. The store is
// declared last, so it is destroyed before the network manager and the emulator it talks to.
class GoogleTokenStoreTest : public QObject {
    Q_OBJECT

    QNetworkAccessManager network;
    EmulatorProcess emulator;
    QTemporaryDir dir;
    // Empty until initTestCase() has the emulator's address. makeStore() dereferences it even when
    // other endpoints are passed, since the argument of value_or() is evaluated in any case.
    std::optional<GoogleEndpoints> endpoints;
    // Set anew by makeStore(). It dangles once the store is reset, so whatever is needed from it
    // must be copied out before that.
    ScriptedSecretStore *secrets = nullptr; // owned by the store's keychain
    std::unique_ptr<GoogleTokenStore> store;

    // A fresh store over an in-memory secret store holding `item`, with its pending revocations in
    // a file of the test's directory. Items stored by hand without an issuer count as this store's
    // own, unless `ofUnmarked` says otherwise.
    void makeStore(std::optional<QByteArray> item = std::nullopt, std::optional<GoogleEndpoints> at = std::nullopt,
                   std::optional<TokenIssuer> ofUnmarked = std::nullopt)
    {
        // The old store goes first, and its keychain with it, so that two stores do not work on
        // the same files at once.
        store.reset();
        auto memory = std::make_unique<ScriptedSecretStore>();
        memory->item = std::move(item);
        secrets = memory.get();
        const QString file = dir.filePath(QStringLiteral("fallback"));
        auto keychain = std::make_unique<TokenKeychain>(std::move(memory), std::make_unique<FileSecretBackend>(file), file,
                                                        std::make_unique<FileSecretBackend>(pendingFile()));
        const GoogleEndpoints where = at.value_or(*endpoints);
        // The default issuer pairs the test client ID with the token endpoint of this very store.
        // That is why an item without issuer keys is accepted even when a test passes unreachable
        // endpoints.
        store = std::make_unique<GoogleTokenStore>(GoogleOAuth(network, test::testInfo(), where), std::move(keychain),
                                                   ofUnmarked.value_or(TokenIssuer{test::kTestClientID, where.token}));
        // The saved item is read asynchronously. Without this wait a test could ask isSignedIn()
        // before the item has arrived.
        await(store->loaded());
    }

    QString pendingFile() const { return dir.filePath(QStringLiteral("pending-revocations")); }

    // Tokens granted by the emulator, with the access token's expiry moved to `expiresAt`.
    GoogleTokens grantedTokens(const QDateTime &expiresAt)
    {
        // A full sign-in, so the emulator knows the refresh token and can renew or revoke it
        // later. Made-up strings such as "ref" serve where no server has to accept them.
        Result<GoogleTokens> tokens = test::signInWithEmulator(emulator, GoogleOAuth(network, test::testInfo(), *endpoints));
        // QVERIFY returns without a value, which a function that returns tokens cannot do, so a
        // failed sign-in ends the run here.
        if (!tokens.ok())
            qFatal("sign-in against the emulator failed: %s", why(tokens).constData());
        // Moves the expiry on this side and does not tell the server. A test gets nearly expired
        // tokens this way without waiting.
        tokens->expiresAt = expiresAt;
        return *tokens;
    }

    // Finds an address that refuses connections: port 0 lets the system choose a free port, and
    // the listening socket closes when the function returns. The port is read before that, because
    // serverPort() gives 0 once the server no longer listens.
    static GoogleEndpoints unreachable()
    {
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost, 0);
        const QUrl url(QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort()));
        return *GoogleEndpoints::at(url);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QVERIFY2(emulator.start(), qPrintable(emulator.errorString()));
        endpoints = GoogleEndpoints::at(emulator.baseUrl());
    }

    void init()
    {
        QVERIFY(emulator.reset());
        const QString fallback = dir.filePath(QStringLiteral("fallback"));
        // The fallback is usually a file, but keychainFailuresAreReportedAndObservable() puts a
        // directory there, which stays if that test stops early; hence two ways of removing it.
        // Both come before makeStore(), which would otherwise load what the last test left.
        QFile::remove(fallback);
        QDir(fallback).removeRecursively();
        QFile::remove(pendingFile());
        makeStore();
    }

    void cleanup() { store.reset(); }

    // The expiry is a number of seconds, with or without a fraction. The email may be missing, but
    // a missing refresh token or an expiry of the wrong type rejects the item as a whole: the
    // third row has an email, yet none is expected.
    void startsFromTheKeychainItem_data()
    {
        QTest::addColumn<QByteArray>("item");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("email");

        QTest::newRow("complete") << QByteArray(R"({"accessToken":"a","expiresAt":787536000.5,"refreshToken":"r","email":"x@y.z"})")
                                  << true << "x@y.z";
        QTest::newRow("without email") << QByteArray(R"({"accessToken":"a","expiresAt":787536000,"refreshToken":"r"})") << true << "";
        QTest::newRow("without refreshToken") << QByteArray(R"({"accessToken":"a","expiresAt":787536000,"email":"x@y.z"})") << false << "";
        QTest::newRow("expiresAt as text") << QByteArray(R"({"accessToken":"a","expiresAt":"2025-12-16","refreshToken":"r"})") << false << "";
        // The length is given because the first byte is zero: built from the literal alone, the
        // array would end there and be empty.
        QTest::newRow("not JSON") << QByteArray("\x00\x01garbage", 9) << false << "";
    }

    void startsFromTheKeychainItem()
    {
        QFETCH(QByteArray, item);
        QFETCH(bool, signedIn);
        QFETCH(QString, email);
        makeStore(item);
        QCOMPARE(store->isSignedIn(), signedIn);
        QCOMPARE(store->lastKnownEmailText(), email);
        QCOMPARE(secrets->item, std::optional(item)); // an undecodable item stays until replaced
        if (signedIn) {
            // 787536000 s after 2001-01-01 is 2025-12-16T00:00:00Z.
            QCOMPARE(store->tokens()->expiresAt.toSecsSinceEpoch(), QDateTime::fromString("2025-12-16T00:00:00Z", Qt::ISODate).toSecsSinceEpoch());
        }
    }

    void savedItemIsTheDocumentedJson()
    {
        const QDateTime expiry = QDateTime::fromString("2025-12-16T00:00:00.250Z", Qt::ISODateWithMs);
        await(store->saveTokens(GoogleTokens{"acc", expiry, "ref", std::nullopt}));
        const QJsonObject saved = itemJson(*secrets);
        // No "email" key; the issuer's two keys say where the tokens may go.
        QCOMPARE(saved.keys(), (QStringList{"accessToken", "clientID", "expiresAt", "refreshToken", "tokenEndpoint"}));
        // Midnight of that day is 787536000, and the 250 ms add 0.25, so the fraction must survive
        // the conversion.
        QCOMPARE(saved.value("expiresAt").toDouble(), 787536000.25);
        QCOMPARE(saved.value("clientID").toString(), test::kTestClientID);
        QCOMPARE(saved.value("tokenEndpoint").toString(), endpoints->token.toString());
        QCOMPARE(store->lastKnownEmail(), std::nullopt);

        await(store->saveTokens(GoogleTokens{"acc", expiry, "ref", QStringLiteral("e@x.org")}));
        QCOMPARE(itemJson(*secrets).value("email").toString(), "e@x.org");
        QCOMPARE(store->lastKnownEmailText(), "e@x.org");
    }

    void keychainFailuresAreReportedAndObservable()
    {
        // The secret store refuses, and a directory stands where the fallback file must go.
        const QString fallback = dir.filePath(QStringLiteral("fallback"));
        QVERIFY(QDir().mkpath(fallback + QStringLiteral("/occupied")));
        secrets->writeFailure = SecretStatus::failed;
        // Created after the setup, so the count covers the two saves below: 1 when the error
        // appears, 2 when the successful save clears it.
        QSignalSpy changed(store.get(), &GoogleTokenStore::keychainErrorChanged);
        const GoogleTokens tokens{"acc", inSeconds(3000), "ref", QStringLiteral("e@x.org")};

        const std::optional<KeychainError> error = await(store->saveTokens(tokens));
        QVERIFY2(error, "a save that reached neither the secret store nor the file passed for success");
        QCOMPARE(error->kind, KeychainError::Kind::notSaved);
        QCOMPARE(store->keychainErrorText(), error->description());
        QCOMPARE(changed.count(), 1);
        // This process goes on with the tokens it was given.
        QCOMPARE(store->tokens(), std::optional(tokens));

        QVERIFY(QDir(fallback).removeRecursively());
        secrets->writeFailure = SecretStatus::ok;
        QCOMPARE(await(store->saveTokens(tokens)), std::nullopt);
        QCOMPARE(store->keychainErrorText(), QString());
        QCOMPARE(changed.count(), 2);
    }

    void signInReplacesAnotherAccountsFallbackFile()
    {
        // A session without a secret store left another account's tokens in the file.
        const QString fallback = dir.filePath(QStringLiteral("fallback"));
        const GoogleTokens other{"a1", inSeconds(3000), "r1", QStringLiteral("other@x.org")};
        // Written through a backend of its own and before makeStore(), since the store reads the
        // file when it starts. The new secret store is empty, so the tokens can come from nowhere
        // but the file.
        QCOMPARE(await(FileSecretBackend(fallback).write(other.toJson())).status, SecretStatus::ok);
        makeStore();
        QCOMPARE(store->lastKnownEmailText(), "other@x.org");
        QCOMPARE(store->tokenLocation(), GoogleTokenStore::Location::file);

        const GoogleTokens mine{"a2", inSeconds(3000), "r2", QStringLiteral("me@x.org")};
        // A save that reaches the secret store must also delete the file, because the keychain
        // reads the file first and would prefer it to the newer item.
        QCOMPARE(await(store->saveTokens(mine)), std::nullopt);
        QVERIFY2(!QFile::exists(fallback), "the other account's tokens would come back at the next start");
        QVERIFY(secrets->item);
        QCOMPARE(GoogleTokens::fromJson(*secrets->item), std::optional(mine));
        QCOMPARE(store->tokenLocation(), GoogleTokenStore::Location::secretService);
    }

    void withoutTokensNothingIsSent()
    {
        const Result<QString> token = await(store->validAccessToken(false));
        QVERIFY(token.failure().is(DriveError::Kind::notSignedIn));
        QCOMPARE(emulator.requestCount("token.refresh"), 0);
    }

    // With 60 s left, each of the ten callers needs a new token. One refresh has to serve them
    // all; separate requests would show up in the emulator's count, and separate results as
    // differing strings.
    void tenConcurrentCallersShareOneRefresh()
    {
        const GoogleTokens old = grantedTokens(inSeconds(60));
        await(store->saveTokens(old));

        // QCoro tasks start running when called, so all ten are under way before the first await()
        // lets the event loop deliver an answer. A task can be moved but not copied, hence the
        // std::move below.
        std::vector<QCoro::Task<Result<QString>>> callers;
        for (int i = 0; i < 10; ++i)
            callers.push_back(store->validAccessToken(false));
        QStringList tokens;
        for (auto &caller : callers) {
            const Result<QString> token = await(std::move(caller));
            QVERIFY2(token.ok(), why(token));
            tokens << *token;
        }

        QCOMPARE(emulator.requestCount("token.refresh"), 1);
        QCOMPARE(tokens.count(tokens.first()), 10);
        QVERIFY(tokens.first() != old.accessToken);
        QCOMPARE(store->tokens()->accessToken, tokens.first());
        // Saved, keeping the refresh token that the refresh answer did not replace.
        QCOMPARE(itemJson(*secrets).value("accessToken").toString(), tokens.first());
        QCOMPARE(itemJson(*secrets).value("refreshToken").toString(), old.refreshToken);
    }

    // The margin is two minutes, limit included: 121 s left still counts as fresh, 120 s does not.
    // Forcing refreshes a token that has plenty of time left.
    void refreshMargin_data()
    {
        QTest::addColumn<int>("secondsLeft");
        QTest::addColumn<bool>("force");
        QTest::addColumn<int>("refreshes");
        QTest::newRow("121 s left") << 121 << false << 0;
        QTest::newRow("exactly 120 s left") << 120 << false << 1;
        QTest::newRow("expired") << -5 << false << 1;
        QTest::newRow("fresh but forced") << 3000 << true << 1;
    }

    void refreshMargin()
    {
        QFETCH(int, secondsLeft);
        QFETCH(bool, force);
        QFETCH(int, refreshes);
        // The expiry is fixed before the sign-in begins, so the time taken by sign-in and save
        // comes off it. The 120 s row is therefore at or below the margin when the store looks.
        const GoogleTokens tokens = grantedTokens(inSeconds(secondsLeft));
        await(store->saveTokens(tokens));
        const Result<QString> token = await(store->validAccessToken(force));
        QVERIFY2(token.ok(), why(token));
        QCOMPARE(emulator.requestCount("token.refresh"), refreshes);
        // The token must change with a refresh and stay the same without one, so a single
        // comparison serves both kinds of row.
        QCOMPARE(*token == tokens.accessToken, refreshes == 0);
    }

    // A refused refresh token is final, unlike a lost connection or a 503: the store drops the
    // tokens and the saved item, and remembers that the user has to sign in again.
    void rejectedRefreshSignsOut()
    {
        await(store->saveTokens(grantedTokens(inSeconds(60))));
        QVERIFY(emulator.invalidateGrants());
        QSignalSpy changes(store.get(), &GoogleTokenStore::stateChanged);

        const Result<QString> token = await(store->validAccessToken(false));
        QVERIFY(token.failure().is(DriveError::Kind::reauthorizationRequired));
        QVERIFY(!store->isSignedIn());
        QVERIFY(store->needsReauthorization());
        QCOMPARE(secrets->item, std::nullopt);
        QVERIFY(!changes.isEmpty());

        // Known now without asking Google again.
        QVERIFY(await(store->validAccessToken(true)).failure().is(DriveError::Kind::reauthorizationRequired));
        // Still 1, although the last call asked for a forced refresh: the remembered state
        // answered it.
        QCOMPARE(emulator.requestCount("token.refresh"), 1);

        await(store->saveTokens(grantedTokens(inSeconds(3000))));
        QVERIFY(!store->needsReauthorization());
        QVERIFY(await(store->validAccessToken(false)).ok());
    }

    // Not reaching the server says nothing about the grant, so the tokens and the sign-in must
    // survive. The saved item is compared as a whole and has no issuer keys, which also shows that
    // the store did not rewrite it.
    void failedRefreshKeepsTheTokens()
    {
        const GoogleTokens tokens{"acc", inSeconds(60), "ref", QStringLiteral("e@x.org")};
        makeStore(tokens.toJson(), unreachable());
        const Result<QString> token = await(store->validAccessToken(false));
        QVERIFY(token.failure().networkError());
        QCOMPARE(store->tokens(), std::optional(tokens));
        QCOMPARE(secrets->item, std::optional(tokens.toJson()));
        QVERIFY(!store->needsReauthorization());
    }

    void otherRefreshErrorsKeepTheTokens()
    {
        const GoogleTokens tokens = grantedTokens(inSeconds(60));
        await(store->saveTokens(tokens));
        // The fault hits one request: the first attempt gets the 503, the second a real answer.
        // Both are counted, which gives the 2 below.
        QVERIFY(emulator.fault("token.refresh", 503, "<html>Service Unavailable</html>"));
        const Result<QString> token = await(store->validAccessToken(false));
        QCOMPARE(token.failure().description(), QStringLiteral("Google Drive respondió 503: <html>Service Unavailable</html>"));
        QCOMPARE(store->tokens(), std::optional(tokens));
        // The next call tries again.
        QVERIFY2(await(store->validAccessToken(false)).ok(), "second attempt");
        QCOMPARE(emulator.requestCount("token.refresh"), 2);
    }

    void signOutWithoutNetworkStillSignsOut()
    {
        makeStore(GoogleTokens{"acc", inSeconds(3000), "ref", QStringLiteral("e@x.org")}.toJson(), unreachable());
        await(store->signOutStore());
        QVERIFY(!store->isSignedIn());
        QCOMPARE(store->lastKnownEmail(), std::nullopt);
        QCOMPARE(secrets->item, std::nullopt);
    }

    void signOutRevokesTheGrant()
    {
        const GoogleTokens tokens = grantedTokens(inSeconds(3000));
        await(store->saveTokens(tokens));
        await(store->signOutStore());
        QCOMPARE(emulator.requestCount("revoke"), 1);
        QVERIFY(!store->isSignedIn());
        // Stays false here, which tells a sign-out the user asked for from a refused refresh.
        QVERIFY(!store->needsReauthorization());
        // The store has forgotten the tokens, so the test tries its own copy at the emulator. A
        // refused refresh shows that the grant itself has ended, not just the local state.
        const GoogleOAuth oauth(network, test::testInfo(), *endpoints);
        QVERIFY(await(oauth.refreshTokens(tokens)).failure().is(DriveError::Kind::reauthorizationRequired));
    }

    void refreshFinishingAfterSignOutIsDiscarded()
    {
        await(store->saveTokens(grantedTokens(inSeconds(60))));
        QVERIFY(emulator.delay("token.refresh", 300));
        // The refresh begins here, not at the await below, and its answer is held back for 300 ms
        // while the sign-out starts. The late answer must neither sign the store in again nor put
        // an item back into the keychain.
        QCoro::Task<Result<QString>> caller = store->validAccessToken(false);
        await(store->signOutStore());

        const Result<QString> token = await(std::move(caller));
        QVERIFY2(!token.ok(), "a refresh that began before the sign-out handed out a token");
        QVERIFY(token.failure().is(DriveError::Kind::notSignedIn));
        QVERIFY(!store->isSignedIn());
        QCOMPARE(secrets->item, std::nullopt);
    }
    // Tokens go back only where they came from. Each row stores an item whose issuer is named in
    // the row, for a store whose token and revocation endpoints are a loopback stand-in: what the
    // stand-in hears, and whether the item stays as it was.
    void tokensOfAnotherIssuerAreNeitherSentNorRemoved_data()
    {
        QTest::addColumn<QString>("issuer");
        QTest::addColumn<bool>("used");
        QTest::newRow("this store's own") << "own" << true;
        QTest::newRow("another client ID") << "other client" << false;
        QTest::newRow("Google's token endpoint") << "google" << false;
        QTest::newRow("another loopback port") << "other port" << false;
        QTest::newRow("unmarked: the build's own client at Google") << "unmarked" << false;
    }

    void tokensOfAnotherIssuerAreNeitherSentNorRemoved()
    {
        QFETCH(QString, issuer);
        QFETCH(bool, used);
        test::ScriptedHttpServer standIn;
        QVERIFY(standIn.listen());
        const GoogleEndpoints at = *GoogleEndpoints::at(standIn.baseUrl());
        // Answers are queued in the order they are needed, first for the refresh and then for the
        // revocation.
        standIn.answer(test::ScriptedHttpServer::response(200, R"({"access_token":"fresh","expires_in":3600})"));
        standIn.answer(test::ScriptedHttpServer::response(200, "{}"));

        const GoogleTokens tokens{"acc", inSeconds(3000), "1//the-refresh-token", QStringLiteral("e@x.org")};
        QUrl otherPort = at.token;
        otherPort.setPort(at.token.port() == 9 ? 10 : 9);
        QByteArray item;
        if (issuer == u"own")
            item = StoredTokens{tokens, {test::kTestClientID, at.token}}.toJson();
        else if (issuer == u"other client")
            item = StoredTokens{tokens, {QStringLiteral("999-other.apps.googleusercontent.com"), at.token}}.toJson();
        else if (issuer == u"google")
            item = StoredTokens{tokens, {test::kTestClientID, GoogleEndpoints::google().token}}.toJson();
        else if (issuer == u"other port")
            item = StoredTokens{tokens, {test::kTestClientID, otherPort}}.toJson();
        else
            item = tokens.toJson();
        // The third argument assigns items without issuer keys to another issuer than this store,
        // which makes the last row a foreign one.
        makeStore(item, at, TokenIssuer::ofUnmarkedTokens());

        QCOMPARE(store->isSignedIn(), used);
        QCOMPARE(store->lastKnownEmailText(), used ? QStringLiteral("e@x.org") : QString());
        const Result<QString> token = await(store->validAccessToken(true));
        QCOMPARE(token.ok(), used);
        const SignOutOutcome signedOut = await(store->signOutStore());
        QVERIFY2(signedOut.isClean(), qPrintable(signedOut.description()));

        QList<QByteArray> heard;
        for (const auto &request : standIn.received())
            heard << request.target;
        if (used) {
            QCOMPARE(heard, (QList<QByteArray>{"/token", "/revoke"}));
            QVERIFY(standIn.received().first().body.contains("refresh_token=1%2F%2Fthe-refresh-token"));
            QCOMPARE(secrets->item, std::nullopt);
        } else {
            QVERIFY(!token.ok() && token.failure().is(DriveError::Kind::notSignedIn));
            QCOMPARE(heard, QList<QByteArray>());
            QCOMPARE(secrets->item, std::optional(item)); // byte for byte
        }
        QVERIFY(!store->isRevocationPending());
    }

    // The keychain refuses to forget the tokens (a locked keyring) while Google cannot be reached:
    // the sign-out says so, and a later start revokes the token and asks the keychain again.
    void refusedSignOutIsReportedAndRevokedByALaterStart()
    {
        const GoogleTokens tokens = grantedTokens(inSeconds(3000));
        // Just the revocation address is swapped. The token endpoint is part of the issuer and has
        // to stay the same, or the next store would not recognise the item as its own.
        GoogleEndpoints offline = *endpoints;
        offline.revocation = unreachable().revocation;
        makeStore(std::nullopt, offline);
        QCOMPARE(await(store->saveTokens(tokens)), std::nullopt);
        secrets->removeFailure = SecretStatus::failed;
        secrets->platformText = QStringLiteral("the collection is locked");

        const SignOutOutcome outcome = await(store->signOutStore());
        QVERIFY(outcome.keychainError);
        QCOMPARE(outcome.keychainError->kind, KeychainError::Kind::notRemoved);
        QVERIFY(outcome.revocationFailure && outcome.revocationFailure->networkError());
        QVERIFY2(outcome.description().contains(QStringLiteral("the collection is locked"))
                     && outcome.description().contains(QStringLiteral("se revocará")),
                 qPrintable(outcome.description()));
        QCOMPARE(store->keychainErrorText(), outcome.keychainError->description());
        QVERIFY(!store->isSignedIn());
        QVERIFY(store->isRevocationPending());
        QVERIFY(secrets->item.has_value());
        QVERIFY(QFile::exists(pendingFile()));
        QCOMPARE(emulator.requestCount("revoke"), 0);

        // The next start, online, with the keyring still locked: the tokens it finds are not used.
        const std::optional<QByteArray> kept = secrets->item;
        // The item was copied first, because secrets points into the store destroyed here.
        store.reset();
        {
            // Built by hand instead of through makeStore(), because the removal has to be refused
            // from the start: the store already asks for it while loading.
            auto memory = std::make_unique<ScriptedSecretStore>();
            memory->item = kept;
            memory->removeFailure = SecretStatus::failed;
            ScriptedSecretStore *locked = memory.get();
            const QString file = dir.filePath(QStringLiteral("fallback"));
            GoogleTokenStore later(GoogleOAuth(network, test::testInfo(), *endpoints),
                                   std::make_unique<TokenKeychain>(std::move(memory), std::make_unique<FileSecretBackend>(file),
                                                                   file, std::make_unique<FileSecretBackend>(pendingFile())));
            QSignalSpy pending(&later, &GoogleTokenStore::pendingRevocationsChanged);
            await(later.loaded());
            QVERIFY(!later.isSignedIn());
            QCOMPARE(later.lastKnownEmail(), std::nullopt);
            QVERIFY(locked->calls.contains(QStringLiteral("remove")));
            QVERIFY(!later.keychainErrorText().isEmpty());
            // The revocation may still be running when loaded() is done. No events are handled
            // between the check and wait(), so the signal cannot slip through in between; after 10
            // s without one, the test fails.
            while (later.isRevocationPending())
                QVERIFY(pending.wait(10000));
        }
        QCOMPARE(emulator.requestCount("revoke"), 1);
        const GoogleOAuth oauth(network, test::testInfo(), *endpoints);
        QVERIFY(await(oauth.refreshTokens(tokens)).failure().is(DriveError::Kind::reauthorizationRequired));
        // Revoked, but still in the keychain: remembered, so that no start takes them for an account.
        QVERIFY(QFile::exists(pendingFile()));

        // Unlocked at last: the start after that forgets them for good, without asking Google again.
        makeStore(kept);
        // With removal allowed, loading takes the item out of the keychain, and then the pending
        // file can go too. The count stays at 1 because the revocation was done by the start
        // before.
        QVERIFY(!store->isSignedIn());
        QCOMPARE(secrets->item, std::nullopt);
        QVERIFY(!QFile::exists(pendingFile()));
        QCOMPARE(emulator.requestCount("revoke"), 1);
    }

    // Offline but with a willing keychain: the device forgets at once, Google when asked again.
    void offlineSignOutIsRetriedWhenAsked()
    {
        const GoogleTokens tokens = grantedTokens(inSeconds(3000));
        // Fails the first revocation alone, so the count of 2 below is this failure plus the
        // successful retry.
        QVERIFY(emulator.fault("revoke", 503, "<html>down</html>"));
        await(store->saveTokens(tokens));
        const SignOutOutcome outcome = await(store->signOutStore());
        // The two halves of the outcome are independent: the keychain part is done while the
        // revocation is still open.
        QCOMPARE(outcome.keychainError, std::nullopt);
        QVERIFY(outcome.revocationFailure);
        QCOMPARE(secrets->item, std::nullopt);
        QVERIFY(store->isRevocationPending());

        await(store->retryPendingRevocations());
        QVERIFY(!store->isRevocationPending());
        QCOMPARE(emulator.requestCount("revoke"), 2);
        const GoogleOAuth oauth(network, test::testInfo(), *endpoints);
        QVERIFY(await(oauth.refreshTokens(tokens)).failure().is(DriveError::Kind::reauthorizationRequired));
    }
};

// A core application is enough here: it supplies the event loop without needing a display.
QTEST_GUILESS_MAIN(GoogleTokenStoreTest)
#include "tst_googletokenstore.moc"
