#include "shield/ScreenTimeService.h"

namespace quedra {

ScreenTimeService::ScreenTimeService(const InfoDictionary &info, QObject *parent)
    : QObject(parent), m_capabilityEnabled(BuildConfiguration::isFamilyControlsEnabled(info))
{
    refreshStatus();
}

void ScreenTimeService::refreshStatus()
{
    // The authorisation centre for builds with the capability arrives with the shield itself;
    // until then such a build reports that nothing was asked yet.
    setStatus(m_capabilityEnabled ? Status::notDetermined : Status::unavailableInBuild);
}

void ScreenTimeService::activateShield()
{
    if (m_status != Status::approved || !m_capabilityEnabled)
        return;
    setShieldActive(true);
}

void ScreenTimeService::deactivateShield()
{
    if (!m_capabilityEnabled)
        return;
    setShieldActive(false);
}

void ScreenTimeService::setStatus(Status status)
{
    m_status = status;
    emit statusChanged();
}

void ScreenTimeService::setShieldActive(bool active)
{
    m_isShieldActive = active;
    emit isShieldActiveChanged();
}

} // namespace quedra
