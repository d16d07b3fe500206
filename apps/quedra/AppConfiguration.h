#pragma once

#include "platform/BuildConfiguration.h"
#include "account/TokenKeychain.h"
#include "uploads/NetworkMonitor.h"

#include <functional>
#include <memory>

namespace quedra {

// What a launch of the app is built with. The installed app uses the defaults; test launchers
// swap in their own client ID and network path source.
struct AppConfiguration {
    InfoDictionary info = BuildConfiguration::mainBundle();
    // Where reachability comes from; the system's network information when empty.
    std::function<std::unique_ptr<NetworkPathSource>()> networkPathSource;
    // Where the tokens are kept, given the data directory; the Secret Service with the private
    // file beside the data as fallback when empty. Made on the upload thread.
    std::function<std::unique_ptr<TokenKeychain>(const QString &dataDirectory)> tokenKeychain;
    // Where sysfs is mounted: the window's backlight is looked for there.
    QString sysfsRoot = QStringLiteral("/sys");
};

} // namespace quedra
