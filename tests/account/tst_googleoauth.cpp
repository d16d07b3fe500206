#include "account/GoogleOAuth.h"

#include "Await.h"
#include "EmulatorProcess.h"
#include "EmulatorSignIn.h"
#include "ScriptedHttpServer.h"
#include "Why.h"

#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>
#include <QUrlQuery>

using namespace quedra;
using quedra::test::await;
using quedra::test::EmulatorProcess;
using quedra::test::ScriptedHttpServer;
using quedra::test::why;

namespace {

const QString kClientID = test::kTestClientID;

InfoDictionary configured(const QString &clientID = kClientID)
{
    return test::testInfo(clientID);
}

QString base64URL(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString idToken(const QByteArray &payload)
{
    return base64URL(R"({"alg":"RS256","typ":"JWT"})") + QLatin1Char('.') + base64URL(payload) + QStringLiteral(".c2lnbmF0dXJl");
}

} // namespace

class GoogleOAuthTest : public QObject {
    Q_OBJECT

    QNetworkAccessManager network;
    EmulatorProcess emulator;
    std::optional<GoogleOAuth> oauth; // against the emulator

    Result<GoogleTokens> signIn() { return test::signInWithEmulator(emulator, *oauth); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(emulator.start(), qPrintable(emulator.errorString()));
        oauth.emplace(network, configured(), *GoogleEndpoints::at(emulator.baseUrl()));
    }

    void init() { QVERIFY(emulator.reset()); }

    // --- PKCE and the authorization request -------------------------------------------------

    void challengeOfRfc7636AppendixB()
    {
        QCOMPARE(GoogleOAuth::codeChallenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
                 QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    }

    void randomStrings_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<int>("length");
        QTest::newRow("code verifier") << 32 << 43;
        QTest::newRow("state") << 16 << 22;
    }

    void randomStrings()
    {
        QFETCH(int, bytes);
        QFETCH(int, length);
        const QRegularExpression urlSafe(QStringLiteral("^[A-Za-z0-9_-]+$"));
        const QString first = GoogleOAuth::randomURLSafeString(bytes);
        QCOMPARE(first.size(), length);
        QVERIFY2(urlSafe.match(first).hasMatch(), qPrintable(first));
        QVERIFY(GoogleOAuth::randomURLSafeString(bytes) != first);
    }

    void reversedClientID_data()
    {
        QTest::addColumn<QString>("clientID");
        QTest::addColumn<QString>("reversed");
        QTest::newRow("three labels") << "x.y.z" << "z.y.x";
        QTest::newRow("doubled dot") << "x..y" << "y.x";
        QTest::newRow("Google client") << kClientID << "com.googleusercontent.apps.1234-abcd";
    }

    void reversedClientID()
    {
        QFETCH(QString, clientID);
        QFETCH(QString, reversed);
        QCOMPARE(GoogleOAuth::reversedClientID(clientID), reversed);
    }

