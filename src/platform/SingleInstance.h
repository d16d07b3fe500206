#pragma once

#include "platform/SingleInstanceFrame.h"

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>

class QLocalSocket;

namespace quedra {

// Makes one running instance of the app per user: the first listens on a local socket, and a
// later one hands its URLs over (`handOver`) and exits. Both ends check the other's user: the
// listener hears only its own user's processes, and a sender talks only to its own user's listener.
// A message is a frame of SingleInstanceFrame.h; the listener acknowledges it with one byte after
// it has passed the URLs on.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    static constexpr qsizetype maxMessageBytes = single_instance::kMaxPayloadBytes;

    // `readTimeout` bounds how long a connected peer may take to send its message.
    explicit SingleInstance(QString socketPath, std::chrono::milliseconds readTimeout = std::chrono::seconds(5),
                            QObject *parent = nullptr);
    ~SingleInstance() override;

    // Starts listening, replacing a socket that nobody serves any more. False when another
    // instance is already listening there (or the socket cannot be made): errorString says which,
    // and anotherInstanceListens tells the first from the second.
    bool listen();
    bool anotherInstanceListens() const { return m_anotherInstance; }
    bool isListening() const { return m_server.isListening(); }
    QString socketPath() const { return m_path; }
    QString errorString() const { return m_error; }

    // Sends `urls` to the instance listening at `socketPath` and waits, at most `timeout`, until
    // it acknowledges them. False, with nothing sent, when the listener runs as another user.
    // Blocks: meant for a second instance before its event loop runs.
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
    bool m_anotherInstance = false;
};

} // namespace quedra
