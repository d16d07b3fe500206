/*
 * Collects the environment variables and the agent's location into one value, so later code
 * depends on that value alone. Paths and endpoints are worked out by their own types; only the
 * search for the agent program is done here.
 */
#include "AppEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace quedra {
namespace {

// The first hit wins: the configured path, beside the executable, the installed place, then PATH.
// A configured path is taken without a check that it exists, and the result is empty when the PATH
// search finds nothing either.
QString agentProgram()
{
    const QString configured = qEnvironmentVariable(transfer::kAgentProgramEnv);
    if (!configured.isEmpty())
        return configured;
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/quedra-transferd");
    if (QFileInfo(beside).isExecutable())
        return beside;
    // Installed, the agent is in the app's private program dir, off PATH.
    const QString installed =
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/" QUEDRA_INSTALLED_AGENT));
    if (QFileInfo(installed).isExecutable())
        return installed;
    return QStandardPaths::findExecutable(QStringLiteral("quedra-transferd"));
}

} // namespace

AppEnvironment readAppEnvironment()
{
    AppEnvironment environment;
    environment.paths =
        AppPaths::resolve(qEnvironmentVariable("QUEDRA_DATA_DIR"), qEnvironmentVariable("QUEDRA_CONFIG_DIR"));
    environment.google = GoogleEndpoints::forBase(qEnvironmentVariable("QUEDRA_GOOGLE_API_BASE"));
    environment.agentEndpoint = {qEnvironmentVariable(transfer::kRuntimeDirEnv),
                                 qEnvironmentVariable(transfer::kSocketEnv),
                                 qEnvironmentVariable(transfer::kStateDirEnv),
                                 qEnvironmentVariable(transfer::kStateHomeEnv)};
    environment.demoClientID = qEnvironmentVariable("QUEDRA_DEMO_CLIENT_ID");
    environment.agentProgram = agentProgram();
    return environment;
}

} // namespace quedra
