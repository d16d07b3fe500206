#pragma once

#include "AppConfiguration.h"
#include "AppEnvironment.h"

#include <QString>

#include <optional>

namespace quedra {

// A client ID for trying the whole road against the Drive emulator with any build. It is taken
// only when every Google endpoint is on loopback, so a made-up ID never reaches Google, and the
// demo account's tokens stay in a file in the data directory rather than replacing the user's own
// in the desktop's secret store. Gives the reason when the environment asks for it and it is refused.
std::optional<QString> applyDemoClientID(const AppEnvironment &environment, AppConfiguration &configuration);

} // namespace quedra
