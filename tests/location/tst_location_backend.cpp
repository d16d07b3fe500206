// The position source a launch asks for, checked before anything runs: a wrong choice ends the
// launch with a reason the user can act on.
#include "location/LocationBackend.h"
#include "location/LocationClock.h"
#include "location/LocationConsent.h"
#include "platform/KeyValueStore.h"

#include <QTemporaryDir>
#include <QTest>

using namespace quedra;

// Follows a choice from options and saved settings to either an error text or a prepared source.
// Nothing here asks a provider for fixes; only its authorization is read.
class LocationBackendTest : public QObject {
    Q_OBJECT

private slots:
    void wrongChoicesAreRefusedWithTheirReason_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("authorization");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("reason");
        // This row carries the list of accepted names; the later ones hold just a fragment, which
        // is enough because the check is `contains`.
        QTest::newRow("unknown backend") << "gps" << "" << "" << ""
                                         << "--location-backend no admite «gps»; usa uno de: replay, qt.";
        QTest::newRow("missing route") << "replay" << "/nonexistent/ruta.csv" << "" << "" << "ruta.csv";
        QTest::newRow("unknown status") << "" << "" << "sometimes" << "" << "--location-authorization no admite «sometimes»";
        QTest::newRow("unknown Qt source") << "qt" << "" << "" << "nonexistent" << "--location-source no admite «nonexistent»";
    }

    void wrongChoicesAreRefusedWithTheirReason()
    {
        QFETCH(QString, backend);
        QFETCH(QString, route);
        QFETCH(QString, authorization);
        QFETCH(QString, source);
        QFETCH(QString, reason);
        // Empty fields must not be what gets refused: with an empty backend and the status
        // `sometimes`, the reason has to name the authorization option.
        LocationChoice choice;
        choice.backend = backend;
        choice.route = route;
        choice.authorization = authorization;
        choice.source = source;
        const auto prepared = prepareLocation(choice);
        // `get_if` gives null when the variant holds a PreparedLocation, so the QVERIFY has to
        // stand before the pointer is read.
        const auto *error = std::get_if<QString>(&prepared);
        QVERIFY(error);
        QVERIFY2(error->contains(reason), qPrintable(*error));
    }

    void theDefaultReplaysTheShippedRouteWithPermission()
    {
        auto prepared = prepareLocation({});
        QVERIFY(std::holds_alternative<PreparedLocation>(prepared));
        PreparedLocation &location = std::get<PreparedLocation>(prepared);
        QCOMPARE(location.backend, PreparedLocation::Backend::replay);
        // Checked before the move below, after which the contents of `location` can no longer be
        // relied on.
        QVERIFY(location.route.size() > 100);

        // Locals die in reverse order, so the provider goes first and the directory is removed
        // last.
        QTemporaryDir dir;
        JsonSettingsStore store(dir.filePath(QStringLiteral("settings.json")));
        LocationConsent consent(store);
        SystemLocationClock clock;
        const auto provider = makeLocationProvider(std::move(location), clock, consent);
        QCOMPARE(provider->authorizationStatus(), LocationAuthorizationStatus::authorizedAlways);
    }

    void theCommandLineWinsOverTheSettings()
    {
        QTemporaryDir dir;
        JsonSettingsStore store(dir.filePath(QStringLiteral("settings.json")));
        store.setValue(kLocationBackendKey, QStringLiteral("qt"));
        store.setValue(kLocationRouteKey, QStringLiteral("/saved/route.nmea"));

        QCommandLineParser parser;
        addLocationOptions(parser);
        // The first element stands for the program name and is not parsed as an option.
        QVERIFY(parser.parse({QStringLiteral("quedra"), QStringLiteral("--nmea"), QStringLiteral("/given.nmea")}));
        // The store says `qt`, yet the route given alone must yield `replay`, so the saved backend
        // may not fill that gap.
        const LocationChoice given = withSettings(locationChoice(parser), store);
        QCOMPARE(given.backend, QStringLiteral("replay")); // a route means a replay
        QCOMPARE(given.route, QStringLiteral("/given.nmea"));

        // Parsing again discards the earlier results, so nothing of `--nmea` remains and both
        // values come from the store.
        QVERIFY(parser.parse({QStringLiteral("quedra")}));
        const LocationChoice saved = withSettings(locationChoice(parser), store);
        QCOMPARE(saved.backend, QStringLiteral("qt"));
        QCOMPARE(saved.route, QStringLiteral("/saved/route.nmea"));
    }
};

QTEST_GUILESS_MAIN(LocationBackendTest)
#include "tst_location_backend.moc"
