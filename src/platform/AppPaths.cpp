/*
 * Settles the data and config directories once from the overrides and the platform defaults, and
 * derives the settings file's path from the result.
 */
#include "platform/AppPaths.h"

#include <QDir>
#include <QStandardPaths>

namespace quedra {
namespace {

QString absolute(const QString &path)
{
    // QDir("") means the current directory, so an empty override must stay empty for resolve() to
    // fall back.
    return path.isEmpty() ? QString() : QDir(path).absolutePath();
}

} // namespace

QString AppPaths::settingsFilePath() const
{
    return configDirectory + QStringLiteral("/settings.json");
}

AppPaths AppPaths::resolve(const QString &dataOverride, const QString &configOverride)
{
    AppPaths paths;
    paths.dataDirectory = absolute(dataOverride);
    if (paths.dataDirectory.isEmpty())
        paths.dataDirectory = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    paths.configDirectory = absolute(configOverride);
    if (paths.configDirectory.isEmpty())
        paths.configDirectory = absolute(dataOverride);
    if (paths.configDirectory.isEmpty())
        paths.configDirectory = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    return paths;
}

} // namespace quedra
