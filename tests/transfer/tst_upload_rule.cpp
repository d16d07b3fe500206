// Where a session's bytes may go, asked of the app's own path and of the transfer agent's check
// with the same table, so that neither can come to allow what the other refuses.
#include "Await.h"
#include "ScriptedHttpServer.h"
#include "UploadRun.h"

#include "drive/DriveAPI.h"

#include <QNetworkAccessManager>
#include <QTest>

using namespace quedra;
using quedra::test::ScriptedHttpServer;

namespace {

// Supplies the token DriveAPI asks for without any sign-in. The coroutine finishes without
// suspending and gives the same token whatever its argument.
class NoTokens final : public AccessTokenSource {
public:
    QCoro::Task<Result<QString>> validAccessToken(bool) override { co_return QStringLiteral("token"); }
};

// Every request, to whichever host, answered by one loopback server: DriveAPI can be configured
// with Google's endpoints and still never leave this machine.
class LoopbackNetwork : public QNetworkAccessManager {
public:
    explicit LoopbackNetwork(QUrl server) : m_server(std::move(server)) {}

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request, QIODevice *data) override
    {
        QUrl url = request.url();
        url.setScheme(QStringLiteral("http"));
        url.setHost(m_server.host());
        url.setPort(m_server.port());
        // A copy, because the request comes in const; it keeps the headers and attributes.
        QNetworkRequest local(request);
        local.setUrl(url);
        return QNetworkAccessManager::createRequest(operation, local, data);
    }

private:
    QUrl m_server;
};

} // namespace

