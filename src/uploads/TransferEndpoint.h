#pragma once

#include <QString>

#include <optional>

// Where the app and the transfer agent meet: a local socket in the user's runtime directory.
namespace quedra::transfer {

// Socket name (placed in the runtime directory) or absolute socket path; both sides read it.
inline constexpr auto kSocketEnv = "QUEDRA_TRANSFERD_SOCKET";
// The agent executable the app starts when no agent answers.
inline constexpr auto kAgentProgramEnv = "QUEDRA_TRANSFERD";
inline constexpr auto kDefaultSocketName = "quedra-transferd";
// The agent's own directory (its tasks, its lock, the socket it serves); both sides read it.
inline constexpr auto kStateDirEnv = "QUEDRA_TRANSFERD_STATE_DIR";

// $XDG_RUNTIME_DIR, or else /tmp/quedra-<uid>, created with mode 0700. Nothing when the fallback
// exists but is not a directory of this user closed to everyone else.
std::optional<QString> runtimeDirectory();

// A bare name is placed in runtimeDirectory(); anything with a slash is used as given.
std::optional<QString> socketPath(const QString &nameOrPath);

// The socket named by kSocketEnv, or the default one.
std::optional<QString> configuredSocketPath();

// kStateDirEnv, else $XDG_STATE_HOME/quedra-transferd, else ~/.local/state/quedra-transferd.
QString configuredStateDirectory();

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
