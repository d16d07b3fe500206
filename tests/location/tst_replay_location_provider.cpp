/*
 * Drives a provider that replays a recorded route, using a clock that moves only when a test
 * advances it, so arrival times can be checked to the millisecond without waiting. routeAt builds
 * a route whose fixes carry their index in the latitude; the provider emits them as the clock
 * advances, and Recorder turns each delivery into a short text and compares its fields with the
 * route. A Recorder has to be connected before the clock moves, since it notes its starting time
 * when built and sees only later deliveries. The remaining tests cover the permission given to the
 * provider: how requests are answered, how reduced accuracy blurs a fix, and how the settings are
 * read from text.
 */
#include "location/ReplayLocationProvider.h"

#include "ManualLocationClock.h"

#include <QTest>

using namespace quedra;
using namespace std::chrono_literals;
using quedra::test::ManualLocationClock;
using Status = LocationAuthorizationStatus;
using Grant = ReplayAuthorization::Grant;

namespace {

// Only the differences between the route's times shape the replay; delivered fixes carry the
// clock's time instead of these.
const QDateTime kRouteStart(QDate(2026, 10, 16), QTime(17, 0), Qt::UTC);

// A route whose fixes are told apart by their latitude (19 + index / 1000), at the given offsets.
QList<LocationSample> routeAt(const QList<int> &offsetsMs)
{
    // Apart from vertical accuracy and course, the fields change with the index, so a delivery
    // that mixed two fixes would show up as a mismatch. Fix 2 has latitude 19.002, horizontal
    // accuracy 6.7, altitude 2242 and speed 3.25.
    QList<LocationSample> route;
    for (qsizetype i = 0; i < offsetsMs.size(); ++i)
        route.append(LocationSample{kRouteStart.addMSecs(offsetsMs[i]), 19 + double(i) / 1000, -99.133209 - double(i) / 1000,
                                    4.7 + double(i), 2240.0 + double(i), 3.0, 1.25 + double(i), 87.5});
    return route;
}

// Reverses the latitude rule of routeAt. Rounding is needed because 19.002 - 19 is not exact in
// binary and, times 1000, can land just below 2, which truncation would turn into 1.
int indexOf(const LocationSample &fix)
{
    return qRound((fix.latitude - 19) * 1000);
}

// Every delivery as "<ms since the start>:<route index>[+<route index>...]", checking on the way that
// each fix is the route's fix with the clock's time.
class Recorder : public QObject {
public:
    // The clock is captured by reference and has to outlive the recorder's connection, while the
    // route is copied. Passing this as the context ends the connection when the recorder is
    // destroyed.
    Recorder(ReplayLocationProvider &provider, const ManualLocationClock &clock, const QList<LocationSample> &route)
        : m_start(clock.now())
    {
        connect(&provider, &LocationProvider::locationsUpdated, this, [this, &clock, route](const QList<LocationSample> &fixes) {
            QStringList indexes;
            for (const LocationSample &fix : fixes) {
                const int index = indexOf(fix);
                indexes << QString::number(index);
                // value() gives a default sample for an index outside the route, so a wrong
                // latitude ends up as a mismatch instead of an access out of range.
                LocationSample expected = route.value(index);
                expected.timestamp = clock.now();
                // Differences are collected for the test to compare afterwards, because a failing
                // QCOMPARE in here would only return from the lambda and let the test run on.
                if (!sameFields(fix, expected))
                    mismatches << QStringLiteral("fix %1 at %2").arg(index).arg(m_start.msecsTo(clock.now()));
            }
            // One entry stands for one signal, so fixes delivered together stay distinguishable
            // from fixes delivered separately at the same time: "2000:1+2" against "2000:1",
            // "2000:2".
            arrivals << QStringLiteral("%1:%2").arg(m_start.msecsTo(clock.now())).arg(indexes.join(QLatin1Char('+')));
        });
    }

    // Compares the doubles exactly, so the provider may not alter a value even in its last bit.
    static bool sameFields(const LocationSample &a, const LocationSample &b)
    {
        return a.timestamp == b.timestamp && a.latitude == b.latitude && a.longitude == b.longitude
               && a.horizontalAccuracy == b.horizontalAccuracy && a.altitude == b.altitude
               && a.verticalAccuracy == b.verticalAccuracy && a.speed == b.speed && a.course == b.course;
    }

