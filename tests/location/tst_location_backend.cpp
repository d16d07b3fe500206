// The position source a launch asks for, checked before anything runs: a wrong choice ends the
// launch with a reason the user can act on.
#include "location/LocationBackend.h"
#include "location/LocationClock.h"
#include "location/LocationConsent.h"
#include "location/RouteFile.h"
#include "platform/KeyValueStore.h"

#include <QGeoPositionInfoSource>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quedra;

namespace {

// Gives the reason, or an empty string when a source was prepared, for use as a failure message.
QString refusal(const std::variant<PreparedLocation, QString> &prepared)
{
    const auto *reason = std::get_if<QString>(&prepared);
    return reason ? *reason : QString();
}

} // namespace

// Checks the two steps from a choice to a provider. prepareLocation returns either a
// PreparedLocation or the text of a refusal, and makeLocationProvider turns the former into a
// provider whose permission the tests query. The last test covers the step before these, where
// command line and saved settings are merged into the choice.
class LocationBackendTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Positioning lists no plugin but its "Testable" ones inside a QtTest program; the system's
    // plugins are the ones under test here.
    void initTestCase() { qunsetenv("QT_QTESTLIB_RUNNING"); }

    // An empty column leaves that part of the choice unset, so each row has a single wrong value
    // to be refused for.
    void wrongChoicesAreRefusedWithTheirReason_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("authorization");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("reason");
        QTest::newRow("unknown backend") << "gps" << "" << "" << ""
                                         << "--location-backend no admite «gps»; usa uno de: replay, qt.";
        QTest::newRow("missing route") << "replay" << "/nonexistent/ruta.csv" << "" << "" << "ruta.csv";
        // No backend is named here: a bad authorization is refused even when the source is left to
        // the default.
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
        LocationChoice choice;
        choice.backend = backend;
        choice.route = route;
        choice.authorization = authorization;
        choice.source = source;
        const auto prepared = prepareLocation(choice);
        const auto *error = std::get_if<QString>(&prepared);
        // Stops the test when a source was prepared, since `error` is then null and the next line
        // dereferences it.
        QVERIFY(error);
        // A substring is enough, because the missing route row gives only the file name and not
        // the full message.
        QVERIFY2(error->contains(reason), qPrintable(*error));
    }

    // Invented coordinates on evidence: without a choice the positions are the machine's own, never
    // the route that ships with the app.
    void withoutAChoiceTheMachinesSourceIsUsed()
    {
        auto prepared = prepareLocation({});
        QVERIFY(std::holds_alternative<PreparedLocation>(prepared));
        const PreparedLocation &location = std::get<PreparedLocation>(prepared);
        QVERIFY(location.backend != PreparedLocation::Backend::replay);
        QVERIFY(!location.simulated);
        QVERIFY(location.route.isEmpty());
        // Which plugins exist depends on the machine running the test. Without any, the result
        // must be `none` and still not a refusal.
        if (QGeoPositionInfoSource::availableSources().isEmpty()) {
            QCOMPARE(location.backend, PreparedLocation::Backend::none);
        } else {
            QCOMPARE(location.backend, PreparedLocation::Backend::qt);
            // Checked before the next line calls sourceName() through it.
            QVERIFY(location.source);
            QCOMPARE(location.sourceName, location.source->sourceName());
        }
    }

    void aChosenReplayPlaysTheShippedRouteWithPermission()
    {
        LocationChoice choice;
        choice.backend = QStringLiteral("replay");
        auto prepared = prepareLocation(choice);
        QVERIFY(std::holds_alternative<PreparedLocation>(prepared));
        // Not const, unlike in the test above, because the value is moved into the provider below.
        // Checks on its fields have to come before that move.
        PreparedLocation &location = std::get<PreparedLocation>(prepared);
        QCOMPARE(location.backend, PreparedLocation::Backend::replay);
        QVERIFY(location.simulated);
        // The choice named no route, so the path must have been filled in from the default.
        QCOMPARE(location.routePath, RouteFile::defaultRoutePath());
        QVERIFY(location.route.size() > 100);

        QTemporaryDir dir;
        // A settings file in a temporary directory keeps the test away from the user's saved
        // consent and starts it with an empty store.
        JsonSettingsStore store(dir.filePath(QStringLiteral("settings.json")));
        LocationConsent consent(store);
        SystemLocationClock clock;
        // The store, consent and clock are declared before the provider, so they are destroyed
        // after it.
        const auto provider = makeLocationProvider(std::move(location), clock, consent);
        // Neither the choice nor the empty store grants anything; the replay itself comes with
        // full permission.
        QCOMPARE(provider->authorizationStatus(), LocationAuthorizationStatus::authorizedAlways);
    }

    // A receiver that is unplugged (or a machine without any source) must not keep the app from
    // recording: it records without coordinates, and the consent still answers for the receiver.
    void aReceiverThatDoesNotOpenLeavesTheRecordingWithoutPositions()
    {
        LocationChoice choice;
        // Only the device is set. Backend and source stay empty, so the "nmea" expected below has
        // to be derived from it.
        choice.sourceDevice = QStringLiteral("serial:/nonexistent/ttyACM0");
        choice.authorization = QStringLiteral("authorizedWhenInUse");
        auto prepared = prepareLocation(choice);
        // A device that cannot be opened is not a refusal, whereas a route file that is missing is
        // one.
        QVERIFY2(std::holds_alternative<PreparedLocation>(prepared), qPrintable(refusal(prepared)));
        PreparedLocation &location = std::get<PreparedLocation>(prepared);
        QCOMPARE(location.backend, PreparedLocation::Backend::none);
        QCOMPARE(location.sourceName, QStringLiteral("nmea")); // a device means the NMEA source
        QCOMPARE(location.sourceDevice, choice.sourceDevice);
        QVERIFY(!location.simulated);

        QTemporaryDir dir;
        JsonSettingsStore store(dir.filePath(QStringLiteral("settings.json")));
        LocationConsent consent(store);
        SystemLocationClock clock;
        const auto provider = makeLocationProvider(std::move(location), clock, consent);
        // The status set in the choice must come through even though no source is open.
        QCOMPARE(provider->authorizationStatus(), LocationAuthorizationStatus::authorizedWhenInUse);
        QSignalSpy fixes(provider.get(), &LocationProvider::locationsUpdated);
        provider->startUpdatingLocation();
        // The provider counts as updating once started, whether or not positions can arrive.
        QVERIFY(provider->isUpdatingLocation());
        QCOMPARE(fixes.count(), 0);
    }

    void theCommandLineWinsOverTheSettings()
    {
        QTemporaryDir dir;
        JsonSettingsStore store(dir.filePath(QStringLiteral("settings.json")));
        // Both keys are saved, so each part of the choice taken from the command line has a
        // competing value to win over.
        store.setValue(kLocationBackendKey, QStringLiteral("qt"));
        store.setValue(kLocationRouteKey, QStringLiteral("/saved/route.nmea"));

        QCommandLineParser parser;
        addLocationOptions(parser);
        // parse() takes the program name as its first argument, and it returns false on an error
        // where process() would exit.
        QVERIFY(parser.parse({QStringLiteral("quedra"), QStringLiteral("--nmea"), QStringLiteral("/given.nmea")}));
        const LocationChoice given = withSettings(locationChoice(parser), store);
        // The command line gives a route but no backend. The route must imply "replay" before the
        // settings fill the gaps, or the saved "qt" would be paired with /given.nmea.
        QCOMPARE(given.backend, QStringLiteral("replay")); // a route means a replay
        QCOMPARE(given.route, QStringLiteral("/given.nmea"));

        // Parsing again discards the options of the previous call, so the choice is now empty and
        // both values come from the store.
        QVERIFY(parser.parse({QStringLiteral("quedra")}));
        const LocationChoice saved = withSettings(locationChoice(parser), store);
        QCOMPARE(saved.backend, QStringLiteral("qt"));
        QCOMPARE(saved.route, QStringLiteral("/saved/route.nmea"));

        QVERIFY(parser.parse({QStringLiteral("quedra"), QStringLiteral("--location-backend"), QStringLiteral("replay")}));
        // The reverse of the first case: a backend given without a route still beats the saved
        // "qt".
        QCOMPARE(withSettings(locationChoice(parser), store).backend, QStringLiteral("replay"));

        // A saved route alone is a replay, as a route on the command line is.
        store.remove(kLocationBackendKey);
        QVERIFY(parser.parse({QStringLiteral("quedra")}));
        // Only /saved/route.nmea is left in the store, and the backend is derived from it.
        QCOMPARE(withSettings(locationChoice(parser), store).backend, QStringLiteral("replay"));
        store.remove(kLocationRouteKey);
        // With nothing given and nothing saved the backend stays empty, which is the case where
        // prepareLocation falls back to the machine's own source.
        QCOMPARE(withSettings(locationChoice(parser), store).backend, QString());
    }
};

QTEST_GUILESS_MAIN(LocationBackendTest)
#include "tst_location_backend.moc"
