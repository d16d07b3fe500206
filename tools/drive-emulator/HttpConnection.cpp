/*
 * Drives one client socket through a repeating cycle of head, body and answer, one request at a
 * time, as a state machine moved on by socket signals. process() takes a head off m_buffer, has
 * the handler create the pending request and feeds it the body; its Reply then goes through
 * deliver(), writeResponse() and finishAnswer() back to the next head. Nothing is read in the
 * Answering state, so answers leave in request order. m_pending is held from the head until
 * finish(), and every other way out calls its connectionLost() instead.
 */
#include "HttpConnection.h"

#include "AnswerGate.h"
#include "RequestHead.h"

#include <QDateTime>
#include <QLocale>
#include <QTcpSocket>
#include <QTimer>

namespace quedra::emulator {

namespace {

constexpr qint64 readChunk = 1024 * 1024;
constexpr qint64 fileChunk = 256 * 1024;
// pumpFile() stops queueing at this level and can overshoot it by less than one fileChunk, so a
// slow client keeps under 1.25 MiB of a download in memory.
constexpr qint64 maxQueuedWrite = 1024 * 1024;

QByteArray httpDate()
{
    // The C locale keeps day and month names English on any system, and the literal GMT is right
    // only because the time is UTC.
    return QLocale::c()
        .toString(QDateTime::currentDateTimeUtc(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
        .toLatin1();
}

} // namespace

HttpConnection::HttpConnection(QTcpSocket *socket, RequestHandler *handler, QObject *parent)
    : QObject(parent), m_socket(socket), m_handler(handler)
{
    m_socket->setParent(this);
    // Bounded socket buffer: while an answer is pending we stop reading, and
    // TCP flow control holds back pipelined requests and upload bytes.
    m_socket->setReadBufferSize(readChunk);
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::process);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &HttpConnection::pumpFile);
    connect(m_socket, &QTcpSocket::disconnected, this, &HttpConnection::onDisconnected);
    // Bytes that arrived before readyRead was connected may raise no further signal, so process()
    // runs once in any case. The call is queued to keep the handler from being called inside the
    // constructor.
    QMetaObject::invokeMethod(this, &HttpConnection::process, Qt::QueuedConnection);
}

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
            // A refused head has already been answered and has left the Head state.
            if (m_state != State::Head)
                return;
            const qint64 room = headRoom(m_buffer);
            if (room <= 0 || m_socket->bytesAvailable() == 0)
                return;
            m_buffer += m_socket->read(room);
            continue;
        }
        // feedBody() may complete the request and leave the state at Head again, in which case the
        // loop goes straight on to the next pipelined request. Only an unchanged count while still
        // in Body means that the socket had nothing to give.
        const qint64 before = m_bodyRemaining;
        feedBody();
        if (m_state == State::Body && m_bodyRemaining == before)
            return;  // waiting for more bytes
    }
}

bool HttpConnection::parseHead()
{
    HeadReading reading = takeRequestHead(m_buffer);
    if (auto *refused = std::get_if<HeadRefusal>(&reading)) {
        failProtocol(refused->status, refused->message);
        return false;
    }
    auto *request = std::get_if<HttpRequest>(&reading);
    if (!request)
        return false;
    m_request = std::move(*request);
    startBody();
    // True even if startBody() refused the body with 413: the state has then left Head and Body,
    // which ends the loop in process().
    return true;
}

void HttpConnection::startBody()
{
    m_pending = m_handler->begin(m_request);
    if (m_pending->bodyMode() == PendingRequest::BodyMode::Buffer) {
        // Only buffered bodies are limited; streamed ones pass through in pieces of at most 1 MiB.
        // The check precedes 100 Continue, so a client waiting for that is refused before it sends
        // the body.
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
    if (m_bodyRemaining == 0)
        completeRequest();
}

void HttpConnection::feedBody()
{
    const bool streaming = m_pending->bodyMode() == PendingRequest::BodyMode::Stream;
    while (m_bodyRemaining > 0) {
        QByteArray chunk;
        if (!m_buffer.isEmpty()) {
            // m_buffer can reach past this body into the next request. With 10 bytes remaining and
            // 25 buffered, 10 are taken and 15 stay for the next parseHead().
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
            // Set before abort(), which can emit disconnected at once: in the Body state
            // onDisconnected() would re-enter process() with m_pending already gone.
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
    m_state = State::Answering;
    Reply reply = m_pending->finish(m_request);
    // Once finish() has run, a later disconnect must not report this request as lost, even while
    // its reply is still waiting.
    m_pending.reset();
    deliver(std::move(reply));
}

// Each wait clears its own field and calls deliver() again, so a reply with a 200 ms delay and a
// closed gate passes through here three times. A drop takes effect only after both waits. The
// connection is the context of both callbacks, so a waiting reply is discarded when the connection
// is destroyed.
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
        // The lambda below moves the reply away, so connect() needs its own reference to the gate.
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
    m_state = State::Answering;
    m_closeAfterAnswer = close;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
        + reasonPhrase(response.status) + "\r\n";
    for (const auto &[name, value] : response.headers) {
        // Both are written below from the actual body size and the close decision; a handler's own
        // values could contradict them.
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
        // The file is opened before the head goes out, since a Content-Length once sent has to be
        // kept. On failure the client gets a dropped connection and no part of this answer.
        if (!m_outFile.open(QIODevice::ReadOnly) || !m_outFile.seek(response.bodyFileOffset)) {
            m_outFile.close();
            m_state = State::Closed;
            m_socket->abort();
            deleteLater();
            return;
        }
        // May be less than the rest of the file: offset 100 with length 50 sends bytes 100 to 149.
        m_outRemaining = response.bodyFileLength;
        m_socket->write(head);
        pumpFile();
        return;
    }
    m_socket->write(head + response.body);
    finishAnswer();
}

void HttpConnection::pumpFile()
{
    // bytesWritten also fires for heads and in-memory bodies, when there is no file to send.
    if (m_state != State::Answering || !m_outFile.isOpen())
        return;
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
        // With the file closed, later bytesWritten signals stop at the check above and cannot
        // finish the same answer twice.
        m_outFile.close();
        finishAnswer();
    }
}

void HttpConnection::finishAnswer()
{
    if (m_closeAfterAnswer) {
        m_state = State::Closed;
        // Unlike abort(), this lets queued answer bytes go out first; onDisconnected() then
        // deletes the connection.
        m_socket->disconnectFromHost();
        return;
    }
    // An answer finished inside process() is followed up by its loop. The queued call is needed
    // for answers finished later, from a timer, a gate or the file pump.
    m_state = State::Head;
    m_request = HttpRequest();
    // Queued, so that many pipelined requests do not nest calls.
    QMetaObject::invokeMethod(this, &HttpConnection::process, Qt::QueuedConnection);
}

void HttpConnection::failProtocol(int status, const QString &message)
{
    if (m_pending) {
        m_pending->connectionLost();
        m_pending.reset();
    }
    // What is left may belong to the refused head or body and must not be parsed as another
    // request.
    m_buffer.clear();
    writeResponse(m_handler->protocolError(status, message), true);
}

void HttpConnection::onDisconnected()
{
    // Bytes that arrived before the close still count (an interrupted upload
    // keeps what reached the server).
    if (m_state == State::Body)
        process();
    // Still set only if the request was not completed by the bytes processed above.
    if (m_pending) {
        m_pending->connectionLost();
        m_pending.reset();
    }
    m_state = State::Closed;
    deleteLater();
}

} // namespace quedra::emulator