    QStringList arrivals;
    QStringList mismatches;

private:
    QDateTime m_start;
};

// Permission is there from the start, so tests about timing need no request first.
ReplayAuthorization authorized()
{
    return ReplayAuthorization{Status::authorizedAlways, Grant::always, LocationAccuracyAuthorization::fullAccuracy};
}

} // namespace

class ReplayLocationProviderTest : public QObject {
    Q_OBJECT
private slots:
    void fixesArriveAtTheRoutesGapsAndLoop_data()
    {
        QTest::addColumn<QList<int>>("offsets");
        QTest::addColumn<int>("horizonMs");
        QTest::addColumn<QStringList>("arrivals");
        // Gaps of 1, 1, 3 and 1 s: the typical gap is 1 s, so the route starts over 1 s after its last fix.
        QTest::newRow("irregular gaps") << QList<int>{0, 1000, 2000, 5000, 6000} << 14000
                                        << QStringList{"0:0", "1000:1", "2000:2", "5000:3", "6000:4", "7000:0",
                                                       "8000:1", "9000:2", "12000:3", "13000:4", "14000:0"};
        // A single fix has no gap to derive a pace from, so a period of 1 s applies; 2500 ms hold
        // the deliveries at 0, 1000 and 2000.
        QTest::newRow("one fix repeats every second") << QList<int>{0} << 2500 << QStringList{"0:0", "1000:0", "2000:0"};
        // Fixes 1 and 2 share 2000 ms and come in one signal. The typical gap is 2 s despite the
        // zero gap between them, so the second pass begins at 4000 + 2000 = 6000 and reaches the
        // pair again at 8000.
        QTest::newRow("fixes of the same time come together")
            << QList<int>{0, 2000, 2000, 4000} << 8000 << QStringList{"0:0", "2000:1+2", "4000:3", "6000:0", "8000:1+2"};
        // Fix 2 is stamped 1000, earlier than fix 1 at 1500. The replay does not go back in time
        // but hands it over along with fix 1. The next pass starts 1500 after the last fix, at
        // 4500.
        QTest::newRow("a fix out of order comes with the one before")
            << QList<int>{0, 1500, 1000, 3000} << 5000 << QStringList{"0:0", "1500:1+2", "3000:3", "4500:0"};
    }
    void fixesArriveAtTheRoutesGapsAndLoop()
    {
        QFETCH(QList<int>, offsets);
        QFETCH(int, horizonMs);
        ManualLocationClock clock;
        const auto route = routeAt(offsets);
        ReplayLocationProvider provider(route, clock, authorized());
        Recorder recorder(provider, clock, route);

        provider.startUpdatingLocation();
        // Even the fix due at offset 0 has to wait for the clock, so a caller is never called back
        // while still inside startUpdatingLocation().
        QVERIFY2(recorder.arrivals.isEmpty(), "a fix arrived inside the start call");
        clock.advance(std::chrono::milliseconds(horizonMs));
        QTEST(recorder.arrivals, "arrivals");
        QCOMPARE(recorder.mismatches, QStringList());
    }

    // Switched off, the receiver's car keeps driving: after a restart the replay reports the fix it
    // has just passed, then goes on at the route's pace.
    void restartGoesOnFromWhereTheRouteIsBy()
    {
        ManualLocationClock clock;
        const auto route = routeAt({0, 1000, 2000, 5000, 6000});
        ReplayLocationProvider provider(route, clock, authorized());
        Recorder recorder(provider, clock, route);

        provider.startUpdatingLocation();
        clock.advance(1500ms);
        provider.stopUpdatingLocation();
        // Brings the clock to 4.5 s. Fix 2 was due at 2 s, while the feed was off, and must not be
        // delivered at that time.
        clock.advance(3000ms);
        QCOMPARE(recorder.arrivals, (QStringList{"0:0", "1000:1"}));

        provider.startUpdatingLocation(); // at 4.5 s: fix 2 (2 s) is the last one passed
        // Fix 2 is reported on the restart with the time 4.5 s, not the 2 s at which it was
        // passed. Fix 3 keeps its place at 5 s, so it follows after only half a second; the stop
        // has not shifted the schedule.
        clock.advance(1000ms);
        QCOMPARE(recorder.arrivals, (QStringList{"0:0", "1000:1", "4500:2", "5000:3"}));

        provider.stopUpdatingLocation();
        clock.advance(3700ms); // 9.2 s: in the second pass, past its fix 2 (9 s)
        provider.startUpdatingLocation();
        // One pass lasts 7 s: the last fix at 6 s plus the typical gap of 1 s. At 9.2 s the route
        // is therefore 2.2 s into its second pass, with fix 2 just passed. Fix 3 is due at 7 + 5 =
        // 12 s, inside the 12.2 s reached here.
        clock.advance(3000ms);
        QCOMPARE(recorder.arrivals,
                 (QStringList{"0:0", "1000:1", "4500:2", "5000:3", "9200:2", "12000:3"}));
        QCOMPARE(recorder.mismatches, QStringList());
    }

