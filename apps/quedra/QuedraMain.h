#pragma once

#include "AppConfiguration.h"
#include "AppEnvironment.h"

namespace quedra {

// The whole app: command line, services, the headless run. Returns the process exit code.
// Where the running app listens for the URLs of a second start: in the user's runtime dir (empty
// when the user has no private one).
QString instanceSocketPath(const AppEnvironment &environment, const InfoDictionary &info);

int runQuedra(int argc, char *argv[], AppConfiguration configuration = {});

} // namespace quedra
