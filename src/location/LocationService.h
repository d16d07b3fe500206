#pragma once

#include "location/LocationClock.h"
#include "location/LocationProvider.h"
#include "location/LocationSampling.h"

#include <QVariant>

#include <memory>
#include <optional>

namespace quedra {

// Turns the position source into samples at the user's interval and accuracy, in the mode the
// model sets. It is the only user of the provider: it asks for permission (when in use first,
// then always), switches background updates, and for long intervals wakes the precise receiver
// only for short windows, letting it rest at three kilometres in between. Main thread only.
//
//   stopped (off, or no permission)
//   keepAlive: coarse updates that keep the app running, nothing published
//   continuous (1-10 s): updates at the chosen accuracy, thinned by time
//   windowed (15 s and longer):  resting ──tick──> window open ──good-enough fix or 20 s──> resting
//                                (a tick while a window is open restarts it, dropping its best fix)
class LocationService final : public LocationSampling {
    Q_OBJECT
    Q_PROPERTY(quedra::LocationPermission::LocationAuthorizationStatus authorizationStatus READ authorizationStatus
                   NOTIFY authorizationStatusChanged)
    Q_PROPERTY(quedra::LocationPermission::LocationAccuracyAuthorization accuracyAuthorization READ
                   accuracyAuthorization NOTIFY accuracyAuthorizationChanged)
    // The last published LocationSample, or null before the first one. Never cleared afterwards.
    Q_PROPERTY(QVariant latest READ latestValue NOTIFY latestChanged)
    Q_PROPERTY(quedra::LocationModes::LocationMode mode READ mode NOTIFY modeChanged)

public:
    // Both must outlive the service.
    LocationService(LocationProvider &provider, LocationClock &clock, QObject *parent = nullptr);
    ~LocationService() override;

    // Reconfigures only when one of the three differs from what was set before.
    void setMode(LocationMode mode, LocationAccuracyOption accuracy, LocationUpdateInterval interval) override;
    // The next good fix is published at once (when sampling for the screen or a recording).
    void requestImmediateSample() override;
    std::optional<LocationSample> latest() const override { return m_latest; }

    // The "Permitir ubicación" action: asks for when-in-use first and for always once that is
    // granted. Other statuses can only be changed in the system settings.
    Q_INVOKABLE void requestLocationAuthorization();

    LocationAuthorizationStatus authorizationStatus() const { return m_authorizationStatus; }
    LocationAccuracyAuthorization accuracyAuthorization() const { return m_accuracyAuthorization; }
    QVariant latestValue() const;
    LocationMode mode() const { return m_mode; }
    LocationAccuracyOption accuracy() const { return m_accuracy; }
    LocationUpdateInterval interval() const { return m_interval; }

signals:
    void authorizationStatusChanged();
    void accuracyAuthorizationChanged();
    void latestChanged();
    void modeChanged();

private:
    bool isAuthorized() const;
    bool isSampling() const;
    void handleAuthorizationChange();
    void handleLocations(const QList<LocationSample> &fixes);
    void handleLocation(const LocationSample &fix);
    void reconfigure();
    void startUpdates();
    void beginWindow();
    void endWindow();
    void publishSample(const LocationSample &fix);

    LocationProvider &m_provider;
    LocationClock &m_clock;
    LocationAuthorizationStatus m_authorizationStatus;
    LocationAccuracyAuthorization m_accuracyAuthorization;
    std::optional<LocationSample> m_latest;
    LocationMode m_mode = LocationMode::off;
    LocationAccuracyOption m_accuracy = LocationAccuracyOption::best;
    LocationUpdateInterval m_interval = LocationUpdateInterval::minutes1;
    // Destroying a timer cancels it, so none of them calls back into a service that is gone.
    std::unique_ptr<LocationTimer> m_sampleTimer;
    std::unique_ptr<LocationTimer> m_windowTimer;
    bool m_isSamplingWindow = false;
    std::optional<LocationSample> m_bestInWindow;
    // When the last sample went out by the clock, not the fix's own time.
    std::optional<QDateTime> m_lastPublished;
    bool m_wantsAlwaysUpgrade = false;
    bool m_isUpdating = false;
};

} // namespace quedra
