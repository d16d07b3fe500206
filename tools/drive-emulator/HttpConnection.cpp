/*
 * Drives one client socket through the states Head, Body, Answering and Closed. Socket signals
 * call process(), which loops while input can be used: parseHead() builds m_request, startBody()
 * obtains the PendingRequest, feedBody() passes on the body, and completeRequest() turns the
 * finished request into a Reply. deliver() waits out the delay and gate before writeResponse()
 * sends the answer. finishAnswer() then closes the connection or returns to Head for the next
 * request. m_buffer carries surplus bytes from one step to the next, and every failure path ends
 * in Closed, so late signals find nothing to do.
 */
#include "HttpConnection.h"

#include "AnswerGate.h"

#include <QDateTime>
#include <QLocale>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace quedra::emulator {

namespace {

// Serves both as the socket's read buffer size and as the largest single body read, so an upload
// is handled in pieces of at most 1 MiB.
constexpr qint64 readChunk = 1024 * 1024;
constexpr qint64 fileChunk = 256 * 1024;
constexpr qint64 maxQueuedWrite = 1024 * 1024;

// Letters, digits and the punctuation HTTP allows in a token. Spaces, colons and control
// characters fail, which keeps separators out of methods and header names.
bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (!isTokenChar(c))
            return false;
    }
    return true;
}

// Stricter than toLongLong(), which would also accept a sign such as "+5".
bool isDigits(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// The C locale keeps day and month names English whatever the system language, as HTTP dates
// require. The quotes make GMT literal text instead of format letters.
QByteArray httpDate()
{
    return QLocale::c()
        .toString(QDateTime::currentDateTimeUtc(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
        .toLatin1();
}

} // namespace

HttpConnection::HttpConnection(QTcpSocket *socket, RequestHandler *handler, QObject *parent)
    : QObject(parent), m_socket(socket), m_handler(handler)
{
    // Ties the socket's lifetime to this object, so deleting the connection also deletes the
    // socket.
    m_socket->setParent(this);
    // Bounded socket buffer: while an answer is pending we stop reading, and
    // TCP flow control holds back pipelined requests and upload bytes.
    m_socket->setReadBufferSize(readChunk);
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::process);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &HttpConnection::pumpFile);
    connect(m_socket, &QTcpSocket::disconnected, this, &HttpConnection::onDisconnected);
    // Bytes may have arrived before readyRead was connected, and no new signal would announce
    // them. The queued call picks them up once the constructor has returned.
    QMetaObject::invokeMethod(this, &HttpConnection::process, Qt::QueuedConnection);
}

// A request still unfinished here must hear that its client is gone. The other paths reset
// m_pending after telling it, so it is not told twice.
HttpConnection::~HttpConnection()
{
    if (m_pending)
        m_pending->connectionLost();
}

void HttpConnection::process()
{
    while (m_state == State::Head || m_state == State::Body) {
        if (m_state == State::Head) {
            if (parseHead())
                continue;
            // parseHead() also returns false after sending an error. The state has then left Head,
            // and reading on would treat leftovers as a new request.
            if (m_state != State::Head)
                return;
            // Reads up to one byte past maxHead, so 65537 buffered bytes prove a head too large
            // while memory stays bounded.
            const qint64 room = maxHead + 1 - m_buffer.size();
            if (room <= 0 || m_socket->bytesAvailable() == 0)
                return;
            m_buffer += m_socket->read(room);
            continue;
        }
        // Comparing the count before and after tells a stalled body from a completed one. If
        // nothing was consumed, the loop must end until readyRead fires again.
        const qint64 before = m_bodyRemaining;
        feedBody();
        if (m_state == State::Body && m_bodyRemaining == before)
            return;  // waiting for more bytes
    }
}

