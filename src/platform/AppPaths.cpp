#include "platform/AppPaths.h"

#include <QDir>
#include <QStandardPaths>

namespace quedra::AppPaths {
namespace {

QString fromEnvironment(const char *name)
{
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? QString() : QDir(value).absolutePath();
}

} // namespace

QString dataDirectory()
{
    const QString overridden = fromEnvironment("QUEDRA_DATA_DIR");
    if (!overridden.isEmpty())
        return overridden;
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString configDirectory()
{
    QString dir = fromEnvironment("QUEDRA_CONFIG_DIR");
    if (dir.isEmpty())
        dir = fromEnvironment("QUEDRA_DATA_DIR");
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    return dir;
}

QString settingsFilePath()
{
    return configDirectory() + QStringLiteral("/settings.json");
}

} // namespace quedra::AppPaths
