/*
 * Checks a demo client ID from the environment and, if it passes, writes it into the launch
 * configuration along with a file-only token store.
 */
#include "DemoClient.h"

#include "account/TokenKeychain.h"

namespace quedra {

std::optional<QString> applyDemoClientID(const AppEnvironment &environment, AppConfiguration &configuration)
{
    // No value comes back both when nothing was asked for and when the ID was applied; only a
    // refusal carries text. The configuration is changed only after both checks pass.
    const QString id = environment.demoClientID.trimmed();
    if (id.isEmpty())
        return std::nullopt;
    if (!environment.google.onLoopback())
        return QStringLiteral("QUEDRA_DEMO_CLIENT_ID is only taken together with QUEDRA_GOOGLE_API_BASE on this "
                              "machine (http://127.0.0.1:<port> of the Drive emulator).");
    if (!id.endsWith(QLatin1String(BuildConfiguration::kClientIDSuffix)))
        return QStringLiteral("QUEDRA_DEMO_CLIENT_ID must end in %1.").arg(QLatin1String(BuildConfiguration::kClientIDSuffix));
    configuration.info.insert(QStringLiteral("GoogleClientID"), id);
    configuration.tokenKeychain = [](const QString &dataDirectory) { return TokenKeychain::createFileOnly(dataDirectory); };
    return std::nullopt;
}

} // namespace quedra
