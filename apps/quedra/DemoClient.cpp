/*
 * Decides which client ID and which token store a launch uses. A demo ID is checked in steps and
 * then written into the configuration together with its own keychain maker, which tokenKeychainFor
 * later prefers over its endpoint-based choices.
 */
#include "DemoClient.h"

#include "account/TokenKeychain.h"

namespace quedra {

std::optional<QString> applyDemoClientID(const AppEnvironment &environment, AppConfiguration &configuration)
{
    const QString id = environment.demoClientID.trimmed();
    // An empty result means there is nothing to report, so an unset ID and an accepted one look
    // the same to the caller.
    if (id.isEmpty())
        return std::nullopt;
    if (!environment.google.onLoopback())
        return QStringLiteral("QUEDRA_DEMO_CLIENT_ID is only taken together with QUEDRA_GOOGLE_API_BASE on this "
                              "machine (http://127.0.0.1:<port> of the Drive emulator).");
    if (!id.endsWith(QLatin1String(BuildConfiguration::kClientIDSuffix)))
        return QStringLiteral("QUEDRA_DEMO_CLIENT_ID must end in %1.").arg(QLatin1String(BuildConfiguration::kClientIDSuffix));
    // Changed only after both checks have passed: a refused ID leaves the configuration as it was.
    configuration.info.insert(QStringLiteral("GoogleClientID"), id);
    configuration.tokenKeychain = [](const QString &dataDirectory) { return TokenKeychain::createForDemo(dataDirectory); };
    return std::nullopt;
}

TokenKeychainMaker tokenKeychainFor(const GoogleEndpoints &endpoints, const TokenKeychainMaker &chosen)
{
    if (chosen)
        return chosen;
    if (endpoints == GoogleEndpoints::google())
        return [](const QString &dataDirectory) { return TokenKeychain::createDefault(dataDirectory); };
    return [](const QString &dataDirectory) { return TokenKeychain::createForOtherServer(dataDirectory); };
}

} // namespace quedra