// Rescans the buffer from its start on each call and removes the head only once the blank line has
// been found, so a partial head can simply wait for more bytes. On success it also starts the
// body, which may already have answered the request or failed it.
bool HttpConnection::parseHead()
{
    // Empty lines before a request line are tolerated.
    qsizetype start = 0;
    while (start < m_buffer.size() && (m_buffer[start] == '\r' || m_buffer[start] == '\n'))
        ++start;
    if (start > 0) {
        m_buffer.remove(0, start);
    }

    QList<QByteArray> lines;
    qsizetype pos = 0;
    bool complete = false;
    while (true) {
        const qsizetype newline = m_buffer.indexOf('\n', pos);
        if (newline < 0)
            break;
        QByteArray line = m_buffer.mid(pos, newline - pos);
        if (line.endsWith('\r'))
            line.chop(1);
        pos = newline + 1;
        if (line.isEmpty()) {
            complete = true;
            break;
        }
        if (lines.isEmpty() && line.size() > maxRequestLine) {
            failProtocol(414, QStringLiteral("The request line is too long."));
            return false;
        }
        lines.append(line);
        // The extra one is the request line: 129 lines pass, the 130th is refused.
        if (lines.size() > maxHeaderCount + 1) {
            failProtocol(431, QStringLiteral("Too many header fields."));
            return false;
        }
    }
    if (!complete) {
        // Without a newline the request line is still growing, so its limit is checked on the raw
        // buffer before the limit for the whole head.
        if (lines.isEmpty() && m_buffer.size() > maxRequestLine) {
            failProtocol(414, QStringLiteral("The request line is too long."));
        } else if (m_buffer.size() > maxHead) {
            failProtocol(431, QStringLiteral("The request head is too large."));
        }
        return false;
    }
    // A head can be complete and still too large, because one byte more than maxHead may be
    // buffered.
    if (pos > maxHead) {
        failProtocol(431, QStringLiteral("The request head is too large."));
        return false;
    }
    // What follows the head stays in m_buffer: it is the start of the body or of a pipelined
    // request.
    m_buffer.remove(0, pos);

    HttpRequest request;
    // There is at least one line, since leading line breaks were stripped and the first line is
    // therefore not empty. A doubled space yields an extra empty part and fails the count of
    // three.
    const QList<QByteArray> parts = lines.first().split(' ');
    if (parts.size() != 3 || !isToken(parts[0]) || parts[1].isEmpty()) {
        failProtocol(400, QStringLiteral("Malformed request line."));
        return false;
    }
    const QByteArray &version = parts[2];
    if (version == "HTTP/1.1") {
        request.versionMinor = 1;
    } else if (version == "HTTP/1.0") {
        request.versionMinor = 0;
    } else if (version.startsWith("HTTP/")) {
        failProtocol(505, QStringLiteral("Only HTTP/1.0 and HTTP/1.1 are spoken here."));
        return false;
    } else {
        failProtocol(400, QStringLiteral("Malformed request line."));
        return false;
    }
    request.method = parts[0];
    request.target = parts[1];

    QByteArray originForm = request.target;
    if (originForm.startsWith("http://") || originForm.startsWith("https://")) {
        const qsizetype authorityEnd = originForm.indexOf('/', originForm.indexOf("//") + 2);
        originForm = authorityEnd < 0 ? QByteArray("/") : originForm.mid(authorityEnd);
    }
    if (!originForm.startsWith('/')) {
        failProtocol(400, QStringLiteral("Malformed request target."));
        return false;
    }
    const qsizetype fragment = originForm.indexOf('#');
    if (fragment >= 0)
        originForm.truncate(fragment);
    const qsizetype question = originForm.indexOf('?');
    const QByteArray rawPath = question < 0 ? originForm : originForm.left(question);
    request.rawQuery = question < 0 ? QByteArray() : originForm.mid(question + 1);
    // Decoding comes after the split at '?', so an encoded question mark stays in the path:
    // "/a%3Fb?c=1" gives path "/a?b" and query "c=1".
    request.path = QUrl::fromPercentEncoding(rawPath);

    bool haveLength = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        if (line.startsWith(' ') || line.startsWith('\t')) {
            failProtocol(400, QStringLiteral("Folded header lines are not accepted."));
            return false;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !isToken(QByteArrayView(line).first(colon))) {
            failProtocol(400, QStringLiteral("Malformed header line."));
            return false;
        }
        const QByteArray name = line.left(colon).toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            // Eighteen digits always fit in a qint64, so the conversion below cannot overflow.
            if (!isDigits(value) || value.size() > 18) {
                failProtocol(400, QStringLiteral("Invalid Content-Length."));
                return false;
            }
            const qint64 length = value.toLongLong();
            // Repeated headers are accepted if they agree. Differing lengths would leave the end
            // of the body ambiguous.
            if (haveLength && length != request.contentLength) {
                failProtocol(400, QStringLiteral("Conflicting Content-Length headers."));
                return false;
            }
            haveLength = true;
            request.contentLength = length;
        } else if (name == "transfer-encoding") {
            // Bodies are delimited by Content-Length alone, so a chunked body could not be told
            // apart from the next request.
            failProtocol(411, QStringLiteral("Send the body with a Content-Length."));
            return false;
        }
        request.headers.append({name, value});
    }

    m_request = std::move(request);
    startBody();
    return true;
}

