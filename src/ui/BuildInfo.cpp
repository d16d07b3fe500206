/*
 * Forwards each getter to BuildConfiguration, so the type QML sees holds no values of its own and
 * can't disagree with the build.
 */
#include "ui/BuildInfo.h"

#include "platform/BuildConfiguration.h"

namespace quedra {

QString BuildInfo::appVersion()
{
    return BuildConfiguration::appVersion();
}

QString BuildInfo::buildNumber()
{
    return BuildConfiguration::buildNumber();
}

QString BuildInfo::buildTag()
{
    return BuildConfiguration::buildTag();
}

bool BuildInfo::isFamilyControlsEnabled()
{
    return BuildConfiguration::isFamilyControlsEnabled();
}

} // namespace quedra