    void aReceiverStoppingTheFeedOnAFixGetsNoMore()
    {
        ManualLocationClock clock;
        const auto route = routeAt({0, 1000, 2000});
        ReplayLocationProvider provider(route, clock, authorized());
        Recorder recorder(provider, clock, route);
        // Connected after the recorder, so the recorder notes the fix before the feed is stopped.
        // The stop happens while the provider is still emitting, which means the provider may not
        // schedule another fix once the signal returns.
        connect(&provider, &LocationProvider::locationsUpdated, &provider, [&provider] { provider.stopUpdatingLocation(); });

        provider.startUpdatingLocation();
        clock.advance(5000ms);
        QCOMPARE(recorder.arrivals, QStringList{"0:0"});
        // Silence alone could also come from a timer that fires and delivers nothing; this checks
        // that no timer is left running.
        QCOMPARE(clock.liveTimers(), 0);
    }

    void anEmptyRouteDeliversNothing()
    {
        ManualLocationClock clock;
        ReplayLocationProvider provider({}, clock, authorized());
        // Counting signals rather than fixes also catches a delivery that holds an empty list.
        int deliveries = 0;
        connect(&provider, &LocationProvider::locationsUpdated, this, [&deliveries] { ++deliveries; });
        provider.startUpdatingLocation();
        clock.advance(3000ms);
        QCOMPARE(deliveries, 0);
    }

    void nothingArrivesWithoutPermission()
    {
        ManualLocationClock clock;
        const auto route = routeAt({0, 1000, 2000, 3000});
        ReplayLocationProvider provider(
            route, clock, ReplayAuthorization{Status::notDetermined, Grant::whenInUse, LocationAccuracyAuthorization::fullAccuracy});
        Recorder recorder(provider, clock, route);

        // A start without permission is remembered, not rejected: the feed begins after the grant
        // with no second start call.
        provider.startUpdatingLocation();
        clock.advance(1500ms);
        QCOMPARE(recorder.arrivals, QStringList());

        // The route has been running since the start, so at 1.5 s fixes 0 and 1 are already past.
        // Unlike a restart, the grant does not bring up the fix last passed; the first to arrive
        // is fix 2, at its regular time of 2 s.
        provider.requestWhenInUseAuthorization();
        clock.advance(1000ms);
        QCOMPARE(provider.authorizationStatus(), Status::authorizedWhenInUse);
        QCOMPARE(recorder.arrivals, QStringList{"2000:2"});
    }

