#pragma once

#include <QString>

#include <optional>

// Where the app and the transfer agent meet: a local socket in the user's runtime directory.
namespace quedra::transfer {

// The variables the app and the agent each read from their own environment to find one another;
// the agent hands its socket, its state directory and its own path to the app it launches.
// Socket name (placed in the runtime directory) or absolute socket path.
inline constexpr auto kSocketEnv = "QUEDRA_TRANSFERD_SOCKET";
// The agent's own directory (its tasks, its lock, the socket it serves).
inline constexpr auto kStateDirEnv = "QUEDRA_TRANSFERD_STATE_DIR";
inline constexpr auto kRuntimeDirEnv = "XDG_RUNTIME_DIR";
inline constexpr auto kStateHomeEnv = "XDG_STATE_HOME";
// The agent executable the app starts when no agent answers.
inline constexpr auto kAgentProgramEnv = "QUEDRA_TRANSFERD";
inline constexpr auto kDefaultSocketName = "quedra-transferd";

// What both sides were started with, as read from those variables (the agent's command line wins
// over them). Empty means not set.
struct EndpointSettings {
    QString runtimeDirectory; // kRuntimeDirEnv
    QString socket;           // kSocketEnv
    QString stateDirectory;   // kStateDirEnv
    QString stateHome;        // kStateHomeEnv
};

// Whether `given` may hold the sockets: an absolute path to a directory of this user that no group
// or other user can enter, as the XDG runtime directory must be.
bool isTrustedRuntimeDirectory(const QString &given);

// `given` (the runtime directory the process was started with) when it is trusted, or else, as if
// none had been given, <fallbackParent>/quedra-<uid>, created with mode 0700 (a looser one of ours
// is closed). Nothing when the fallback exists but is not a directory of this user: then there is
// no safe place for the sockets and their locks.
std::optional<QString> runtimeDirectory(const QString &given, const QString &fallbackParent = QStringLiteral("/tmp"));

// The agent's socket: `socket`, or the default name. A bare name is placed in the runtime
// directory; anything with a slash is used as given.
std::optional<QString> agentSocketPath(const EndpointSettings &settings);

// `stateDirectory`, else <stateHome>/quedra-transferd (an absolute stateHome only), else
// ~/.local/state/quedra-transferd. The app and the agent must agree on it: the agent records there
// where it listens.
QString agentStateDirectory(const EndpointSettings &settings);

// One agent per state directory: the holder of this lock owns the directory's tasks.
QString agentLockPath(const QString &stateDirectory);

// What the agent holding a state directory's lock serves. The lock alone cannot say where the
// agent listens, and an app configured with another socket must still find it.
struct AgentRecord {
    qint64 pid = 0;
    QString socketPath;
    int protocolVersion = 0;
};

// Written by the agent once it listens; readable by the user alone.
bool writeAgentRecord(const QString &stateDirectory, const AgentRecord &record);
void removeAgentRecord(const QString &stateDirectory);
// The record of the living agent that holds the state directory's lock; nothing when the lock is
// free or stale, or its holder has not recorded a socket yet.
std::optional<AgentRecord> runningAgent(const QString &stateDirectory);

// The user at the other end of a connected local socket (SO_PEERCRED).
std::optional<uint> peerUserID(qintptr socketDescriptor);

} // namespace quedra::transfer