// Each row's address is judged three times with the same endpoints: by DriveAPI on a server's
// answer, by the agent's check and by the shared rule. All three must give the table's verdict.
class UploadRuleTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sessionURLsAreJudgedAlikeInTheAppAndTheAgent_data()
    {
        QTest::addColumn<QString>("apiBase"); // as QUEDRA_GOOGLE_API_BASE gives it to both
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<bool>("allowed");

        const QString google;
        QTest::newRow("Google: its upload host") << google
            << QByteArray("https://www.googleapis.com/upload/drive/v3/files?uploadType=resumable&upload_id=AB-c_d") << true;
        // Host names do not depend on case, so this is the same host.
        QTest::newRow("Google: host in capitals") << google << QByteArray("https://WWW.GoogleAPIs.com/upload?upload_id=1") << true;
        // 443 is the default port of https, so naming it changes nothing.
        QTest::newRow("Google: explicit port") << google << QByteArray("https://www.googleapis.com:443/upload?upload_id=1") << true;
        // The blanks are trimmed before the address is parsed, and the session must equal the
        // trimmed address.
        QTest::newRow("Google: surrounding blanks") << google << QByteArray("  https://www.googleapis.com/u?upload_id=1 ") << true;
        QTest::newRow("Google: plain http") << google << QByteArray("http://www.googleapis.com/upload?upload_id=1") << false;
        QTest::newRow("Google: another host") << google << QByteArray("https://uploads.example.com/upload?upload_id=1") << false;
        // The host must match as a whole: this one merely begins with the allowed name.
        QTest::newRow("Google: a suffix of another domain")
            << google << QByteArray("https://www.googleapis.com.example.com/upload?upload_id=1") << false;
        // Refused although the host is right: user info has no place in a session URL.
        QTest::newRow("Google: user info") << google << QByteArray("https://me@www.googleapis.com/upload?upload_id=1") << false;
        // Everything before the @ is user info, so the bytes would go to uploads.example.com.
        QTest::newRow("Google: user info naming the host")
            << google << QByteArray("https://www.googleapis.com@uploads.example.com/upload") << false;
        // Loopback is allowed only when the base itself is on this machine, as in the emulator
        // rows below.
        QTest::newRow("Google: this machine") << google << QByteArray("http://127.0.0.1:9/upload?upload_id=1") << false;
        QTest::newRow("Google: this machine over https") << google << QByteArray("https://localhost/upload?upload_id=1") << false;
        QTest::newRow("Google: another scheme") << google << QByteArray("ftp://www.googleapis.com/upload") << false;
        QTest::newRow("Google: relative") << google << QByteArray("/upload/drive/v3/files?upload_id=1") << false;
        QTest::newRow("Google: no host") << google << QByteArray("https:///upload?upload_id=1") << false;
        QTest::newRow("Google: not a URL") << google << QByteArray("::: not a url :::") << false;

        const QString emulator = QStringLiteral("http://127.0.0.1:9");
        QTest::newRow("emulator: its own origin") << emulator << QByteArray("http://127.0.0.1:9/upload/drive/v3/files?upload_id=1") << true;
        // The port need not be the base's: 4000 passes although the base has 9.
        QTest::newRow("emulator: another port here") << emulator << QByteArray("http://127.0.0.1:4000/upload?upload_id=1") << true;
        QTest::newRow("emulator: localhost") << emulator << QByteArray("http://localhost:9/upload?upload_id=1") << true;
        QTest::newRow("emulator: IPv6 loopback") << emulator << QByteArray("http://[::1]:9/upload?upload_id=1") << true;
        QTest::newRow("emulator: https here") << emulator << QByteArray("https://127.0.0.1:9/upload?upload_id=1") << true;
        // With an emulator as base even Google's host is refused, so such a run cannot send bytes
        // to the real service.
        QTest::newRow("emulator: Google") << emulator << QByteArray("https://www.googleapis.com/upload?upload_id=1") << false;
        QTest::newRow("emulator: plain http off this machine")
            << emulator << QByteArray("http://upload.example.com/upload?upload_id=1") << false;
        // An address of the local network is not loopback, even with the base's port.
        QTest::newRow("emulator: an address of the network") << emulator << QByteArray("http://192.168.1.10:9/upload") << false;

        const QString other = QStringLiteral("https://drive.example.org");
        QTest::newRow("other https: its host") << other << QByteArray("https://drive.example.org/upload/drive/v3/files?upload_id=1") << true;
        // A base elsewhere over https allows two hosts, its own and Google's upload host, but no
        // sibling within its domain.
        QTest::newRow("other https: Google's upload host") << other << QByteArray("https://www.googleapis.com/upload?upload_id=1") << true;
        QTest::newRow("other https: plain http to it") << other << QByteArray("http://drive.example.org/upload") << false;
        QTest::newRow("other https: a neighbour") << other << QByteArray("https://other.example.org/upload") << false;
        QTest::newRow("other https: this machine") << other << QByteArray("http://127.0.0.1:9/upload") << false;
    }

    void sessionURLsAreJudgedAlikeInTheAppAndTheAgent()
    {
        QFETCH(QString, apiBase);
        QFETCH(QByteArray, location);
        QFETCH(bool, allowed);
        // One set of endpoints for all three checks, so a differing verdict can only come from the
        // checks.
        const GoogleEndpoints endpoints = GoogleEndpoints::forBase(apiBase);

        // The app: the session Drive's answer names, through DriveAPI.
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        // Drive names the upload session in the Location header of its answer; the row's address
        // is placed there untrimmed.
        server.answer(ScriptedHttpServer::response(200, "", {{"Location", location}}));
        LoopbackNetwork network(server.baseUrl());
        NoTokens tokens;
        const DriveAPI drive(tokens, network, endpoints);
        const Result<QUrl> session = test::await(drive.startUploadSession("b.mov", "folder", "video/quicktime", 10));
        // The request did go out, once, so a refusal below is a verdict on the answer and not a
        // failure to ask.
        QCOMPARE(server.received().size(), 1);
        QCOMPARE(session.ok(), allowed);
        // An allowed address must come back unaltered apart from the trimming; a refused one must
        // surface as an invalid response, not as some other failure.
        if (session)
            QCOMPARE(*session, QUrl(QString::fromUtf8(location).trimmed(), QUrl::StrictMode));
        else
            QCOMPARE(session.failure(), Failure(DriveError::invalidResponse()));

        // The agent: the same URL as the app would hand it over.
        const QUrl handedOver(QString::fromUtf8(location).trimmed(), QUrl::StrictMode);
        // The agent's check is called directly, so no agent process is needed.
        QCOMPARE(transferd::isAllowedUploadURL(handedOver, endpoints.uploadFiles), allowed);
        // And the rule both call, for a URL stored in the queue and read again.
        QCOMPARE(isAllowedSessionURL(QUrl(handedOver.toString(QUrl::FullyEncoded), QUrl::StrictMode),
                                     endpoints.uploadFiles),
                 allowed);
    }
};

QTEST_GUILESS_MAIN(UploadRuleTest)
#include "tst_upload_rule.moc"
