/*
 * Drives the location service through a fake receiver and a clock moved by hand, and checks what
 * it asks of the one, which timers it keeps on the other and which samples it publishes. Short
 * intervals are sampled continuously, dropping fixes that come too soon after the last
 * publication; longer ones open a 20 s window at each tick and publish its best fix, or the first
 * that is good enough. Each test builds its own rig, sets a mode, then alternates fixes with clock
 * steps. The traced times depend on that order, since a fix is judged at the clock's current
 * moment.
 */
#include "location/LocationService.h"

#include "ManualLocationClock.h"
#include "ScriptedLocationProvider.h"

#include <QMetaProperty>
#include <QSignalSpy>
#include <QTest>

#include <limits>

using namespace quedra;
using namespace std::chrono_literals;
using quedra::test::ManualLocationClock;
using quedra::test::ScriptedLocationProvider;

using Status = LocationAuthorizationStatus;
using Interval = LocationUpdateInterval;
using Accuracy = LocationAccuracyOption;

namespace {

// A service over a scripted provider and a hand-moved clock, recording what it publishes.
struct Rig {
    // The status is set before the service is built, so the service finds it from the start and no
    // change is signalled.
    explicit Rig(Status status = Status::authorizedAlways)
    {
        provider.status = status;
        service = std::make_unique<LocationService>(provider, clock);
        // The service is also the context object, so the connection ends with it. Being made
        // first, it records a sample before listeners that a test connects later. It captures
        // `this`, so a rig has to stay where it was built.
        QObject::connect(service.get(), &LocationSampling::sample, service.get(),
                         [this](const LocationSample &sample) { published << sample; });
    }

    // A fix taken at `time`, told apart from the others by its latitude.
    static LocationSample fixAt(const QDateTime &time, double accuracy, double latitude = 40.0)
    {
        // Everything but time, accuracy and latitude is the same in each fix, so whole samples can
        // be compared and differ only where a test wants them to.
        LocationSample fix;
        fix.timestamp = time;
        fix.latitude = latitude;
        fix.longitude = -3.7038;
        fix.horizontalAccuracy = accuracy;
        fix.altitude = 657.5;
        fix.verticalAccuracy = 4;
        fix.speed = 1.25;
        fix.course = 271;
        return fix;
    }
    // Stamped with the clock's present moment, so these fixes have no age and the age filter does
    // not come into play.
    void feed(double accuracy, double latitude = 40.0) { provider.feed({fixAt(clock.now(), accuracy, latitude)}); }
    QList<double> publishedAccuracies() const
    {
        QList<double> accuracies;
        for (const LocationSample &sample : published)
            accuracies << sample.horizontalAccuracy;
        return accuracies;
    }

    // The clock and the provider are declared before the service and so outlive it: its timers and
    // connections are dropped while both still exist.
    ManualLocationClock clock;
    ScriptedLocationProvider provider;
    std::unique_ptr<LocationService> service;
    QList<LocationSample> published;
};

} // namespace

