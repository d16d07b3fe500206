// Resumable uploads as the emulator serves them: session opening, whole and
// chunked PUTs, status queries, interrupted transfers, expiry and the
// validation of Content-Range.

#include "EmulatorFixture.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>

// Uploads random content to a running emulator and checks both the HTTP answers and what the
// emulator reports as stored. A typical test opens a session, takes its URL with sessionUrl(),
// sends byte ranges with put(), asks for progress with queryStatus() and then compares the stored
// hash or bytes with the content sent. The process and client are shared by all tests, while
// init() resets the emulator and signs in again, so that sessions[0] in the state is the session
// the test opened first. Transfers that are meant to be cut go through rawPut() instead of the
// client.
class EmulatorUploadTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void openingReturnsSessionUrl();
    void wholeFileInOnePut_data();
    void wholeFileInOnePut();
    void chunksAnswer308WithRange_data();
    void chunksAnswer308WithRange();
    void statusQueryReportsHeldBytes();
    void streamOfUnknownLength();
    void cutTransferKeepsReceivedBytes_data();
    void cutTransferKeepsReceivedBytes();
    void cutAimedAtOneFileType();
    void resentBytesAreHarmlessButGapsAreNot();
    void expiredAndUnknownSessionsAre404();
    void badContentRangeIs400_data();
    void badContentRangeIs400();
    void updateReplacesContentOfExistingFile();
    void storedFileFieldsAsDriveAnswersThem();

private:
    QByteArray storedContent(const QString &fileId);

    // Must stay ahead of m_client, so that it is destroyed after the client that talks to it.
    std::unique_ptr<EmulatorProcess> m_emulator;
    std::unique_ptr<EmulatorClient> m_client;
};

namespace {

// A PUT written on a raw socket, so that a dropped connection is seen as
// exactly that (QNetworkAccessManager quietly resends an idempotent PUT).
struct RawPutOutcome {
    QByteArray answer;     // everything the server sent back
    bool closed = false;   // the server closed the connection
};

// Sends one PUT with blocking socket calls and returns what came back. It sends no Authorization
// header; the session URL alone identifies the upload. An empty contentRange leaves that header
// out.
RawPutOutcome rawPut(quint16 port, const QUrl &session, const QByteArray &body, const QByteArray &contentRange)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    RawPutOutcome outcome;
    // Without a connection the outcome keeps its defaults, closed == false and an empty answer, so
    // a caller that expects a cut fails on closed instead of mistaking this for one.
    if (!socket.waitForConnected(10000))
        return outcome;
    // The request line takes just the path and query, in encoded form, such as
    // /upload/drive/v3/files?uploadType=resumable&upload_id=..., so scheme and host are stripped
    // from the session URL.
    QByteArray head = "PUT " + session.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) + " HTTP/1.1\r\n"
        + "Host: 127.0.0.1\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    if (!contentRange.isEmpty())
        head += "Content-Range: " + contentRange + "\r\n";
    // The extra line break makes the empty line that ends the headers; without it the server would
    // read the body as more headers.
    socket.write(head + "\r\n");
    // The body goes out in pieces of 64 KiB so that the loop can notice a server that hangs up
    // half-way and stop. A 600 KiB body takes ten writes when nothing is cut, the last one of 24
    // KiB.
    for (qsizetype sent = 0; sent < body.size() && socket.state() == QAbstractSocket::ConnectedState;) {
        const qint64 wrote = socket.write(body.mid(sent, 64 * 1024));
        if (wrote <= 0)
            break;
        sent += wrote;
        // Pushes the piece out and lets the socket process a disconnect; there is no event loop
        // here to do either, and state() would otherwise stay at connected.
        socket.waitForBytesWritten(1000);
    }
    // Reads until the server closes or stays silent for ten seconds. A server that answers and
    // keeps the connection open therefore costs the full wait and is reported as not closed.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
        outcome.answer += socket.readAll();
    // Bytes that arrived together with the disconnect are still buffered when the loop ends, so
    // they are collected here. Without this a short answer could be lost and look like a silent
    // cut.
    outcome.answer += socket.readAll();
    outcome.closed = socket.state() != QAbstractSocket::ConnectedState;
    return outcome;
}

} // namespace

