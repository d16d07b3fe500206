#pragma once

#include "location/LocationSample.h"

#include <QList>
#include <QObject>

#include <optional>

namespace quedra {

// The permission the user gave, as the onboarding and settings screens read it (by name, in QML).
namespace LocationPermission {
Q_NAMESPACE
enum class LocationAuthorizationStatus { notDetermined, restricted, denied, authorizedAlways, authorizedWhenInUse };
Q_ENUM_NS(LocationAuthorizationStatus)
enum class LocationAccuracyAuthorization { fullAccuracy, reducedAccuracy };
Q_ENUM_NS(LocationAccuracyAuthorization)
} // namespace LocationPermission
using LocationPermission::LocationAccuracyAuthorization;
using LocationPermission::LocationAuthorizationStatus;

// A status by its name, as stored and as typed on the command line ("authorizedAlways").
QString authorizationStatusName(LocationAuthorizationStatus status);
std::optional<LocationAuthorizationStatus> authorizationStatusNamed(const QString &name,
                                                                    Qt::CaseSensitivity = Qt::CaseSensitive);
QStringList authorizationStatusNames();

// What the sampling asks of the receiver: about ten metres, the best it can give, or a coarse
// three-kilometre fix that lets the satellite receiver rest.
enum class DesiredAccuracy { best, nearestTenMeters, threeKilometers };

// The device's position source as the location service drives it: fixes, the user's permission,
// the accuracy wanted and the background updates with their indicator. Backends only feed fixes
// and answer permission requests; the bookkeeping of what was asked lives here so that every
// backend behaves alike. Main thread only.
class LocationProvider : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showsBackgroundIndicator READ showsBackgroundIndicator NOTIFY showsBackgroundIndicatorChanged)
public:
    using QObject::QObject;
    ~LocationProvider() override = default;

    // A move at least this long is a significant change.
    static constexpr double kSignificantChangeMeters = 500;

    virtual LocationAuthorizationStatus authorizationStatus() const = 0;
    virtual LocationAccuracyAuthorization accuracyAuthorization() const = 0;
    // Answered later, or never, with authorizationChanged.
    virtual void requestWhenInUseAuthorization() = 0;
    virtual void requestAlwaysAuthorization() = 0;

    void setDesiredAccuracy(DesiredAccuracy accuracy);
    DesiredAccuracy desiredAccuracy() const { return m_desiredAccuracy; }

    void setAllowsBackgroundLocationUpdates(bool allows);
    bool allowsBackgroundLocationUpdates() const { return m_allowsBackground; }
    void setShowsBackgroundLocationIndicator(bool shows);
    // The indicator the shell shows while positions are taken for a recording in the background.
    bool showsBackgroundIndicator() const;

    void startUpdatingLocation();
    void stopUpdatingLocation();
    bool isUpdatingLocation() const { return m_updating; }

    // While on, a move of kSignificantChangeMeters or more is delivered even with updates stopped.
    void startMonitoringSignificantLocationChanges();
    void stopMonitoringSignificantLocationChanges();
    bool isMonitoringSignificantLocationChanges() const { return m_monitoringSignificantChanges; }

signals:
    void authorizationChanged();
    // Fixes in the order the receiver took them, field for field as it gave them.
    void locationsUpdated(const QList<quedra::LocationSample> &fixes);
    // The receiver could not give a position; the next fix is handled as usual.
    void failed(const QString &message);
    void showsBackgroundIndicatorChanged();

protected:
    // Backends run their receiver while fixes are wanted (updates or significant-change monitoring).
    virtual void setFeedRunning(bool running) = 0;
    virtual void desiredAccuracyChanged(DesiredAccuracy) {}
    // Backends hand every fix here; what goes out depends on what was asked.
    void deliver(const QList<LocationSample> &fixes);
    bool feedWanted() const { return m_updating || m_monitoringSignificantChanges; }

private:
    void updateFeed();
    void updateIndicator();

    DesiredAccuracy m_desiredAccuracy = DesiredAccuracy::best;
    bool m_allowsBackground = false;
    bool m_showsIndicator = false;
    bool m_indicatorShown = false;
    bool m_updating = false;
    bool m_monitoringSignificantChanges = false;
    bool m_feedRunning = false;
    std::optional<LocationSample> m_lastDelivered;
};

} // namespace quedra

Q_DECLARE_METATYPE(QList<quedra::LocationSample>)
