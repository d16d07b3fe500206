#pragma once

#include <QCommandLineParser>
#include <QString>

namespace quedra {

class KeyValueStore;

// Where positions come from. The command line wins over the settings ("location.backend",
// "location.route", "location.source"); without either it is the machine's own source. A route
// is replayed only when chosen (the backend "replay", or a route given).
struct LocationChoice {
    QString backend;       // "replay" or "qt"; empty = "qt"
    QString route;         // replay: an NMEA log or a route log; empty = the shipped route
    QString source;        // qt: a Qt Positioning plugin ("geoclue2", "gypsy", "nmea"); empty = the system's
    QString sourceDevice;  // qt with "nmea" (implied): the receiver, e.g. "serial:/dev/ttyACM0"
    QString authorization; // replay: the status it starts with; qt: a consent given ahead
    QString grant;         // replay: the most it grants when asked
    QString accuracy;      // replay: "full" or "reduced"
};

inline const QString kLocationBackendKey = QStringLiteral("location.backend");
inline const QString kLocationRouteKey = QStringLiteral("location.route");
inline const QString kLocationSourceKey = QStringLiteral("location.source");

// --location-backend replay|qt, --route FILE (--nmea FILE is the same), --location-source NAME,
// --location-device DEVICE, --location-authorization STATUS, --location-grant LEVEL,
// --location-accuracy full|reduced.
void addLocationOptions(QCommandLineParser &parser);
LocationChoice locationChoice(const QCommandLineParser &parser);
// Fills what the command line left open from the settings.
LocationChoice withSettings(LocationChoice choice, const KeyValueStore &settings);

} // namespace quedra