void EmulatorUploadTest::initTestCase()
{
    // Runs once for the whole class; if the process did not start, failure() gives the text to
    // print and no test is run.
    m_emulator = std::make_unique<EmulatorProcess>();
    QVERIFY2(m_emulator->isRunning(), qPrintable(m_emulator->failure()));
    m_client = std::make_unique<EmulatorClient>(*m_emulator);
}

void EmulatorUploadTest::init()
{
    // The reset leaves no files, no sessions and request counters at zero. The tests rely on this
    // when they index sessions by number and compare counts exactly, and it also holds between the
    // rows of one table.
    QCOMPARE(m_client->control(QStringLiteral("reset")).status, 200);
    // The client keeps the token from this sign-in, which is why the tests can open sessions and
    // create folders without signing in themselves.
    QVERIFY(!m_client->signIn().access.isEmpty());
}

// Looks up the file's path in the emulator's state and reads the bytes straight from disk, so the
// check does not depend on the emulator's own download or hash code.
QByteArray EmulatorUploadTest::storedContent(const QString &fileId)
{
    QFile file(stateFile(m_client->state(), fileId)[QStringLiteral("path")].toString());
    // A marker text instead of an empty array: in the "empty file" row, an empty result would
    // equal the expected content and hide a missing file.
    if (!file.open(QIODevice::ReadOnly))
        return "<no file>";
    return file.readAll();
}

void EmulatorUploadTest::openingReturnsSessionUrl()
{
    const HttpResult opened = m_client->openSession(QStringLiteral("block.mov"), 10);
    QCOMPARE(opened.status, 200);
    const QUrl session = EmulatorClient::sessionUrl(opened);
    QCOMPARE(session.host(), QStringLiteral("127.0.0.1"));
    // QUrl::port() returns an int and QCOMPARE wants both sides of the same type, hence the
    // conversion.
    QCOMPARE(session.port(), int(m_emulator->port()));
    QCOMPARE(session.path(), QStringLiteral("/upload/drive/v3/files"));
    const QUrlQuery query(session);
    QCOMPARE(query.queryItemValue(QStringLiteral("uploadType")), QStringLiteral("resumable"));
    QVERIFY(!query.queryItemValue(QStringLiteral("upload_id")).isEmpty());
    // The file exists only once its bytes are complete.
    QCOMPARE(m_client->state()[QStringLiteral("files")].toArray().size(), 0);
    QCOMPARE(m_client->state()[QStringLiteral("sessions")][0][QStringLiteral("total")].toInt(), 10);
}

void EmulatorUploadTest::wholeFileInOnePut_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("withContentRange");
    // The size is 3 MiB and 17 bytes, 3145745 in all, so it is no multiple of a common block size
    // and a lost tail would show.
    QTest::newRow("bare body") << qint64(3 * 1024 * 1024 + 17) << false;
    QTest::newRow("with Content-Range") << qint64(3 * 1024 * 1024 + 17) << true;
    QTest::newRow("one byte") << qint64(1) << true;
    // An empty file has no valid "first-last" range, as the last byte would be number -1, so it is
    // sent without Content-Range.
    QTest::newRow("empty file") << qint64(0) << false;
}

void EmulatorUploadTest::wholeFileInOnePut()
{
    QFETCH(qint64, size);
    QFETCH(bool, withContentRange);
    const QString folder = m_client->createFolder(QStringLiteral("Incidente"));
    const QByteArray content = EmulatorClient::randomBytes(size, 3);
    const QUrl session = EmulatorClient::sessionUrl(m_client->openSession(QStringLiteral("block-0001.mov"), size, folder));

    // A total of 0 stands for sending the body without a Content-Range header; otherwise the range
    // covers the whole file.
    const HttpResult done = m_client->put(session, content, 0, withContentRange ? size : 0);
    QCOMPARE(done.status, 200);
    const QString id = done.json()[QStringLiteral("id")].toString();
    QVERIFY(!id.isEmpty());

    const QJsonObject stored = stateFile(m_client->state(), id);
    QCOMPARE(stored[QStringLiteral("name")].toString(), QStringLiteral("block-0001.mov"));
    QCOMPARE(stored[QStringLiteral("mimeType")].toString(), QStringLiteral("video/quicktime"));
    // Comparing the whole array also catches a file that got an additional parent beside the
    // requested folder.
    QCOMPARE(stored[QStringLiteral("parents")].toArray(), QJsonArray{folder});
    QCOMPARE(stored[QStringLiteral("size")].toInteger(), size);
    QCOMPARE(stored[QStringLiteral("sha256")].toString().toLatin1(), sha256Hex(content));
    QVERIFY(storedContent(id) == content);
}

