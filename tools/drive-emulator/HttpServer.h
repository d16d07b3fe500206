/*
 * Owns the listening socket and passes the handler, held as a plain pointer, to its connections.
 */
#pragma once

#include <QTcpServer>

namespace quedra::emulator {

class RequestHandler;

// Accepts connections on the loopback interface only.
class HttpServer : public QObject {
    Q_OBJECT
public:
    explicit HttpServer(RequestHandler *handler, QObject *parent = nullptr);

    // Port 0 lets the system choose a free port, which port() then reports.
    bool listen(quint16 port);
    quint16 port() const { return m_server.serverPort(); }
    QString errorString() const { return m_server.errorString(); }

private:
    void acceptConnections();

    QTcpServer m_server;
    RequestHandler *m_handler;
};

} // namespace quedra::emulator