// Each test has a fresh rig whose clock starts at the same moment, so times in the comments are
// counted from the start of the test.
class LocationServiceTest : public QObject {
    Q_OBJECT
private slots:
    // What each mode asks of the receiver, also after the permission changes under it.
    void modes_data()
    {
        QTest::addColumn<LocationMode>("mode");
        QTest::addColumn<Interval>("interval");
        QTest::addColumn<Accuracy>("accuracy");
        QTest::addColumn<Status>("status");
        // `updating` is checked against both the provider's property and the feed itself, and
        // `background` against both the background permission and its indicator, so each pair must
        // move together.
        QTest::addColumn<bool>("updating");
        QTest::addColumn<DesiredAccuracy>("desired");
        QTest::addColumn<bool>("background");
        QTest::addColumn<bool>("significantChanges");
        // Two timers mean an open window: one for its timeout and one repeating to open the next.
        // Continuous intervals, keepAlive and the modes without permission or work have none.
        QTest::addColumn<int>("timers");
        QTest::addColumn<bool>("publishes");
        const auto always = Status::authorizedAlways;
        const auto whenInUse = Status::authorizedWhenInUse;
        const auto best = DesiredAccuracy::best;
        const auto ten = DesiredAccuracy::nearestTenMeters;
        const auto coarse = DesiredAccuracy::threeKilometers;
        QTest::newRow("off") << LocationMode::off << Interval::minutes1 << Accuracy::best << always
                             << false << best << false << false << 0 << false;
        QTest::newRow("preview, windowed") << LocationMode::preview << Interval::minutes1 << Accuracy::best << always
                                           << true << best << false << false << 2 << true;
        QTest::newRow("preview, continuous, ten metres") << LocationMode::preview << Interval::seconds5
                                                         << Accuracy::nearestTenMeters << always
                                                         << true << ten << false << false << 0 << true;
        QTest::newRow("incident, always") << LocationMode::incident << Interval::minutes1 << Accuracy::best << always
                                          << true << best << true << true << 2 << true;
        // Background updates need only when-in-use permission, but significant-change monitoring
        // needs the always permission. That is the one difference from an incident with full
        // permission, apart from the interval.
        QTest::newRow("incident, upgrade refused") << LocationMode::incident << Interval::seconds1 << Accuracy::best
                                                   << whenInUse << true << best << true << false << 0 << true;
        // keepAlive holds the receiver on at three kilometres and discards the fixes, whatever
        // interval and accuracy were chosen: the next row changes both and still has no timers.
        QTest::newRow("keepAlive, always") << LocationMode::keepAlive << Interval::seconds1 << Accuracy::best << always
                                           << true << coarse << true << true << 0 << false;
        QTest::newRow("keepAlive, windowed interval") << LocationMode::keepAlive << Interval::minutes5
                                                      << Accuracy::nearestTenMeters << whenInUse
                                                      << true << coarse << true << false << 0 << false;
        // Without permission the desired accuracy is still the one the mode calls for; only the
        // feed, background updates, monitoring and timers are held back.
        QTest::newRow("incident, denied") << LocationMode::incident << Interval::minutes1 << Accuracy::best
                                          << Status::denied << false << best << false << false << 0 << false;
        QTest::newRow("keepAlive, restricted") << LocationMode::keepAlive << Interval::seconds1 << Accuracy::best
                                               << Status::restricted << false << coarse << false << false << 0 << false;
        QTest::newRow("preview, not determined") << LocationMode::preview << Interval::seconds1 << Accuracy::best
                                                 << Status::notDetermined << false << best << false << false << 0
                                                 << false;
    }
    void modes()
    {
        QFETCH(LocationMode, mode);
        QFETCH(Interval, interval);
        QFETCH(Accuracy, accuracy);
        QFETCH(Status, status);
        Rig rig;
        // The mode is first set with full permission and the row's status arrives afterwards. A
        // when-in-use row therefore shows that monitoring already started is switched off again,
        // and a denied row that the feed and timers are stopped.
        rig.service->setMode(mode, accuracy, interval);
        if (status != rig.provider.status)
            rig.provider.answer(status);

        QTEST(rig.provider.isUpdatingLocation(), "updating");
        QTEST(rig.provider.feedRunning(), "updating");
        QTEST(rig.provider.desiredAccuracy(), "desired");
        QTEST(rig.provider.allowsBackgroundLocationUpdates(), "background");
        QTEST(rig.provider.showsBackgroundIndicator(), "background");
        QTEST(rig.provider.isMonitoringSignificantLocationChanges(), "significantChanges");
        QTEST(rig.clock.liveTimers(), "timers");

        // 5 m is good enough for both accuracy options, so an open window publishes it at once and
        // one check serves windowed and continuous rows alike. The timers have to be counted
        // before this, because closing the window drops one of the two.
        rig.feed(5);
        QFETCH(bool, publishes);
        QCOMPARE(rig.published.size(), publishes ? 1 : 0);
        QCOMPARE(rig.service->latest().has_value(), publishes);
    }

    void continuousThinning_data()
    {
        // Each row lists the indices of the fixes expected out. The minimum gap is the interval
        // less 0.2 s, so receivers that run a little early lose nothing.
        QTest::addColumn<Interval>("interval");
        QTest::addColumn<int>("arrivalMs");
        QTest::addColumn<int>("fixTimeStepMs");
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<int>>("published");
        QTest::newRow("1 s, every 0.9 s") << Interval::seconds1 << 900 << 900 << 6 << QList<int>{0, 1, 2, 3, 4, 5};
        // The gap is 0.8 s: fix 1 comes 0.5 s after fix 0 and is dropped, fix 2 comes 1.0 s after
        // it and goes out.
        QTest::newRow("1 s, every 0.5 s") << Interval::seconds1 << 500 << 500 << 7 << QList<int>{0, 2, 4, 6};
        // The gap runs from the moment of the previous publication, whatever times the fixes carry.
        QTest::newRow("1 s, arriving every 0.9 s, stamped 0.5 s apart")
            << Interval::seconds1 << 900 << 500 << 4 << QList<int>{0, 1, 2, 3};
        // By their stamps all five would be far enough apart, but they arrive 0.5 s apart, so
        // every second one is dropped.
        QTest::newRow("1 s, arriving every 0.5 s, stamped 1 s apart")
            << Interval::seconds1 << 500 << 1000 << 5 << QList<int>{0, 2, 4};
        // 4.9 s is above the 4.8 s gap, so a fix slightly early for its interval still counts.
        QTest::newRow("5 s, early by 0.1 s") << Interval::seconds5 << 4900 << 4900 << 3 << QList<int>{0, 1, 2};
        // The gap is 9.8 s, so fixes 1 to 9 are dropped and fix 10 goes out; with 21 fixes the
        // last one is published too.
        QTest::newRow("10 s, every second") << Interval::seconds10 << 1000 << 1000 << 21 << QList<int>{0, 10, 20};
    }
    void continuousThinning()
    {
        QFETCH(Interval, interval);
        QFETCH(int, arrivalMs);
        QFETCH(int, fixTimeStepMs);
        QFETCH(int, count);
        Rig rig;
        rig.service->setMode(LocationMode::incident, Accuracy::best, interval);
        const QDateTime start = rig.clock.now();
        QList<LocationSample> fixes;
        // Arrival and stamp advance separately: the clock moves by `arrivalMs` after each fix,
        // while the stamp is reckoned from the start. The index serves as latitude, which tells
        // the fixes apart in the comparison.
        for (int i = 0; i < count; ++i) {
            fixes << Rig::fixAt(start.addMSecs(qint64(i) * fixTimeStepMs), 5, i);
            rig.provider.feed({fixes.last()});
            rig.clock.advance(std::chrono::milliseconds(arrivalMs));
        }
        QFETCH(QList<int>, published);
        QList<LocationSample> expected;
        for (int index : published)
            expected << fixes[index];
        QCOMPARE(rig.published, expected);
        // Needs at least one expected index in the row, as `last` on an empty list is not allowed.
        QCOMPARE(rig.service->latest(), std::optional(expected.last()));
        QCOMPARE(rig.clock.liveTimers(), 0);
    }

