/*
 * Speaks the framed JSON protocol with one connected app. Incoming bytes go through m_reader,
 * which yields whole messages: the first must be an acceptable hello, and later ones are passed on
 * by messageReceived() for the owner to act on. One single-shot timer bounds the wait for the
 * hello, another a granted processing run. A refusal and a disconnect both set m_closed, which
 * silences send() and ends the read loop.
 */
#include "AgentConnection.h"

#include <QLocalSocket>

namespace quedra::transferd {

using namespace std::chrono_literals;
using namespace transfer;

AgentConnection::AgentConnection(QLocalSocket *socket, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
{
    m_socket->setParent(this);
    connect(m_socket, &QLocalSocket::readyRead, this, &AgentConnection::readMessages);
    connect(m_socket, &QLocalSocket::disconnected, this, [this] {
        // After refuse() the flag is already set, so the disconnect that follows deletes the
        // object without emitting closed() a second time.
        if (!std::exchange(m_closed, true))
            Q_EMIT closed(this);
        deleteLater();
    });

    m_greetingTimeout.setSingleShot(true);
    connect(&m_greetingTimeout, &QTimer::timeout, this, [this] { refuse(QStringLiteral("no hello")); });
    m_greetingTimeout.start(5s);

    m_processingExpiry.setSingleShot(true);
    // Expiry just tells the app to stop; the run stays recorded until endProcessing().
    connect(&m_processingExpiry, &QTimer::timeout, this, [this] {
        send(makeMessage(message::processingExpire, {{QLatin1String("runId"), m_processingRun}}));
    });
}

void AgentConnection::send(const QJsonObject &message)
{
    if (!m_closed)
        m_socket->write(encodeFrame(message));
}

void AgentConnection::reply(const QJsonObject &request, QJsonObject fields)
{
    fields.insert(QLatin1String("id"), request.value(QLatin1String("id")));
    send(makeMessage(message::reply, std::move(fields)));
}

void AgentConnection::grantProcessing(int runID, std::chrono::milliseconds timeLimit)
{
    m_processingRun = runID;
    send(makeMessage(message::processingStart,
                     {{QLatin1String("runId"), runID}, {QLatin1String("timeLimitMs"), double(timeLimit.count())}}));
    m_processingExpiry.start(timeLimit);
}

void AgentConnection::endProcessing()
{
    m_processingRun = 0;
    m_processingExpiry.stop();
}

void AgentConnection::readMessages()
{
    // One readyRead can stand for several frames, so the loop drains them. It tests m_closed each
    // time because handling a message can refuse the peer.
    while (!m_closed) {
        const auto message = m_reader.next(*m_socket);
        if (!message) {
            if (m_reader.failed())
                refuse(m_reader.failure());
            return;
        }
        if (m_phase == Phase::greeting)
            greet(*message);
        else
            Q_EMIT messageReceived(this, *message);
    }
}

void AgentConnection::greet(const QJsonObject &hello)
{
    if (messageType(hello) != QLatin1String(message::hello)) {
        refuse(QStringLiteral("expected hello"));
        return;
    }
    const QJsonValue version = hello.value(QLatin1String("version"));
    if (!version.isDouble() || version.toDouble() != kProtocolVersion) {
        refuse(QStringLiteral("unsupported protocol version"));
        return;
    }
    const auto launch = launchReasonFromName(hello.value(QLatin1String("launch")).toString());
    if (!launch) {
        refuse(QStringLiteral("unknown launch reason"));
        return;
    }
    m_greetingTimeout.stop();
    m_launchReason = *launch;
    // The phase changes before greeted() is emitted, since the listener sends stored results from
    // there and takesResults() must already be true. The welcome goes out ahead of them.
    m_phase = Phase::app;
    m_reader.setLimit(kMaxFrameBytes);
    send(makeMessage(message::welcome, {{QLatin1String("version"), kProtocolVersion}}));
    Q_EMIT greeted(this);
}

void AgentConnection::refuse(const QString &reason)
{
    if (m_closed)
        return;
    if (m_phase == Phase::greeting)
        // The version lets an app of another build say why it cannot use this agent.
        send(makeMessage(message::refused,
                         {{QLatin1String("reason"), reason}, {QLatin1String("version"), kProtocolVersion}}));
    // Set after the refusal is sent, because send() drops messages once this is true.
    m_closed = true;
    m_greetingTimeout.stop();
    m_processingExpiry.stop();
    Q_EMIT closed(this);
    // Deleted once the socket is closed, which waits until the refusal is written; a peer that
    // never reads does not keep it.
    m_socket->flush();
    m_socket->disconnectFromServer();
    // The socket is the timer's context, so the abort does not run if the socket is gone by then.
    QTimer::singleShot(5s, m_socket, &QLocalSocket::abort);
}

} // namespace quedra::transferd
