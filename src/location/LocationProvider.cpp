/*
 * Converts permission statuses to and from their names and does the bookkeeping shared by the
 * position backends. The start, stop and set methods record a wish in a flag; updateFeed and
 * updateIndicator then derive the receiver and indicator states and act only when these change.
 * Fixes come back through deliver, which filters them by the same flags before emitting.
 */
#include "location/LocationProvider.h"

#include <QGeoCoordinate>
#include <QMetaEnum>

namespace quedra {

QString authorizationStatusName(LocationAuthorizationStatus status)
{
    // The enumerator's own spelling is what LocationConsent stores, so renaming one makes consents
    // saved under the old name unreadable.
    return QString::fromLatin1(QMetaEnum::fromType<LocationAuthorizationStatus>().valueToKey(int(status)));
}

std::optional<LocationAuthorizationStatus> authorizationStatusNamed(const QString &name, Qt::CaseSensitivity cs)
{
    const QMetaEnum statuses = QMetaEnum::fromType<LocationAuthorizationStatus>();
    for (int i = 0; i < statuses.keyCount(); ++i) {
        if (name.compare(QLatin1String(statuses.key(i)), cs) == 0)
            return LocationAuthorizationStatus(statuses.value(i));
    }
    return std::nullopt;
}

QStringList authorizationStatusNames()
{
    const QMetaEnum statuses = QMetaEnum::fromType<LocationAuthorizationStatus>();
    QStringList names;
    for (int i = 0; i < statuses.keyCount(); ++i)
        names << QString::fromLatin1(statuses.key(i));
    return names;
}

void LocationProvider::setDesiredAccuracy(DesiredAccuracy accuracy)
{
    // The field starts as `best`, so a first request for `best` never reaches
    // desiredAccuracyChanged; a backend must begin at that accuracy by itself.
    if (accuracy == m_desiredAccuracy)
        return;
    m_desiredAccuracy = accuracy;
    desiredAccuracyChanged(accuracy);
}

void LocationProvider::setAllowsBackgroundLocationUpdates(bool allows)
{
    m_allowsBackground = allows;
    updateIndicator();
}

void LocationProvider::setShowsBackgroundLocationIndicator(bool shows)
{
    m_showsIndicator = shows;
    updateIndicator();
}

bool LocationProvider::showsBackgroundIndicator() const
{
    return m_indicatorShown;
}

void LocationProvider::startUpdatingLocation()
{
    m_updating = true;
    updateFeed();
    updateIndicator();
}

void LocationProvider::stopUpdatingLocation()
{
    // The feed keeps running if significant-change monitoring is still on; deliver then thins the
    // fixes.
    m_updating = false;
    updateFeed();
    updateIndicator();
}

void LocationProvider::startMonitoringSignificantLocationChanges()
{
    m_monitoringSignificantChanges = true;
    updateFeed();
}

void LocationProvider::stopMonitoringSignificantLocationChanges()
{
    m_monitoringSignificantChanges = false;
    updateFeed();
}

void LocationProvider::deliver(const QList<LocationSample> &fixes)
{
    QList<LocationSample> wanted;
    for (const LocationSample &fix : fixes) {
        // Measured from the last fix sent out, not the last received, so slow movement adds up:
        // with monitoring alone, fixes 200, 400 and 600 m away drop the first two and send the
        // third. The very first fix counts as significant.
        const bool significant = !m_lastDelivered
                                 || QGeoCoordinate(m_lastDelivered->latitude, m_lastDelivered->longitude)
                                            .distanceTo(QGeoCoordinate(fix.latitude, fix.longitude))
                                        >= kSignificantChangeMeters;
        if (m_updating || (m_monitoringSignificantChanges && significant)) {
            wanted.append(fix);
            m_lastDelivered = fix;
        }
    }
    if (!wanted.isEmpty())
        emit locationsUpdated(wanted);
}

void LocationProvider::updateFeed()
{
    const bool wanted = feedWanted();
    if (wanted == m_feedRunning)
        return;
    // Recorded before the call, so a backend that re-enters updateFeed from setFeedRunning does
    // not start twice.
    m_feedRunning = wanted;
    setFeedRunning(wanted);
}

void LocationProvider::updateIndicator()
{
    const bool shown = m_updating && m_allowsBackground && m_showsIndicator;
    if (shown == m_indicatorShown)
        return;
    m_indicatorShown = shown;
    emit showsBackgroundIndicatorChanged();
}

} // namespace quedra
