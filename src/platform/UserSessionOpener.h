#pragma once

#include <QStringList>
#include <QUrl>

class QProcess;

// Programs the app starts on the user's behalf (the browser with the sign-in page or a Drive folder,
// the file manager with an exported movie) run as the session would run them, not with the app's
// private umask: a download saved in the browser, a file the file manager copies, stay readable as
// the user expects.
namespace quedra {

// Starts `program` with `arguments`, the session's umask (sessionUmask()) and the app's environment.
// The process object lives until the program ends and is deleted then; nothing when it did not start.
QProcess *startInUserSession(const QString &program, const QStringList &arguments);

// Hands the URL to the desktop's opener, xdg-open from PATH, as startInUserSession does. False when
// there is no opener or it did not start.
bool openInUserSession(const QUrl &url);

} // namespace quedra
