/*
 * Hands a settings page or a valid URL to the injected opener and reports its answer, or false
 * when none was given.
 */
#include "ui/SystemSettings.h"

namespace quedra {

SystemSettings::SystemSettings(PageOpener openPage, UrlOpener openUrl, QObject *parent)
    : QObject(parent), m_openPage(std::move(openPage)), m_openUrl(std::move(openUrl))
{
}

bool SystemSettings::openPrivacySettings(const QString &page)
{
    return m_openPage && m_openPage(page);
}

bool SystemSettings::openUrl(const QUrl &url)
{
    return url.isValid() && m_openUrl && m_openUrl(url);
}

} // namespace quedra
