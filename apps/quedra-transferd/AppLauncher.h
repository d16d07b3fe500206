#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace quedra::transferd {

// Starts the app for background work. The app runs detached: it is not ours to wait for, and it
// must not die with the agent.
//
// It gets only the variables it needs from the agent's environment (which is that of whichever
// app started the agent): the session's (display, bus, locale, the XDG directories, Qt's), the
// app's data and config directories, the agent's own settings, and this agent's socket, state
// directory and program. Google's endpoints come along only as the emulator's loopback pair: an
// address elsewhere, or a demo client ID without one, is never handed on, so a launched app
// reaches only Google or this machine. Further names can be asked for in
// QUEDRA_TRANSFERD_APP_ENV (separated by spaces), e.g. a test's hooks or a run's marker; the
// endpoint variables keep their own rule there too.
class AppLauncher {
public:
    static constexpr auto kExtraNamesEnv = "QUEDRA_TRANSFERD_APP_ENV";

    AppLauncher(QStringList command, QString socketPath, QString stateDirectory,
                QProcessEnvironment agentEnvironment = QProcessEnvironment::systemEnvironment());

    // The command with these arguments appended. False when it could not be started.
    bool launch(const QStringList &arguments) const;

    // What the launched app is started with.
    QProcessEnvironment appEnvironment() const;
    // The data directory the launched app will use, resolved as the app resolves it from that
    // environment (QUEDRA_DATA_DIR, else the XDG data dir) in the directory it is started in.
    QString appDataDirectory() const;
    // Whether an app holds that data directory: a launch would only find it taken and leave.
    bool isDataDirectoryHeld() const;

private:
    QStringList m_command;
    QString m_socketPath;
    QString m_stateDirectory;
    QProcessEnvironment m_agentEnvironment;
};

} // namespace quedra::transferd
