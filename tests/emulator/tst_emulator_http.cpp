// The emulator's HTTP/1.1 layer against hostile and unusual input on raw
// sockets: malformed heads, oversized heads, pipelining, 100-continue. The
// server must answer (or close) and stay up.

#include "EmulatorFixture.h"

#include <QJsonDocument>
#include <QTcpSocket>
#include <QTest>

// Sends hand-written bytes over plain TCP sockets to one emulator process, so that requests an
// HTTP client library would never form can reach its parser. initTestCase starts the process, the
// tests connect with connectTo, and readResponses cuts the returned stream into RawResponse values
// whose status, order and JSON body are compared. The process lives as long as the test object, so
// its request counters carry over from one test to the next, and a test that brought it down would
// fail the later ones too.
class EmulatorHttpTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    // QtTest pairs this with the test by its _data suffix and runs the test once per row.
    void malformedRequestsAreRefused_data();
    void malformedRequestsAreRefused();
    void requestLineAtTheLimitIsServedInAnyPieces();
    void pipelinedRequestsAreAnsweredInOrder();
    void bodySplitAcrossWritesWithContinue();
    void abandonedConnectionsDoNotHurt();

private:
    std::unique_ptr<EmulatorProcess> m_emulator;
};

namespace {

// One answer cut from the stream. The head excludes the blank line that ends it, and the status
// stays 0 when the first line has no number as its second word.
struct RawResponse {
    int status = 0;
    QByteArray head;
    QByteArray body;
};

// Reads answers until `wanted` complete ones arrived or the server closed.
QList<RawResponse> readResponses(QTcpSocket &socket, int wanted, bool *closed = nullptr)
{
    // Holds bytes received but not yet consumed: part of an answer, or several. It is local, so
    // anything after the last wanted answer is lost to a later call on the same socket.
    QByteArray buffer;
    QList<RawResponse> responses;
    while (responses.size() < wanted) {
        // The buffer is searched before the socket is read. Two answers may arrive in one segment,
        // and waiting first would then stall for data that has already come.
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd >= 0) {
            RawResponse response;
            response.head = buffer.left(headEnd);
            // "HTTP/1.1 200 OK" gives "200". value(1) yields an empty array when there is no
            // second word, where indexing would assert.
            response.status = response.head.split(' ').value(1).toInt();
            qint64 length = 0;
            for (const QByteArray &line : response.head.split('\n')) {
                // The prefix is 15 characters long, hence mid(15) below. trimmed() also removes
                // the CR that splitting at LF leaves on the line.
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            // The 4 is the blank line's CRLF CRLF. With the body still incomplete nothing is
            // consumed, and the head is parsed again after the next read.
            if (buffer.size() >= headEnd + 4 + length) {
                response.body = buffer.mid(headEnd + 4, length);
                buffer.remove(0, headEnd + 4 + length);
                // An interim 100 Continue is consumed but does not count towards `wanted`; the
                // final answer follows it.
                if (response.status != 100)
                    responses.append(response);
                continue;
            }
        }
        // A closed socket can still hold unread bytes, so reading ends only when both are
        // exhausted. The caller then gets fewer answers than it wanted, and an incomplete one is
        // dropped.
        if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0)
            break;
        // The ten seconds apply to each wait, not to the whole call.
        if (!socket.waitForReadyRead(10000) && socket.bytesAvailable() == 0)
            break;
        buffer += socket.readAll();
    }
    // The state is tested first because waitForDisconnected fails on a socket that is already
    // unconnected.
    if (closed) {
        *closed = socket.state() == QAbstractSocket::UnconnectedState || socket.waitForDisconnected(10000);
    }
    return responses;
}

bool connectTo(QTcpSocket &socket, quint16 port)
{
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(10000);
}

} // namespace

void EmulatorHttpTest::initTestCase()
{
    // A failure here makes QtTest skip the remaining tests, so they can use m_emulator without
    // checking it.
    m_emulator = std::make_unique<EmulatorProcess>();
    QVERIFY2(m_emulator->isRunning(), qPrintable(m_emulator->failure()));
}