    void authorizationURLHasExactlyTheParameters()
    {
        const GoogleOAuth google(network, configured(), GoogleEndpoints::google());
        const QUrl url = google.authorizationURL(kClientID, QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"),
                                                 QStringLiteral("st_ate-1"));
        QCOMPARE(url.toString(QUrl::RemoveQuery), QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth"));

        const QList<std::pair<QString, QString>> expected{
            {"client_id", kClientID},
            {"redirect_uri", "com.googleusercontent.apps.1234-abcd:/oauth2redirect"},
            {"response_type", "code"},
            {"scope", "openid email https://www.googleapis.com/auth/drive.file"},
            {"code_challenge", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"},
            {"code_challenge_method", "S256"},
            {"state", "st_ate-1"},
            {"prompt", "select_account consent"},
        };
        QCOMPARE(QUrlQuery(url).queryItems(QUrl::FullyDecoded), expected);
        // Spaces travel as %20, never as a bare "+" or " ".
        const QByteArray encoded = url.toEncoded();
        QVERIFY(encoded.contains("scope=openid%20email%20https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fdrive.file&"));
        QVERIFY(encoded.contains("prompt=select_account%20consent"));
    }

    void formEncodeSortsAndEncodes()
    {
        QCOMPARE(GoogleOAuth::formEncode({{"token", "a+b/c=d e~f.g_h-i"}, {"b", "2"}, {"a", ""}}),
                 QStringLiteral("a=&b=2&token=a%2Bb%2Fc%3Dd%20e~f.g_h-i"));
    }

    // --- ID token -------------------------------------------------------------------------------

    void emailFromIDToken_data()
    {
        QTest::addColumn<std::optional<QString>>("token");
        QTest::addColumn<std::optional<QString>>("email");

        const std::optional<QString> none;
        QTest::newRow("nothing") << none << none;
        // {"email":"ab@c.de"} is 19 bytes: its base64url form needs two "=" of padding.
        QTest::newRow("two padding characters") << std::optional(idToken(R"({"email":"ab@c.de"})")) << std::optional<QString>("ab@c.de");
        QTest::newRow("url-safe alphabet")
            << std::optional(idToken(R"({"sub":"1","email":"tester+drive@example.com","n":"???>>>"})"))
            << std::optional<QString>("tester+drive@example.com");
        QTest::newRow("one piece") << std::optional(base64URL(R"({"email":"a@b.c"})")) << none;
        QTest::newRow("payload not base64") << std::optional<QString>("aGVhZA.%%%not*base64%%%.c2ln") << none;
        QTest::newRow("payload not JSON") << std::optional(idToken("not json")) << none;
        QTest::newRow("payload an array") << std::optional(idToken(R"(["email"])")) << none;
        QTest::newRow("no email") << std::optional(idToken(R"({"sub":"1"})")) << none;
        QTest::newRow("email not text") << std::optional(idToken(R"({"email":7})")) << none;
        QTest::newRow("empty") << std::optional<QString>("") << none;
        QTest::newRow("dots only") << std::optional<QString>("...") << none;
    }

    void emailFromIDToken()
    {
        QFETCH(std::optional<QString>, token);
        QFETCH(std::optional<QString>, email);
        QCOMPARE(GoogleOAuth::emailFromIDToken(token), email);
    }

    // --- What goes over the wire ---------------------------------------------------------------

    void exchangeSendsTheFormGoogleExpects()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.answer(ScriptedHttpServer::response(200, R"({"access_token":"at","refresh_token":"rt","token_type":"Bearer"})"));
        const GoogleOAuth scripted(network, configured(), *GoogleEndpoints::at(server.baseUrl()));

        const QDateTime before = QDateTime::currentDateTimeUtc();
        const Result<GoogleTokens> tokens = await(scripted.exchangeCode("4/0Ab-c", "verifier~._-", kClientID));
        QVERIFY2(tokens.ok(), why(tokens));

        QCOMPARE(server.received().size(), 1);
        const auto &request = server.received().first();
        QCOMPARE(request.method, "POST");
        QCOMPARE(request.target, "/token");
        QCOMPARE(request.header("Content-Type"), std::optional<QByteArray>("application/x-www-form-urlencoded"));
        QCOMPARE(request.header("Authorization"), std::nullopt);
        QCOMPARE(request.body, "client_id=1234-abcd.apps.googleusercontent.com&code=4%2F0Ab-c&code_verifier=verifier~._-"
                               "&grant_type=authorization_code&redirect_uri=com.googleusercontent.apps.1234-abcd%3A%2Foauth2redirect");
        // No "expires_in": one hour.
        QVERIFY(tokens->expiresAt >= before.addSecs(3600) && tokens->expiresAt <= QDateTime::currentDateTimeUtc().addSecs(3600));
        QCOMPARE(tokens->email, std::nullopt);
    }

    void tokenEndpointAnswers_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("description"); // empty: success

        const auto answer = [](int status, const QByteArray &body) { return ScriptedHttpServer::response(status, body); };
        const QString undecodable = QStringLiteral("No se pudieron leer los datos porque no tienen el formato correcto.");
        QTest::newRow("invalid_grant")
            << answer(400, R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})")
            << QStringLiteral("Google pidió volver a iniciar sesión. Conecta Google Drive de nuevo.");
        QTest::newRow("other OAuth error")
            << answer(401, R"({"error":"invalid_client","error_description":"The OAuth client was not found."})")
            << QStringLiteral("The OAuth client was not found. (invalid_client)");
        QTest::newRow("OAuth error without description")
            << answer(400, R"({"error":"unauthorized_client"})") << QStringLiteral("Error de Google: unauthorized_client");
        QTest::newRow("HTML outage")
            << answer(503, "<html><body>Service Unavailable</body></html>")
            << QStringLiteral("Google Drive respondió 503: <html><body>Service Unavailable</body></html>");
        QTest::newRow("error body that is not UTF-8") << answer(500, "\xff\xfe\xfd") << QStringLiteral("Google Drive respondió 500.");
        QTest::newRow("error code of the wrong type")
            << answer(400, R"({"error":{"code":400}})") << QStringLiteral(R"(Google Drive respondió 400: {"error":{"code":400}})");
        QTest::newRow("HTML with 200") << answer(200, "<html>Welcome</html>") << undecodable;
        QTest::newRow("no access_token") << answer(200, R"({"expires_in":3599,"token_type":"Bearer"})") << undecodable;
        QTest::newRow("expires_in of the wrong type") << answer(200, R"({"access_token":"a","expires_in":"soon"})") << undecodable;
        QTest::newRow("huge body") << answer(200, "{\"access_token\":\"" + QByteArray(4 << 20, 'a') + "\"}") << undecodable;
        QTest::newRow("not HTTP") << QByteArray("\x16\x03\x01 binary garbage\r\n\r\n") << QStringLiteral("Connection closed");
        QTest::newRow("unknown fields are ignored")
            << answer(200, R"({"access_token":"new","expires_in":60,"scope":"openid","id_token":"x.y.z","future":[1]})") << QString();
    }

