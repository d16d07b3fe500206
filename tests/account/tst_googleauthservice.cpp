/*
 * Runs GoogleAuthService against an emulator of Google's endpoints, with a real token store over
 * files in a temporary directory. StoreHost owns the store and can put it on its own thread, while
 * the service stays on the test's thread and gets its redirects from a scripted, emulated or real
 * authenticator. Building a new host and service over the same directory stands for restarting the
 * app, so whatever survives must have come from the files. init gives each test a fresh emulator
 * state, directory, host and service, and a host must be in place before a service is made on it.
 */
#include "account/BrowserAuthenticator.h"
#include "account/FileSecretBackend.h"
#include "account/GoogleAuthService.h"
#include "account/GoogleTokenStore.h"
#include "platform/ThreadHop.h"

#include "Await.h"
#include "EmulatorConsent.h"
#include "EmulatorProcess.h"
#include "EmulatorSignIn.h"
#include "ScriptedSecretStore.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTcpServer>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrlQuery>

#include <functional>
#include <memory>

using namespace quedra;
using namespace std::chrono_literals;
using quedra::test::await;
using quedra::test::EmulatorProcess;
using Status = GoogleAuthService::Status;

namespace {

// The start of each redirect the scripted authenticator builds, and the address the sign-in page
// must name as its redirect_uri.
const QString kRedirectURI = QStringLiteral("com.googleusercontent.apps.1234-abcd:/oauth2redirect");

// The token store over files in a directory, on a thread of its own when asked (as the app has
// it) or on the test's thread.
class StoreHost {
public:
    // `refusesRemoval`: a secret store that answers but will not forget (a locked keyring).
    StoreHost(const QString &directory, const GoogleEndpoints &endpoints, bool ownThread, bool refusesRemoval = false)
    {
        // Serves only as the receiver that run sends its work to. It is moved before the first
        // run, because a QObject can only be pushed to another thread from the one it lives in.
        m_context = new QObject;
        if (ownThread) {
            m_thread.setObjectName(QStringLiteral("upload.coordinator"));
            m_thread.start();
            m_context->moveToThread(&m_thread);
        }
        // The network manager and the store are created through run so that they belong to the
        // thread that will use them; a QNetworkAccessManager may not be used from another one.
        run([&] {
            m_network = new QNetworkAccessManager;
            std::unique_ptr<SecretBackend> secret;
            // Only the main secret store is scripted here; the fallback and the pending
            // revocations stay on files. What the scripted store holds is gone with the host, so a
            // second host cannot read it back.
            if (refusesRemoval) {
                auto locked = std::make_unique<test::ScriptedSecretStore>();
                locked->removeFailure = SecretStatus::failed;
                locked->platformText = QStringLiteral("the collection is locked");
                secret = std::move(locked);
            } else {
                secret = std::make_unique<FileSecretBackend>(directory + QStringLiteral("/secret"));
            }
            // The paths depend on the directory alone, so a later host given the same directory
            // finds what this one saved.
            auto keychain = std::make_unique<TokenKeychain>(
                std::move(secret), std::make_unique<FileSecretBackend>(directory + QStringLiteral("/fallback")),
                directory + QStringLiteral("/fallback"),
                std::make_unique<FileSecretBackend>(directory + QStringLiteral("/pending-revocations")));
            // The store has a GoogleOAuth of its own with its own endpoints, apart from the one
            // the service exchanges codes with. That lets a test take revocation offline without
            // disturbing the sign-in.
            m_store = new GoogleTokenStore(GoogleOAuth(*m_network, test::testInfo(), endpoints), std::move(keychain));
        });
    }

    ~StoreHost()
    {
        // Deleted on the thread they live in, the store before the network manager it works with.
        // m_context goes last, and no run may follow because it has no receiver any more.
        run([&] {
            delete m_store;
            delete m_network;
            delete m_context;
        });
        // Both calls return at once when the thread was never started.
        m_thread.quit();
        m_thread.wait();
    }

    // When the store has its own thread, calls on it belong there: go through run, or through
    // onThreadOf when the call gives a task.
    GoogleTokenStore &store() { return *m_store; }