void EmulatorHttpTest::malformedRequestsAreRefused_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");

    QTest::newRow("garbage") << QByteArray("\x01\x02 hello\r\n\r\n") << 400;
    QTest::newRow("two words") << QByteArray("GET /\r\n\r\n") << 400;
    QTest::newRow("four words") << QByteArray("GET / / HTTP/1.1\r\n\r\n") << 400;
    QTest::newRow("relative target") << QByteArray("GET emulator/state HTTP/1.1\r\n\r\n") << 400;
    QTest::newRow("future version") << QByteArray("GET / HTTP/2.0\r\n\r\n") << 505;
    QTest::newRow("header without colon") << QByteArray("GET / HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n") << 400;
    QTest::newRow("space before colon") << QByteArray("GET / HTTP/1.1\r\nHost : x\r\n\r\n") << 400;
    QTest::newRow("folded header") << QByteArray("GET / HTTP/1.1\r\nX-A: 1\r\n  continued\r\n\r\n") << 400;
    QTest::newRow("bad length") << QByteArray("POST /token HTTP/1.1\r\nContent-Length: 12abc\r\n\r\n") << 400;
    QTest::newRow("negative length") << QByteArray("POST /token HTTP/1.1\r\nContent-Length: -5\r\n\r\n") << 400;
    // The two lengths disagree on where the body ends: with 3, the final "d" would begin the next
    // request; with 4, it belongs to this one.
    QTest::newRow("conflicting lengths")
        << QByteArray("POST /token HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd") << 400;
    QTest::newRow("chunked body")
        << QByteArray("POST /token HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n") << 411;
    QTest::newRow("huge header") << "GET / HTTP/1.1\r\nX-Big: " + QByteArray(100 * 1024, 'a') + "\r\n\r\n" << 431;
    // 200 headers of 8 bytes are only 1600 bytes, so this row hits the limit on their number,
    // where the row above hits the one on size.
    QTest::newRow("too many headers") << "GET / HTTP/1.1\r\n" + QByteArray("X-A: 1\r\n").repeated(200) + "\r\n" << 431;
    // No line end is ever sent. The refusal has to come from the length so far, or the server
    // would wait for the rest of the line.
    QTest::newRow("endless request line") << "GET /" + QByteArray(40 * 1024, 'a') << 414;
    // No body follows, so the declared length alone must bring the 413.
    QTest::newRow("buffered body too large")
        << QByteArray("POST /drive/v3/files HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n") << 413;
}

void EmulatorHttpTest::malformedRequestsAreRefused()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);

    QTcpSocket socket;
    QVERIFY(connectTo(socket, m_emulator->port()));
    socket.write(request);
    bool closed = false;
    // Asking for `closed` makes the call wait for the server to hang up: after a malformed head
    // there is no known place where a next request would start.
    const QList<RawResponse> answers = readResponses(socket, 1, &closed);
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers[0].status, status);
    const QJsonObject error = QJsonDocument::fromJson(answers[0].body).object()[QStringLiteral("error")].toObject();
    QCOMPARE(error[QStringLiteral("code")].toInt(), status);
    QVERIFY(closed);

    // Still serving.
    QTcpSocket next;
    QVERIFY(connectTo(next, m_emulator->port()));
    next.write("GET /emulator/state HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const QList<RawResponse> fine = readResponses(next, 1);
    QCOMPARE(fine.size(), 1);
    QCOMPARE(fine[0].status, 200);
}

void EmulatorHttpTest::requestLineAtTheLimitIsServedInAnyPieces()
{
    // A request line of the longest length served, its CR in one segment and its LF in the next: the head
    // is not complete yet, and not too long either.
    QByteArray line = "GET /emulator/state?padding=";
    // The 9 is the length of " HTTP/1.1". The text before the padding has 28 bytes, so 16384 - 28
    // - 9 = 16347 bytes of padding fill the line exactly.
    line += QByteArray(16 * 1024 - line.size() - 9, 'a') + " HTTP/1.1";
    QCOMPARE(line.size(), 16 * 1024);
    QTcpSocket socket;
    QVERIFY(connectTo(socket, m_emulator->port()));
    // With the CR, 16385 bytes are waiting without an LF. A server that counted the CR as part of
    // the line would refuse here.
    socket.write(line + '\r');
    QVERIFY(socket.waitForBytesWritten(10000));
    // Half a second of silence is the pass condition: any answer now would be an early refusal,
    // and its first 40 bytes become the failure message.
    QVERIFY2(!socket.waitForReadyRead(500), socket.readAll().left(40).constData());
    socket.write("\nHost: h\r\nConnection: close\r\n\r\n");
    const QList<RawResponse> answers = readResponses(socket, 1);
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers[0].status, 200);
}

void EmulatorHttpTest::pipelinedRequestsAreAnsweredInOrder()
{
    const QByteArray form = "grant_type=refresh_token&client_id=1-a.apps.googleusercontent.com&refresh_token=nope";
    // Five requests with nothing between them. The form and the "{}" run straight into the next
    // GET, so Content-Length is the only thing that marks where they end.
    const QByteArray requests =
        "GET /emulator/state HTTP/1.1\r\nHost: h\r\n\r\n"
        "POST /token HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: "
        + QByteArray::number(form.size()) + "\r\n\r\n" + form
        + "GET /drive/v3/files HTTP/1.1\r\nHost: h\r\n\r\n"
          "POST /emulator/faults HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\n{}"
          "GET /emulator/state HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";

    QTcpSocket socket;
    QVERIFY(connectTo(socket, m_emulator->port()));
    // Byte by byte for the first part, then the rest at once.
    for (int i = 0; i < 60; ++i) {
        socket.write(requests.mid(i, 1));
        // Flushes each byte, which would otherwise gather with the next ones in the socket's write
        // buffer.
        socket.waitForBytesWritten(1000);
    }
    // The first request takes 41 bytes, so the 60 already sent stop inside the second request
    // line, after "POST /token HTTP/1.".
    socket.write(requests.mid(60));
    bool closed = false;
    const QList<RawResponse> answers = readResponses(socket, 5, &closed);
    QList<int> statuses;
    for (const RawResponse &answer : answers)
        statuses.append(answer.status);
    // The errors in the middle are answers to well-formed requests, so unlike a malformed head
    // they must not end the connection.
    QCOMPARE(statuses, (QList<int>{200, 400, 401, 400, 200}));
    QCOMPARE(QJsonDocument::fromJson(answers[1].body).object()[QStringLiteral("error")].toString(),
             QStringLiteral("invalid_grant"));
    QVERIFY(closed);
}

