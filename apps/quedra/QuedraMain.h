#pragma once

#include "AppConfiguration.h"

namespace quedra {

// The whole app: command line, services, the headless run. Returns the process exit code.
int runQuedra(int argc, char *argv[], AppConfiguration configuration = {});

} // namespace quedra
