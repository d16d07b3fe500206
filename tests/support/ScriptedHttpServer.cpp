/*
 * Serves scripted answers over loopback sockets, one request per connection. accept() connects
 * each socket to readFrom(), which collects bytes until the request is complete, records it, and
 * takes the next script entry or the fallback. Everything runs on signals, so the thread's event
 * loop must be running for a request to be answered.
 */
#include "ScriptedHttpServer.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace quedra::test {

std::optional<QByteArray> ScriptedHttpServer::Received::header(const QByteArray &name) const
{
    for (const Header &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return std::nullopt;
}

ScriptedHttpServer::ScriptedHttpServer(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &ScriptedHttpServer::accept);
}

bool ScriptedHttpServer::listen()
{
    // Port 0 picks a free port, so baseUrl() is usable only after this has succeeded.
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QUrl ScriptedHttpServer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
}

void ScriptedHttpServer::answer(const QByteArray &raw)
{
    m_script.append(raw);
}

void ScriptedHttpServer::answerNever()
{
    // An empty entry holds its place in the script and tells readFrom() to stay silent.
    m_script.append(std::nullopt);
}

QByteArray ScriptedHttpServer::response(int status, const QByteArray &body, const QList<Header> &headers)
{
    QByteArray raw = "HTTP/1.1 " + QByteArray::number(status) + " Scripted\r\n";
    for (const Header &h : headers)
        raw += h.first + ": " + h.second + "\r\n";
    raw += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    return raw;
}

void ScriptedHttpServer::accept()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void ScriptedHttpServer::readFrom(QTcpSocket *socket)
{
    // A request may arrive in several pieces, so the bytes so far are kept on the socket and
    // parsed again from the start each time.
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    socket->setProperty("buffer", buffer);
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;

    Received request;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
    }
    const qint64 length = request.header("Content-Length").value_or("0").toLongLong();
    // The 4 is the blank line that ends the head. With the head ending at 100 and a length of 10,
    // the buffer must hold 114 bytes.
    if (buffer.size() - headEnd - 4 < length)
        return;
    request.body = buffer.mid(headEnd + 4, length);
    // Cleared so that later bytes on this connection do not record the same request twice.
    socket->setProperty("buffer", QByteArray());
    m_received.append(request);

    const std::optional<QByteArray> raw = m_script.isEmpty() ? std::optional<QByteArray>(m_otherwise) : m_script.takeFirst();
    if (!raw)
        return;
    socket->write(*raw);
    // Closes only once the written bytes have gone out; the disconnected signal then deletes the
    // socket.
    socket->disconnectFromHost();
}

} // namespace quedra::test
