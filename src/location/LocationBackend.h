#pragma once

#include "location/LocationCommandLine.h"
#include "location/LocationProvider.h"
#include "location/ReplayLocationProvider.h"

#include <QList>

#include <memory>
#include <optional>
#include <variant>

class QGeoPositionInfoSource;

namespace quedra {

class LocationClock;
class LocationConsent;

// The position source a launch chose, checked before any service exists so that a wrong route
// or source name ends the launch with its reason instead of a recording without coordinates.
// Without a choice it is the machine's own source: replayed positions are never taken for real
// ones unless asked for.
struct PreparedLocation {
    // replay: a route file played back; qt: the machine's source through Qt Positioning; none: the
    // machine has no position source, or the chosen receiver cannot be opened, and recordings go on
    // without coordinates.
    enum class Backend { replay, qt, none };

    PreparedLocation();
    PreparedLocation(PreparedLocation &&) noexcept;
    PreparedLocation &operator=(PreparedLocation &&) noexcept;
    ~PreparedLocation();

    // Left as it is, an empty replay: nothing is delivered and the permission is granted (the
    // harnesses that compose the app without a position source).
    Backend backend = Backend::replay;
    QString routePath;    // replay: the file played
    QString sourceName;   // qt: the Qt Positioning source in use; none: the one asked for ("" = the system's)
    QString sourceDevice; // the receiver asked for, e.g. "serial:/dev/ttyACM0"
    // The positions are not where the device is: the replay, or Qt's NMEA source reading a log file.
    bool simulated = false;
    QList<LocationSample> route;
    ReplayAuthorization replay;
    std::unique_ptr<QGeoPositionInfoSource> source;
    std::optional<LocationAuthorizationStatus> consentGiven;
};

// Where a launch's positions come from, as the app tells it (start-up, report); kept after the
// prepared source was handed on.
struct PositionOrigin {
    PreparedLocation::Backend backend = PreparedLocation::Backend::none;
    QString routePath;
    QString sourceName;
    QString sourceDevice;
    bool simulated = false;
};
PositionOrigin positionOrigin(const PreparedLocation &prepared);

// The range error of a typical consumer GPS receiver (satellite clock and orbit, atmosphere and
// multipath together, about 5 m). Qt's NMEA source reports twice HDOP × this (a 95 % radius), so a
// fix with an HDOP of 1 reads as 10 m. Receivers on a serial line do not report theirs.
inline constexpr double kNmeaUserEquivalentRangeErrorMeters = 5.0;

QStringList locationBackendNames();
// The error text is shown to the user as it stands.
std::variant<PreparedLocation, QString> prepareLocation(const LocationChoice &choice);
std::unique_ptr<LocationProvider> makeLocationProvider(PreparedLocation prepared, LocationClock &clock,
                                                       LocationConsent &consent);

} // namespace quedra
