#pragma once

#include "location/LocationProvider.h"

namespace quedra {

class LocationConsent;

// The stand-in when the machine has no position source (or the chosen receiver cannot be opened):
// a recording goes on without coordinates. The user's permission is still the consent given in the
// app, so that it holds once a receiver is there.
class NoPositionSource final : public LocationProvider {
    Q_OBJECT
public:
    explicit NoPositionSource(LocationConsent &consent, QObject *parent = nullptr);

    LocationAuthorizationStatus authorizationStatus() const override;
    LocationAccuracyAuthorization accuracyAuthorization() const override;
    void requestWhenInUseAuthorization() override;
    void requestAlwaysAuthorization() override;

protected:
    void setFeedRunning(bool) override {}

private:
    LocationConsent &m_consent;
};

} // namespace quedra
