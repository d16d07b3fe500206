#include "platform/SingleInstance.h"

#include "platform/SingleInstanceFrame.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QTimer>

#include <functional>

#include <sys/socket.h>
#include <unistd.h>

namespace quedra {

namespace {

using single_instance::FrameRead;

constexpr char acknowledgement = '\x06';

// The peer of a connected local socket runs as this process's user: checked by the listener of
// each sender, and by each sender of the listener before it says anything.
bool peerIsSameUser(const QLocalSocket &socket)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // The kernel supplies these credentials, not the peer; if they cannot be had, the peer counts
    // as a different user.
    if (getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == geteuid();
}

bool waitUntil(const QDeadlineTimer &deadline, const std::function<bool(int)> &wait)
{
    // The remaining time is worked out anew for each wait: with a timeout of 2000 ms, a connection
    // that took 300 ms leaves at most 1700 ms for everything after it.
    return !deadline.hasExpired() && wait(int(deadline.remainingTime()));
}

} // namespace

SingleInstance::SingleInstance(QString socketPath, std::chrono::milliseconds readTimeout, QObject *parent)
    : QObject(parent), m_path(std::move(socketPath)), m_readTimeout(readTimeout), m_lock(m_path + QStringLiteral(".lock"))
{
    // Only a dead holder makes the lock stale, never its age: an instance may run for months.
    m_lock.setStaleLockTime(std::chrono::milliseconds::zero());
    // Must be set before listen(), which creates the socket with these access rights.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
}

SingleInstance::~SingleInstance()
{
    // Runs before the members are destroyed, so the socket is closed while the lock is still held
    // and no successor can start listening in between.
    m_server.close();
}

bool SingleInstance::listen()
{
    if (m_server.isListening())
        return true;
    // The lock decides between instances starting at the same moment; the probe keeps away from
    // a server that holds the socket without it.
    m_anotherInstance = false;
    if (!m_lock.tryLock(0)) {
        m_anotherInstance = m_lock.error() == QLockFile::LockFailedError;
        m_error = m_anotherInstance
            ? QStringLiteral("Otra instancia de Quedra ya escucha en %1").arg(m_path)
            : QStringLiteral("No se pudo crear el bloqueo %1.lock").arg(m_path);
        return false;
    }
    QLocalSocket probe;
    probe.connectToServer(m_path);
    if (probe.waitForConnected(1000)) {
        m_lock.unlock();
        m_anotherInstance = true;
        m_error = QStringLiteral("Otra instancia de Quedra ya escucha en %1").arg(m_path);
        return false;
    }
    QLocalServer::removeServer(m_path);
    if (!m_server.listen(m_path)) {
        m_lock.unlock();
        m_error = QStringLiteral("No se pudo escuchar en %1: %2").arg(m_path, m_server.errorString());
        return false;
    }
    m_error.clear();
    return true;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket *peer = m_server.nextPendingConnection()) {
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        if (!peerIsSameUser(*peer)) {
            peer->abort();
            peer->deleteLater();
            continue;
        }
        // The limit runs from acceptance and partial data does not extend it. With the peer as
        // context, the timer goes away when the peer is deleted.
        QTimer::singleShot(m_readTimeout, peer, [peer] { peer->abort(); });
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] { readMessage(peer); });
        // Bytes may have arrived before readyRead was connected, and no further signal would
        // announce them.
        readMessage(peer);
    }
}

void SingleInstance::readMessage(QLocalSocket *peer)
{
    const FrameRead read =
        single_instance::readFrame(peer->peek(single_instance::kHeaderBytes + single_instance::kMaxPayloadBytes));
    if (read.status == FrameRead::Status::incomplete)
        return;
    if (read.status == FrameRead::Status::malformed) {
        peer->abort();
        return;
    }
    peer->skip(read.consumed);
    disconnect(peer, &QLocalSocket::readyRead, this, nullptr);
    Q_EMIT urlsReceived(read.urls);
    peer->write(QByteArray(1, acknowledgement));
    peer->disconnectFromServer();
}

bool SingleInstance::handOver(const QString &socketPath, const QStringList &urls, std::chrono::milliseconds timeout)
{
    const auto message = single_instance::encodeFrame(urls);
    if (!message)
        return false;
    const QDeadlineTimer deadline(timeout);
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!waitUntil(deadline, [&](int ms) { return socket.waitForConnected(ms); }))
        return false;
    // The URLs may carry a sign-in's code: they go to this user's own instance or to nobody.
    if (!peerIsSameUser(socket))
        return false;
    socket.write(*message);
    while (socket.bytesToWrite() > 0) {
        if (!waitUntil(deadline, [&](int ms) { return socket.waitForBytesWritten(ms); }))
            return false;
    }
    while (socket.bytesAvailable() < 1) {
        if (!waitUntil(deadline, [&](int ms) { return socket.waitForReadyRead(ms); }))
            return false;
    }
    return socket.read(1) == QByteArray(1, acknowledgement);
}

} // namespace quedra
