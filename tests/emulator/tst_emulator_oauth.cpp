// OAuth 2.0 installed-app flow with PKCE as the emulator serves it: the
// consent redirect, the one-use code exchange, refresh, revocation and the
// controls that break them.

#include "EmulatorFixture.h"

#include <QJsonDocument>
#include <QTest>
#include <QUrlQuery>

// Drives a running emulator process over HTTP and checks the statuses, error codes and tokens it
// answers with. One process and one client are created in initTestCase() and shared, and init()
// resets the emulator before a test or data row runs, so no test depends on what an earlier one
// left behind. The usual path is authorize(), codeFrom() on the redirect, then exchange();
// signIn() is used where a test just needs a pair of tokens. The error tests are table driven: a
// row overrides one request parameter and leaves the others at their valid defaults.
class EmulatorOAuthTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void codeFlowIssuesUsableTokens();
    void consentErrors_data();
    void consentErrors();
    void exchangeErrors_data();
    void exchangeErrors();
    void refreshAndInvalidGrant();
    void revocationEndsTheGrant_data();
    void revocationEndsTheGrant();
    void expiredAccessTokenIsRefused();

private:
    // Declared before m_client because members are destroyed in reverse order: the client, which
    // is built on this process, goes first.
    std::unique_ptr<EmulatorProcess> m_emulator;
    std::unique_ptr<EmulatorClient> m_client;
};

namespace {

// Reads the answer out of the Location header without following it, as the target is an app's
// custom scheme that no HTTP client could open. A missing header gives an empty query, so lookups
// return empty strings and the caller's comparison fails.
QUrlQuery redirectQuery(const HttpResult &consent)
{
    return QUrlQuery(QUrl(QString::fromUtf8(consent.header("Location"))));
}

// Decodes the middle one of a token's three dot-separated parts; the signature is not checked.
// Malformed input gives an empty object, which the caller sees as a missing claim.
QJsonObject jwtPayload(const QString &jwt)
{
    const QStringList pieces = jwt.split(QLatin1Char('.'));
    if (pieces.size() != 3)
        return {};
    // JWT parts use the URL-safe Base64 alphabet, with '-' and '_' in place of '+' and '/', so the
    // default decoding would corrupt some payloads.
    return QJsonDocument::fromJson(QByteArray::fromBase64(pieces[1].toLatin1(), QByteArray::Base64UrlEncoding))
        .object();
}

} // namespace

void EmulatorOAuthTest::initTestCase()
{
    // Qt Test runs this once before the first test and skips all tests if it fails, so the test
    // bodies can use both pointers unchecked.
    m_emulator = std::make_unique<EmulatorProcess>();
    QVERIFY2(m_emulator->isRunning(), qPrintable(m_emulator->failure()));
    m_client = std::make_unique<EmulatorClient>(*m_emulator);
}

void EmulatorOAuthTest::init()
{
    // Runs before every data row as well as every plain test, which clears controls such as
    // deny-consent between rows.
    QCOMPARE(m_client->control(QStringLiteral("reset")).status, 200);
}

void EmulatorOAuthTest::codeFlowIssuesUsableTokens()
{
    const HttpResult consent = m_client->authorize();
    QCOMPARE(consent.status, 302);
    const QUrl location(QString::fromUtf8(consent.header("Location")));
    QCOMPARE(location.scheme(), QStringLiteral("com.googleusercontent.apps.123-abc"));
    QCOMPARE(location.path(), QStringLiteral("/oauth2redirect"));
    QCOMPARE(redirectQuery(consent).queryItemValue(QStringLiteral("state")), QStringLiteral("st4te_Value-1"));
    const QString code = EmulatorClient::codeFrom(consent);
    QVERIFY(!code.isEmpty());

    // verifierFor(0) is the verifier that matches the challenge authorize() sends by default;
    // exchangeErrors() uses another index to get a mismatch.
    const HttpResult exchanged = m_client->exchange(code, EmulatorClient::verifierFor(0));
    QCOMPARE(exchanged.status, 200);
    const QJsonObject tokens = exchanged.json();
    QCOMPARE(tokens[QStringLiteral("token_type")].toString(), QStringLiteral("Bearer"));
    QCOMPARE(tokens[QStringLiteral("expires_in")].toInt(), 3600);
    QVERIFY(!tokens[QStringLiteral("refresh_token")].toString().isEmpty());
    // The scope is one space-separated string. Splitting it first demands an exact entry, where a
    // plain substring search would also accept a longer scope that merely starts with this one.
    QVERIFY(tokens[QStringLiteral("scope")].toString().split(u' ').contains(
        QStringLiteral("https://www.googleapis.com/auth/drive.file")));
    QCOMPARE(jwtPayload(tokens[QStringLiteral("id_token")].toString())[QStringLiteral("email")].toString(),
             QStringLiteral("tester@example.com"));

    // listFolders() sends the client's current accessToken, so storing the token here is what
    // makes the next call prove that it works.
    m_client->accessToken = tokens[QStringLiteral("access_token")].toString();
    QCOMPARE(m_client->listFolders(QStringLiteral("x")).status, 200);

    // A code is good for one exchange only.
    const HttpResult again = m_client->exchange(code, EmulatorClient::verifierFor(0));
    QCOMPARE(again.status, 400);
    QCOMPARE(again.json()[QStringLiteral("error")].toString(), QStringLiteral("invalid_grant"));
}