    // A list of fixes is handled in order, each against what the ones before it left.
    void deliveredListIsHandledInOrder()
    {
        Rig rig;
        rig.service->setMode(LocationMode::preview, Accuracy::best, Interval::seconds1);
        const QDateTime now = rig.clock.now();
        // The first fix is invalid and must not use up the gap. The second goes out although it is
        // only 20 m, since continuous sampling sets no accuracy limit. The third is better but
        // comes at the same instant, inside the 0.8 s gap.
        rig.provider.feed({Rig::fixAt(now, -1, 1), Rig::fixAt(now, 20, 2), Rig::fixAt(now, 3, 3)});
        QCOMPARE(rig.published.size(), 1);
        QCOMPARE(rig.published.first().latitude, 2.0);
    }

    void fixFilters_data()
    {
        QTest::addColumn<double>("accuracy");
        QTest::addColumn<QDateTime>("timestamp");
        QTest::addColumn<bool>("published");
        // A fresh clock starts at the same default moment as the one in each rig, so these stamps
        // keep their stated age when the test runs.
        const QDateTime now = ManualLocationClock().now();
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // 12 m is valid but not good enough to end a window at best accuracy, so in the windowed
        // run it has to survive until the timeout.
        QTest::newRow("fresh") << 12.0 << now << true;
        QTest::newRow("zero accuracy") << 0.0 << now << true;
        QTest::newRow("negative accuracy") << -1.0 << now << false;
        // Comparisons with NaN are false, so a plain test for a negative accuracy would let this
        // one through.
        QTest::newRow("accuracy not a number") << nan << now << false;
        QTest::newRow("59 s old") << 12.0 << now.addSecs(-59) << true;
        // The limit is inclusive, 60 s passing and 61 s not. Age is judged on arrival: this fix is
        // 80 s old by the time its window closes and still goes out.
        QTest::newRow("60 s old") << 12.0 << now.addSecs(-60) << true;
        QTest::newRow("61 s old") << 12.0 << now.addSecs(-61) << false;
        QTest::newRow("59 s ahead") << 12.0 << now.addSecs(59) << true;
        QTest::newRow("61 s ahead") << 12.0 << now.addSecs(61) << false;
        QTest::newRow("no time") << 12.0 << QDateTime() << false;
    }
    void fixFilters()
    {
        QFETCH(double, accuracy);
        QFETCH(QDateTime, timestamp);
        // The same filter has to hold on both paths, continuous at 1 s and windowed at 1 min.
        for (Interval interval : {Interval::seconds1, Interval::minutes1}) {
            Rig rig;
            rig.service->setMode(LocationMode::preview, Accuracy::best, interval);
            rig.provider.feed({Rig::fixAt(timestamp, accuracy)});
            // Lets the window of the one-minute run time out; the continuous run has already
            // published or dropped the fix.
            rig.clock.advance(20s);
            QTEST(rig.published.size() == 1, "published");
        }
    }

