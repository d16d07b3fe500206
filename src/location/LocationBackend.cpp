/*
 * Sets up the location provider in two steps. prepareLocation checks the choice and returns either
 * a PreparedLocation or a Spanish text saying what was wrong; makeLocationProvider then consumes
 * the prepared value. Option words, the route file and the position source are all settled in the
 * first step, which is why the second has no way to report an error. Both backends share one
 * struct: replay fills the route and replay settings, qt the source and the optional consent.
 */
#include "location/LocationBackend.h"

#include "location/LocationConsent.h"
#include "location/QtPositioningProvider.h"
#include "location/RouteFile.h"

#include <QGeoPositionInfoSource>

namespace quedra {
namespace {

const QString kReplay = QStringLiteral("replay");
const QString kQt = QStringLiteral("qt");

QString unknownValue(const QString &option, const QString &value, const QStringList &known)
{
    // For example "--location-backend no admite «x»; usa uno de: replay, qt." Passing all the
    // arguments in one arg() call keeps a value that itself contains %3 from being expanded.
    return QStringLiteral("--%1 no admite «%2»; usa uno de: %3.").arg(option, value, known.join(QStringLiteral(", ")));
}

std::variant<PreparedLocation, QString> prepareReplay(const LocationChoice &choice)
{
    PreparedLocation prepared;
    prepared.backend = PreparedLocation::Backend::replay;
    // An empty text means the option was not given, so the default already in prepared.replay
    // stays. The same goes for the grant and accuracy below.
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
    // The file is read after the words are checked, so a wrong word is reported before a problem
    // with the route.
    auto route = RouteFile::read(choice.route.isEmpty() ? RouteFile::defaultRoutePath() : choice.route);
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
        // Only recorded at this stage; makeLocationProvider applies it. The choice's grant,
        // accuracy and route are not looked at for this backend.
        prepared.consentGiven = *status;
    }
    QVariantMap parameters;
    if (!choice.sourceDevice.isEmpty())
        parameters.insert(QStringLiteral("nmea.source"), choice.sourceDevice);
    if (choice.source.isEmpty()) {
        // Created without a QObject parent, so prepared.source is the sole owner until
        // makeLocationProvider releases it. Qt returns null when it finds no usable source.
        prepared.source.reset(QGeoPositionInfoSource::createDefaultSource(parameters, nullptr));
        if (!prepared.source)
            return QStringLiteral("Este equipo no tiene una fuente de posición (GeoClue2 o un receptor NMEA).");
    } else {
        prepared.source.reset(QGeoPositionInfoSource::createSource(choice.source, parameters, nullptr));
        if (!prepared.source)
            return unknownValue(QStringLiteral("location-source"), choice.source,
                                QGeoPositionInfoSource::availableSources());
    }
    return prepared;
}

} // namespace

// Defaulted in this file, where QGeoPositionInfoSource is a complete type, as deleting the owned
// source requires.
PreparedLocation::PreparedLocation() = default;
PreparedLocation::PreparedLocation(PreparedLocation &&) noexcept = default;
PreparedLocation &PreparedLocation::operator=(PreparedLocation &&) noexcept = default;
PreparedLocation::~PreparedLocation() = default;

QStringList locationBackendNames()
{
    return {kReplay, kQt};
}

std::variant<PreparedLocation, QString> prepareLocation(const LocationChoice &choice)
{
    // No backend given means replay. Names are compared exactly, so "Replay" is refused with the
    // list of known ones.
    if (choice.backend.isEmpty() || choice.backend == kReplay)
        return prepareReplay(choice);
    if (choice.backend == kQt)
        return prepareQt(choice);
    return unknownValue(QStringLiteral("location-backend"), choice.backend, locationBackendNames());
}

// Takes prepared by value because its route or source is moved out; a PreparedLocation serves for
// one provider. The clock is used by replay alone, the consent by qt alone.
std::unique_ptr<LocationProvider> makeLocationProvider(PreparedLocation prepared, LocationClock &clock,
                                                       LocationConsent &consent)
{
    if (prepared.backend == PreparedLocation::Backend::replay)
        return std::make_unique<ReplayLocationProvider>(std::move(prepared.route), clock, prepared.replay);
    // Runs before the provider is constructed with the same consent object. When no authorization
    // was chosen, the consent is left as it was.
    if (prepared.consentGiven)
        consent.give(*prepared.consentGiven);
    // release() ends prepared's ownership, so the source is not deleted when prepared goes out of
    // scope here.
    return std::make_unique<QtPositioningProvider>(prepared.source.release(), consent);
}

} // namespace quedra