void EmulatorUploadTest::chunksAnswer308WithRange_data()
{
    QTest::addColumn<QList<qint64>>("cuts");  // chunk boundaries
    // 1048581 bytes, five more than 1 MiB, so the last part is not a multiple of 256 KiB.
    const qint64 total = 1024 * 1024 + 5;
    QTest::addColumn<qint64>("total");
    QTest::newRow("two parts at 256 KiB") << QList<qint64>{256 * 1024} << total;
    // The cuts give parts of 262144, 524288 and 262149 bytes.
    QTest::newRow("three parts") << QList<qint64>{256 * 1024, 768 * 1024} << total;
    // Sends 1048580 bytes and then a single one. The first part is no multiple of 256 KiB, so this
    // also shows that the emulator takes parts of uneven size.
    QTest::newRow("all but the last byte") << QList<qint64>{total - 1} << total;
}

void EmulatorUploadTest::chunksAnswer308WithRange()
{
    QFETCH(QList<qint64>, cuts);
    QFETCH(qint64, total);
    const QByteArray content = EmulatorClient::randomBytes(total, 5);
    const QUrl session = EmulatorClient::sessionUrl(m_client->openSession(QStringLiteral("parts.mov"), total));

    qint64 offset = 0;
    // Each cut is the exclusive end of a part and the start of the next, while the Range header
    // names the last byte held. A cut at 262144 is therefore answered with bytes=0-262143.
    for (qint64 end : cuts) {
        const HttpResult partial = m_client->put(session, content.mid(offset, end - offset), offset, total);
        QCOMPARE(partial.status, 308);
        QCOMPARE(partial.header("Range"), "bytes=0-" + QByteArray::number(end - 1));
        // Status 308 also means a permanent redirect in plain HTTP. With no Location there is
        // nothing for an HTTP client to follow.
        QVERIFY(!partial.hasHeader("Location"));
        offset = end;
    }
    const HttpResult done = m_client->put(session, content.mid(offset), offset, total);
    QCOMPARE(done.status, 200);
    const QString id = done.json()[QStringLiteral("id")].toString();
    QCOMPARE(stateFile(m_client->state(), id)[QStringLiteral("sha256")].toString().toLatin1(), sha256Hex(content));
    // One PUT for each cut plus the final one; a PUT that the client had quietly repeated would
    // make the count too high.
    QCOMPARE(m_client->requestCount(QStringLiteral("upload.put")), cuts.size() + 1);
}

void EmulatorUploadTest::statusQueryReportsHeldBytes()
{
    const QByteArray content = EmulatorClient::randomBytes(2000, 9);
    const QUrl session = EmulatorClient::sessionUrl(m_client->openSession(QStringLiteral("s.mov"), 2000));

    const HttpResult nothing = m_client->queryStatus(session, 2000);
    QCOMPARE(nothing.status, 308);
    // Range cannot express zero bytes, since bytes=0-0 already means one. The header is left out
    // instead, and a client must read its absence as "start from 0".
    QVERIFY2(!nothing.hasHeader("Range"), nothing.header("Range").constData());

    // 43 bytes are the bytes 0 to 42, so the next PUT has to start at 43, one past the number in
    // the header.
    QCOMPARE(m_client->put(session, content.left(43), 0, 2000).status, 308);
    const HttpResult some = m_client->queryStatus(session, 2000);
    QCOMPARE(some.status, 308);
    QCOMPARE(some.header("Range"), QByteArray("bytes=0-42"));

    const HttpResult done = m_client->put(session, content.mid(43), 43, 2000);
    QCOMPARE(done.status, 200);
    // A finished session goes on answering with 200 and the file's id, so a client that missed the
    // final answer can still learn that the upload succeeded.
    const HttpResult after = m_client->queryStatus(session, 2000);
    QCOMPARE(after.status, 200);
    QCOMPARE(after.json()[QStringLiteral("id")], done.json()[QStringLiteral("id")]);
    // Status queries have a counter of their own, apart from upload.put: one before, one between
    // and one after the two PUTs.
    QCOMPARE(m_client->requestCount(QStringLiteral("upload.status")), 3);
}