void EmulatorHttpTest::bodySplitAcrossWritesWithContinue()
{
    const QByteArray form = "grant_type=authorization_code&client_id=1-a.apps.googleusercontent.com&code=4%2Fx"
                            "&code_verifier=v&redirect_uri=com.googleusercontent.apps.1-a%3A%2Foauth2redirect";
    QTcpSocket socket;
    QVERIFY(connectTo(socket, m_emulator->port()));
    socket.write("POST /token HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: "
                 + QByteArray::number(form.size()) + "\r\n\r\n");
    QVERIFY(socket.waitForReadyRead(10000));
    // Takes the interim answer off the socket before any of the body is sent, which shows that the
    // server asked for it from the head alone.
    QVERIFY(socket.readAll().startsWith("HTTP/1.1 100 Continue\r\n\r\n"));
    // The first ten bytes are "grant_type", so the split falls between a field's name and its "=".
    socket.write(form.left(10));
    socket.waitForBytesWritten(1000);
    socket.write(form.mid(10));
    const QList<RawResponse> answers = readResponses(socket, 1);
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers[0].status, 400);
    QCOMPARE(QJsonDocument::fromJson(answers[0].body).object()[QStringLiteral("error")].toString(),
             QStringLiteral("invalid_grant"));
}

// Gives an empty object when the connection or the answer fails, so counters read from it are then
// 0.
static QJsonObject rawState(quint16 port)
{
    QTcpSocket socket;
    if (!connectTo(socket, port))
        return {};
    socket.write("GET /emulator/state HTTP/1.1\r\n\r\n");
    return QJsonDocument::fromJson(readResponses(socket, 1).value(0).body).object();
}

void EmulatorHttpTest::abandonedConnectionsDoNotHurt()
{
    // The pipelining test has already sent a GET to the same path, so the count is compared with
    // this starting value.
    const int listedBefore = rawState(m_emulator->port())[QStringLiteral("requests")][QStringLiteral("files.list")].toInt();
    // Half a head, half a body, and a delayed answer nobody waits for.
    {
        QTcpSocket halfHead;
        QVERIFY(connectTo(halfHead, m_emulator->port()));
        halfHead.write("GET /emulator/sta");
        halfHead.waitForBytesWritten(1000);
        QTcpSocket halfBody;
        QVERIFY(connectTo(halfBody, m_emulator->port()));
        halfBody.write("POST /token HTTP/1.1\r\nContent-Length: 1000\r\n\r\ngrant_type=");
        halfBody.waitForBytesWritten(1000);
        QTcpSocket control;
        QVERIFY(connectTo(control, m_emulator->port()));
        // The JSON has 23 bytes and the four spaces bring it to the declared 27.
        control.write("POST /emulator/delay HTTP/1.1\r\nContent-Length: 27\r\n\r\n{\"kind\":\"any\",\"ms\":500}    ");
        // Waiting for the 200 makes sure the delay is set before the request it should hold back
        // is sent.
        QCOMPARE(readResponses(control, 1).value(0).status, 200);
        QTcpSocket delayed;
        QVERIFY(connectTo(delayed, m_emulator->port()));
        delayed.write("GET /drive/v3/files HTTP/1.1\r\n\r\n");
        delayed.waitForBytesWritten(1000);
        const auto listed = [this] {
            return rawState(m_emulator->port())[QStringLiteral("requests")][QStringLiteral("files.list")].toInt();
        };
        // The server must have taken the request before the abort, or it could vanish with its
        // connection and leave no delayed answer to test.
        QVERIFY(QTest::qWaitFor([&] { return listed() == listedBefore + 1; }, 10000));
        halfHead.abort();
        halfBody.abort();
        delayed.abort();
    }
    // Past the delay, whose answer now has no connection to go to.
    QTest::qWait(700);
    const QJsonObject state = rawState(m_emulator->port());
    QCOMPARE(state[QStringLiteral("requests")][QStringLiteral("files.list")].toInt(), listedBefore + 1);
    // The unfinished POST to /token must not count as a request. This is an absolute zero, so it
    // also covers the tests that ran earlier.
    QCOMPARE(state[QStringLiteral("requests")][QStringLiteral("token.other")].toInt(), 0);
}

QTEST_GUILESS_MAIN(EmulatorHttpTest)
#include "tst_emulator_http.moc"