    void windowedSampling_data()
    {
        QTest::addColumn<Accuracy>("accuracy");
        QTest::addColumn<QList<double>>("fixes");
        // Index of the fix published as it arrives, or -1 when the window stays open.
        QTest::addColumn<int>("endsEarlyWith");
        // Index of the fix published when the window times out, or -1.
        QTest::addColumn<int>("endsLateWith");
        // 7 m is within the 8 m limit for best accuracy, so the third fix ends the window as it
        // arrives.
        QTest::newRow("best: 30, 12, 7 m") << Accuracy::best << QList<double>{30, 12, 7} << 2 << -1;
        QTest::newRow("best: 8 m is good enough") << Accuracy::best << QList<double>{8} << 0 << -1;
        // Neither fix reaches 8 m, so the window runs its full 20 s and then gives the better one,
        // 20 m at index 1.
        QTest::newRow("best: only 30 and 20 m") << Accuracy::best << QList<double>{30, 20} << -1 << 1;
        // 14 m would end a window for ten metres, where the limit is 15 m, but not here, and 9 m
        // still misses the 8 m limit.
        QTest::newRow("best: 14 m is not enough") << Accuracy::best << QList<double>{14, 9} << -1 << 1;
        QTest::newRow("best: a worse fix keeps the better")
            << Accuracy::best << QList<double>{12, 30, 9, 10} << -1 << 2;
        // Only a strictly better fix replaces the one held, so a tie leaves index 0.
        QTest::newRow("best: equal accuracy keeps the earlier") << Accuracy::best << QList<double>{20, 20} << -1 << 0;
        QTest::newRow("ten metres: 14 m") << Accuracy::nearestTenMeters << QList<double>{30, 14} << 1 << -1;
        QTest::newRow("ten metres: 15 m") << Accuracy::nearestTenMeters << QList<double>{15} << 0 << -1;
        QTest::newRow("ten metres: 16 m") << Accuracy::nearestTenMeters << QList<double>{16, 40} << -1 << 0;
        QTest::newRow("no fix") << Accuracy::best << QList<double>{} << -1 << -1;
        // Invalid fixes are not kept as a last resort: the window closes without publishing, just
        // as with no fix.
        QTest::newRow("only invalid fixes") << Accuracy::best << QList<double>{-1, -5} << -1 << -1;
    }
    void windowedSampling()
    {
        QFETCH(Accuracy, accuracy);
        QFETCH(QList<double>, fixes);
        QFETCH(int, endsEarlyWith);
        QFETCH(int, endsLateWith);
        Rig rig;
        // Setting the mode opens the first window at once, without waiting a minute for the first
        // tick.
        rig.service->setMode(LocationMode::incident, accuracy, Interval::minutes1);
        QCOMPARE(rig.provider.desiredAccuracy(), accuracy == Accuracy::best ? DesiredAccuracy::best
                                                                            : DesiredAccuracy::nearestTenMeters);
        QCOMPARE(rig.clock.liveTimers(), 2);
        // The clock moves before each fix, so fix 0 arrives 1 s after the window opened, fix 1
        // after 2 s and so on. That is why the remaining time below is 20 s less one second per
        // fix.
        for (int i = 0; i < fixes.size(); ++i) {
            rig.clock.advance(1s);
            rig.feed(fixes[i], i);
        }
        if (endsEarlyWith >= 0) {
            QCOMPARE(rig.published.size(), 1);
            QCOMPARE(rig.published.first().latitude, double(endsEarlyWith));
            QCOMPARE(rig.provider.desiredAccuracy(), DesiredAccuracy::threeKilometers);
            // The timeout is cancelled with the window; the repeating timer stays to open the next
            // one.
            QCOMPARE(rig.clock.liveTimers(), 1);
        } else {
            QVERIFY(rig.published.isEmpty());
            QCOMPARE(rig.clock.liveTimers(), 2);
        }

        // Up to the window's end, 20 s after it opened.
        rig.clock.advance(20s - std::chrono::seconds(fixes.size()));
        const int publishedIndex = endsEarlyWith >= 0 ? endsEarlyWith : endsLateWith;
        // Still one sample at most: a window that ended early must not publish again when its
        // timeout would have come.
        QCOMPARE(rig.published.size(), publishedIndex >= 0 ? 1 : 0);
        if (publishedIndex >= 0)
            QCOMPARE(rig.published.first().latitude, double(publishedIndex));
        // Resting between windows: the receiver stays on at three kilometres.
        QCOMPARE(rig.provider.desiredAccuracy(), DesiredAccuracy::threeKilometers);
        QVERIFY(rig.provider.isUpdatingLocation());
        QCOMPARE(rig.clock.liveTimers(), 1);
    }

