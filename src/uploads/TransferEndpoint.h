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

// $XDG_RUNTIME_DIR, or else /tmp/quedra-<uid>, created with mode 0700. Nothing when the fallback
// exists but is not a directory of this user closed to everyone else.
std::optional<QString> runtimeDirectory();

// A bare name is placed in runtimeDirectory(); anything with a slash is used as given.
std::optional<QString> socketPath(const QString &nameOrPath);

// The socket named by kSocketEnv, or the default one.
std::optional<QString> configuredSocketPath();

// The user at the other end of a connected local socket (SO_PEERCRED).
std::optional<uint> peerUserID(qintptr socketDescriptor);

} // namespace quedra::transfer