    // Runs `work` on the store's thread and waits for it.
    void run(const std::function<void()> &work)
    {
        // The blocking connection deadlocks when sender and receiver share a thread, so without a
        // running thread the work is called directly. For the same reason, work must not call run
        // again from the store's thread.
        if (m_thread.isRunning())
            QMetaObject::invokeMethod(m_context, work, Qt::BlockingQueuedConnection);
        else
            work();
    }

    bool holdsTokens()
    {
        bool holds = false;
        // Writing to a local by reference is fine because run returns only after the work is
        // finished.
        run([&] { holds = m_store->isSignedIn(); });
        return holds;
    }

private:
    QThread m_thread;
    // Plain pointers, because these are deleted through run on their own thread and not by
    // whichever thread destroys the host.
    QObject *m_context = nullptr;
    QNetworkAccessManager *m_network = nullptr;
    GoogleTokenStore *m_store = nullptr;
};

// The browser as the tests script it: the redirect it brings back is made from `callback`
// ("{state}" is the state that was sent), or it fails the way `callback` names.
class ScriptedAuthenticator final : public WebAuthenticator {
public:
    explicit ScriptedAuthenticator(QNetworkAccessManager &network) : m_network(network) {}

    // "cancel", "start_failed", "consent" and "unparseable" choose a special outcome; other text
    // is appended to kRedirectURI. Left empty, it gives a redirect without a query.
    QString callback;
    QList<QUrl> opened;
    QStringList schemes;
    QStringList states;

    QCoro::Task<Result<QUrl>> authenticate(QUrl url, QString callbackScheme, QString state) override
    {
        // Recorded before the outcome is chosen, so failed attempts are listed too.
        opened << url;
        schemes << callbackScheme;
        states << state;
        if (callback == u"cancel")
            co_return DriveError::cancelled();
        if (callback == u"start_failed")
            co_return authenticationStartFailed();
        // Goes through the emulator's consent page over the network and brings back the redirect
        // found there, or an invalid response when there was none.
        if (callback == u"consent") {
            const std::optional<QUrl> redirect = co_await test::followConsent(m_network, url);
            co_return redirect ? Result<QUrl>(*redirect) : Result<QUrl>(DriveError::invalidResponse());
        }
        // The bracket of the IPv6 host is never closed, so QUrl holds an invalid URL.
        if (callback == u"unparseable")
            co_return QUrl(QStringLiteral("com.googleusercontent.apps.1234-abcd://[::1"));
        // The copy keeps the script intact, since replace works in place. With the state "abc",
        // "?state={state}&code=4%2Fx" ends as ":/oauth2redirect?state=abc&code=4%2Fx".
        co_return QUrl(kRedirectURI + QString(callback).replace(QStringLiteral("{state}"), state));
    }

private:
    QNetworkAccessManager &m_network;
};

// Endpoints on a local port where nobody listens: port 0 lets the system pick a free one, and the
// server closes when the function returns. Connections are then refused at once, with no wait for
// a timeout.
GoogleEndpoints unreachable()
{
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    return *GoogleEndpoints::at(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort())));
}

} // namespace

class GoogleAuthServiceTest : public QObject {
    Q_OBJECT

    QNetworkAccessManager network;
    // Started once for the whole class, since starting a process is slow; init resets its state
    // before each test.
    EmulatorProcess emulator;
    GoogleEndpoints endpoints;
    // Declared in order of dependence. Members are destroyed in reverse, so the service goes
    // before the authenticator, the OAuth client and the store it was made from, and the directory
    // goes last.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<StoreHost> host;
    std::unique_ptr<GoogleOAuth> oauth;
    std::unique_ptr<ScriptedAuthenticator> scripted;
    std::unique_ptr<GoogleAuthService> service;
    QList<Status> statuses;

