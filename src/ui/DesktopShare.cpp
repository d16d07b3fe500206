#include "ui/DesktopShare.h"

#include "platform/UserSessionOpener.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>

namespace quedra::DesktopShare {

bool showInFolder(const QString &path)
{
    // The freedesktop file manager interface that Nautilus, Dolphin, Nemo and Thunar answer.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    // The file manager gets the session's umask, not the app's: what the user copies there stays theirs to share.
    return openInUserSession(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

void copyText(const QString &text)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

} // namespace quedra::DesktopShare