    // Every way the token endpoint can answer a refresh, from Google's errors to broken servers.
    void tokenEndpointAnswers()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, description);
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.answerAllOthers(answer);
        const GoogleOAuth scripted(network, configured(), *GoogleEndpoints::at(server.baseUrl()));
        const GoogleTokens current{"old", QDateTime::currentDateTimeUtc(), "refresh", QStringLiteral("a@b.c")};

        const Result<GoogleTokens> result = await(scripted.refreshTokens(current));
        if (description.isEmpty()) {
            QVERIFY2(result.ok(), why(result));
            QCOMPARE(result->accessToken, "new");
            QCOMPARE(result->refreshToken, "refresh"); // no new one in the answer
            QCOMPARE(result->email, QStringLiteral("a@b.c")); // the ID token of a refresh is not read
            QVERIFY(qAbs(QDateTime::currentDateTimeUtc().secsTo(result->expiresAt) - 60) <= 2);
        } else {
            QVERIFY(!result.ok());
            QCOMPARE(result.failure().description(), description);
        }
    }

    void refreshAnswerWithRefreshTokenReplacesIt()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.answer(ScriptedHttpServer::response(200, R"({"access_token":"a2","refresh_token":"r2"})"));
        const GoogleOAuth scripted(network, configured(), *GoogleEndpoints::at(server.baseUrl()));
        const Result<GoogleTokens> result = await(scripted.refreshTokens({"a1", QDateTime::currentDateTimeUtc(), "r1", {}}));
        QVERIFY2(result.ok(), why(result));
        QCOMPARE(result->refreshToken, "r2");
        QCOMPARE(server.received().first().body,
                 "client_id=1234-abcd.apps.googleusercontent.com&grant_type=refresh_token&refresh_token=r1");
    }

    // --- Against the emulator --------------------------------------------------------------

    void signInExchangesTheCode()
    {
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const Result<GoogleTokens> tokens = signIn();
        QVERIFY2(tokens.ok(), why(tokens));
        QVERIFY(!tokens->accessToken.isEmpty());
        QVERIFY(!tokens->refreshToken.isEmpty());
        QCOMPARE(tokens->email, QStringLiteral("tester@example.com"));
        QVERIFY(tokens->expiresAt >= before.addSecs(3600 - 5) && tokens->expiresAt <= QDateTime::currentDateTimeUtc().addSecs(3600));
        QCOMPARE(emulator.requestCount("token.code"), 1);
    }

    void exchangeWithTheWrongVerifierIsAnOAuthError()
    {
        const QString state = GoogleOAuth::randomURLSafeString(16);
        const auto redirect = emulator.consent(
            oauth->authorizationURL(kClientID, GoogleOAuth::codeChallenge(GoogleOAuth::randomURLSafeString(32)), state));
        QVERIFY(redirect.has_value());
        const QString code = QUrlQuery(*redirect).queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
        QVERIFY(!code.isEmpty());

        const Result<GoogleTokens> tokens = await(oauth->exchangeCode(code, GoogleOAuth::randomURLSafeString(32), kClientID));
        QVERIFY(!tokens.ok());
        const DriveError *error = tokens.failure().driveError();
        QVERIFY(error);
        // The same "invalid_grant" that makes a refresh ask for a new sign-in is a plain OAuth error here.
        QCOMPARE(error->kind, DriveError::Kind::oauth);
        QCOMPARE(error->code, "invalid_grant");
        QCOMPARE(error->description(), QStringLiteral("Invalid code verifier. (invalid_grant)"));
    }

    void exchangeWithoutRefreshTokenFails()
    {
        QVERIFY(emulator.fault("token.code", 200, R"({"access_token":"at","expires_in":3599,"token_type":"Bearer"})"));
        const Result<GoogleTokens> tokens = signIn();
        QVERIFY(!tokens.ok());
        QCOMPARE(tokens.failure().description(), QStringLiteral("Google no devolvió un token de actualización (no_refresh_token)"));
    }

    void refreshGetsANewAccessToken()
    {
        const Result<GoogleTokens> tokens = signIn();
        QVERIFY2(tokens.ok(), why(tokens));
        const Result<GoogleTokens> refreshed = await(oauth->refreshTokens(*tokens));
        QVERIFY2(refreshed.ok(), why(refreshed));
        QVERIFY(refreshed->accessToken != tokens->accessToken);
        QCOMPARE(refreshed->refreshToken, tokens->refreshToken);
        QCOMPARE(refreshed->email, tokens->email);
        QCOMPARE(emulator.requestCount("token.refresh"), 1);
    }

    void rejectedGrantRequiresReauthorization()
    {
        const Result<GoogleTokens> tokens = signIn();
        QVERIFY2(tokens.ok(), why(tokens));
        QVERIFY(emulator.invalidateGrants());
        const Result<GoogleTokens> refreshed = await(oauth->refreshTokens(*tokens));
        QVERIFY(!refreshed.ok());
        QVERIFY(refreshed.failure().is(DriveError::Kind::reauthorizationRequired));
    }

    void revokedRefreshTokenNoLongerRefreshes()
    {
        const Result<GoogleTokens> tokens = signIn();
        QVERIFY2(tokens.ok(), why(tokens));
        QVERIFY(await(oauth->revokeToken(tokens->refreshToken)).ok());
        QCOMPARE(emulator.requestCount("revoke"), 1);
        const Result<GoogleTokens> refreshed = await(oauth->refreshTokens(*tokens));
        QVERIFY(refreshed.failure().is(DriveError::Kind::reauthorizationRequired));
    }

    void refreshWithoutClientIDSendsNothing()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        const GoogleOAuth unconfigured(network, configured(QStringLiteral("$(GOOGLE_IOS_CLIENT_ID)")),
                                       *GoogleEndpoints::at(server.baseUrl()));
        const Result<GoogleTokens> result = await(unconfigured.refreshTokens({"at", QDateTime::currentDateTimeUtc(), "rt", {}}));
        QVERIFY(!result.ok());
        QVERIFY(result.failure().is(DriveError::Kind::notConfigured));
        QVERIFY(server.received().isEmpty());
    }

    void revokeSendsTheTokenInTheBody()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.answer(ScriptedHttpServer::response(400, R"({"error":"invalid_token"})"));
        const GoogleOAuth scripted(network, configured(), *GoogleEndpoints::at(server.baseUrl()));
        QVERIFY(await(scripted.revokeToken(QStringLiteral("1//refresh+token"))).ok()); // already invalid: gone
        QCOMPARE(server.received().size(), 1);
        QCOMPARE(server.received().first().target, "/revoke");
        QCOMPARE(server.received().first().body, "token=1%2F%2Frefresh%2Btoken");
    }

    // Whether Google still accepts the token after the revocation's answer: a sign-out retries
    // later when it may.
    void revocationAnswers_data()
    {
        QTest::addColumn<int>("status"); // 0: nothing answers
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("revoked");
        QTest::newRow("revoked") << 200 << QByteArray() << true;
        QTest::newRow("already invalid") << 400 << QByteArray(R"({"error":"invalid_token"})") << true;
        QTest::newRow("malformed request") << 400 << QByteArray(R"({"error":"invalid_request"})") << false;
        QTest::newRow("server down") << 503 << QByteArray("<html>down</html>") << false;
        QTest::newRow("bare 400") << 400 << QByteArray("nope") << false;
        QTest::newRow("unreachable") << 0 << QByteArray() << false;
    }

    void revocationAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, revoked);
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        QUrl base = server.baseUrl();
        if (status == 0) {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
            base.setPort(closed.serverPort());
        } else {
            server.answer(ScriptedHttpServer::response(status, body));
        }
        const GoogleOAuth scripted(network, configured(), *GoogleEndpoints::at(base));
        const Result<void> answer = await(scripted.revokeToken(QStringLiteral("rt")));
        QCOMPARE(answer.ok(), revoked);
        if (!answer.ok())
            QVERIFY(!answer.failure().description().isEmpty());
    }
};

QTEST_GUILESS_MAIN(GoogleOAuthTest)
#include "tst_googleoauth.moc"
