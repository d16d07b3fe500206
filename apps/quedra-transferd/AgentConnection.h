#pragma once

#include "uploads/TransferProtocol.h"

#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QTimer>

class QLocalSocket;

namespace quedra::transferd {

// One app process on the agent's socket.
//
//   greeting --hello ok--> app --eventsHandled--> done with events
//       |                   |                          |
//       +--bad hello--> refused, closed  <--socket closed-+
//
// Until the hello is accepted the peer may send one small frame; a wrong version is refused.
// Emits closed() once, when it stops taking part, and deletes itself when its socket is closed.
class AgentConnection : public QObject {
    Q_OBJECT
public:
    enum class Phase { greeting, app, doneWithEvents };

    // Takes the socket, which must already belong to this user.
    explicit AgentConnection(QLocalSocket *socket, QObject *parent = nullptr);

    Phase phase() const { return m_phase; }
    transfer::LaunchReason launchReason() const { return m_launchReason; }
    // An app that still takes results: greeted and not yet done with background events.
    bool takesResults() const { return m_phase == Phase::app; }
    void markDoneWithEvents() { m_phase = Phase::doneWithEvents; }

    void send(const QJsonObject &message);
    void reply(const QJsonObject &request, QJsonObject fields = {});

    // Results sent on this connection, so that each goes out once per connection.
    QSet<qint64> &sentResults() { return m_sentResults; }

    // The background processing run granted on this connection, 0 when none.
    int processingRun() const { return m_processingRun; }
    void grantProcessing(int runID, std::chrono::milliseconds timeLimit);
    void endProcessing();

Q_SIGNALS:
    void greeted(quedra::transferd::AgentConnection *connection);
    void messageReceived(quedra::transferd::AgentConnection *connection, const QJsonObject &message);
    void closed(quedra::transferd::AgentConnection *connection);

private:
    void readMessages();
    void greet(const QJsonObject &hello);
    void refuse(const QString &reason);

    QLocalSocket *m_socket;
    transfer::FrameReader m_reader{transfer::kMaxGreetingFrameBytes};
    Phase m_phase = Phase::greeting;
    transfer::LaunchReason m_launchReason = transfer::LaunchReason::user;
    QTimer m_greetingTimeout;
    QSet<qint64> m_sentResults;
    int m_processingRun = 0;
    QTimer m_processingExpiry;
    bool m_closed = false;
};

} // namespace quedra::transferd
