#pragma once

#include <QString>
#include <QStringList>

namespace quedra::transferd {

// Starts the app for background work. The app runs detached: it is not ours to wait for, and it
// must not die with the agent.
class AppLauncher {
public:
    AppLauncher(QStringList command, QString socketPath, QString stateDirectory);

    // The command with these arguments appended. False when it could not be started.
    bool launch(const QStringList &arguments) const;

private:
    QStringList m_command;
    QString m_socketPath;
    QString m_stateDirectory;
};

} // namespace quedra::transferd
