#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <optional>

class QCommandLineParser;

namespace quedra::transferd {

// How the agent runs. Every option has an environment variable; the command line wins.
struct AgentOptions {
    QString socketPath;      // --socket, QUEDRA_TRANSFERD_SOCKET (name in the runtime dir, or a path)
    QString stateDirectory;  // --state-dir, QUEDRA_TRANSFERD_STATE_DIR, else under XDG_STATE_HOME (tasks, lock, the socket served)
    QStringList appCommand;  // --app-command, QUEDRA_APP_COMMAND: program and leading arguments
    // How long a granted background processing run may take before it is told to stop.
    std::chrono::milliseconds processingTimeLimit{std::chrono::seconds(60)};
    // Shortest time between two background processing launches.
    std::chrono::milliseconds processingInterval{std::chrono::minutes(5)};
    // Whether to ask the system's reachability before a processing launch (--no-network-check,
    // QUEDRA_TRANSFERD_NETWORK_CHECK=off); without a usable backend the network counts as usable.
    bool checkNetwork = true;
    // How long the agent stays with nothing to do (no task, no result to deliver, no background
    // processing asked for or under way, no app connected) before it ends (--quiet-period,
    // QUEDRA_TRANSFERD_QUIET_PERIOD). The next app that needs it starts it again.
    std::chrono::milliseconds quietPeriod{std::chrono::seconds(60)};
    // Where the app opens its upload sessions (--api-base, QUEDRA_GOOGLE_API_BASE, read as the app
    // reads it): the agent carries uploads only to where isAllowedSessionURL lets that endpoint's go.
    QUrl uploadEndpoint;
};

void addAgentOptions(QCommandLineParser &parser);

// Nothing, with the reason, when an option is malformed or no socket location is usable.
std::optional<AgentOptions> agentOptions(const QCommandLineParser &parser, QString *error);

} // namespace quedra::transferd
