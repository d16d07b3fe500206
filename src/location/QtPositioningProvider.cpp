/*
 * Adapts a Qt position source to the provider interface: valid updates are converted and delivered
 * one at a time. Permission combines the consent object with a flag raised by an access error, and
 * a change in either is announced through the same signal. The overridden hooks start and stop the
 * source and choose its positioning methods.
 */
#include "location/QtPositioningProvider.h"

#include "location/LocationConsent.h"

#include <QGeoPositionInfoSource>

#include <cmath>

namespace quedra {
namespace {

// NaN is replaced as well as a missing value, because NaN would slip through a check such as
// accuracy < 0.
double attributeOr(const QGeoPositionInfo &info, QGeoPositionInfo::Attribute attribute, double invalid)
{
    if (!info.hasAttribute(attribute))
        return invalid;
    const double value = info.attribute(attribute);
    return std::isnan(value) ? invalid : value;
}

QString errorText(QGeoPositionInfoSource::Error error)
{
    // There is no default label, so a compiler that warns about incomplete switches points out a
    // new error value. The two cases that break share the general text below.
    switch (error) {
    case QGeoPositionInfoSource::AccessError: return QStringLiteral("El sistema no permite a Quedra usar la ubicación.");
    case QGeoPositionInfoSource::ClosedError: return QStringLiteral("La fuente de posición se cerró.");
    case QGeoPositionInfoSource::UpdateTimeoutError: return QStringLiteral("La fuente de posición no dio una lectura a tiempo.");
    case QGeoPositionInfoSource::UnknownSourceError:
    case QGeoPositionInfoSource::NoError: break;
    }
    return QStringLiteral("La fuente de posición falló.");
}

} // namespace

QtPositioningProvider::QtPositioningProvider(QGeoPositionInfoSource *source, LocationConsent &consent, QObject *parent)
    : LocationProvider(parent), m_source(source), m_consent(consent)
{
    // The source is used without a check, so callers must pass a real one.
    m_source->setParent(this);
    connect(m_source, &QGeoPositionInfoSource::positionUpdated, this,
            [this](const QGeoPositionInfo &info) {
                if (info.isValid())
                    deliver({sampleFrom(info)});
            });
    connect(m_source, &QGeoPositionInfoSource::errorOccurred, this, &QtPositioningProvider::handleError);
    // Forwarded without a value: listeners read authorizationStatus again, which also takes a
    // system refusal into account.
    connect(&m_consent, &LocationConsent::statusChanged, this, &LocationProvider::authorizationChanged);
}

QtPositioningProvider::~QtPositioningProvider() = default;

LocationAuthorizationStatus QtPositioningProvider::authorizationStatus() const
{
    // With a consent of authorizedAlways and a refusal, this reads denied. Nothing in this class
    // clears the flag.
    return m_refusedBySystem ? LocationAuthorizationStatus::denied : m_consent.status();
}

LocationAccuracyAuthorization QtPositioningProvider::accuracyAuthorization() const
{
    // Neither GeoClue's agent nor the in-app consent grants a reduced accuracy through Qt.
    return LocationAccuracyAuthorization::fullAccuracy;
}

// Returns no answer; a changed consent comes back through statusChanged.
void QtPositioningProvider::requestWhenInUseAuthorization()
{
    m_consent.ask(LocationConsent::Request::whenInUse);
}

void QtPositioningProvider::requestAlwaysAuthorization()
{
    m_consent.ask(LocationConsent::Request::always);
}

LocationSample QtPositioningProvider::sampleFrom(const QGeoPositionInfo &info)
{
    const QGeoCoordinate coordinate = info.coordinate();
    // Vertical accuracy only means something beside a real altitude, so a fix without one gets 0
    // and -1 even if the source reports a vertical accuracy. The time is passed on as it is;
    // LocationService drops a fix whose time is invalid.
    const bool hasAltitude = !std::isnan(coordinate.altitude());
    return LocationSample{
        info.timestamp(),
        coordinate.latitude(),
        coordinate.longitude(),
        attributeOr(info, QGeoPositionInfo::HorizontalAccuracy, -1),
        hasAltitude ? coordinate.altitude() : 0.0,
        hasAltitude ? attributeOr(info, QGeoPositionInfo::VerticalAccuracy, -1) : -1,
        attributeOr(info, QGeoPositionInfo::GroundSpeed, -1),
        attributeOr(info, QGeoPositionInfo::Direction, -1),
    };
}

void QtPositioningProvider::setFeedRunning(bool running)
{
    if (running)
        m_source->startUpdates();
    else
        m_source->stopUpdates();
}

// Best and nearestTenMeters lead to the same methods here; they differ only in what the caller
// accepts as good enough.
void QtPositioningProvider::desiredAccuracyChanged(DesiredAccuracy accuracy)
{
    // GeoClue2 turns the methods into its accuracy levels: without satellites it asks Wi-Fi and
    // cell towers only, which is what a three-kilometre request means.
    m_source->setPreferredPositioningMethods(accuracy == DesiredAccuracy::threeKilometers
                                                 ? QGeoPositionInfoSource::NonSatellitePositioningMethods
                                                 : QGeoPositionInfoSource::AllPositioningMethods);
}

void QtPositioningProvider::handleError()
{
    // Read once at the start, since listeners to the signal below may stop or restart the source
    // before the text is built.
    const QGeoPositionInfoSource::Error error = m_source->error();
    if (error == QGeoPositionInfoSource::AccessError && !m_refusedBySystem) {
        // Set before the signal, because listeners ask for the status at once and must read
        // denied. The test above limits this signal to the first refusal, while failed goes out
        // for every error.
        m_refusedBySystem = true;
        emit authorizationChanged();
    }
    emit failed(errorText(error));
}

} // namespace quedra