    // Builds a service on the current host. `oauthEndpoints` changes only where the service
    // exchanges codes; the store keeps the endpoints given to makeHost. The authenticator is taken
    // by reference and remains the caller's.
    void makeService(WebAuthenticator &authenticator, std::optional<QString> clientID = test::kTestClientID,
                     std::optional<GoogleEndpoints> oauthEndpoints = std::nullopt)
    {
        // The old service must go first, because the OAuth client it was made with is replaced on
        // the next line.
        service.reset();
        oauth = std::make_unique<GoogleOAuth>(network, test::testInfo(), oauthEndpoints.value_or(endpoints));
        service = std::make_unique<GoogleAuthService>(clientID, *oauth, host->store(), authenticator);
        // Listening starts after construction, so `statuses` holds the changes that follow and not
        // the status the service began with.
        statuses.clear();
        connect(service.get(), &GoogleAuthService::statusChanged, service.get(),
                [this] { statuses << service->status(); });
    }

    // Replaces the store as a restart of the app would: the old one is gone before the new one
    // opens the same directory, so nothing passes between them in memory. It leaves no service
    // behind, so makeService has to follow.
    void makeHost(bool ownThread, std::optional<GoogleEndpoints> storeEndpoints = std::nullopt, bool refusesRemoval = false)
    {
        service.reset();
        host.reset();
        host = std::make_unique<StoreHost>(dir->path(), storeEndpoints.value_or(endpoints), ownThread, refusesRemoval);
    }

    // Signed in through the emulator's consent page.
    bool signInForReal()
    {
        // A separate service fills the shared store, so neither `service` nor `statuses` notices.
        // Tests call refreshStatus afterwards to let `service` see the tokens. It borrows `oauth`,
        // so makeService must have run before.
        test::EmulatorConsentAuthenticator browser(network);
        GoogleAuthService signingIn(test::kTestClientID, *oauth, host->store(), browser);
        return await(signingIn.signIn());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(emulator.start(), qPrintable(emulator.errorString()));
        // The emulator's address is known only once it is running, and makeHost and makeService
        // fall back on these endpoints.
        endpoints = *GoogleEndpoints::at(emulator.baseUrl());
    }

    void init()
    {
        // Clears request counts and faults left by the previous test; the tests compare exact
        // counts such as one "token.code".
        QVERIFY(emulator.reset());
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        makeHost(true);
        scripted = std::make_unique<ScriptedAuthenticator>(network);
        makeService(*scripted);
    }

    void cleanup()
    {
        // The store's thread has to stop before its directory is removed, and the service must not
        // outlive the store.
        service.reset();
        host.reset();
        dir.reset();
    }

    void withoutClientID()
    {
        makeService(*scripted, std::nullopt);
        QCOMPARE(service->status(), Status::notConfigured);
        // Without a client ID the sign-in fails before any page is opened, and neither a refresh
        // nor a sign-out moves the status from notConfigured.
        QVERIFY(!await(service->signIn()));
        QCOMPARE(service->status(), Status::notConfigured);
        QVERIFY(scripted->opened.isEmpty());
        await(service->refreshStatus());
        QCOMPARE(service->status(), Status::notConfigured);
        await(service->signOut());
        QCOMPARE(service->status(), Status::notConfigured);

        // The same empty store with a client ID reads as signed out, so the status above came from
        // the missing ID.
        makeService(*scripted);
        QCOMPARE(service->status(), Status::signedOut);
    }

    void signsInThroughTheConsentPage_data()
    {
        QTest::addColumn<bool>("storeOnItsOwnThread");
        QTest::newRow("store on the upload thread") << true;
        QTest::newRow("store on the screen thread") << false;
    }

    void signsInThroughTheConsentPage()
    {
        QFETCH(bool, storeOnItsOwnThread);
        // Replaces the host that init made, which has its own thread, and drops the service that
        // was using it.
        makeHost(storeOnItsOwnThread);
        test::EmulatorConsentAuthenticator browser(network);
        makeService(browser);

        QVERIFY(await(service->signIn()));
        QCOMPARE(service->status(), Status::signedIn);
        QCOMPARE(service->email(), QStringLiteral("tester@example.com"));
        QCOMPARE(service->lastError(), QString());
        QCOMPARE(statuses, (QList<Status>{Status::signingIn, Status::signedIn}));
        QCOMPARE(browser.opened.size(), 1);
        // The address is percent-encoded inside the page's query, so it is fully decoded before
        // the comparison.
        QCOMPARE(QUrlQuery(browser.opened.first()).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded), kRedirectURI);
        QCOMPARE(emulator.requestCount("token.code"), 1);
        QVERIFY(host->holdsTokens());

