#include "drive/HttpExchange.h"

#include "Await.h"
#include "EndlessBody.h"
#include "ScriptedHttpServer.h"

#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <QCoroTask>

using namespace quedra;
using quedra::test::ScriptedHttpServer;

namespace {

// Notes the most bytes of an answer's body Qt took off the connection, whoever reads the reply.
class MeteredNetwork : public QNetworkAccessManager {
public:
    qint64 mostReceived = 0;

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request, QIODevice *data) override
    {
        QNetworkReply *reply = QNetworkAccessManager::createRequest(operation, request, data);
        connect(reply, &QNetworkReply::downloadProgress, this,
                [this](qint64 received, qint64) { mostReceived = std::max(mostReceived, received); });
        return reply;
    }
};

// A loopback server whose every answer has a body without end.
class EndlessServer : public QObject {
public:
    qint64 written = 0;
    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";

    bool listen()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                // Answered once the request is in; what it says does not matter.
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_request += socket->readAll();
                    if (!m_answered && m_request.contains("\r\n\r\n")) {
                        m_answered = true;
                        test::answerWithoutEnd(socket, head, &written);
                    }
                });
            }
        });
        return m_server.listen(QHostAddress::LocalHost);
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort())); }

private:
    QTcpServer m_server;
    QByteArray m_request;
    bool m_answered = false;
};

} // namespace

// What the HTTP layer under every Google request does with answers that are broken or hostile.
class HttpExchangeTest : public QObject {
    Q_OBJECT

    QNetworkAccessManager network;

    // Blocks until the request's task completes, so the tests read as straight-line code. The
    // defaults suit tests that concern neither time nor size; the others pass a short timeout or a
    // small limit.
    Result<HttpAnswer> send(const QUrl &url, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                            qint64 limit = kMaxAnswerBodyBytes)
    {
        PreparedRequest request{"POST", url, {{"Content-Type", "application/json"}}, timeout};
        return test::await(sendRequest(network, request, "{}", limit));
    }

private Q_SLOTS:
    void hugeBodyIsCutAtTheLimit()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        // The body is 8 MiB against a limit of 4096 bytes, so exactly the first 4096 must come
        // back with the truncation flag set. Status 500 also shows that an error status still
        // makes ok() true.
        const QByteArray huge(8 * 1024 * 1024, 'x');
        server.answer(ScriptedHttpServer::response(500, huge));

        const Result<HttpAnswer> answer = send(server.baseUrl(), std::chrono::seconds(10), 4096);
        QVERIFY(answer.ok());
        QCOMPARE(answer->status, 500);
        QVERIFY(answer->bodyTruncated);
        QCOMPARE(answer->body, huge.left(4096));
    }

    // The cap holds while the body arrives, not after: a body that never ends is given up at the
    // cap, and Qt never took much more than that off the connection.
    void endlessBodyEndsAtTheCap_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::newRow("success") << QByteArray("200 OK");
        QTest::newRow("error page") << QByteArray("503 Service Unavailable");
    }

    void endlessBodyEndsAtTheCap()
    {
        QFETCH(QByteArray, status);
        EndlessServer server;
        server.head = "HTTP/1.1 " + status + "\r\nConnection: close\r\n\r\n";
        QVERIFY(server.listen());
        MeteredNetwork metered;
        const qint64 limit = 4096;
        PreparedRequest request{"GET", server.url(), {}, std::chrono::seconds(20)};

        const Result<HttpAnswer> answer = test::await(sendRequest(metered, request, {}, limit));
        QVERIFY2(answer.ok(), qPrintable(answer.ok() ? QString() : answer.failure().description()));
        QCOMPARE(answer->status, status.left(3).toInt());
        QVERIFY(answer->bodyTruncated);
        QCOMPARE(answer->body, QByteArray(limit, 'z'));
        // The body, and what Qt may hold unread under the reply (CappedReplyBody's read buffer).
        const qint64 bound = limit + std::min(limit + 1, kMaxUnreadReplyBytes);
        QVERIFY2(metered.mostReceived <= bound,
                 qPrintable(QStringLiteral("%1 bytes taken off the connection, at most %2 expected")
                                .arg(metered.mostReceived)
                                .arg(bound)));
    }

    void bodyWithinLimitIsWhole()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        // Drive's resumable uploads use 308 to say that more bytes are expected, with Range naming
        // those already held: 0-41 means 42 bytes. It must reach the caller as an ordinary answer.
        server.answer(ScriptedHttpServer::response(308, "", {{"Range", "bytes=0-41"}}));

        const Result<HttpAnswer> answer = send(server.baseUrl());
        QVERIFY(answer.ok());
        QCOMPARE(answer->status, 308);
        QVERIFY(!answer->bodyTruncated);
        // The server sends "Range" and the lookup asks for "range", so header names must match
        // regardless of case.
        QCOMPARE(answer->header("range"), std::optional<QByteArray>("bytes=0-41"));
        QCOMPARE(server.received().size(), 1);
    }

    void redirectIsAnAnswerNotFollowed()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        // The target is on the same server, so following the redirect would show up as a second
        // received request.
        server.answer(ScriptedHttpServer::response(302, "", {{"Location", server.baseUrl().toString().toUtf8() + "/elsewhere"}}));

        const Result<HttpAnswer> answer = send(server.baseUrl());
        QVERIFY(answer.ok());
        QCOMPARE(answer->status, 302);
        QCOMPARE(server.received().size(), 1);
    }

    void answerThatIsNotHTTP()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        // Every time: Qt itself sends the request again a few times when an answer is unusable.
        server.answerAllOthers("SSH-2.0-OpenSSH_9.2\r\nthis is not an HTTP answer\r\n\r\n");

        const Result<HttpAnswer> answer = send(server.baseUrl());
        // Qt reports it as a transport failure, as the platform's URL session does.
        QVERIFY(!answer.ok());
        QVERIFY(answer.failure().networkError());
        QCOMPARE(answer.failure().networkError()->code, QNetworkReply::RemoteHostClosedError);
        QCOMPARE(answer.failure().severity(), Severity::connectivity);
    }

    void lapsedTimeoutIsATimeoutError()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.answerNever();

        const Result<HttpAnswer> answer = send(server.baseUrl(), std::chrono::milliseconds(300));
        QVERIFY(!answer.ok());
        QVERIFY(answer.failure().networkError());
        QCOMPARE(answer.failure().networkError()->code, QNetworkReply::TimeoutError);
        // Qt's own transfer timeout, not a cancel: the request simply got no answer in time.
        QCOMPARE(answer.failure().severity(), Severity::connectivity);
        QCOMPARE(answer.failure().description(), QStringLiteral("Se agotó el tiempo de espera de la conexión."));
    }

    void refusedConnectionPassesThrough()
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        // The port must be read before close(), because a closed server reports port 0. Once
        // closed, nothing listens there and the connection is refused.
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort()));
        closed.close();

        const Result<HttpAnswer> answer = send(url);
        QVERIFY(!answer.ok());
        QVERIFY(answer.failure().networkError());
        QCOMPARE(answer.failure().networkError()->code, QNetworkReply::ConnectionRefusedError);
        QCOMPARE(answer.failure().severity(), Severity::connectivity);
    }
};

QTEST_GUILESS_MAIN(HttpExchangeTest)
#include "tst_httpexchange.moc"
