/*
 * Starts the app as a detached process from a fixed command, handing it the socket path, the state
 * directory and the agent's own program through the environment.
 */
#include "AppLauncher.h"

#include "uploads/TransferEndpoint.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

namespace quedra::transferd {

AppLauncher::AppLauncher(QStringList command, QString socketPath, QString stateDirectory)
    : m_command(std::move(command))
    , m_socketPath(std::move(socketPath))
    , m_stateDirectory(std::move(stateDirectory))
{
}

bool AppLauncher::launch(const QStringList &arguments) const
{
    QProcess app;
    // The first entry is the program, so the command must not be empty; the rest come before the
    // launch arguments.
    app.setProgram(m_command.constFirst());
    app.setArguments(m_command.mid(1) + arguments);
    // The app must find this agent, and restart this same one (same socket, same tasks) if it has to.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // These replace inherited values, so the app sees what is in effect even when it came from
    // command-line options.
    environment.insert(QString::fromLatin1(transfer::kSocketEnv), m_socketPath);
    environment.insert(QString::fromLatin1(transfer::kStateDirEnv), m_stateDirectory);
    environment.insert(QString::fromLatin1(transfer::kAgentProgramEnv), QCoreApplication::applicationFilePath());
    app.setProcessEnvironment(environment);
    app.setStandardInputFile(QProcess::nullDevice());
    app.setStandardOutputFile(QProcess::nullDevice());
    app.setStandardErrorFile(QProcess::nullDevice());
    app.setWorkingDirectory(QDir::homePath());
    // True means that the process started, not that the app will connect.
    return app.startDetached();
}

} // namespace quedra::transferd
