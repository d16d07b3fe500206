// A second instance in its own process: hands its arguments to the instance listening at the
// socket and exits 0 when it acknowledged them, 1 when not. With --listen it is the first instance
// instead: it says "listening" and serves until it is killed. With --as-other-user (run as root
// only) it connects with another effective user while keeping root's access to the files, so only
// the listener's credential check can turn it away; it then sends a well-formed message itself.
// With --listen-as-other-user it is a listener of another user that takes anything: it says
// "listening", acknowledges every sender at once, and when the first one leaves prints
// "received <bytes>" and exits.
#include "platform/SingleInstance.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStringList>
#include <QtEndian>

#include <cstdio>

#include <sys/fsuid.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    const bool otherUser = !arguments.isEmpty() && arguments.first() == QStringLiteral("--as-other-user");
    if (otherUser)
        arguments.removeFirst();
    if (arguments.isEmpty())
        return 2;
    const QString socketPath = arguments.takeFirst();
    constexpr uid_t nobody = 65534;
    if (socketPath == QStringLiteral("--listen-as-other-user")) {
        if (arguments.isEmpty() || setresuid(0, nobody, 0) != 0)
            return 2;
        setfsuid(0); // the socket file is made in root's directory
        QLocalServer server;
        QLocalServer::removeServer(arguments.first());
        if (!server.listen(arguments.first()))
            return 2;
        qint64 received = 0;
        QObject::connect(&server, &QLocalServer::newConnection, &app, [&] {
            QLocalSocket *sender = server.nextPendingConnection();
            sender->write(QByteArray(1, '\x06'));
            QObject::connect(sender, &QLocalSocket::readyRead, &app, [&, sender] { received += sender->readAll().size(); });
            QObject::connect(sender, &QLocalSocket::disconnected, &app, [&, sender] {
                received += sender->readAll().size();
                std::printf("received %lld\n", static_cast<long long>(received));
                QCoreApplication::exit(0);
            });
        });
        std::fputs("listening\n", stdout);
        std::fflush(stdout);
        return app.exec();
    }
    if (socketPath == QStringLiteral("--listen")) {
        quedra::SingleInstance instance(arguments.value(0));
        if (!instance.listen())
            return 1;
        std::fputs("listening\n", stdout);
        std::fflush(stdout);
        return app.exec();
    }
    if (otherUser) {
        if (setresuid(0, nobody, 0) != 0)
            return 2;
        setfsuid(0);
        QLocalSocket socket;
        socket.connectToServer(socketPath);
        if (!socket.waitForConnected(20000))
            return 2;
        const QByteArray payload = QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact);
        QByteArray header(4, Qt::Uninitialized);
        qToBigEndian(quint32(payload.size()), header.data());
        socket.write(header + payload);
        socket.waitForBytesWritten(20000);
        return socket.waitForReadyRead(20000) && socket.read(1) == QByteArray(1, '\x06') ? 0 : 1;
    }
    return quedra::SingleInstance::handOver(socketPath, arguments, std::chrono::seconds(20)) ? 0 : 1;
}
