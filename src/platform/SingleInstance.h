#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>

class QLocalSocket;

namespace quedra {

// Makes one running instance of the app per user: the first listens on a local socket, and a
// later one hands its URLs over (`handOver`) and exits. Only processes of the same user are
// heard. A message is a 32-bit big-endian length and a JSON array of strings; the listener
// acknowledges it with one byte after it has passed the URLs on.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    static constexpr qsizetype maxMessageBytes = 64 * 1024;

    // `readTimeout` bounds how long a connected peer may take to send its message.
    explicit SingleInstance(QString socketPath, std::chrono::milliseconds readTimeout = std::chrono::seconds(5),
                            QObject *parent = nullptr);
    ~SingleInstance() override;

    // Starts listening, replacing a socket that nobody serves any more. False when another
    // instance is already listening there (or the socket cannot be made): errorString says which.
    bool listen();
    bool isListening() const { return m_server.isListening(); }
    QString socketPath() const { return m_path; }
    QString errorString() const { return m_error; }

    // Sends `urls` to the instance listening at `socketPath` and waits, at most `timeout`, until
    // it acknowledges them. Blocks: meant for a second instance before its event loop runs.
    static bool handOver(const QString &socketPath, const QStringList &urls, std::chrono::milliseconds timeout);

Q_SIGNALS:
    void urlsReceived(const QStringList &urls);

private:
    void acceptConnections();
    void readMessage(QLocalSocket *peer);

    QString m_path;
    std::chrono::milliseconds m_readTimeout;
    QLockFile m_lock;
    QLocalServer m_server;
    QString m_error;
};

} // namespace quedra
