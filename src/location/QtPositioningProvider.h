#pragma once

#include "location/LocationProvider.h"

class QGeoPositionInfo;
class QGeoPositionInfoSource;

namespace quedra {

class LocationConsent;

// Positions from Qt Positioning: GeoClue2, gpsd or a serial NMEA receiver. The user's permission
// is the consent given in the app; a refusal by the system (GeoClue's agent) overrides it for the
// rest of the run.
class QtPositioningProvider final : public LocationProvider {
    Q_OBJECT
public:
    // Takes ownership of the source.
    QtPositioningProvider(QGeoPositionInfoSource *source, LocationConsent &consent, QObject *parent = nullptr);
    ~QtPositioningProvider() override;

    LocationAuthorizationStatus authorizationStatus() const override;
    LocationAccuracyAuthorization accuracyAuthorization() const override;
    void requestWhenInUseAuthorization() override;
    void requestAlwaysAuthorization() override;

    static LocationSample sampleFrom(const QGeoPositionInfo &info);

protected:
    void setFeedRunning(bool running) override;
    void desiredAccuracyChanged(DesiredAccuracy accuracy) override;

private:
    void handleError();

    QGeoPositionInfoSource *m_source;
    LocationConsent &m_consent;
    bool m_refusedBySystem = false;
};

} // namespace quedra
