#pragma once

#include "RequestHandler.h"

#include <QFile>
#include <QObject>
#include <QPointer>
#include <memory>

class QTcpSocket;

namespace quedra::emulator {

// One client connection: parses HTTP/1.1 requests one after another
// (pipelined requests wait in the socket until the previous answer is out),
// buffers small bodies, streams large ones to the pending request, and writes
// answers, streaming file bodies from disk.
class HttpConnection : public QObject {
    Q_OBJECT
public:
    HttpConnection(QTcpSocket *socket, RequestHandler *handler, QObject *parent = nullptr);
    ~HttpConnection() override;

    static constexpr qint64 maxBufferedBody = 16 * 1024 * 1024;

private:
    enum class State { Head, Body, Answering, Closed };

    void process();
    bool parseHead();  // false when more bytes are needed or the head was refused
    void startBody();
    void feedBody();
    void completeRequest();
    void deliver(Reply reply);
    void writeResponse(const HttpResponse &response, bool close);
    void pumpFile();
    void finishAnswer();
    void failProtocol(int status, const QString &message);
    void onDisconnected();

    QTcpSocket *m_socket;
    RequestHandler *m_handler;
    State m_state = State::Head;
    QByteArray m_buffer;
    HttpRequest m_request;
    std::unique_ptr<PendingRequest> m_pending;
    qint64 m_bodyRemaining = 0;
    bool m_closeAfterAnswer = false;
    QFile m_outFile;
    qint64 m_outRemaining = 0;
};

} // namespace quedra::emulator
