// The app as the end-to-end tests launch it: the installed app's code, with the Google client ID
// taken from QUEDRA_E2E_CLIENT_ID (empty: Drive not configured) and reachability read from the
// file named by QUEDRA_E2E_NETWORK_FILE; the window's backlight is looked for under QUEDRA_E2E_SYSFS
// when it is set; QUEDRA_E2E_SHIELD builds it with the Screen Time shield.
#include "NetworkFilePathSource.h"
#include "QuedraMain.h"

int main(int argc, char *argv[])
{
    quedra::AppConfiguration configuration;
    configuration.info.insert(QStringLiteral("GoogleClientID"), qEnvironmentVariable("QUEDRA_E2E_CLIENT_ID"));
    if (!qEnvironmentVariableIsEmpty("QUEDRA_E2E_SHIELD"))
        configuration.info.insert(QStringLiteral("QDFamilyControlsEnabled"), QStringLiteral("YES"));
    const QString networkFile = qEnvironmentVariable("QUEDRA_E2E_NETWORK_FILE");
    configuration.networkPathSource = [networkFile] {
        return std::make_unique<quedra::test::NetworkFilePathSource>(networkFile);
    };
    if (const QString sysfs = qEnvironmentVariable("QUEDRA_E2E_SYSFS"); !sysfs.isEmpty())
        configuration.sysfsRoot = sysfs;
    return quedra::runQuedra(argc, argv, std::move(configuration));
}
