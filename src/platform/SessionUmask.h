#pragma once

#include <sys/types.h>

// The app keeps its own files private with a umask of 077, but the programs it starts for the user (the
// browser, the file manager) are the user's and create files as the session would. The umask the
// process started with is recorded before the app narrows it, for those programs to get back.
namespace quedra {

// Records the umask the process has now as the session's. Call once at start-up, before the app sets
// its own and before any other thread runs: reading a umask means setting it for an instant.
void recordSessionUmask();
// The umask recorded by recordSessionUmask; before any record, the process's current one. Any thread.
mode_t sessionUmask();

} // namespace quedra