    void windowsFollowTheInterval()
    {
        Rig rig;
        // The first window runs from 0 to 20 s and gets no fix, so the service starts its rest
        // with nothing published yet.
        rig.service->setMode(LocationMode::preview, Accuracy::nearestTenMeters, Interval::seconds30);
        rig.clock.advance(20s);
        QCOMPARE(rig.provider.desiredAccuracy(), DesiredAccuracy::threeKilometers);
        // Between windows only the very first sample goes out.
        rig.feed(50, 1);
        rig.clock.advance(1s);
        // 3 m is well within the limit, yet it is dropped because a sample has already gone out
        // and no window is open.
        rig.feed(3, 2);
        QCOMPARE(rig.publishedAccuracies(), QList<double>{50});
        // Brings the clock to 29.999 s, so that the next millisecond shows the window opening at
        // exactly 30 s.
        rig.clock.advance(9s - 1ms);
        QCOMPARE(rig.provider.desiredAccuracy(), DesiredAccuracy::threeKilometers);
        rig.clock.advance(1ms);
        QCOMPARE(rig.provider.desiredAccuracy(), DesiredAccuracy::nearestTenMeters);
        QCOMPARE(rig.clock.liveTimers(), 2);
        // 10 m is within the 15 m limit and ends this window immediately.
        rig.feed(10, 3);
        QCOMPARE(rig.publishedAccuracies(), (QList<double>{50, 10}));
        // Reaches 60 s, where the next window opens. The 25 m fix is not good enough, so it is
        // held and goes out at 80 s.
        rig.clock.advance(30s);
        rig.feed(25, 4);
        rig.clock.advance(20s);
        QCOMPARE(rig.publishedAccuracies(), (QList<double>{50, 10, 25}));
        QCOMPARE(rig.published.last().latitude, 4.0);
    }

    void sampleTimerTolerance_data()
    {
        QTest::addColumn<Interval>("interval");
        QTest::addColumn<int>("toleranceMs");
        // A tenth of the interval: 1500 ms for 15 s, 3000 ms for 30 s. One minute would give 6000
        // ms and is held at 5000. Continuous intervals have no row because they schedule no timer.
        QTest::newRow("15 s") << Interval::seconds15 << 1500;
        QTest::newRow("30 s") << Interval::seconds30 << 3000;
        QTest::newRow("1 min, capped") << Interval::minutes1 << 5000;
        QTest::newRow("10 min") << Interval::minutes10 << 5000;
    }
    void sampleTimerTolerance()
    {
        QFETCH(Interval, interval);
        Rig rig;
        rig.service->setMode(LocationMode::preview, Accuracy::best, interval);
        // The window timer is scheduled first, then the repeating one that opens the windows.
        QTEST(int(rig.clock.lastTolerance().count()), "toleranceMs");
    }

    void tickRestartsAnOpenWindow()
    {
        Rig rig;
        rig.service->setMode(LocationMode::incident, Accuracy::best, Interval::seconds15);
        // This fix ends the opening window at 1 s, so the next one is opened by the tick at 15 s.
        rig.clock.advance(1s);
        rig.feed(7, 1);
        QCOMPARE(rig.publishedAccuracies(), QList<double>{7});
        // The window opened at 15 s is still open at the 30 s tick, which restarts it: its 30 m
        // fix never goes out, not at 35 s when it would have closed, nor later.
        rig.clock.advance(19s);
        rig.feed(30, 2);
        // Now at 44 s: past 35 s, where the old window would have closed, but before the tick at
        // 45 s and before 50 s, where the restarted window would time out. Ticks come every 15 s
        // and a window lasts 20 s, so here only a good enough fix gets published.
        rig.clock.advance(24s);
        QCOMPARE(rig.publishedAccuracies(), QList<double>{7});
        QCOMPARE(rig.clock.liveTimers(), 2);
        QCOMPARE(rig.provider.desiredAccuracy(), DesiredAccuracy::best);
        // The restarted window is open and working: 6 m ends it and goes out directly.
        rig.feed(6, 3);
        QCOMPARE(rig.publishedAccuracies(), (QList<double>{7, 6}));
    }

    void immediateSampleRestartsTheWindow()
    {
        Rig rig;
        rig.service->setMode(LocationMode::incident, Accuracy::best, Interval::minutes1);
        rig.clock.advance(5s);
        // Held at 5 s as the best so far; had the window been left alone, it would go out at 20 s.
        rig.feed(30);
        rig.clock.advance(5s);
        rig.service->requestImmediateSample();
        // The restarted window runs from 10 s to 30 s. Nothing is published in it, which shows
        // that the 30 m fix was dropped with the old window.
        rig.clock.advance(20s);
        QVERIFY2(rig.published.isEmpty(), "the restarted window's best was published");
        QCOMPARE(rig.provider.desiredAccuracy(), DesiredAccuracy::threeKilometers);
        // Between windows it opens one at once.
        rig.clock.advance(5s);
        rig.service->requestImmediateSample();
        QCOMPARE(rig.provider.desiredAccuracy(), DesiredAccuracy::best);
        // The window opened at 35 s, so this fix is held until 55 s. That is still before the tick
        // at 60 s, which would restart the window and lose it.
        rig.feed(20);
        rig.clock.advance(20s);
        QCOMPARE(rig.publishedAccuracies(), QList<double>{20});
    }