// A file sent while it is still being written: chunks with "/*" until the last one gives the total;
// the status query answers for what is held, and the state tells when each range arrived.
void EmulatorUploadTest::streamOfUnknownLength()
{
    constexpr qint64 chunk = 256 * 1024;
    const qint64 unknown = EmulatorClient::kUnknownLength;
    // Two chunks of 262144 bytes and a rest of 1000 give 525288 bytes.
    const QByteArray content = EmulatorClient::randomBytes(2 * chunk + 1000, 5);
    const QUrl session = EmulatorClient::sessionUrl(m_client->openSession(QStringLiteral("open.mov"), unknown));
    QVERIFY(session.isValid());

    const HttpResult nothing = m_client->queryStatus(session, unknown);
    QCOMPARE(nothing.status, 308);
    QVERIFY2(!nothing.hasHeader("Range"), nothing.header("Range").constData());

    QCOMPARE(m_client->put(session, content.left(chunk), 0, unknown).status, 308);
    const HttpResult first = m_client->queryStatus(session, unknown);
    QCOMPARE(first.status, 308);
    QCOMPARE(first.header("Range"), QByteArray("bytes=0-262143"));
    // The session was opened without a length and has been told none so far, so the total is null
    // rather than 0, which would mean an empty file.
    QVERIFY(m_client->state()[QStringLiteral("sessions")][0][QStringLiteral("total")].isNull());

    // The second chunk is resent from 100 KiB in (a cut made the sender back off): only new bytes count.
    QCOMPARE(m_client->put(session, content.mid(100 * 1024, 2 * chunk - 100 * 1024), 100 * 1024, unknown).status, 308);
    // The last 1000 bytes start at 524288, and this PUT is the first to name the total. Reaching
    // that total is what completes the file.
    const HttpResult done = m_client->put(session, content.mid(2 * chunk), 2 * chunk, content.size());
    QCOMPARE(done.status, 200);
    QCOMPARE(storedContent(done.json()[QStringLiteral("id")].toString()), content);

    // An arrival is a triple of start, exclusive end and time. How many there are is left open,
    // since one chunk may be recorded in several pieces.
    const QJsonArray arrivals = m_client->state()[QStringLiteral("sessions")][0][QStringLiteral("arrivals")].toArray();
    QVERIFY(!arrivals.isEmpty());
    qint64 next = 0, lastTime = 0;
    for (const QJsonValue &arrival : arrivals) {
        // A range must start where the previous one ended. The resent chunk began at 102400, but
        // its new bytes start at 262144, so an entry that counted the repeated part would fail
        // here.
        QCOMPARE(arrival[0].toInteger(), next);
        QVERIFY(arrival[1].toInteger() > next);
        QVERIFY(arrival[2].toInteger() >= lastTime);
        next = arrival[1].toInteger();
        lastTime = arrival[2].toInteger();
    }
    // With no gaps or overlaps on the way, ending at the full size proves that the ranges cover
    // the file exactly once.
    QCOMPARE(next, qint64(content.size()));
}

void EmulatorUploadTest::cutTransferKeepsReceivedBytes_data()
{
    QTest::addColumn<qint64>("afterBytes");
    QTest::addColumn<qint64>("total");
    QTest::newRow("before the first byte") << qint64(0) << qint64(600 * 1024);
    // The cut falls after 307207 bytes, away from any block boundary, so rounding the held amount
    // down would be noticed.
    QTest::newRow("mid-way") << qint64(300 * 1024 + 7) << qint64(600 * 1024);
    // All bytes arrive, only the answer is lost: the upload is complete.
    QTest::newRow("at the last byte") << qint64(600 * 1024) << qint64(600 * 1024);
    // The limit is larger than the 614400 bytes sent. The connection is dropped all the same, with
    // the whole file held.
    QTest::newRow("beyond the body") << qint64(900 * 1024) << qint64(600 * 1024);
}

