#pragma once

#include <QString>

#include <optional>

namespace quedra {

// A crash of a process that holds the user's tokens writes no core file: the core size limit is set to
// nothing for this process (a crash handler such as systemd-coredump honours it too and keeps no dump).
// The hard limit is left, so programs the app starts for the user may still raise theirs.
// The process stays dumpable (no PR_SET_DUMPABLE 0): that would make its /proc entries root's, so the
// process could no longer read its own /proc/self/environ, strace -y of it by its user could no longer
// name its files, and the user's tools could no longer find it by its environment.
// Nothing on success, else the reason. Call at start-up, before any token is read.
std::optional<QString> keepSecretsOutOfCoreDumps();

} // namespace quedra