// The handler sees the head before any body byte and chooses between buffering and streaming. Only
// buffered bodies are held to maxBufferedBody, and that check precedes both the reservation and
// the 100 Continue, so an oversized upload is refused before the client is invited to send it.
void HttpConnection::startBody()
{
    m_pending = m_handler->begin(m_request);
    if (m_pending->bodyMode() == PendingRequest::BodyMode::Buffer) {
        if (m_request.contentLength > maxBufferedBody) {
            failProtocol(413, QStringLiteral("The request body is too large."));
            return;
        }
        m_request.body.reserve(m_request.contentLength);
    }
    if (m_request.contentLength > 0
        && m_request.header("expect").compare("100-continue", Qt::CaseInsensitive) == 0
        && m_request.versionMinor == 1) {
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    }
    m_bodyRemaining = m_request.contentLength;
    m_state = State::Body;
    // No further bytes need arrive for an empty body, so waiting for readyRead could stall the
    // request.
    if (m_bodyRemaining == 0)
        completeRequest();
}

// Takes bytes left over from head parsing first, then reads the socket directly, which preserves
// their order. It returns early when input runs dry and completes the request when the count
// reaches zero.
void HttpConnection::feedBody()
{
    const bool streaming = m_pending->bodyMode() == PendingRequest::BodyMode::Stream;
    while (m_bodyRemaining > 0) {
        QByteArray chunk;
        if (!m_buffer.isEmpty()) {
            // Taking no more than the body still needs leaves a pipelined request untouched in
            // m_buffer.
            const qsizetype take = qMin<qint64>(m_bodyRemaining, m_buffer.size());
            chunk = m_buffer.left(take);
            m_buffer.remove(0, take);
        } else {
            if (m_socket->bytesAvailable() == 0)
                return;
            chunk = m_socket->read(qMin(m_bodyRemaining, readChunk));
            if (chunk.isEmpty())
                return;
        }
        m_bodyRemaining -= chunk.size();
        if (!streaming) {
            m_request.body += chunk;
        } else if (!m_pending->consume(chunk)) {
            // A cut transfer: the client sees the connection drop, no answer.
            m_pending->connectionLost();
            m_pending.reset();
            // The state changes before abort(), which can run onDisconnected() at once. With
            // m_pending already reset, that call does not report the loss again.
            m_state = State::Closed;
            m_socket->abort();
            deleteLater();
            return;
        }
    }
    completeRequest();
}

void HttpConnection::completeRequest()
{
    // Leaving Body first stops process() from reading the next request until this answer is out.
    // Once finish() has returned, the pending request is dropped, so a later disconnect no longer
    // reaches it.
    m_state = State::Answering;
    Reply reply = m_pending->finish(m_request);
    m_pending.reset();
    deliver(std::move(reply));
}

// Handles one obstacle at a time and calls itself again with that obstacle cleared: first the
// delay, then the gate, then the drop or the write. Both waits use this object as context, so they
// lapse if the connection is deleted meanwhile.
void HttpConnection::deliver(Reply reply)
{
    if (reply.delayMs > 0) {
        QTimer::singleShot(reply.delayMs, this, [this, reply = std::move(reply)]() mutable {
            reply.delayMs = 0;
            deliver(std::move(reply));
        });
        return;
    }
    if (reply.gate && !reply.gate->isOpen()) {
        // A separate copy keeps the pointer usable in the connect() call, whose lambda takes over
        // the reply.
        const auto gate = reply.gate;
        connect(gate.get(), &AnswerGate::opened, this, [this, reply = std::move(reply)]() mutable {
            reply.gate.reset();
            deliver(std::move(reply));
        }, Qt::SingleShotConnection);
        return;
    }
    if (reply.dropWithoutAnswer) {
        m_state = State::Closed;
        m_socket->abort();
        deleteLater();
        return;
    }
    m_closeAfterAnswer = reply.closeAfter || m_request.wantsClose();
    writeResponse(reply.response, m_closeAfterAnswer);
}