void EmulatorUploadTest::cutTransferKeepsReceivedBytes()
{
    QFETCH(qint64, afterBytes);
    QFETCH(qint64, total);
    const QByteArray content = EmulatorClient::randomBytes(total, 21);
    const QUrl session = EmulatorClient::sessionUrl(m_client->openSession(QStringLiteral("cut.mov"), total));

    // Set before the PUT it is meant for. Opening the session first means that the upload itself
    // is the next transfer the control can meet.
    QCOMPARE(m_client->control(QStringLiteral("cut"), {{QStringLiteral("afterBytes"), afterBytes}}).status, 200);
    const RawPutOutcome cut = rawPut(m_emulator->port(), session, content,
                                     "bytes 0-" + QByteArray::number(total - 1) + '/' + QByteArray::number(total));
    QVERIFY(cut.closed);
    // Nothing at all may come back, not even a status line, so the client cannot tell from the
    // connection how much was kept.
    QCOMPARE(cut.answer, QByteArray());
    // Capped at the file size: in the row with 900 KiB, the 600 KiB sent are all that can be held.
    const qint64 held = qMin(afterBytes, total);
    QCOMPARE(m_client->state()[QStringLiteral("sessions")][0][QStringLiteral("received")].toInteger(), held);

    const HttpResult status = m_client->queryStatus(session, total);
    if (held == total) {
        QCOMPARE(status.status, 200);
    } else {
        QCOMPARE(status.status, 308);
        // When the cut came before the first byte nothing is held, and the status answer then has
        // no Range header.
        QCOMPARE(status.hasHeader("Range"), afterBytes > 0);
        if (afterBytes > 0)
            QCOMPARE(status.header("Range"), "bytes=0-" + QByteArray::number(afterBytes - 1));
        // The cut was for one transfer; the resumed one completes.
        const HttpResult done = m_client->put(session, content.mid(afterBytes), afterBytes, total);
        QCOMPARE(done.status, 200);
    }
    // The id is read from the session in the state because, where the cut came after the last
    // byte, no upload answer ever delivered it.
    const QString id = m_client->state()[QStringLiteral("sessions")][0][QStringLiteral("fileId")].toString();
    QCOMPARE(stateFile(m_client->state(), id)[QStringLiteral("sha256")].toString().toLatin1(), sha256Hex(content));
}

// A cut with a mimeType must pass over transfers of other types without being used up by them, and
// still hit the first one that matches.
void EmulatorUploadTest::cutAimedAtOneFileType()
{
    const qint64 total = 5000;
    const QByteArray content = EmulatorClient::randomBytes(total, 8);
    const QByteArray range = "bytes 0-" + QByteArray::number(total - 1) + '/' + QByteArray::number(total);
    QCOMPARE(m_client->control(QStringLiteral("cut"), {{QStringLiteral("afterBytes"), 100},
                                                       {QStringLiteral("mimeType"), QStringLiteral("text/csv")}})
                 .status,
             200);

    // openSession() declares video/quicktime unless told otherwise, so this upload does not match
    // the text/csv cut and completes.
    const QUrl video = EmulatorClient::sessionUrl(m_client->openSession(QStringLiteral("v.mov"), total));
    QCOMPARE(m_client->put(video, content, 0, total).status, 200);

    const QUrl log = EmulatorClient::sessionUrl(
        m_client->openSession(QStringLiteral("ubicaciones.csv"), total, {}, QStringLiteral("text/csv")));
    const RawPutOutcome cut = rawPut(m_emulator->port(), log, content, range);
    QVERIFY(cut.closed);
    QCOMPARE(cut.answer, QByteArray());
    // Sessions are listed in the order they were opened, so index 1 is the CSV upload. It holds
    // 100 of its 5000 bytes.
    QCOMPARE(m_client->state()[QStringLiteral("sessions")][1][QStringLiteral("received")].toInteger(), 100);
}

