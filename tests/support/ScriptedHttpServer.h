#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

#include <optional>
#include <utility>

class QTcpSocket;

namespace quedra::test {

// A loopback HTTP/1.1 server that answers each request with the next scripted bytes, exactly as
// given (so a test can send what no well-behaved server would), and records what it received.
class ScriptedHttpServer : public QObject {
    Q_OBJECT
public:
    using Header = std::pair<QByteArray, QByteArray>;

    struct Received {
        QByteArray method;
        QByteArray target; // path and query as sent
        QList<Header> headers;
        QByteArray body;
        // Case-insensitive; nothing when absent.
        std::optional<QByteArray> header(const QByteArray &name) const;
    };

    explicit ScriptedHttpServer(QObject *parent = nullptr);

    bool listen();
    QUrl baseUrl() const;

    // The next request is answered with these bytes and the connection is closed.
    void answer(const QByteArray &raw);
    // The next request is never answered; its connection stays open.
    void answerNever();
    // Every request after the scripted ones gets these bytes (default: a 500 "unscripted").
    void answerAllOthers(const QByteArray &raw) { m_otherwise = raw; }

    static QByteArray response(int status, const QByteArray &body, const QList<Header> &headers = {});

    const QList<Received> &received() const { return m_received; }

private:
    void accept();
    void readFrom(QTcpSocket *socket);

    QTcpServer m_server;
    QList<std::optional<QByteArray>> m_script;
    QByteArray m_otherwise = response(500, "unscripted");
    QList<Received> m_received;
};

} // namespace quedra::test
