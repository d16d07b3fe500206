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
struct PreparedLocation {
    enum class Backend { replay, qt };

    PreparedLocation();
    PreparedLocation(PreparedLocation &&) noexcept;
    PreparedLocation &operator=(PreparedLocation &&) noexcept;
    ~PreparedLocation();

    Backend backend = Backend::replay;
    QList<LocationSample> route;
    ReplayAuthorization replay;
    std::unique_ptr<QGeoPositionInfoSource> source;
    std::optional<LocationAuthorizationStatus> consentGiven;
};

QStringList locationBackendNames();
// The error text is shown to the user as it stands.
std::variant<PreparedLocation, QString> prepareLocation(const LocationChoice &choice);
std::unique_ptr<LocationProvider> makeLocationProvider(PreparedLocation prepared, LocationClock &clock,
                                                       LocationConsent &consent);

} // namespace quedra