void EmulatorOAuthTest::consentErrors_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("denyFirst");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");  // the redirect's error, or the page's code

    // The first two rows expect an error page, not a redirect: when the client or the redirect
    // address is itself wrong, there is no valid address to send the error to. The later rows have
    // both right and get their error by redirect.
    QTest::newRow("unknown client") << "client_id" << "someone-else.example.com" << false << 400
                                    << "invalid_client";
    QTest::newRow("foreign redirect") << "redirect_uri" << "com.googleusercontent.apps.999-zzz:/oauth2redirect"
                                      << false << 400 << "redirect_uri_mismatch";
    QTest::newRow("token response type") << "response_type" << "token" << false << 302
                                          << "unsupported_response_type";
    QTest::newRow("unknown scope") << "scope" << "openid calendar" << false << 302 << "invalid_scope";
    QTest::newRow("no challenge") << "code_challenge" << QString() << false << 302 << "invalid_request";
    QTest::newRow("unknown method") << "code_challenge_method" << "S512" << false << 302 << "invalid_request";
    // The state value equals the default one, so this request is a valid one and the refusal comes
    // from the deny-consent control alone.
    QTest::newRow("user denies") << "state" << "st4te_Value-1" << true << 302 << "access_denied";
}

void EmulatorOAuthTest::consentErrors()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(bool, denyFirst);
    QFETCH(int, status);
    QFETCH(QString, error);

    // The control has to be set before authorize(), as it acts on the next consent request.
    if (denyFirst)
        QCOMPARE(m_client->control(QStringLiteral("deny-consent")).status, 200);
    const HttpResult consent = m_client->authorize({{key, value}});
    QCOMPARE(consent.status, status);
    if (status == 400) {
        QVERIFY(!consent.hasHeader("Location"));
        QVERIFY2(consent.body.contains(error.toUtf8()), consent.body.constData());
    } else {
        const QUrlQuery query = redirectQuery(consent);
        QCOMPARE(query.queryItemValue(QStringLiteral("error")), error);
        // The state must come back on errors too, since the app uses it to match the answer to its
        // own request.
        QCOMPARE(query.queryItemValue(QStringLiteral("state")), QStringLiteral("st4te_Value-1"));
        QVERIFY(!query.hasQueryItem(QStringLiteral("code")));
    }
    // The denial is for one consent only.
    QCOMPARE(EmulatorClient::codeFrom(m_client->authorize()).isEmpty(), false);
}

void EmulatorOAuthTest::exchangeErrors_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");

    QTest::newRow("wrong verifier") << "code_verifier" << EmulatorClient::verifierFor(7) << 400 << "invalid_grant";
    // A server that compared verifier and challenge directly, instead of deriving the challenge
    // from the verifier, would accept this row.
    QTest::newRow("challenge as verifier") << "code_verifier"
                                           << EmulatorClient::challengeOf(EmulatorClient::verifierFor(0)) << 400
                                           << "invalid_grant";
    QTest::newRow("no verifier") << "code_verifier" << QString() << 400 << "invalid_grant";
    QTest::newRow("other redirect") << "redirect_uri" << "com.googleusercontent.apps.123-abc:/other" << 400
                                    << "redirect_uri_mismatch";
    // This id is accepted as a client, but the code was issued to a different one, so the grant is
    // at fault (400). The id in the "unknown client" row is not accepted at all, which gives 401.
    QTest::newRow("other client") << "client_id" << "456-def.apps.googleusercontent.com" << 400
                                  << "invalid_grant";
    QTest::newRow("unknown client") << "client_id" << "456-def.example.com" << 401 << "invalid_client";
    QTest::newRow("made-up code") << "code" << "4/0Amadeup" << 400 << "invalid_grant";
}

void EmulatorOAuthTest::exchangeErrors()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(int, status);
    QFETCH(QString, error);

    // A fresh, unused code for each row keeps the overridden field the only thing wrong with the
    // exchange. In the "made-up code" row the override replaces this code.
    const QString code = EmulatorClient::codeFrom(m_client->authorize());
    QVERIFY(!code.isEmpty());
    const HttpResult refused = m_client->exchange(code, EmulatorClient::verifierFor(0), {{key, value}});
    QCOMPARE(refused.status, status);
    const QJsonObject body = refused.json();
    QCOMPARE(body[QStringLiteral("error")].toString(), error);
    QVERIFY(body[QStringLiteral("error_description")].isString());
    QVERIFY(!body.contains(QStringLiteral("access_token")));
}

