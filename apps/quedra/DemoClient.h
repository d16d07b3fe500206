#pragma once

#include "AppConfiguration.h"
#include "AppEnvironment.h"

#include <QString>

#include <optional>

namespace quedra {

// A client ID for trying the whole road against the Drive emulator with any build. It is taken
// only when every Google endpoint is on loopback, so a made-up ID never reaches Google, and the
// demo account's tokens stay in a file of their own in the data directory, apart from the user's
// (neither the desktop's secret store nor the user's fallback file). Gives the reason when the
// environment asks for it and it is refused.
std::optional<QString> applyDemoClientID(const AppEnvironment &environment, AppConfiguration &configuration);

using TokenKeychainMaker = std::function<std::unique_ptr<TokenKeychain>(const QString &dataDirectory)>;

// Where a launch keeps its tokens: the keychain it was configured with (the demo's, a test's), the
// user's own with Google's endpoints, and an item of its own with any other server, so that a
// QUEDRA_GOOGLE_API_BASE never reads, replaces or deletes the user's tokens.
TokenKeychainMaker tokenKeychainFor(const GoogleEndpoints &endpoints, const TokenKeychainMaker &chosen);

} // namespace quedra
