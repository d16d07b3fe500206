/*
 * Turns the launch's location choice into a position source in two steps. prepareLocation checks
 * the choice and gathers what the chosen backend needs, returning either a PreparedLocation or a
 * message for the user. makeLocationProvider then consumes that result and builds the matching
 * provider. A missing Qt source is not an error: it becomes the none backend, which ends in a
 * provider without positions.
 */
#include "location/LocationBackend.h"

#include "location/LocationConsent.h"
#include "location/NoPositionSource.h"
#include "location/QtPositioningProvider.h"
#include "location/RouteFile.h"

#include <QGeoPositionInfoSource>
#include <QNmeaPositionInfoSource>

namespace quedra {
namespace {

const QString kReplay = QStringLiteral("replay");
const QString kQt = QStringLiteral("qt");
const QString kNmea = QStringLiteral("nmea");

// The three texts go through one arg call, which substitutes them together; chained calls would
// reinterpret a user value such as "%3" as a placeholder.
QString unknownValue(const QString &option, const QString &value, const QStringList &known)
{
    return QStringLiteral("--%1 no admite «%2»; usa uno de: %3.").arg(option, value, known.join(QStringLiteral(", ")));
}

std::variant<PreparedLocation, QString> prepareReplay(const LocationChoice &choice)
{
    PreparedLocation prepared;
    prepared.backend = PreparedLocation::Backend::replay;
    // An empty field leaves the default of ReplayAuthorization in place; only a non-empty name
    // that isn't recognised stops the launch. The grant and accuracy below follow the same rule,
    // and the first bad one is the one reported.
    if (!choice.authorization.isEmpty()) {
        const auto status = ReplayAuthorizationTexts::status(choice.authorization);
        if (!status)
            return unknownValue(QStringLiteral("location-authorization"), choice.authorization,
                                authorizationStatusNames());
        prepared.replay.initialStatus = *status;
    }
    if (!choice.grant.isEmpty()) {
        const auto grant = ReplayAuthorizationTexts::grant(choice.grant);
        if (!grant)
            return unknownValue(QStringLiteral("location-grant"), choice.grant, ReplayAuthorizationTexts::grantNames());
        prepared.replay.grant = *grant;
    }
    if (!choice.accuracy.isEmpty()) {
        const auto accuracy = ReplayAuthorizationTexts::accuracy(choice.accuracy);
        if (!accuracy)
            return unknownValue(QStringLiteral("location-accuracy"), choice.accuracy,
                                ReplayAuthorizationTexts::accuracyNames());
        prepared.replay.accuracy = *accuracy;
    }
    prepared.routePath = choice.route.isEmpty() ? RouteFile::defaultRoutePath() : choice.route;
    prepared.simulated = true;
    // The route is read now, not when playback starts, so an unreadable file is reported before a
    // provider exists.
    auto route = RouteFile::read(prepared.routePath);
    if (const auto *error = std::get_if<RouteFileError>(&route))
        return error->localizedDescription();
    prepared.route = std::move(std::get<QList<LocationSample>>(route));
    return prepared;
}

std::variant<PreparedLocation, QString> prepareQt(const LocationChoice &choice)
{
    PreparedLocation prepared;
    prepared.backend = PreparedLocation::Backend::qt;
    if (!choice.authorization.isEmpty()) {
        const auto status = ReplayAuthorizationTexts::status(choice.authorization);
        if (!status)
            return unknownValue(QStringLiteral("location-authorization"), choice.authorization,
                                authorizationStatusNames());
        // Only stored at this point. makeLocationProvider hands it to the consent object, so a
        // choice that fails a later check changes no consent.
        prepared.consentGiven = *status;
    }
    // A receiver named without a source can only be read by the NMEA source.
    const QString sourceName = choice.source.isEmpty() && !choice.sourceDevice.isEmpty() ? kNmea : choice.source;
    // An empty name skips this check because it asks for the system's default source. A device
    // given alone has already become "nmea" above, so it is refused here when that plugin is not
    // installed.
    if (!sourceName.isEmpty() && !QGeoPositionInfoSource::availableSources().contains(sourceName))
        return unknownValue(QStringLiteral("location-source"), sourceName, QGeoPositionInfoSource::availableSources());
    prepared.sourceDevice = choice.sourceDevice;
    QVariantMap parameters;
    if (!choice.sourceDevice.isEmpty())
        parameters.insert(QStringLiteral("nmea.source"), choice.sourceDevice);
    // No parent is passed, so the unique_ptr is the sole owner until makeLocationProvider releases
    // it. Both calls return null when no source can be created, which the next check relies on.
    prepared.source.reset(sourceName.isEmpty() ? QGeoPositionInfoSource::createDefaultSource(parameters, nullptr)
                                               : QGeoPositionInfoSource::createSource(sourceName, parameters, nullptr));
    if (!prepared.source) {
        // A recording matters more than its coordinates: a machine without a source, or with its
        // receiver unplugged, records without them and says so.
        prepared.backend = PreparedLocation::Backend::none;
        // Keeps the name that was asked for, empty for the default, since there is no source to
        // query.
        prepared.sourceName = sourceName;
        return prepared;
    }
    // Asks the created source for its name, because a default source was requested without one.
    prepared.sourceName = prepared.source->sourceName();
    if (auto *nmea = qobject_cast<QNmeaPositionInfoSource *>(prepared.source.get())) {
        // NMEA gives the receiver's dilution of precision, not metres; Qt's NMEA source turns it into
        // a horizontal accuracy only with the receiver's user-equivalent range error, which a serial
        // line never tells. Without it every fix lacks an accuracy and none is published.
        nmea->setUserEquivalentRangeError(kNmeaUserEquivalentRangeErrorMeters);
        // Given a log file instead of a receiver, the NMEA source plays it back.
        prepared.simulated = nmea->updateMode() == QNmeaPositionInfoSource::SimulationMode;
    }
    return prepared;
}

} // namespace

// Defaulted here and not in the header, where QGeoPositionInfoSource is only forward-declared:
// destroying the unique_ptr member needs the complete type.
PreparedLocation::PreparedLocation() = default;
PreparedLocation::PreparedLocation(PreparedLocation &&) noexcept = default;
PreparedLocation &PreparedLocation::operator=(PreparedLocation &&) noexcept = default;
PreparedLocation::~PreparedLocation() = default;

// Call it before moving the PreparedLocation into makeLocationProvider; afterwards the strings
// copied here may be gone.
PositionOrigin positionOrigin(const PreparedLocation &prepared)
{
    return {prepared.backend, prepared.routePath, prepared.sourceName, prepared.sourceDevice, prepared.simulated};
}

QStringList locationBackendNames()
{
    return {kReplay, kQt};
}

std::variant<PreparedLocation, QString> prepareLocation(const LocationChoice &choice)
{
    // Names match exactly, case included. "none" is absent from the accepted names because it is
    // an outcome of prepareQt, not something a launch can ask for.
    if (choice.backend == kReplay)
        return prepareReplay(choice);
    if (choice.backend.isEmpty() || choice.backend == kQt)
        return prepareQt(choice);
    return unknownValue(QStringLiteral("location-backend"), choice.backend, locationBackendNames());
}

std::unique_ptr<LocationProvider> makeLocationProvider(PreparedLocation prepared, LocationClock &clock,
                                                       LocationConsent &consent)
{
    // Returns before the consent is touched: a replay carries its own authorization, so a
    // simulated permission never overwrites the user's real one.
    if (prepared.backend == PreparedLocation::Backend::replay)
        return std::make_unique<ReplayLocationProvider>(std::move(prepared.route), clock, prepared.replay);
    // Applied before either provider below is constructed, so both start with the consent already
    // given. Without a value the existing consent stands.
    if (prepared.consentGiven)
        consent.give(*prepared.consentGiven);
    if (prepared.backend == PreparedLocation::Backend::none)
        return std::make_unique<NoPositionSource>(consent);
    // release() ends the ownership held by prepared, which is destroyed on return and would
    // otherwise delete the source the provider was just given.
    return std::make_unique<QtPositioningProvider>(prepared.source.release(), consent);
}

} // namespace quedra