    // Each request is answered after the caller returns; the table walks the onboarding's answers.
    void authorizationAnswersAsConfigured_data()
    {
        // The grant is the most the simulated user will allow, and changes counts the
        // authorizationChanged signals over the whole sequence of requests.
        QTest::addColumn<Status>("initial");
        QTest::addColumn<Grant>("grant");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<Status>("result");
        QTest::addColumn<int>("changes");
        const QStringList whenInUse{"whenInUse"};
        const QStringList always{"always"};
        const QStringList upgrade{"whenInUse", "always"};

        QTest::newRow("refused, when in use") << Status::notDetermined << Grant::none << whenInUse << Status::denied << 1;
        QTest::newRow("refused, always") << Status::notDetermined << Grant::none << always << Status::denied << 1;
        // The first request is refused and settles the matter, so the second one changes nothing
        // and the count stays at 1.
        QTest::newRow("refused, upgrade") << Status::notDetermined << Grant::none << upgrade << Status::denied << 1;
        QTest::newRow("in use, when in use")
            << Status::notDetermined << Grant::whenInUse << whenInUse << Status::authorizedWhenInUse << 1;
        QTest::newRow("in use, always asked")
            << Status::notDetermined << Grant::whenInUse << always << Status::authorizedWhenInUse << 1;
        QTest::newRow("in use, upgrade declined")
            << Status::notDetermined << Grant::whenInUse << upgrade << Status::authorizedWhenInUse << 1;
        // The grant would allow more, but a request never yields more than it asked for. Only the
        // additional request for always, in the upgrade row, uses the rest and brings a second
        // change.
        QTest::newRow("always, when in use asked")
            << Status::notDetermined << Grant::always << whenInUse << Status::authorizedWhenInUse << 1;
        QTest::newRow("always, always asked")
            << Status::notDetermined << Grant::always << always << Status::authorizedAlways << 1;
        QTest::newRow("always, upgrade") << Status::notDetermined << Grant::always << upgrade << Status::authorizedAlways << 2;
        QTest::newRow("in use granted before, upgrade")
            << Status::authorizedWhenInUse << Grant::always << always << Status::authorizedAlways << 1;
        // A declined upgrade stays silent here, with 0 changes, because the replay signals only
        // when the status moves. The provider based on LocationConsent does signal in this case.
        QTest::newRow("in use granted before, upgrade declined")
            << Status::authorizedWhenInUse << Grant::whenInUse << always << Status::authorizedWhenInUse << 0;
        QTest::newRow("in use granted before, asked again")
            << Status::authorizedWhenInUse << Grant::always << whenInUse << Status::authorizedWhenInUse << 0;
        // Denied, restricted and always are final: further requests alter nothing, whatever the
        // grant says.
        QTest::newRow("denied stays") << Status::denied << Grant::always << upgrade << Status::denied << 0;
        QTest::newRow("restricted stays") << Status::restricted << Grant::always << always << Status::restricted << 0;
        QTest::newRow("always stays") << Status::authorizedAlways << Grant::none << upgrade << Status::authorizedAlways << 0;
    }
    void authorizationAnswersAsConfigured()
    {
        QFETCH(Status, initial);
        QFETCH(Grant, grant);
        QFETCH(QStringList, requests);
        ManualLocationClock clock;
        ReplayLocationProvider provider(routeAt({0}), clock,
                                        ReplayAuthorization{initial, grant, LocationAccuracyAuthorization::fullAccuracy});
        int changes = 0;
        connect(&provider, &LocationProvider::authorizationChanged, this, [&changes] { ++changes; });
        QCOMPARE(provider.authorizationStatus(), initial);

        for (const QString &request : requests) {
            const Status before = provider.authorizationStatus();
            const int changesBefore = changes;
            if (request == QLatin1String("whenInUse"))
                provider.requestWhenInUseAuthorization();
            else
                provider.requestAlwaysAuthorization();
            // Status and signal count must be untouched when the request call returns, as the
            // answer comes through the clock.
            QCOMPARE(provider.authorizationStatus(), before);
            QCOMPARE(changes, changesBefore);
            // Advancing by zero fires what is already due, which delivers the answer. Doing so
            // inside the loop settles each request before the next, so in an upgrade the second
            // request starts from the result of the first.
            clock.advance(0ms);
        }
        QTEST(provider.authorizationStatus(), "result");
        QTEST(changes, "changes");
    }

