#pragma once

#include "platform/BuildConfiguration.h"
#include "shield/ScreenTimeShield.h"

#include <QObject>

namespace quedra {

// Screen Time status and shield. In a build without the capability it is inert and reports
// `unavailableInBuild`; the black lock screen then works inside the app only.
class ScreenTimeService : public QObject, public ScreenTimeShield {
    Q_OBJECT
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)
    Q_PROPERTY(bool isShieldActive READ isShieldActive NOTIFY isShieldActiveChanged)
public:
    enum class Status { unavailableInBuild, notDetermined, denied, approved };
    Q_ENUM(Status)

    explicit ScreenTimeService(const InfoDictionary &info = BuildConfiguration::mainBundle(), QObject *parent = nullptr);

    Status status() const { return m_status; }
    QString lastError() const { return m_lastError; }
    bool isShieldActive() const { return m_isShieldActive; }

    void refreshStatus() override;
    void activateShield() override;
    void deactivateShield() override;
    bool hasSettingsStore() const override { return m_capabilityEnabled; }

signals:
    void statusChanged();
    void lastErrorChanged();
    void isShieldActiveChanged();

private:
    void setStatus(Status status);
    void setShieldActive(bool active);

    bool m_capabilityEnabled;
    Status m_status = Status::notDetermined;
    QString m_lastError;
    bool m_isShieldActive = false;
};

} // namespace quedra