void EmulatorOAuthTest::refreshAndInvalidGrant()
{
    const auto tokens = m_client->signIn();
    QVERIFY(!tokens.refresh.isEmpty());

    const HttpResult refreshed = m_client->refresh(tokens.refresh);
    QCOMPARE(refreshed.status, 200);
    const QJsonObject answer = refreshed.json();
    const QString newAccess = answer[QStringLiteral("access_token")].toString();
    QVERIFY(!newAccess.isEmpty());
    QVERIFY(newAccess != tokens.access);
    // A refresh does not hand out a new refresh token, so the client must keep the one from
    // sign-in; the same token is sent again below.
    QVERIFY(!answer.contains(QStringLiteral("refresh_token")));
    QCOMPARE(answer[QStringLiteral("token_type")].toString(), QStringLiteral("Bearer"));
    m_client->accessToken = newAccess;
    QCOMPARE(m_client->listFolders(QStringLiteral("x")).status, 200);

    QCOMPARE(m_client->control(QStringLiteral("invalid-grant")).status, 200);
    const HttpResult refused = m_client->refresh(tokens.refresh);
    QCOMPARE(refused.status, 400);
    QCOMPARE(refused.json()[QStringLiteral("error")].toString(), QStringLiteral("invalid_grant"));
    // Refused refreshes are counted too: one success and one refusal make 2.
    QCOMPARE(m_client->requestCount(QStringLiteral("token.refresh")), 2);

    // A new sign-in gets a working grant again.
    const auto fresh = m_client->signIn();
    QCOMPARE(m_client->refresh(fresh.refresh).status, 200);
}

void EmulatorOAuthTest::revocationEndsTheGrant_data()
{
    // Revoking either token must end the whole grant, so the test body makes the same checks
    // whichever one was sent.
    QTest::addColumn<bool>("revokeAccessToken");
    QTest::addColumn<bool>("inQuery");

    QTest::newRow("refresh token in form body") << false << false;
    QTest::newRow("refresh token in query") << false << true;
    QTest::newRow("access token in query") << true << true;
}

void EmulatorOAuthTest::revocationEndsTheGrant()
{
    QFETCH(bool, revokeAccessToken);
    QFETCH(bool, inQuery);

    const auto tokens = m_client->signIn();
    const QString token = revokeAccessToken ? tokens.access : tokens.refresh;
    // A lambda because the identical request is sent twice. The encoded form text serves either as
    // the query string or as the body, and the content type is the same in both cases.
    auto revoke = [&] {
        const QString form = EmulatorClient::formEncode({{QStringLiteral("token"), token}});
        return inQuery ? m_client->send("POST", QStringLiteral("/revoke?") + form, {},
                                        {{"Content-Type", "application/x-www-form-urlencoded"}})
                       : m_client->send("POST", QStringLiteral("/revoke"), form.toLatin1(),
                                        {{"Content-Type", "application/x-www-form-urlencoded"}});
    };

    QCOMPARE(revoke().status, 200);
    QCOMPARE(m_client->refresh(tokens.refresh).json()[QStringLiteral("error")].toString(),
             QStringLiteral("invalid_grant"));
    // The client still holds the access token from signIn(), so this shows that it died as well,
    // even when only the refresh token was revoked.
    const HttpResult drive = m_client->listFolders(QStringLiteral("x"));
    QCOMPARE(drive.status, 401);
    QCOMPARE(drive.reason(), QStringLiteral("authError"));

    // After the first call the token is no longer known, so repeating the revocation is an error
    // and not a silent success.
    const HttpResult twice = revoke();
    QCOMPARE(twice.status, 400);
    QCOMPARE(twice.json()[QStringLiteral("error")].toString(), QStringLiteral("invalid_token"));
}

void EmulatorOAuthTest::expiredAccessTokenIsRefused()
{
    // The lifetime is a command-line option, so it needs a process of its own; the shared emulator
    // keeps its 3600 seconds. With 0 a token has expired as soon as it is issued, and the test
    // need not wait.
    EmulatorProcess shortLived({QStringLiteral("--access-token-lifetime"), QStringLiteral("0")});
    QVERIFY2(shortLived.isRunning(), qPrintable(shortLived.failure()));
    EmulatorClient client(shortLived);
    const auto tokens = client.signIn();
    QVERIFY(!tokens.access.isEmpty());

    const HttpResult refused = client.listFolders(QStringLiteral("x"));
    QCOMPARE(refused.status, 401);
    QCOMPARE(refused.reason(), QStringLiteral("authError"));
    // The refresh token outlives its access tokens.
    const HttpResult refreshed = client.refresh(tokens.refresh);
    QCOMPARE(refreshed.status, 200);
    QCOMPARE(refreshed.json()[QStringLiteral("expires_in")].toInt(), 0);
}

// Supplies main() with a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(EmulatorOAuthTest)
#include "tst_emulator_oauth.moc"
