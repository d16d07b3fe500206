#pragma once

#include "platform/BuildConfiguration.h"
#include "shield/ManagedSettingsStore.h"
#include "shield/ScreenTimeAuthorizationCenter.h"
#include "shield/ScreenTimeConsent.h"
#include "shield/ScreenTimeShield.h"

#include <QCoroTask>
#include <QObject>

#include <optional>

namespace quedra {

// Screen Time status and shield: the user's consent (our own authorisation centre) and the named
// store "incident-recording" that carries the shield, both kept under the data directory so a
// shield left by a killed process is still there for the next one to lift. In a build without the
// capability it is inert and reports `unavailableInBuild`; the black lock screen then works
// inside the app only. What the shield does to the lock window is ShieldWindowGuard's part.
class ScreenTimeService : public QObject, public ScreenTimeShield {
    Q_OBJECT
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)
    Q_PROPERTY(bool isShieldActive READ isShieldActive NOTIFY isShieldActiveChanged)
public:
    enum class Status { unavailableInBuild, notDetermined, denied, approved };
    Q_ENUM(Status)

    static inline const QString kStoreName = QStringLiteral("incident-recording");

    // The consent and the store live in "ScreenTime" under `dataDirectory`. Without `consent`
    // (a process with no screens) a request fails as unavailable.
    ScreenTimeService(const InfoDictionary &info, const QString &dataDirectory, ScreenTimeConsent *consent,
                      QObject *parent = nullptr);

    Status status() const { return m_status; }
    QString lastError() const { return m_lastError; }
    bool isShieldActive() const { return m_isShieldActive; }

    void refreshStatus() override;
    void activateShield() override;
    void deactivateShield() override;
    bool hasSettingsStore() const override { return m_store.has_value(); }

    // Asks for the consent through the sheet (onboarding, settings). Failures end in `lastError`.
    QCoro::Task<> requestScreenTimeAuthorization();
    Q_INVOKABLE void requestAuthorization();
    // The user withdraws the consent; a shield in force goes with it.
    Q_INVOKABLE void revokeAuthorization();

signals:
    void statusChanged();
    void lastErrorChanged();
    void isShieldActiveChanged();

private:
    void setStatus(Status status);
    void setLastError(const QString &text);
    void setShieldActive(bool active);

    bool m_capabilityEnabled;
    ScreenTimeAuthorizationCenter m_center;
    std::optional<ManagedSettingsStore> m_store;
    ScreenTimeConsent *m_consent;
    Status m_status = Status::notDetermined;
    QString m_lastError;
    bool m_isShieldActive = false;
};

} // namespace quedra
