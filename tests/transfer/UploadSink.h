#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

#include <memory>
#include <optional>
#include <utility>

class QTcpSocket;

namespace quedra::test {

// A loopback HTTP/1.1 server that takes uploads of any size without keeping them: it hashes each
// body as it arrives, then answers with the chosen status. While held it neither reads nor
// answers, so the sender's upload stalls under TCP back-pressure until release(). It can also
// drop every connection partway through the body, or read whole requests and never answer.
class UploadSink : public QObject {
    Q_OBJECT
public:
    using Header = std::pair<QByteArray, QByteArray>;

    struct Upload {
        QByteArray method;
        QByteArray target; // path and query as sent
        QList<Header> headers;
        qint64 size = 0;
        QByteArray sha256;

        QByteArray header(const QByteArray &name) const;
    };

    explicit UploadSink(QObject *parent = nullptr);
    ~UploadSink() override;

    bool listen();
    QUrl url(const QString &pathAndQuery) const;

    void setAnswer(int status, QByteArray body, QList<Header> headers = {});
    void hold();
    void release();
    // Every connection is reset once this many body bytes arrived (Qt sends a cut PUT again).
    void cutAfter(qint64 bodyBytes) { m_cutAfter = bodyBytes; }
    void answerNever() { m_answers = false; }
    // Answers every upload with the chosen status and a body that never ends.
    void answerWithoutEnd() { m_endless = true; }

    int connectionCount() const { return m_connections.size(); }
    const QList<Upload> &uploads() const { return m_uploads; }

Q_SIGNALS:
    void accepted();

private:
    struct Connection;

    void accept();
    void readFrom(Connection &connection);
    void close(QTcpSocket *socket);

    QTcpServer m_server;
    QList<std::shared_ptr<Connection>> m_connections;
    QList<Upload> m_uploads;
    int m_status = 200;
    QByteArray m_body;
    QList<Header> m_headers;
    bool m_held = false;
    std::optional<qint64> m_cutAfter;
    bool m_answers = true;
    bool m_endless = false;
    qint64 m_endlessWritten = 0;
};

} // namespace quedra::test