    void immediateSampleSkipsTheGap()
    {
        Rig rig;
        // 10 s is a continuous interval, so there is no window to open; the request instead lets
        // the next fix past the 9.8 s gap.
        rig.service->setMode(LocationMode::preview, Accuracy::best, Interval::seconds10);
        rig.feed(5, 1);
        rig.clock.advance(2s);
        // Dropped for the gap at 2 s and not kept, so the request that follows cannot bring it
        // out.
        rig.feed(5, 2);
        rig.service->requestImmediateSample();
        rig.clock.advance(1s);
        // Published at 3 s thanks to the request.
        rig.feed(5, 3);
        rig.clock.advance(1s);
        // The exemption is spent on one fix: this one, 1 s later, is measured against the new
        // publication and dropped.
        rig.feed(5, 4);
        QCOMPARE(rig.published.size(), 2);
        QCOMPARE(rig.published.last().latitude, 3.0);
    }

    void immediateSampleNeedsSampling_data()
    {
        QTest::addColumn<LocationMode>("mode");
        QTest::addColumn<Status>("status");
        QTest::addColumn<bool>("opensWindow");
        QTest::newRow("preview") << LocationMode::preview << Status::authorizedWhenInUse << true;
        QTest::newRow("incident") << LocationMode::incident << Status::authorizedAlways << true;
        QTest::newRow("keepAlive") << LocationMode::keepAlive << Status::authorizedAlways << false;
        QTest::newRow("off") << LocationMode::off << Status::authorizedAlways << false;
        QTest::newRow("incident, denied") << LocationMode::incident << Status::denied << false;
    }
    void immediateSampleNeedsSampling()
    {
        QFETCH(LocationMode, mode);
        QFETCH(Status, status);
        QFETCH(bool, opensWindow);
        Rig rig(status);
        rig.service->setMode(mode, Accuracy::best, Interval::minutes1);
        // At 25 s the first window has timed out and the tick at 60 s is still ahead, so the
        // sampling modes are at rest with one timer. A window opened by the request then shows as
        // exactly one more.
        rig.clock.advance(25s);
        const QStringList calls = rig.provider.calls;
        const int timers = rig.clock.liveTimers();
        const DesiredAccuracy desired = rig.provider.desiredAccuracy();

        rig.service->requestImmediateSample();
        QCOMPARE(rig.clock.liveTimers(), timers + (opensWindow ? 1 : 0));
        // In the other rows the request must leave the receiver untouched as well, not merely open
        // no window.
        if (!opensWindow) {
            QCOMPARE(rig.provider.calls, calls);
            QCOMPARE(rig.provider.desiredAccuracy(), desired);
        }
    }

    // Only a change of mode, accuracy or interval reconfigures, which restarts the open window.
    void setModeReconfiguresOnChange_data()
    {
        QTest::addColumn<LocationMode>("mode");
        QTest::addColumn<Accuracy>("accuracy");
        QTest::addColumn<Interval>("interval");
        QTest::addColumn<bool>("reconfigures");
        QTest::newRow("same values") << LocationMode::preview << Accuracy::best << Interval::minutes1 << false;
        QTest::newRow("mode") << LocationMode::incident << Accuracy::best << Interval::minutes1 << true;
        QTest::newRow("accuracy") << LocationMode::preview << Accuracy::nearestTenMeters << Interval::minutes1 << true;
        QTest::newRow("interval") << LocationMode::preview << Accuracy::best << Interval::seconds30 << true;
    }
    void setModeReconfiguresOnChange()
    {
        QFETCH(LocationMode, mode);
        QFETCH(Accuracy, accuracy);
        QFETCH(Interval, interval);
        QFETCH(bool, reconfigures);
        Rig rig;
        rig.service->setMode(LocationMode::preview, Accuracy::best, Interval::minutes1);
        rig.clock.advance(5s);
        // Held at 5 s in a window that would end at 20 s. Its fate tells whether the mode call at
        // 10 s restarted anything.
        rig.feed(30);
        rig.clock.advance(5s);
        const QStringList calls = rig.provider.calls;
        QSignalSpy modeChanged(rig.service.get(), &LocationService::modeChanged);

        rig.service->setMode(mode, accuracy, interval);
        // The signal comes once for each call, also when the values are the same as before.
        QCOMPARE(modeChanged.size(), 1);
        QCOMPARE(rig.service->mode(), mode);
        QCOMPARE(rig.service->accuracy(), accuracy);
        QCOMPARE(rig.service->interval(), interval);
        // Holds in both cases, so it cannot tell a restarted window from the old one; the count of
        // published samples below does.
        QCOMPARE(rig.clock.liveTimers(), 2);
        if (!reconfigures)
            QCOMPARE(rig.provider.calls, calls);
        // Reaches 20 s. An untouched window times out here and publishes the 30 m fix; a restarted
        // one runs until 30 s and has dropped it.
        rig.clock.advance(10s);
        QCOMPARE(rig.published.size(), reconfigures ? 0 : 1);
    }