        // Kept for the next start: a new store reads them, and a new service shows them.
        makeHost(storeOnItsOwnThread);
        // The scripted authenticator would only bring back a redirect without a query, so being
        // signed in here can only come from the stored tokens.
        makeService(*scripted);
        await(service->refreshStatus());
        QCOMPARE(service->status(), Status::signedIn);
        QCOMPARE(service->email(), QStringLiteral("tester@example.com"));
    }

    void tokensKeptNowhereAreNoSignIn()
    {
        // Directories stand where both the secret and its fallback file must go.
        QVERIFY(QDir().mkpath(dir->filePath(QStringLiteral("secret/occupied"))));
        QVERIFY(QDir().mkpath(dir->filePath(QStringLiteral("fallback/occupied"))));
        // Made after the directories, so that this store meets them from its start.
        makeHost(true);
        test::EmulatorConsentAuthenticator browser(network);
        makeService(browser);

        // The sign-in reports failure although the status ends as signedIn: the return value tells
        // whether the session was kept, not whether Google granted it.
        QVERIFY(!await(service->signIn()));
        QVERIFY2(service->lastError().startsWith(QStringLiteral("No se pudo guardar la sesión de Google en este equipo")),
                 qPrintable(service->lastError()));
        // The tokens serve this run (the refresh finds them in memory); the next start would not.
        QCOMPARE(service->status(), Status::signedIn);
        // A new host drops the tokens in memory, the only place they were.
        makeHost(true);
        makeService(*scripted);
        await(service->refreshStatus());
        QCOMPARE(service->status(), Status::signedOut);
    }

    void failedSignIn_data()
    {
        QTest::addColumn<QString>("callback");
        QTest::addColumn<bool>("denyConsent");
        QTest::addColumn<int>("tokenStatus"); // a fault of the token endpoint; 0 for none
        QTest::addColumn<QByteArray>("tokenBody");
        QTest::addColumn<QString>("lastError");
        // How many code exchanges reach the emulator: 0 when the redirect itself is refused, 1
        // when the token endpoint's answer is what fails.
        QTest::addColumn<int>("exchanges");

        const QString invalid = QStringLiteral("Respuesta de Google inválida (invalid_response)");
        // Closing the browser is the person's choice, so no error is shown.
        QTest::newRow("user closes the browser") << "cancel" << false << 0 << QByteArray() << "" << 0;
        QTest::newRow("browser cannot start") << "start_failed" << false << 0 << QByteArray()
                                              << "No se pudo abrir el inicio de sesión (start_failed)" << 0;
        QTest::newRow("access denied") << "consent" << true << 0 << QByteArray() << "Error de Google: access_denied" << 0;
        // With our state the error counts, and it wins over a code in the same redirect: nothing
        // is exchanged.
        QTest::newRow("error beside state and code") << "?code=4%2Fx&error=access_denied&state={state}" << false << 0
                                                     << QByteArray() << "Error de Google: access_denied" << 0;
        // Any page can send the browser to the redirect scheme: its error is no answer of ours.
        QTest::newRow("error without state") << "?error=access_denied" << false << 0 << QByteArray() << invalid << 0;
        QTest::newRow("error with a foreign state") << "?error=access_denied&state=forged" << false << 0 << QByteArray()
                                                    << invalid << 0;
        QTest::newRow("foreign state") << "?state=forged&code=4%2Fx" << false << 0 << QByteArray() << invalid << 0;
        // Finding our state somewhere in the query is not enough; a foreign one beside it makes
        // the redirect invalid.
        QTest::newRow("second state is ours") << "?state=forged&state={state}&code=4%2Fx" << false << 0 << QByteArray() << invalid << 0;
        QTest::newRow("state without value") << "?state=&code=4%2Fx" << false << 0 << QByteArray() << invalid << 0;
        QTest::newRow("missing state") << "?code=4%2Fx" << false << 0 << QByteArray() << invalid << 0;
        QTest::newRow("missing code") << "?state={state}" << false << 0 << QByteArray() << invalid << 0;
        QTest::newRow("code without value") << "?state={state}&code=" << false << 0 << QByteArray() << invalid << 0;
        QTest::newRow("no query") << "" << false << 0 << QByteArray() << invalid << 0;
        QTest::newRow("not a URL") << "unparseable" << false << 0 << QByteArray() << invalid << 0;
        // When the endpoint sends both, the description is shown first and the error code follows
        // in parentheses.
        QTest::newRow("token endpoint error") << "consent" << false << 400
                                              << QByteArray(R"({"error":"invalid_grant","error_description":"Malformed auth code."})")
                                              << "Malformed auth code. (invalid_grant)" << 1;
        // An answer that is not JSON is shown as it came, after its HTTP status.
        QTest::newRow("token endpoint answers HTML") << "consent" << false << 503 << QByteArray("<html>down</html>")
                                                     << "Google Drive respondió 503: <html>down</html>" << 1;
        // A 200 answer still fails without a refresh token, because the session could not be
        // renewed once the access token expires.
        QTest::newRow("no refresh token") << "consent" << false << 200
                                          << QByteArray(R"({"access_token":"a","expires_in":3600,"token_type":"Bearer"})")
                                          << "Google no devolvió un token de actualización (no_refresh_token)" << 1;
    }

    void failedSignIn()
    {
        QFETCH(QString, callback);
        QFETCH(bool, denyConsent);
        QFETCH(int, tokenStatus);
        QFETCH(QByteArray, tokenBody);
        QFETCH(QString, lastError);
        QFETCH(int, exchanges);
        if (denyConsent)
            QVERIFY(emulator.denyNextConsent());
        if (tokenStatus)
            QVERIFY(emulator.fault(QStringLiteral("token.code"), tokenStatus, tokenBody));
        // The faults above are set on the emulator beforehand, since the sign-in below runs to its
        // end in one await.
        scripted->callback = callback;

        QVERIFY(!await(service->signIn()));
        QCOMPARE(service->lastError(), lastError);
        QCOMPARE(service->status(), Status::signedOut);
        // The status passes through signingIn even when the browser never starts, and then falls
        // back to what the empty store holds.
        QCOMPARE(statuses, (QList<Status>{Status::signingIn, Status::signedOut}));
        QCOMPARE(service->email(), QString());
        QCOMPARE(emulator.requestCount("token.code"), exchanges);
        QCOMPARE(scripted->schemes, QStringList{QStringLiteral("com.googleusercontent.apps.1234-abcd")});
        // The authenticator is told the state the page carries, to know the answer by it.
        QCOMPARE(scripted->states.size(), 1);
        // Read from the page's own URL rather than from a constant, because the service makes the
        // state itself.
        QCOMPARE(scripted->states.first(), QUrlQuery(scripted->opened.first()).queryItemValue(QStringLiteral("state")));
        QVERIFY(!host->holdsTokens());
    }

    void networkFailureShowsThePlatformText()
    {
        // Only the service's endpoints are offline. The redirect is scripted with the right state,
        // so the sign-in gets as far as the code exchange and fails there.
        const GoogleEndpoints offline = unreachable();
        makeService(*scripted, test::kTestClientID, offline);
        scripted->callback = QStringLiteral("?state={state}&code=4%2Fx");
        QVERIFY(!await(service->signIn()));

        // The text of a network error depends on the platform, so the expected one comes from
        // making the same failing exchange directly instead of being written out.
        const Result<GoogleTokens> direct = await(GoogleOAuth(network, test::testInfo(), offline)
                                                      .exchangeCode(QStringLiteral("4/x"), QStringLiteral("v"), test::kTestClientID));
        QVERIFY(!direct.ok() && direct.failure().networkError());
        // Without this, two empty texts would pass the comparison below.
        QVERIFY(!direct.failure().description().isEmpty());
        QCOMPARE(service->lastError(), direct.failure().description());
        QCOMPARE(service->status(), Status::signedOut);
    }

    // After a failed sign-in the status is what the store holds, not plainly signed out.
    void failureEndsWhereTheStoreIs_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("callback");
        QTest::addColumn<Status>("after");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("lastError");
        // Cancelling leaves the earlier session in use and shows no error; a denial leaves it in
        // use too, but says why.
        QTest::newRow("older tokens, cancelled") << "tokens" << "cancel" << Status::signedIn << "tester@example.com" << "";
        QTest::newRow("older tokens, denied") << "tokens" << "?error=access_denied&state={state}" << Status::signedIn
                                             << "tester@example.com" << "Error de Google: access_denied";
        // The rejected grant stays rejected: a cancelled attempt must neither hide the need to
        // sign in again nor lose the account's address.
        QTest::newRow("grant rejected, cancelled") << "rejected" << "cancel" << Status::needsReauthorization
                                                   << "tester@example.com" << "";
    }

    void failureEndsWhereTheStoreIs()
    {
        QFETCH(QString, before);
        QFETCH(QString, callback);
        QFETCH(Status, after);
        QFETCH(QString, email);
        QFETCH(QString, lastError);
        QVERIFY(signInForReal());
        if (before == u"rejected") {
            // Invalidating the grants happens at the emulator alone. The store finds out when it
            // asks for a token and is turned down, so that request is made here, on the store's
            // thread.
            QVERIFY(emulator.invalidateGrants());
            GoogleTokenStore *store = &host->store();
            const Result<QString> token = await(onThreadOf(store, [store] { return store->validAccessToken(true); }));
            QVERIFY(token.failure().is(DriveError::Kind::reauthorizationRequired));
        }
        // The tokens were put in the store by another service, so this one has to read them first.
        await(service->refreshStatus());
        const Status from = service->status();
        QCOMPARE(from, before == u"rejected" ? Status::needsReauthorization : Status::signedIn);
        statuses.clear();

        scripted->callback = callback;
        QVERIFY(!await(service->signIn()));
        QCOMPARE(service->status(), after);
        QCOMPARE(service->email(), email);
        QCOMPARE(service->lastError(), lastError);
        // The sign-in drops to signedOut before the store is read again, so the status passes
        // through it even when tokens are held. The starting status is absent because the list was
        // cleared.
        QCOMPARE(statuses, (QList<Status>{Status::signingIn, Status::signedOut, after}));
    }

    // A sign-in owns the status while it waits for the browser, even against a store that holds
    // tokens.
    void refreshDuringSignInChangesNothing()
    {
        QVERIFY(signInForReal());
        QList<QUrl> presented;
        // The real authenticator, with an opener that only records the page. The sign-in therefore
        // stays open until this test delivers the redirect.
        BrowserAuthenticator browser([&](const QUrl &url) {
            presented << url;
            return true;
        }, 10min);
        makeService(browser);
        await(service->refreshStatus());
        QCOMPARE(service->status(), Status::signedIn);

        // One refresh was already reading the store when the sign-in started, one starts after.
        QCoro::Task<> earlierRefresh = service->refreshStatus();
        // Started while the refresh above is still unfinished. That refresh will find tokens in
        // the store, and its late result must not overwrite signingIn.
        QCoro::Task<bool> signIn = service->signIn();
        QCOMPARE(service->status(), Status::signingIn);
        QVERIFY(browser.isWaiting());
        await(std::move(earlierRefresh));
        QCOMPARE(service->status(), Status::signingIn);
        await(service->refreshStatus());
        QCOMPARE(service->status(), Status::signingIn);

        QCOMPARE(presented.size(), 1);
        // Only now is the consent given, so the refreshes above ran entirely within the wait.
        const std::optional<QUrl> redirect = await(test::followConsent(network, presented.first()));
        QVERIFY(redirect);
        QVERIFY(browser.deliverCallback(*redirect));
        QVERIFY(await(std::move(signIn)));
        QCOMPARE(service->status(), Status::signedIn);
    }

    void signOutKeepsTheLastError()
    {
        test::EmulatorConsentAuthenticator browser(network);
        makeService(browser);
        QVERIFY(await(service->signIn()));
        // A denied second attempt sets an error while the first session stays, which gives the
        // sign-out both something to end and an error to keep.
        QVERIFY(emulator.denyNextConsent());
        QVERIFY(!await(service->signIn()));
        QCOMPARE(service->status(), Status::signedIn);
        QCOMPARE(service->lastError(), QStringLiteral("Error de Google: access_denied"));
        // Created after the sign-ins, so it counts only the change that the sign-out makes.
        QSignalSpy emailChanged(service.get(), &GoogleAuthService::emailChanged);

        await(service->signOut());
        QCOMPARE(service->status(), Status::signedOut);
        QCOMPARE(service->email(), QString());
        QCOMPARE(emailChanged.size(), 1);
        QCOMPARE(service->lastError(), QStringLiteral("Error de Google: access_denied"));
        QVERIFY(!host->holdsTokens());
        QCOMPARE(emulator.requestCount("revoke"), 1);

        // Gone from the keychain too.
        makeHost(true);
        // This host reads the same directory, so signedOut here shows that the files were cleared
        // and not just the memory.
        makeService(browser);
        await(service->refreshStatus());
        QCOMPARE(service->status(), Status::signedOut);
    }

    // The tokens are forgotten here before Google is asked to revoke them.
    void signOutWithoutNetworkStillSignsOut()
    {
        QVERIFY(signInForReal());
        GoogleEndpoints revocationOffline = endpoints;
        // Only revocation is pointed at the closed port; everything else still reaches the
        // emulator.
        revocationOffline.revocation = unreachable().revocation;
        // Revocation goes through the store, so the store needs the changed endpoints. The tokens
        // carry over through the directory.
        makeHost(true, revocationOffline);
        makeService(*scripted);
        await(service->refreshStatus());
        QCOMPARE(service->status(), Status::signedIn);

        await(service->signOut());
        QCOMPARE(service->status(), Status::signedOut);
        QVERIFY(!host->holdsTokens());
        // The attempt went to the closed port, so the emulator saw none, and the sign-out finished
        // all the same.
        QCOMPARE(emulator.requestCount("revoke"), 0);
    }

    // The screens learn what a sign-out left behind: the tokens on this device, or valid at Google.
    void signOutThatLeavesSomethingBehindSaysSo_data()
    {
        QTest::addColumn<bool>("refusesRemoval");
        QTest::addColumn<bool>("offline");
        QTest::addColumn<QString>("shown"); // the start of the last error; empty: none
        QTest::newRow("keychain refuses") << true << false << "No se pudo borrar la sesión de Google de este equipo";
        // When both fail, the text about this device is the one shown; the outcome still reports
        // both.
        QTest::newRow("keychain refuses, offline") << true << true << "No se pudo borrar la sesión de Google de este equipo";
        QTest::newRow("offline") << false << true << "Google aún acepta la sesión";
        QTest::newRow("clean") << false << false << "";
    }

    void signOutThatLeavesSomethingBehindSaysSo()
    {
        QFETCH(bool, refusesRemoval);
        QFETCH(bool, offline);
        QFETCH(QString, shown);
        GoogleEndpoints at = endpoints;
        if (offline)
            at.revocation = unreachable().revocation;
        // The tokens have to be saved through this host: the refusing secret store is scripted and
        // begins without those of an earlier one.
        makeHost(true, at, refusesRemoval);
        test::EmulatorConsentAuthenticator browser(network);
        makeService(browser);
        QVERIFY(await(service->signIn()));

        const SignOutOutcome outcome = await(service->signOut());
        QCOMPARE(service->status(), Status::signedOut);
        // Holds in the refusing rows too: the store counts itself signed out even though the
        // secret could not be removed.
        QVERIFY(!host->holdsTokens());
        QCOMPARE(outcome.keychainError.has_value(), refusesRemoval);
        QCOMPARE(outcome.revocationFailure.has_value(), offline);
        // Checked apart from the text, because any string starts with an empty one and the clean
        // row would prove nothing.
        QCOMPARE(service->lastError().isEmpty(), shown.isEmpty());
        if (!shown.isEmpty())
            QVERIFY2(service->lastError().startsWith(shown), qPrintable(service->lastError()));
        // A keychain that refuses does not stop the revocation: Google is still asked once unless
        // it is offline.
        QCOMPARE(emulator.requestCount("revoke"), offline ? 0 : 1);
    }
};

QTEST_GUILESS_MAIN(GoogleAuthServiceTest)
#include "tst_googleauthservice.moc"