void EmulatorUploadTest::resentBytesAreHarmlessButGapsAreNot()
{
    const qint64 total = 4000;
    const QByteArray content = EmulatorClient::randomBytes(total, 33);
    const QUrl session = EmulatorClient::sessionUrl(m_client->openSession(QStringLiteral("r.mov"), total));
    QCOMPARE(m_client->put(session, content.left(1500), 0, total).status, 308);

    // With 1500 bytes held, a part that starts at 2000 would leave bytes 1500 to 1999 undefined,
    // so it is refused as a whole.
    const HttpResult gap = m_client->put(session, content.mid(2000, 100), 2000, total);
    QCOMPARE(gap.status, 400);
    QCOMPARE(gap.json()[QStringLiteral("error")][QStringLiteral("code")].toInt(), 400);

    // Resending from byte 1000 repeats 500 held bytes; only the new ones count.
    const HttpResult overlap = m_client->put(session, content.mid(1000, 1000), 1000, total);
    QCOMPARE(overlap.status, 308);
    // The part covers bytes 1000 to 1999, so 2000 bytes are now held. This also shows that the
    // refused part left the session usable and added nothing.
    QCOMPARE(overlap.header("Range"), QByteArray("bytes=0-1999"));
    const HttpResult done = m_client->put(session, content.mid(2000), 2000, total);
    QCOMPARE(done.status, 200);
    QVERIFY(storedContent(done.json()[QStringLiteral("id")].toString()) == content);
    // Resent bytes are counted as traffic (the refused gap is not), so clients' resends show.
    const QJsonObject held = m_client->state()[QStringLiteral("sessions")][0].toObject();
    // received counts distinct bytes of the file and ends at 4000, while bodyBytes adds up the
    // accepted bodies and reaches 4500. The difference is the 500 bytes sent twice.
    QCOMPARE(held[QStringLiteral("received")].toInteger(), total);
    QCOMPARE(held[QStringLiteral("bodyBytes")].toInteger(), qint64(1500 + 1000 + 2000));
}

void EmulatorUploadTest::expiredAndUnknownSessionsAre404()
{
    const QByteArray content = EmulatorClient::randomBytes(1000, 1);
    const QUrl session = EmulatorClient::sessionUrl(m_client->openSession(QStringLiteral("e.mov"), 1000));
    QCOMPARE(m_client->put(session, content.left(500), 0, 1000).status, 308);
    // The control answers with the number of sessions it expired; 1 confirms that it hit this
    // half-finished upload.
    QCOMPARE(m_client->control(QStringLiteral("expire-sessions")).json()[QStringLiteral("expired")].toInt(), 1);

    // Keeps host, port and path and replaces just the query, so the unknown upload_id is the sole
    // reason for the refusal.
    QUrl unknown = session;
    unknown.setQuery(QStringLiteral("uploadType=resumable&upload_id=ADPycNoSuchSession"));
    // The calls in a braced list run from left to right, so all three requests are sent in this
    // order before the first answer is checked.
    const QList<HttpResult> answers{
        m_client->queryStatus(session, 1000),
        m_client->put(session, content.mid(500), 500, 1000),
        m_client->queryStatus(unknown, 1000),
    };
    for (const HttpResult &answer : answers) {
        QCOMPARE(answer.status, 404);
        QCOMPARE(answer.reason(), QStringLiteral("notFound"));
    }
    // The 500 bytes already held must not turn up as a file when their session expires.
    QCOMPARE(m_client->state()[QStringLiteral("files")].toArray().size(), 0);

    // A new session starts the upload over.
    const HttpResult again = m_client->put(EmulatorClient::sessionUrl(m_client->openSession(QStringLiteral("e.mov"), 1000)),
                                           content, 0, 1000);
    QCOMPARE(again.status, 200);
}

void EmulatorUploadTest::badContentRangeIs400_data()
{
    // The session in the test body is opened for 100 bytes, and a row breaks one rule against
    // that. The body size fits the range where possible, so that a different check does not reject
    // the request first.
    QTest::addColumn<QByteArray>("contentRange");
    QTest::addColumn<int>("bodySize");
    QTest::newRow("not bytes") << QByteArray("items 0-9/100") << 10;
    QTest::newRow("equals sign") << QByteArray("bytes=0-9/100") << 10;
    QTest::newRow("reversed") << QByteArray("bytes 9-0/100") << 10;
    // The range spans ten bytes like the body, but the last byte of a 100-byte file is number 99.
    QTest::newRow("past the total") << QByteArray("bytes 95-104/100") << 10;
    QTest::newRow("length mismatch") << QByteArray("bytes 0-9/100") << 7;
    // Consistent in itself, but it contradicts the 100 bytes declared when the session was opened.
    QTest::newRow("other total") << QByteArray("bytes 0-9/101") << 10;
    // The form with an asterisk asks for the status and carries no data, so a body makes the
    // request contradictory.
    QTest::newRow("status query with body") << QByteArray("bytes */100") << 10;
    // Read as signed numbers, -1 to 9 spans eleven bytes. The body has eleven too, so a parser
    // that let the minus sign through would find nothing wrong with the length.
    QTest::newRow("negative") << QByteArray("bytes -1-9/100") << 11;
    // A parser that stopped at the first non-digit would take this for a valid 0-9 with a matching
    // body.
    QTest::newRow("garbage number") << QByteArray("bytes 0-9x/100") << 10;
}

