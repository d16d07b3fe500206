/*
 * Declares the location options and gathers their values into a LocationChoice. Register the
 * options before parsing, read them with locationChoice, then let withSettings fill gaps from the
 * stored settings. Values are carried as plain text, unchecked, and an empty string means not
 * chosen, which is what lets a stored setting or a later default take over.
 */
#include "location/LocationCommandLine.h"

#include "platform/KeyValueStore.h"

namespace quedra {
namespace {

// Shared by registration and lookup, so the two cannot drift apart. LocationBackend.cpp spells
// some of these names again in its error messages; rename them there too.
const QString backendOption = QStringLiteral("location-backend");
const QString routeOption = QStringLiteral("route");
const QString nmeaOption = QStringLiteral("nmea");
const QString sourceOption = QStringLiteral("location-source");
const QString deviceOption = QStringLiteral("location-device");
const QString authorizationOption = QStringLiteral("location-authorization");
const QString grantOption = QStringLiteral("location-grant");
const QString accuracyOption = QStringLiteral("location-accuracy");

} // namespace

void addLocationOptions(QCommandLineParser &parser)
{
    // The defaults are only described in the help texts, not registered with the parser, so an
    // omitted option still reads as empty.
    parser.addOption({backendOption,
                      QStringLiteral("Position source: qt (the machine's: GeoClue2 or an NMEA receiver through Qt "
                                     "Positioning, the default) or replay (a route file played in real time; its "
                                     "positions are marked as simulated)."),
                      QStringLiteral("name")});
    parser.addOption({routeOption,
                      QStringLiteral("Route replayed as the position source (implies --location-backend replay): an "
                                     "NMEA log or a ubicaciones.csv (default of the replay: the route that ships "
                                     "with Quedra)."),
                      QStringLiteral("file")});
    parser.addOption({nmeaOption, QStringLiteral("Same as --route."), QStringLiteral("file")});
    parser.addOption({sourceOption, QStringLiteral("Qt Positioning source for --location-backend qt (default: the system's)."),
                      QStringLiteral("plugin")});
    parser.addOption({deviceOption,
                      QStringLiteral("Receiver of the nmea source (implies it), e.g. serial:/dev/ttyACM0."),
                      QStringLiteral("device")});
    parser.addOption({authorizationOption,
                      QStringLiteral("Location permission: notDetermined, restricted, denied, authorizedWhenInUse or "
                                     "authorizedAlways. The replay starts with it (default authorizedAlways); with qt "
                                     "it is the user's consent, kept for later runs."),
                      QStringLiteral("status")});
    parser.addOption({grantOption,
                      QStringLiteral("What the replay grants when asked: none, whenInUse or always (default always)."),
                      QStringLiteral("level")});
    parser.addOption({accuracyOption, QStringLiteral("Accuracy the replay grants: full or reduced (default full)."),
                      QStringLiteral("level")});
}

LocationChoice locationChoice(const QCommandLineParser &parser)
{
    LocationChoice choice;
    choice.backend = parser.value(backendOption);
    // When both spellings are given, --route wins over --nmea.
    choice.route = parser.isSet(routeOption) ? parser.value(routeOption) : parser.value(nmeaOption);
    choice.source = parser.value(sourceOption);
    choice.sourceDevice = parser.value(deviceOption);
    choice.authorization = parser.value(authorizationOption);
    choice.grant = parser.value(grantOption);
    choice.accuracy = parser.value(accuracyOption);
    // Must happen before withSettings: with --route a.csv and a stored backend of qt, the backend
    // is already "replay" by then and the stored one is ignored. An explicit --location-backend is
    // left as given.
    if (choice.backend.isEmpty() && !choice.route.isEmpty())
        choice.backend = QStringLiteral("replay");
    return choice;
}

LocationChoice withSettings(LocationChoice choice, const KeyValueStore &settings)
{
    // Touches only empty fields, so the command line takes precedence over the settings.
    const auto fill = [&settings](QString &field, const QString &key) {
        if (field.isEmpty())
            field = settings.value(key).toString();
    };
    // Only backend, route and source have stored counterparts here; device, authorization, grant
    // and accuracy come from the command line alone.
    fill(choice.backend, kLocationBackendKey);
    fill(choice.route, kLocationRouteKey);
    fill(choice.source, kLocationSourceKey);
    // Repeated because the route may have just come from the settings: a stored route with no
    // backend named anywhere selects the replay, while a stored backend of qt stays.
    if (choice.backend.isEmpty() && !choice.route.isEmpty())
        choice.backend = QStringLiteral("replay");
    return choice;
}

} // namespace quedra
