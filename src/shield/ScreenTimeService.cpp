/*
 * Ties the consent record, the consent sheet and the settings store together and publishes the
 * result as properties. A request or a withdrawal changes the record first, and refreshStatus()
 * then derives the status from it, so what is shown follows what was actually stored. The shield
 * goes up only with an approved status but can be lifted under any. Without the build capability
 * there is no store, and the consent record is not consulted.
 */
#include "shield/ScreenTimeService.h"

#include <QDir>
#include <QPointer>

namespace quedra {
namespace {

QString screenTimeDirectory(const QString &dataDirectory)
{
    return dataDirectory.isEmpty() ? QString() : QDir(dataDirectory).filePath(QStringLiteral("ScreenTime"));
}

QString authorizationFile(const QString &dataDirectory)
{
    // The empty path is passed on, since QDir would resolve an empty directory to the current one;
    // the record then stays in memory.
    const QString directory = screenTimeDirectory(dataDirectory);
    return directory.isEmpty() ? QString() : QDir(directory).filePath(QStringLiteral("authorization.json"));
}

} // namespace

ScreenTimeService::ScreenTimeService(const InfoDictionary &info, const QString &dataDirectory,
                                     ScreenTimeConsent *consent, QObject *parent)
    : QObject(parent)
    , m_capabilityEnabled(BuildConfiguration::isFamilyControlsEnabled(info))
    , m_center(authorizationFile(dataDirectory))
    , m_consent(consent)
{
    // Creating the store loads a shield left by an earlier process. isShieldActive still starts
    // false; deactivateShield() clears such a leftover because it asks only for the store.
    if (m_capabilityEnabled)
        m_store.emplace(screenTimeDirectory(dataDirectory), kStoreName);
    refreshStatus();
}

void ScreenTimeService::refreshStatus()
{
    if (!m_capabilityEnabled) {
        setStatus(Status::unavailableInBuild);
        return;
    }
    switch (m_center.status()) {
    case ScreenTimeAuthorizationCenter::Status::notDetermined: setStatus(Status::notDetermined); return;
    case ScreenTimeAuthorizationCenter::Status::denied: setStatus(Status::denied); return;
    case ScreenTimeAuthorizationCenter::Status::approved: setStatus(Status::approved); return;
    }
    setStatus(Status::notDetermined);
}

QCoro::Task<> ScreenTimeService::requestScreenTimeAuthorization()
{
    if (!m_capabilityEnabled) {
        setStatus(Status::unavailableInBuild);
        co_return;
    }
    setLastError(QString());
    std::optional<ScreenTimeError> error;
    // Asks the record, not the cached m_status, as another instance may have changed it since the
    // last refresh.
    if (m_center.status() == ScreenTimeAuthorizationCenter::Status::approved) {
        // Given already: no sheet.
    } else if (!m_consent) {
        error = ScreenTimeError::of(ScreenTimeError::Kind::unavailable);
    } else {
        // The sheet can stay open for as long as the user likes, and this object may be destroyed
        // meanwhile; no member may be touched after the wait before this check.
        QPointer<ScreenTimeService> weak(this);
        const ScreenTimeConsent::Answer answer = co_await m_consent->ask();
        if (!weak)
            co_return;
        switch (answer) {
        case ScreenTimeConsent::Answer::approved:
            error = m_center.record(ScreenTimeAuthorizationCenter::Status::approved);
            break;
        case ScreenTimeConsent::Answer::denied:
            error = m_center.record(ScreenTimeAuthorizationCenter::Status::denied);
            break;
        // Nothing is recorded, so an earlier denial stays a denial.
        case ScreenTimeConsent::Answer::canceled:
            error = ScreenTimeError::of(ScreenTimeError::Kind::authorizationCanceled);
            break;
        }
    }
    if (error)
        setLastError(error->message());
    // Runs after a failure too: if approval could not be saved, the status stays what the record
    // says and lastError tells why.
    refreshStatus();
}

void ScreenTimeService::requestAuthorization()
{
    // Not awaited: the outcome reaches the screens through `status` and `lastError`.
    requestScreenTimeAuthorization();
}

void ScreenTimeService::revokeAuthorization()
{
    if (!m_capabilityEnabled)
        return;
    setLastError(QString());
    if (const auto error = m_center.record(ScreenTimeAuthorizationCenter::Status::notDetermined))
        setLastError(error->message());
    // Lifted even when the record could not be removed; the refresh then still reports the old
    // consent beside the error.
    deactivateShield();
    refreshStatus();
}

void ScreenTimeService::activateShield()
{
    // Tests the status of the last refresh, so call refreshStatus() first if the consent may have
    // changed elsewhere.
    if (m_status != Status::approved || !m_store)
        return;
    m_store->shieldAllCategories();
    setShieldActive(true);
}

void ScreenTimeService::deactivateShield()
{
    if (!m_store)
        return;
    // The store is changed before the signal goes out, so listeners find both in agreement.
    m_store->clearAllSettings();
    setShieldActive(false);
}

void ScreenTimeService::setStatus(Status status)
{
    // Emits even when the value is the same, as the two setters below do; slots must cope with
    // repeated notifications.
    m_status = status;
    emit statusChanged();
}

void ScreenTimeService::setLastError(const QString &text)
{
    m_lastError = text;
    emit lastErrorChanged();
}

void ScreenTimeService::setShieldActive(bool active)
{
    m_isShieldActive = active;
    emit isShieldActiveChanged();
}

} // namespace quedra
