/*
 * Turns each accepted socket into an HttpConnection that shares the one request handler.
 */
#include "HttpServer.h"

#include "HttpConnection.h"

#include <QTcpSocket>

namespace quedra::emulator {

HttpServer::HttpServer(RequestHandler *handler, QObject *parent)
    : QObject(parent), m_handler(handler)
{
    connect(&m_server, &QTcpServer::newConnection, this, &HttpServer::acceptConnections);
}

bool HttpServer::listen(quint16 port)
{
    return m_server.listen(QHostAddress::LocalHost, port);
}

void HttpServer::acceptConnections()
{
    // One signal may stand for several waiting clients, so the queue is emptied each time.
    while (QTcpSocket *socket = m_server.nextPendingConnection())
        new HttpConnection(socket, m_handler, this);
}

} // namespace quedra::emulator