    void reducedAccuracyShowsAnApproximatePosition()
    {
        ManualLocationClock clock;
        // The coordinates are chosen to show rounding to two decimals in both directions and with
        // both signs: 19.432608 becomes 19.43 and 19.4351 becomes 19.44, while -99.136209 becomes
        // -99.14 and -99.134999 becomes -99.13.
        const QList<LocationSample> route{
            {kRouteStart, 19.432608, -99.136209, 4.7, 2240.4, 3.0, 1.25, 87.5},
            {kRouteStart.addSecs(1), -33.868820, 151.204999, 1500, 10.0, -1, -1, -1},
            {kRouteStart.addSecs(2), 19.4351, -99.134999, -1, 0, -1, 0, -1},
        };
        ReplayLocationProvider provider(
            route, clock,
            ReplayAuthorization{Status::authorizedWhenInUse, Grant::always, LocationAccuracyAuthorization::reducedAccuracy});
        QCOMPARE(provider.accuracyAuthorization(), LocationAccuracyAuthorization::reducedAccuracy);
        QList<LocationSample> delivered;
        connect(&provider, &LocationProvider::locationsUpdated, this,
                [&delivered](const QList<LocationSample> &fixes) { delivered += fixes; });

        provider.startUpdatingLocation();
        clock.advance(2000ms);
        QCOMPARE(delivered.size(), 3);
        // The horizontal accuracy is raised to at least 1000 m: 4.7 becomes 1000, the coarser 1500
        // stays, and -1 stays because it marks an invalid value. The other measurements pass
        // unchanged. As sameFields compares exactly, the rounded coordinates have to equal these
        // literals to the last bit.
        const QList<LocationSample> expected{
            {clock.now().addSecs(-2), 19.43, -99.14, 1000, 2240.4, 3.0, 1.25, 87.5},
            {clock.now().addSecs(-1), -33.87, 151.20, 1500, 10.0, -1, -1, -1},
            {clock.now(), 19.44, -99.13, -1, 0, -1, 0, -1},
        };
        for (int i = 0; i < 3; ++i)
            QVERIFY2(Recorder::sameFields(delivered[i], expected[i]), qPrintable(QString::number(i)));
    }

    // Each text goes through all three parsers, and -1 stands for a parser that does not know it.
    // The short forms whenInUse and always are both a status and a grant, the long forms only a
    // status, and none only a grant. Case does not matter, as DENIED and Reduced show.
    void authorizationTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("grant");
        QTest::addColumn<int>("accuracy");
        const int none = -1;
        QTest::newRow("notDetermined") << "notDetermined" << int(Status::notDetermined) << none << none;
        QTest::newRow("restricted") << "restricted" << int(Status::restricted) << none << none;
        QTest::newRow("denied, any case") << "DENIED" << int(Status::denied) << none << none;
        QTest::newRow("authorizedWhenInUse") << "authorizedWhenInUse" << int(Status::authorizedWhenInUse) << none << none;
        QTest::newRow("whenInUse") << "whenInUse" << int(Status::authorizedWhenInUse) << int(Grant::whenInUse) << none;
        QTest::newRow("authorizedAlways") << "authorizedAlways" << int(Status::authorizedAlways) << none << none;
        QTest::newRow("always") << "always" << int(Status::authorizedAlways) << int(Grant::always) << none;
        QTest::newRow("none") << "none" << none << int(Grant::none) << none;
        QTest::newRow("full") << "full" << none << none << int(LocationAccuracyAuthorization::fullAccuracy);
        QTest::newRow("reduced") << "Reduced" << none << none << int(LocationAccuracyAuthorization::reducedAccuracy);
        // An unknown or empty text has to give no value at all instead of a default, so the caller
        // can tell a typing error from a setting.
        QTest::newRow("unknown") << "siempre" << none << none << none;
        QTest::newRow("empty") << "" << none << none << none;
    }
    void authorizationTexts()
    {
        QFETCH(QString, text);
        const auto status = ReplayAuthorizationTexts::status(text);
        const auto grant = ReplayAuthorizationTexts::grant(text);
        const auto accuracy = ReplayAuthorizationTexts::accuracy(text);
        // The optional is flattened to an int so that one column can hold either an enum value or
        // the -1 for no result.
        QTEST(status ? int(*status) : -1, "status");
        QTEST(grant ? int(*grant) : -1, "grant");
        QTEST(accuracy ? int(*accuracy) : -1, "accuracy");
    }

    // Keeps the lists of names and the parsers in step: a name that is listed but not parsed fails
    // here, and the message is the name itself.
    void everyListedNameIsUnderstood()
    {
        for (const QString &name : authorizationStatusNames())
            QVERIFY2(ReplayAuthorizationTexts::status(name), qPrintable(name));
        for (const QString &name : ReplayAuthorizationTexts::grantNames())
            QVERIFY2(ReplayAuthorizationTexts::grant(name), qPrintable(name));
        for (const QString &name : ReplayAuthorizationTexts::accuracyNames())
            QVERIFY2(ReplayAuthorizationTexts::accuracy(name), qPrintable(name));
    }
};

// No GUI is needed, and time comes from the manual clock, so the tests never wait for an event
// loop.
QTEST_GUILESS_MAIN(ReplayLocationProviderTest)
#include "tst_replay_location_provider.moc"
