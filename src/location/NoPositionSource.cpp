#include "location/NoPositionSource.h"

#include "location/LocationConsent.h"

namespace quedra {

NoPositionSource::NoPositionSource(LocationConsent &consent, QObject *parent)
    : LocationProvider(parent), m_consent(consent)
{
    connect(&m_consent, &LocationConsent::statusChanged, this, &LocationProvider::authorizationChanged);
}

LocationAuthorizationStatus NoPositionSource::authorizationStatus() const
{
    return m_consent.status();
}

LocationAccuracyAuthorization NoPositionSource::accuracyAuthorization() const
{
    return LocationAccuracyAuthorization::fullAccuracy;
}

void NoPositionSource::requestWhenInUseAuthorization()
{
    m_consent.ask(LocationConsent::Request::whenInUse);
}

void NoPositionSource::requestAlwaysAuthorization()
{
    m_consent.ask(LocationConsent::Request::always);
}

} // namespace quedra