void EmulatorUploadTest::badContentRangeIs400()
{
    QFETCH(QByteArray, contentRange);
    QFETCH(int, bodySize);
    const QUrl session = EmulatorClient::sessionUrl(m_client->openSession(QStringLiteral("b.mov"), 100));

    // Uses send() because put() builds Content-Range from an offset and a total and could not
    // produce these malformed values.
    const HttpResult refused = m_client->send("PUT", session, QByteArray(bodySize, 'x'), {{"Content-Range", contentRange}});
    QCOMPARE(refused.status, 400);
    const QJsonObject error = refused.json()[QStringLiteral("error")].toObject();
    QCOMPARE(error[QStringLiteral("code")].toInt(), 400);
    QVERIFY(!error[QStringLiteral("message")].toString().isEmpty());
    // The error has the nested form of Drive's answers, with a reason inside errors[0], which
    // clients use to tell apart errors that share a status.
    QVERIFY(!error[QStringLiteral("errors")][0][QStringLiteral("reason")].toString().isEmpty());

    // The session is unharmed and took nothing.
    const HttpResult status = m_client->queryStatus(session, 100);
    QCOMPARE(status.status, 308);
    QVERIFY(!status.hasHeader("Range"));
}

void EmulatorUploadTest::updateReplacesContentOfExistingFile()
{
    const QByteArray first = EmulatorClient::randomBytes(5000, 2);
    // Shorter than the first version, so old bytes left behind at the end would change the hash.
    const QByteArray second = EmulatorClient::randomBytes(3000, 4);
    const HttpResult created = m_client->put(EmulatorClient::sessionUrl(m_client->openSession(QStringLiteral("ubicaciones.csv"), 5000)),
                                             first, 0, 5000);
    const QString id = created.json()[QStringLiteral("id")].toString();
    QVERIFY(!id.isEmpty());

    // A copy of the client's headers that is extended here and used again for the second PATCH
    // below.
    auto headers = m_client->bearer();
    headers.emplace_back("Content-Type", "application/json; charset=UTF-8");
    headers.emplace_back("X-Upload-Content-Type", "text/csv");
    headers.emplace_back("X-Upload-Content-Length", "3000");
    // PATCH on a file's id opens a session that replaces its content. The empty metadata object
    // changes no field, so the name must survive.
    const HttpResult opened = m_client->send(
        "PATCH", QStringLiteral("/upload/drive/v3/files/%1?uploadType=resumable&fields=id").arg(id), "{}", headers);
    QCOMPARE(opened.status, 200);
    const HttpResult done = m_client->put(EmulatorClient::sessionUrl(opened), second, 0, 3000);
    QCOMPARE(done.status, 200);
    QCOMPARE(done.json()[QStringLiteral("id")].toString(), id);

    const QJsonObject state = m_client->state();
    // Still one file: the update must write to the existing id and not create a second one beside
    // it.
    QCOMPARE(state[QStringLiteral("files")].toArray().size(), 1);
    QCOMPARE(stateFile(state, id)[QStringLiteral("sha256")].toString().toLatin1(), sha256Hex(second));
    QCOMPARE(stateFile(state, id)[QStringLiteral("name")].toString(), QStringLiteral("ubicaciones.csv"));
    // Compared before the next PATCH is sent, so just the successful update can be in the count.
    QCOMPARE(m_client->requestCount(QStringLiteral("upload.update")), 1);

    // An unknown file id is refused when the session is opened, before any content is sent.
    const HttpResult missing = m_client->send(
        "PATCH", QStringLiteral("/upload/drive/v3/files/1gone?uploadType=resumable"), "{}", headers);
    QCOMPARE(missing.status, 404);
}

