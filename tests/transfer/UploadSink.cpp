/*
 * Each accepted socket gets a Connection, kept in m_connections until the socket disconnects.
 * readFrom() carries it from head to body to answer, across as many calls as the bytes need, and
 * the held, cut and answered flags stop it on entry. A completed upload is copied to m_uploads
 * just before its answer is written, so status, body and headers may be changed until then.
 */
#include "UploadSink.h"

#include "EndlessBody.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace quedra::test {

struct UploadSink::Connection {
    QTcpSocket *socket = nullptr;
    QByteArray head;
    bool headComplete = false;
    qint64 expected = 0;
    Upload upload;
    bool cut = false; // reset by cutAfter: nothing more is read
    bool answered = false;
    QCryptographicHash hash{QCryptographicHash::Sha256};
};

// The first match wins; an absent header and an empty one look the same to the caller.
QByteArray UploadSink::Upload::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

UploadSink::UploadSink(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &UploadSink::accept);
}

UploadSink::~UploadSink()
{
    // The sockets belong to m_server, which is destroyed after m_connections. Without this, a
    // socket closing at that point would call close() on a list that is already gone.
    for (const auto &connection : m_connections)
        connection->socket->disconnect(this);
}

bool UploadSink::listen()
{
    // No port is given, so the system picks a free one; url() is usable only after this succeeded.
    return m_server.listen(QHostAddress::LocalHost);
}

QUrl UploadSink::url(const QString &pathAndQuery) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(pathAndQuery));
}

void UploadSink::setAnswer(int status, QByteArray body, QList<Header> headers)
{
    m_status = status;
    m_body = std::move(body);
    m_headers = std::move(headers);
}

void UploadSink::hold()
{
    m_held = true;
}

void UploadSink::release()
{
    // Cleared first, or readFrom() would return at once. Bytes that arrived during the hold have
    // already had their readyRead, so each connection is read by hand. The copied list keeps every
    // Connection alive even if answering one makes close() remove it.
    m_held = false;
    const auto connections = m_connections;
    for (const auto &connection : connections)
        readFrom(*connection);
}

void UploadSink::accept()
{
    // One newConnection signal can stand for several waiting sockets.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        auto connection = std::make_shared<Connection>();
        connection->socket = socket;
        // A small buffer, so that not reading pushes back on the sender.
        socket->setReadBufferSize(64 * 1024);
        m_connections.append(connection);
        connect(socket, &QTcpSocket::readyRead, this, [this, raw = connection.get()] { readFrom(*raw); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { close(socket); });
        Q_EMIT accepted();
    }
}

void UploadSink::readFrom(Connection &connection)
{
    if (m_held || connection.cut || connection.answered)
        return;
    QTcpSocket *socket = connection.socket;
    if (!connection.headComplete) {
        connection.head.append(socket->readAll());
        const qsizetype end = connection.head.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // The read that completes the head may already hold body bytes. With Content-Length 5 and
        // "ab" after the blank line, size starts at 2 and three more bytes are awaited.
        const QByteArray rest = connection.head.mid(end + 4);
        const QList<QByteArray> lines = connection.head.left(end).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        connection.upload.method = requestLine.value(0);
        connection.upload.target = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                connection.upload.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
        }
        // A missing or unreadable length becomes 0, so such a request counts as complete as soon
        // as its head is in.
        connection.expected = connection.upload.header("Content-Length").toLongLong();
        connection.headComplete = true;
        connection.hash.addData(rest);
        connection.upload.size = rest.size();
    }
    while (socket->bytesAvailable() > 0) {
        const QByteArray chunk = socket->read(1024 * 1024);
        connection.hash.addData(chunk);
        connection.upload.size += chunk.size();
    }
    // Tested before completion: a body that reaches the limit with its last byte is still reset
    // and never enters m_uploads.
    if (m_cutAfter && connection.upload.size >= *m_cutAfter) {
        // Not from inside readyRead: the reset ends the connection this call is reading.
        connection.cut = true;
        QMetaObject::invokeMethod(socket, &QTcpSocket::abort, Qt::QueuedConnection);
        return;
    }
    // With answerNever() the body is read to its end, but the upload is not recorded and the
    // socket stays open.
    if (connection.upload.size < connection.expected || !m_answers)
        return;

    connection.upload.sha256 = connection.hash.result();
    connection.answered = true;
    m_uploads.append(connection.upload);
    // The endless answer carries neither m_body nor m_headers, only the status.
    if (m_endless) {
        test::answerWithoutEnd(socket, "HTTP/1.1 " + QByteArray::number(m_status) + " Sink\r\nConnection: close\r\n\r\n",
                         &m_endlessWritten);
        return;
    }
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(m_status) + " Sink\r\nContent-Length: "
        + QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n";
    for (const auto &[name, value] : m_headers)
        answer += name + ": " + value + "\r\n";
    answer += "\r\n" + m_body;
    socket->write(answer);
    // Closes only after the pending answer has been written.
    socket->disconnectFromHost();
}

void UploadSink::close(QTcpSocket *socket)
{
    m_connections.removeIf([socket](const auto &connection) { return connection->socket == socket; });
    // Deferred, because this runs inside the socket's own disconnected signal.
    socket->deleteLater();
}

} // namespace quedra::test
