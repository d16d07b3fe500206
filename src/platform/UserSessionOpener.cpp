#include "platform/UserSessionOpener.h"

#include "platform/SessionUmask.h"

#include <QProcess>
#include <QStandardPaths>

#include <sys/stat.h>

namespace quedra {

QProcess *startInUserSession(const QString &program, const QStringList &arguments)
{
    auto *process = new QProcess;
    process->setProgram(program);
    process->setArguments(arguments);
    // What the program and whatever it starts print goes where the app's own output goes; nothing
    // here reads it, and a pipe nobody reads would stall them once full.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    // Qt 6.4 runs a child process modifier for start() only, not for startDetached(): the process is
    // started attached and deleted when it ends. Unparented, so that the app ending does not kill an
    // opener that is still handing over.
    const mode_t mask = sessionUmask();
    process->setChildProcessModifier([mask] { ::umask(mask); });
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    process->start();
    // Returns as soon as the program was executed or could not be.
    if (!process->waitForStarted()) {
        delete process;
        return nullptr;
    }
    return process;
}

bool openInUserSession(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    return !opener.isEmpty() && startInUserSession(opener, {QString::fromUtf8(url.toEncoded())}) != nullptr;
}

} // namespace quedra