    void permissionUpgrade()
    {
        Rig rig(Status::notDetermined);
        // The mode is remembered while permission is undecided, and the feed starts by itself once
        // the answer comes.
        rig.service->setMode(LocationMode::incident, Accuracy::best, Interval::seconds1);
        QVERIFY(!rig.provider.isUpdatingLocation());
        QSignalSpy statusChanged(rig.service.get(), &LocationService::authorizationStatusChanged);

        rig.service->requestLocationAuthorization();
        QCOMPARE(rig.provider.calls, QStringList{"whenInUse"});
        rig.provider.answer(Status::authorizedWhenInUse);
        // The always permission is asked for as soon as when-in-use is granted, without a second
        // request from the user, and before the feed starts.
        QCOMPARE(rig.provider.calls, (QStringList{"whenInUse", "always", "feed on"}));
        QCOMPARE(rig.service->authorizationStatus(), Status::authorizedWhenInUse);
        QCOMPARE(statusChanged.size(), 1);
        QVERIFY(rig.provider.allowsBackgroundLocationUpdates());
        QVERIFY(!rig.provider.isMonitoringSignificantLocationChanges());

        rig.provider.answer(Status::authorizedAlways);
        QCOMPARE(rig.service->authorizationStatus(), Status::authorizedAlways);
        QVERIFY(rig.provider.isMonitoringSignificantLocationChanges());
        // The upgrade is asked for once: a later step back to when-in-use is the user's choice.
        rig.provider.answer(Status::authorizedWhenInUse);
        // The list is unchanged since the first answer, which also shows that the feed was neither
        // stopped nor restarted as permission went up and down again.
        QCOMPARE(rig.provider.calls, (QStringList{"whenInUse", "always", "feed on"}));
        QVERIFY(!rig.provider.isMonitoringSignificantLocationChanges());
    }

    void requestAuthorization_data()
    {
        QTest::addColumn<Status>("status");
        QTest::addColumn<QStringList>("calls");
        // The permission is asked for one step at a time: undecided leads to when-in-use, and
        // when-in-use to always. Once the answer is full, denied or restricted, nothing more is
        // asked.
        QTest::newRow("not determined") << Status::notDetermined << QStringList{"whenInUse"};
        QTest::newRow("when in use") << Status::authorizedWhenInUse << QStringList{"always"};
        QTest::newRow("always") << Status::authorizedAlways << QStringList{};
        QTest::newRow("denied") << Status::denied << QStringList{};
        QTest::newRow("restricted") << Status::restricted << QStringList{};
    }
    void requestAuthorization()
    {
        QFETCH(Status, status);
        Rig rig(status);
        // No mode is set, so no feed entries appear and `calls` holds the permission request
        // alone.
        rig.service->requestLocationAuthorization();
        QTEST(rig.provider.calls, "calls");
    }

    void noPermissionStopsEverything()
    {
        Rig rig;
        rig.service->setMode(LocationMode::incident, Accuracy::best, Interval::minutes1);
        rig.clock.advance(1s);
        rig.feed(7);
        // At 60 s the tick opens a new window, and the 30 m fix is held in it when permission is
        // withdrawn.
        rig.clock.advance(59s);
        rig.feed(30);
        rig.provider.answer(Status::denied);
        QVERIFY(!rig.provider.isUpdatingLocation());
        QVERIFY(!rig.provider.isMonitoringSignificantLocationChanges());
        QVERIFY(!rig.provider.allowsBackgroundLocationUpdates());
        QCOMPARE(rig.clock.liveTimers(), 0);
        // Long enough for the window's timeout and several ticks, had any timer survived; the held
        // fix is lost and not published late.
        rig.clock.advance(10min);
        QCOMPARE(rig.publishedAccuracies(), QList<double>{7});
        // What was known stays known.
        QCOMPARE(rig.service->latest()->horizontalAccuracy, 7.0);

        // Regaining permission resumes the incident mode without another setMode call, with a new
        // window and its repeating timer.
        rig.provider.answer(Status::authorizedWhenInUse);
        QVERIFY(rig.provider.isUpdatingLocation());
        QCOMPARE(rig.clock.liveTimers(), 2);
    }

    void accuracyAuthorizationFollowsTheProvider()
    {
        Rig rig;
        rig.service->setMode(LocationMode::preview, Accuracy::best, Interval::seconds1);
        QSignalSpy changed(rig.service.get(), &LocationService::accuracyAuthorizationChanged);
        // Setting the field signals nothing. The answer below repeats the status already in force,
        // but its signal makes the service read the accuracy again.
        rig.provider.accuracy = LocationAccuracyAuthorization::reducedAccuracy;
        rig.provider.answer(Status::authorizedAlways);
        QCOMPARE(rig.service->accuracyAuthorization(), LocationAccuracyAuthorization::reducedAccuracy);
        QCOMPARE(changed.size(), 1);
        // Reduced accuracy changes nothing in the sampling.
        rig.feed(1500);
        QCOMPARE(rig.published.size(), 1);
    }