// What the upload pipeline asks for to verify an upload: exactly these keys, `size` as a string
// (a 64-bit number, as Drive writes it), `md5Checksum` in lower-case hex, wherever the file shows up.
void EmulatorUploadTest::storedFileFieldsAsDriveAnswersThem()
{
    const QByteArray content = EmulatorClient::randomBytes(70001, 9);
    const QString md5 = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
    const QString folder = m_client->createFolder(QStringLiteral("Incidente x"));
    const QJsonObject expectedKeys{{QStringLiteral("size"), QString::number(content.size())}, {QStringLiteral("md5Checksum"), md5}};
    // Compares the whole object, so an additional key fails as well as a missing one. QVERIFY2
    // returns from the lambda alone: a mismatch marks the test failed, but the later places are
    // still checked.
    const auto check = [&](const QJsonObject &file, const QString &id, const char *where) {
        QJsonObject expected = expectedKeys;
        expected.insert(QStringLiteral("id"), id);
        QVERIFY2(file == expected, where);
    };

    auto headers = m_client->bearer();
    headers.emplace_back("Content-Type", "application/json; charset=UTF-8");
    headers.emplace_back("X-Upload-Content-Length", QByteArray::number(content.size()));
    // The commas in fields are percent-encoded here and plain in the requests further down, so the
    // emulator has to understand both spellings.
    const HttpResult opened = m_client->send(
        "POST", QStringLiteral("/upload/drive/v3/files?uploadType=resumable&fields=id%2Csize%2Cmd5Checksum"),
        R"({"name":"bloque-0001.mov","mimeType":"video/quicktime","parents":[")" + folder.toUtf8() + R"("]})", headers);
    QCOMPARE(opened.status, 200);
    const QUrl session = EmulatorClient::sessionUrl(opened);
    const HttpResult done = m_client->put(session, content, 0, content.size());
    QCOMPARE(done.status, 200);
    const QString id = done.json()[QStringLiteral("id")].toString();
    check(done.json(), id, "upload completion");

    // A status query asks for the fields itself, also of a session opened with fields=id only.
    const HttpResult plain = m_client->openSession(QStringLiteral("bloque-0002.mov"), content.size(), folder);
    const QUrl other = EmulatorClient::sessionUrl(plain);
    const QString otherId = m_client->put(other, content, 0, content.size()).json()[QStringLiteral("id")].toString();
    // Adds fields to a copy of the session URL; the upload_id in its query is kept, so the request
    // still finds the session.
    QUrl asked = other;
    QUrlQuery query(asked);
    query.addQueryItem(QStringLiteral("fields"), QStringLiteral("id,size,md5Checksum"));
    asked.setQuery(query);
    check(m_client->queryStatus(asked, content.size()).json(), otherId, "status query");
    // Without fields of its own, the query falls back to those the session was opened with, and
    // the answer has the id alone.
    QCOMPARE(m_client->queryStatus(other, content.size()).json().keys(), QStringList{QStringLiteral("id")});

    check(m_client->send("GET", QStringLiteral("/drive/v3/files/%1?fields=id,size,md5Checksum").arg(id), {}, m_client->bearer()).json(),
          id, "files.get");
    // The search text contains quotes, spaces and an equals sign, so it is percent-encoded before
    // it goes into the URL. It must be the last arg() applied: a further one would take sequences
    // such as %20 for placeholders.
    const HttpResult listed = m_client->send(
        "GET",
        QStringLiteral("/drive/v3/files?q=%1&fields=files(id,size,md5Checksum)")
            .arg(QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("'%1' in parents and trashed = false").arg(folder)))),
        {}, m_client->bearer());
    QCOMPARE(listed.status, 200);
    const QJsonArray files = listed.json()[QStringLiteral("files")].toArray();
    // Both uploads named this folder as their parent. Their contents are equal, so just the id
    // tells them apart in the check that follows.
    QCOMPARE(files.size(), 2);
    check(files.at(0).toObject(), id, "files.list");

    // Folders have neither a size nor a checksum.
    const QJsonObject folderFields =
        m_client->send("GET", QStringLiteral("/drive/v3/files/%1?fields=id,size,md5Checksum").arg(folder), {}, m_client->bearer()).json();
    // The keys must be absent, not null or "0". The extra parentheses keep the macro from
    // splitting its argument at the comma inside the braces.
    QCOMPARE(folderFields, (QJsonObject{{QStringLiteral("id"), folder}}));
}

QTEST_GUILESS_MAIN(EmulatorUploadTest)
#include "tst_emulator_upload.moc"
