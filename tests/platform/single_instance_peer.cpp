// A second instance in its own process: hands its arguments to the instance listening at the
// socket and exits 0 when it acknowledged them, 1 when not. With --listen it is the first instance
// instead: it says "listening" and serves until it is killed. With --as-other-user (run as root
// only) it connects with another effective user while keeping root's access to the files, so only
// the listener's credential check can turn it away; it then sends a well-formed message itself.
#include "platform/SingleInstance.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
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
    if (socketPath == QStringLiteral("--listen")) {
        quedra::SingleInstance instance(arguments.value(0));
        if (!instance.listen())
            return 1;
        std::fputs("listening\n", stdout);
        std::fflush(stdout);
        return app.exec();
    }
    if (otherUser) {
        constexpr uid_t nobody = 65534;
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