    void failuresAreIgnored()
    {
        Rig rig;
        rig.service->setMode(LocationMode::preview, Accuracy::best, Interval::minutes1);
        rig.clock.advance(1s);
        rig.feed(30);
        // A failure in the middle of a window neither closes it nor discards the fix held since 1
        // s, which goes out at 20 s as usual.
        emit rig.provider.failed(QStringLiteral("sin señal"));
        rig.clock.advance(19s);
        QCOMPARE(rig.publishedAccuracies(), QList<double>{30});
    }

    // Whoever hears a sample finds it in `latest` already, and may change the mode right there.
    void sampleListenerMayChangeTheMode()
    {
        Rig rig;
        rig.service->setMode(LocationMode::preview, Accuracy::best, Interval::minutes1);
        QList<bool> latestWasSet;
        QSignalSpy latestChanged(rig.service.get(), &LocationService::latestChanged);
        QObject::connect(rig.service.get(), &LocationSampling::sample, rig.service.get(),
                         [&](const LocationSample &sample) {
                             latestWasSet << (rig.service->latest() == sample);
                             // This changes the mode while the service is still in the middle of
                             // publishing. For the second sample the values are the same, so
                             // nothing is restarted then.
                             rig.service->setMode(LocationMode::incident, Accuracy::best, Interval::minutes1);
                         });
        rig.clock.advance(1s);
        // Good enough to end the preview window at 1 s, so the listener opens the incident window
        // at that same moment.
        rig.feed(5);
        QCOMPARE(latestWasSet, QList<bool>{true});
        QCOMPARE(latestChanged.size(), 1);
        // The new mode's window is open, not closed by the end of the one that published.
        QCOMPARE(rig.clock.liveTimers(), 2);
        QCOMPARE(rig.provider.desiredAccuracy(), DesiredAccuracy::best);
        // 12 m is held by the new window and goes out at its timeout, at 21 s.
        rig.feed(12);
        rig.clock.advance(20s);
        QCOMPARE(rig.publishedAccuracies(), (QList<double>{5, 12}));
    }

    void screensReadNamesAndValues()
    {
        Rig rig;
        const QMetaObject *meta = rig.service->metaObject();
        // A screen bound to these properties needs a notify signal to follow changes and a
        // registered enum to read the values by name.
        for (const char *name : {"authorizationStatus", "accuracyAuthorization", "mode"}) {
            const QMetaProperty property = meta->property(meta->indexOfProperty(name));
            QVERIFY2(property.isEnumType() && property.hasNotifySignal(), name);
        }
        QCOMPARE(rig.service->property("authorizationStatus").value<Status>(), Status::authorizedAlways);
        QCOMPARE(QMetaEnum::fromType<LocationMode>().valueToKey(int(LocationMode::keepAlive)), "keepAlive");
        // With no sample yet the property is a null variant, not a sample filled with zeros.
        QVERIFY(rig.service->property("latest").isNull());

        rig.service->setMode(LocationMode::preview, Accuracy::best, Interval::seconds1);
        rig.feed(9, 41.5);
        // The sample is read through its meta-object, by property name, as a screen would do;
        // `latest` has to stay alive while its data is read in place.
        const QVariant latest = rig.service->property("latest");
        const QMetaObject *sampleMeta = latest.metaType().metaObject();
        QVERIFY(sampleMeta);
        const QMetaProperty latitude = sampleMeta->property(sampleMeta->indexOfProperty("latitude"));
        QCOMPARE(latitude.readOnGadget(latest.constData()).toDouble(), 41.5);
        QCOMPARE(latest.value<LocationSample>(), rig.published.first());
    }

    void noCallbackAfterTheServiceIsGone()
    {
        Rig rig;
        rig.service->setMode(LocationMode::incident, Accuracy::best, Interval::minutes1);
        rig.clock.advance(1s);
        // Leaves the window open with a fix in hand, so there is something that could be published
        // wrongly on the way out.
        rig.feed(30);
        QCOMPARE(rig.clock.liveTimers(), 2);
        // Destroying the service drops its timer handles, which cancels both timers, and the held
        // fix is not published as a farewell.
        rig.service.reset();
        QCOMPARE(rig.clock.liveTimers(), 0);
        rig.clock.advance(5min);
        // The provider outlives the service and still delivers, but nobody is connected any more.
        rig.feed(5);
        QVERIFY(rig.published.isEmpty());
    }
};

// Runs with a QCoreApplication and no GUI, so the tests need no display.
QTEST_GUILESS_MAIN(LocationServiceTest)
#include "tst_location_service.moc"
