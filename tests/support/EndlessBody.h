#pragma once

#include <QByteArray>
#include <QObject>
#include <QTcpSocket>

namespace quedra::test {

// Answers on `socket` with `head` (a status line and headers, no Content-Length) and then a body
// that never ends: more filler each time the last piece left, until the peer goes away. What was
// written is counted in `*written` (the caller owns it and must keep it while the socket lives).
inline void answerWithoutEnd(QTcpSocket *socket, const QByteArray &head, qint64 *written)
{
    static const QByteArray piece(64 * 1024, 'z');
    socket->write(head);
    const auto more = [socket, written] {
        // A little ahead of what the peer takes, never more: the server's own memory stays flat.
        while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 2 * piece.size()) {
            socket->write(piece);
            *written += piece.size();
        }
    };
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
    more();
}

} // namespace quedra::test