void HttpConnection::writeResponse(const HttpResponse &response, bool close)
{
    // Protocol errors arrive here straight from Head or Body, and pumpFile() works only while
    // Answering.
    m_state = State::Answering;
    m_closeAfterAnswer = close;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
        + reasonPhrase(response.status) + "\r\n";
    for (const auto &[name, value] : response.headers) {
        // Framing is decided below from the real body size and the close flag. A second copy from
        // the handler could contradict it.
        if (name.compare("content-length", Qt::CaseInsensitive) == 0
            || name.compare("connection", Qt::CaseInsensitive) == 0) {
            continue;
        }
        head += name + ": " + value + "\r\n";
    }
    head += "Date: " + httpDate() + "\r\n";
    head += "Content-Length: " + QByteArray::number(response.bodySize()) + "\r\n";
    if (close)
        head += "Connection: close\r\n";
    head += "\r\n";

    if (!response.bodyFile.isEmpty()) {
        m_outFile.setFileName(response.bodyFile);
        // The file is opened and positioned before the head is written, so a failure here drops
        // the connection without a half-sent answer.
        if (!m_outFile.open(QIODevice::ReadOnly) || !m_outFile.seek(response.bodyFileOffset)) {
            m_outFile.close();
            m_state = State::Closed;
            m_socket->abort();
            deleteLater();
            return;
        }
        m_outRemaining = response.bodyFileLength;
        m_socket->write(head);
        pumpFile();
        return;
    }
    m_socket->write(head + response.body);
    finishAnswer();
}

// Called once by writeResponse() and then on each bytesWritten signal. Those signals also fire for
// answers without a file, hence the check for an open file.
void HttpConnection::pumpFile()
{
    if (m_state != State::Answering || !m_outFile.isOpen())
        return;
    // Refilling stops once 1 MiB is queued, so with chunks of 256 KiB a slow client never makes
    // more than about 1.25 MiB pile up in memory.
    while (m_outRemaining > 0 && m_socket->bytesToWrite() < maxQueuedWrite) {
        const QByteArray chunk = m_outFile.read(qMin(m_outRemaining, fileChunk));
        if (chunk.isEmpty()) {
            // The file shrank under us; the promised length cannot be kept.
            m_outFile.close();
            m_state = State::Closed;
            m_socket->abort();
            deleteLater();
            return;
        }
        m_outRemaining -= chunk.size();
        m_socket->write(chunk);
    }
    if (m_outRemaining == 0) {
        // Closing the file makes later bytesWritten signals return early, so the answer is
        // finished only once.
        m_outFile.close();
        finishAnswer();
    }
}

void HttpConnection::finishAnswer()
{
    if (m_closeAfterAnswer) {
        m_state = State::Closed;
        // Sends what is still queued before closing, unlike abort(). The disconnected signal then
        // leads to deletion.
        m_socket->disconnectFromHost();
        return;
    }
    // m_buffer is kept on purpose, as it may already hold the next request.
    m_state = State::Head;
    m_request = HttpRequest();
    // Queued, so that many pipelined requests do not nest calls.
    QMetaObject::invokeMethod(this, &HttpConnection::process, Qt::QueuedConnection);
}

// After a framing error the start of the next request is unknown, so the buffered bytes are
// discarded and the connection closes after the answer.
void HttpConnection::failProtocol(int status, const QString &message)
{
    if (m_pending) {
        m_pending->connectionLost();
        m_pending.reset();
    }
    m_buffer.clear();
    writeResponse(m_handler->protocolError(status, message), true);
}

void HttpConnection::onDisconnected()
{
    // Bytes that arrived before the close still count (an interrupted upload
    // keeps what reached the server).
    if (m_state == State::Body)
        process();
    if (m_pending) {
        m_pending->connectionLost();
        m_pending.reset();
    }
    // Processing the last bytes may have put the state back to Head. Setting Closed turns a queued
    // process() call into a no-op until deletion.
    m_state = State::Closed;
    deleteLater();
}

} // namespace quedra::emulator
