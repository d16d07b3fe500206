/*
 * Runs the D-Bus layers (screen, haptic, idle and sleep locks, session state) against fake
 * services and checks both what they send and what they do with the answers. A typical case starts
 * FakeBusServices with the services it wants, creates the layer, acts on it, and then waits for
 * the recorded call or release before looking at what is held. The services must be started before
 * the layer is made, and the waiting matters because calls, replies and signals cross the bus
 * asynchronously. FakeSysfs supplies the backlight files, whose levels are read back to confirm
 * that a call took effect.
 */
#include "FakeBusServices.h"

#include "platform/FeedbackdHaptic.h"
#include "platform/LinuxScreen.h"
#include "platform/KeyValueStore.h"
#include "platform/LogindBackgroundTime.h"
#include "platform/LogindInhibitor.h"
#include "platform/LogindSessionState.h"
#include "platform/RememberedBrightnessScreen.h"
#include "platform/SessionIdleInhibitor.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quedra;
using namespace quedra::test;
using namespace std::chrono_literals;

namespace {

// Both strings are expected back in the recorded calls: Inhibit carries the name, TriggerFeedback
// the ID.
const QString applicationID = QStringLiteral("com.tolvane.quedra");
const QString applicationName = QStringLiteral("Quedra");

// Counts the holds the system took back.
class Expiries : public QObject {
    Q_OBJECT
public:
    // The closure copies the name but points to this object, so the object must still exist
    // whenever a hold can expire.
    std::function<void()> handler(const QString &name)
    {
        return [this, name] {
            // The name is stored before the signal goes out, so whoever the signal wakes already
            // finds it in the list.
            names << name;
            emit expired();
        };
    }
    QStringList names;
Q_SIGNALS:
    void expired();
};

QDBusConnection privateBus()
{
    return QDBusConnection::sessionBus();
}

// Recorded calls begin with the member name and an opening parenthesis. Matching both from the
// start keeps UnInhibit out of a count of Inhibit, and any longer name that begins the same way.
qsizetype callsNamed(const QStringList &calls, const QString &member)
{
    return std::count_if(calls.cbegin(), calls.cend(),
                         [&](const QString &call) { return call.startsWith(member + QLatin1Char('(')); });
}

// The same connection fills both bus places, since the private bus plays the system and the
// session bus at once.
LinuxScreen::Session sessionOn(const QDBusConnection &bus, const QString &sysfsRoot)
{
    return LinuxScreen::Session{bus, bus, sysfsRoot, applicationID, applicationName};
}

} // namespace

// The D-Bus layers against stand-ins of the real services on a private bus, which plays both
// the system and the session bus. ctest runs this under dbus-run-session with a bus that starts
// no services of its own; run on a desktop's bus instead, the cases that need the stand-ins skip.
class SessionBusLayersTest : public QObject {
    Q_OBJECT

private:
    // The variable must be set on purpose by whoever starts the test on a private bus. A working
    // session bus alone is not enough, because a desktop has one too, with real services on it.
    bool onPrivateBus() const
    {
        return qEnvironmentVariableIsSet("QUEDRA_PRIVATE_BUS") && privateBus().isConnected();
    }

private slots:
    void brightnessComesBackExactlyAfterSeveralDarkenings_data()
    {
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("level");
        // Levels whose fraction times the range falls short of the level in binary floating point.
        QTest::newRow("8-bit panel") << 255 << 77;
        // For rows like these the way back must round. With 29 of 100, 0.29 * 100 is
        // 28.999999999999996 in doubles, so cutting off the fraction would set 28.
        QTest::newRow("odd range") << 937 << 123;
        QTest::newRow("percent") << 100 << 29;
        QTest::newRow("wide range") << 120000 << 59;
        // The smallest range there is: 1 / 1 is exactly 1.0, so this row is about a device with
        // only the levels 0 and 1 and not about rounding.
        QTest::newRow("on/off") << 1 << 1;
    }
    // Reads the level, darkens twice and restores, three times over, so that a loss of even one
    // step per cycle would show. The whole-number device level is the exact check, as QCOMPARE
    // allows doubles a small difference.
    void brightnessComesBackExactlyAfterSeveralDarkenings()
    {
        if (!onPrivateBus())
            QSKIP("needs the private bus of dbus-run-session (ctest)");
        QFETCH(int, maximum);
        QFETCH(int, level);
        FakeSysfs sysfs;
        QVERIFY(sysfs.addBacklight(QStringLiteral("intel_backlight"), QStringLiteral("raw"), maximum, level));
        FakeBusServices services(privateBus());
        QVERIFY(services.start({QStringLiteral("--logind"), QStringLiteral("--sysfs"), sysfs.root()}));
        const auto screen = LinuxScreen::create(sessionOn(privateBus(), sysfs.root()));

        // Counts the SetBrightness calls expected so far, because waitForCall is asked for the
        // call with that number. Each cycle adds three: 1, 2 and 3 in the first, up to 9 at the
        // end of the last.
        int setCalls = 0;
        for (int cycle = 0; cycle < 3; ++cycle) {
            const std::optional<double> saved = screen->brightness();
            QVERIFY(saved);
            QCOMPARE(*saved, double(level) / maximum);
            screen->setBrightness(0);
            QCOMPARE(services.waitForCall(QStringLiteral("SetBrightness"), ++setCalls),
                     (QStringList{QStringLiteral("backlight"), QStringLiteral("intel_backlight"), QStringLiteral("0")}));
            QCOMPARE(sysfs.level(QStringLiteral("intel_backlight")), 0);
            // Darkened again while dark (a second lock): the reading of 0 must not spoil the first.
            QCOMPARE(screen->brightness(), std::optional<double>(0.0));
            screen->setBrightness(0);
            // The repeated 0 is counted but not waited for. It is sent as a call of its own even
            // though the display is already dark; the restoring call is the one after it.
            ++setCalls;

            screen->setBrightness(*saved);
            QCOMPARE(services.waitForCall(QStringLiteral("SetBrightness"), ++setCalls).value(2), QString::number(level));
            QCOMPARE(sysfs.level(QStringLiteral("intel_backlight")), level);
        }
    }

    void fractionsMapOntoTheDeviceRange_data()
    {
        QTest::addColumn<double>("fraction");
        QTest::addColumn<int>("level");
        // 0.5 * 255 is 127.5, which rounds to 128; cutting off would give 127.
        QTest::newRow("half rounds to nearest") << 0.5 << 128;
        QTest::newRow("full") << 1.0 << 255;
        QTest::newRow("below range") << -0.25 << 0;
        // 1.75 * 255 would be 446.25, beyond the device, so the fraction is limited to the range
        // from 0 to 1.
        QTest::newRow("above range") << 1.75 << 255;
    }
    void fractionsMapOntoTheDeviceRange()
    {
        if (!onPrivateBus())
            QSKIP("needs the private bus of dbus-run-session (ctest)");
        QFETCH(double, fraction);
        QFETCH(int, level);
        FakeSysfs sysfs;
        // The start level of 200 differs from every expected level, so a call that did nothing
        // cannot pass.
        QVERIFY(sysfs.addBacklight(QStringLiteral("intel_backlight"), QStringLiteral("raw"), 255, 200));
        FakeBusServices services(privateBus());
        QVERIFY(services.start({QStringLiteral("--logind"), QStringLiteral("--sysfs"), sysfs.root()}));
        const auto screen = LinuxScreen::create(sessionOn(privateBus(), sysfs.root()));

        screen->setBrightness(fraction);
        QCOMPARE(services.waitForCall(QStringLiteral("SetBrightness")).value(2), QString::number(level));
        QCOMPARE(sysfs.level(QStringLiteral("intel_backlight")), level);
    }

    void theBestRatedBacklightIsDriven()
    {
        if (!onPrivateBus())
            QSKIP("needs the private bus of dbus-run-session (ctest)");
        FakeSysfs sysfs;
        // Alphabetical order would pick the raw one.
        QVERIFY(sysfs.addBacklight(QStringLiteral("amdgpu_bl0"), QStringLiteral("raw"), 255, 10));
        QVERIFY(sysfs.addBacklight(QStringLiteral("dell_backlight"), QStringLiteral("platform"), 15, 3));
        // The firmware device has to win although its name sorts last.
        QVERIFY(sysfs.addBacklight(QStringLiteral("zz_video0"), QStringLiteral("firmware"), 100, 40));
        FakeBusServices services(privateBus());
        QVERIFY(services.start({QStringLiteral("--logind"), QStringLiteral("--sysfs"), sysfs.root()}));
        const auto screen = LinuxScreen::create(sessionOn(privateBus(), sysfs.root()));

        // 40 / 100 identifies the device that was read: the platform one would give 3 / 15 = 0.2
        // and the raw one about 0.04.
        QCOMPARE(screen->brightness(), std::optional<double>(0.4));
        screen->setBrightness(0);
        QCOMPARE(services.waitForCall(QStringLiteral("SetBrightness")).value(1), QStringLiteral("zz_video0"));
        QCOMPARE(sysfs.level(QStringLiteral("amdgpu_bl0")), 10);
    }

    void screenSaverCookieIsHeldWhileDisabledAndGivenBack()
    {
        if (!onPrivateBus())
            QSKIP("needs the private bus of dbus-run-session (ctest)");
        FakeBusServices services(privateBus());
        // Both services are offered, and the held list below has only the screen saver's entry:
        // logind is not asked for a second lock when the screen saver can do the job.
        QVERIFY(services.start({QStringLiteral("--screensaver"), QStringLiteral("--logind")}));
        const FakeSysfs noBacklight;
        auto screen = LinuxScreen::create(sessionOn(privateBus(), noBacklight.root()));

        screen->setIdleTimerDisabled(true);
        // Asking again while disabled must not take a second cookie, since a single UnInhibit
        // would then leave one behind. The count of Inhibit calls at the end confirms it.
        screen->setIdleTimerDisabled(true);
        const QStringList inhibit = services.waitForCall(QStringLiteral("Inhibit"));
        // The third recorded value is the cookie the fake handed out. It is not known in advance,
        // so it is read from the record and expected back in UnInhibit.
        QCOMPARE(inhibit.mid(0, 2), (QStringList{applicationName, QStringLiteral("Grabación en curso")}));
        const QString cookie = inhibit.value(2);
        QCOMPARE(services.held(), QStringList{QStringLiteral("screensaver:") + cookie});

        screen->setIdleTimerDisabled(false);
        QCOMPARE(services.waitForCall(QStringLiteral("UnInhibit")), QStringList{cookie});
        QCOMPARE(services.held(), QStringList());

        // Disabled and enabled again before the cookie came back: it is given back on arrival.
        screen->setIdleTimerDisabled(true);
        screen->setIdleTimerDisabled(false);
        const QString secondCookie = services.waitForCall(QStringLiteral("Inhibit"), 2).value(2);
        QCOMPARE(services.waitForCall(QStringLiteral("UnInhibit"), 2), QStringList{secondCookie});

        // The app going away gives back what it holds.
        screen->setIdleTimerDisabled(true);
        const QString thirdCookie = services.waitForCall(QStringLiteral("Inhibit"), 3).value(2);
        // Destroying the screen must send the UnInhibit itself, as nobody is left to do it
        // afterwards.
        screen.reset();
        QCOMPARE(services.waitForCall(QStringLiteral("UnInhibit"), 3), QStringList{thirdCookie});
        QCOMPARE(services.held(), QStringList());
        // Four requests to disable the timer make three Inhibit calls: the repeated one at the
        // start added none.
        QCOMPARE(callsNamed(services.calls(), QStringLiteral("Inhibit")), 3);
    }

    void withoutScreenSaverLogindKeepsTheDisplayOn()
    {
        if (!onPrivateBus())
            QSKIP("needs the private bus of dbus-run-session (ctest)");
        FakeBusServices services(privateBus());
        // With no screen saver on the bus, the screen falls back to a logind lock of the kind
        // "idle".
        QVERIFY(services.start({QStringLiteral("--logind")}));
        const FakeSysfs noBacklight;
        const auto screen = LinuxScreen::create(sessionOn(privateBus(), noBacklight.root()));

        screen->setIdleTimerDisabled(true);
        QCOMPARE(services.waitForCall(QStringLiteral("Inhibit")),
                 (QStringList{QStringLiteral("idle"), applicationName, QStringLiteral("Grabación en curso"),
                              QStringLiteral("block")}));
        QCOMPARE(services.held(), QStringList{QStringLiteral("idle:block")});
        screen->setIdleTimerDisabled(true);
        screen->setIdleTimerDisabled(false);
        // A logind lock is a file descriptor and ends when that is closed. There is no UnInhibit
        // call to wait for, so the test waits for the release instead.
        QVERIFY(services.waitForRelease(QStringLiteral("idle")));
        QCOMPARE(services.held(), QStringList());

        // Given back before it arrived.
        screen->setIdleTimerDisabled(true);
        screen->setIdleTimerDisabled(false);
        // The wait makes sure that the second request really reached the service; otherwise the
        // empty list at the end could simply mean that nothing had been asked yet.
        services.waitForCall(QStringLiteral("Inhibit"), 2);
        QVERIFY(services.waitForRelease(QStringLiteral("idle")));
        QCOMPARE(services.held(), QStringList());
    }

    void successHapticIsAQuietFeedbackdEvent()
    {
        if (!onPrivateBus())
            QSKIP("needs the private bus of dbus-run-session (ctest)");
        FakeBusServices services(privateBus());
        QVERIFY(services.start({QStringLiteral("--feedbackd")}));
        const FakeSysfs noBacklight;
        // Only the feedback service runs here, so creating the screen must also work without a
        // backlight, a screen saver or logind.
        const auto screen = LinuxScreen::create(sessionOn(privateBus(), noBacklight.root()));

        screen->playSuccessHaptic();
        QCOMPARE(services.waitForCall(QStringLiteral("TriggerFeedback")),
                 (QStringList{applicationID, QStringLiteral("timeout-completed"), QStringLiteral("profile=quiet"),
                              QStringLiteral("-1")}));
    }

    void twoHoldsShareOneSleepDelayUntilBothEnd()
    {
        if (!onPrivateBus())
            QSKIP("needs the private bus of dbus-run-session (ctest)");
        FakeBusServices services(privateBus());
        QVERIFY(services.start({QStringLiteral("--logind")}));
        LogindBackgroundTime time(privateBus(), applicationName);
        Expiries expiries;

        const auto first = time.beginHold(QStringLiteral("finish-segment"), expiries.handler("first"));
        const auto second = time.beginHold(QStringLiteral("finish-segment"), expiries.handler("second"));
        // The two holds have the same name, so only distinct tokens can tell which one is being
        // ended.
        QVERIFY(first && second && *first != *second);
        QCOMPARE(services.waitForCall(QStringLiteral("Inhibit")),
                 (QStringList{QStringLiteral("sleep"), applicationName, QStringLiteral("finish-segment"),
                              QStringLiteral("delay")}));

        time.endHold(*first);
        QCOMPARE(services.held(), QStringList{QStringLiteral("sleep:delay")});
        // Ending a token twice must count once. Two holds go to one with the first call and stay
        // at one here; a plain counter would reach zero and drop the lock while the second hold is
        // still open.
        time.endHold(*first);
        QCOMPARE(services.held(), QStringList{QStringLiteral("sleep:delay")});
        time.endHold(*second);
        QVERIFY(services.waitForRelease(QStringLiteral("sleep")));
        QCOMPARE(services.held(), QStringList());
        // Both holds were served by a single lock, although each was begun separately.
        QCOMPARE(callsNamed(services.calls(), QStringLiteral("Inhibit")), 1);
        QCOMPARE(expiries.names, QStringList());
    }

    void holdsStillOpenWhenTheSuspendWindowRunsOutExpire_data()
    {
        QTest::addColumn<qulonglong>("delayMicroseconds");
        QTest::addColumn<int>("marginMilliseconds");
        QTest::newRow("logind waits for nobody") << qulonglong(0) << 500;
        // 3,600,000,000 microseconds are 3,600,000 milliseconds, so the margin equals the window
        // and leaves 0. In the row above it is 0 less 500. Neither row leaves time to wait, so the
        // holds expire promptly and the test needs no long sleep.
        QTest::newRow("the margin takes the whole window") << qulonglong(3'600'000'000) << 3'600'000;
    }
    void holdsStillOpenWhenTheSuspendWindowRunsOutExpire()
    {
        if (!onPrivateBus())
            QSKIP("needs the private bus of dbus-run-session (ctest)");
        QFETCH(qulonglong, delayMicroseconds);
        QFETCH(int, marginMilliseconds);
        FakeBusServices services(privateBus());
        QVERIFY(services.start(
            {QStringLiteral("--logind"), QStringLiteral("--inhibit-delay-usec"), QString::number(delayMicroseconds)}));
        LogindBackgroundTime time(privateBus(), applicationName, std::chrono::milliseconds(marginMilliseconds));
        Expiries expiries;
        const auto first = time.beginHold(QStringLiteral("finish-segment"), expiries.handler("first"));
        const auto second = time.beginHold(QStringLiteral("finish-segment"), expiries.handler("second"));
        QVERIFY(first && second);
        services.waitForCall(QStringLiteral("Inhibit"));

        QVERIFY(services.prepareForSleep(true));
        QSignalSpy expired(&expiries, &Expiries::expired);
        // The handlers may already have run during prepareForSleep, before the spy existed. The
        // loop therefore looks at the names first and waits only while one is missing; waiting
        // without looking could time out on a signal long gone.
        while (expiries.names.size() < 2)
            QVERIFY(expired.wait(signalPatience));
        // The holds expire in the order they were begun.
        QCOMPARE(expiries.names, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
        // Once the handlers have been told, the delay lock is let go although nobody ended the
        // holds, so that it no longer keeps the suspend waiting.
        QVERIFY(services.waitForRelease(QStringLiteral("sleep")));

        // After the resume the expired tokens are over and a new hold takes a new lock.
        QVERIFY(services.prepareForSleep(false));
        // Ending an expired token has no effect, so clean-up code may do it without knowing about
        // the expiry.
        time.endHold(*first);
        time.endHold(*second);
        const auto next = time.beginHold(QStringLiteral("finish-segment"), expiries.handler("next"));
        QVERIFY(next);
        services.waitForCall(QStringLiteral("Inhibit"), 2);
        QCOMPARE(services.held(), QStringList{QStringLiteral("sleep:delay")});
        time.endHold(*next);
        QVERIFY(services.waitForRelease(QStringLiteral("sleep")));
        // Still the two from before: the new hold ended in time and its handler was not called.
        QCOMPARE(expiries.names.size(), 2);
    }

    void holdEndingWithinTheSuspendWindowDoesNotExpire()
    {
        if (!onPrivateBus())
            QSKIP("needs the private bus of dbus-run-session (ctest)");
        FakeBusServices services(privateBus());
        // The window is 3,600,000,000 microseconds, one hour, so with the default margin the
        // expiry cannot fall within the test.
        QVERIFY(services.start({QStringLiteral("--logind"), QStringLiteral("--inhibit-delay-usec"),
                                QStringLiteral("3600000000")}));
        LogindBackgroundTime time(privateBus(), applicationName);
        Expiries expiries;
        const auto hold = time.beginHold(QStringLiteral("finish-segment"), expiries.handler("block"));
        QVERIFY(hold);
        services.waitForCall(QStringLiteral("Inhibit"));

        QVERIFY(services.prepareForSleep(true));
        // The sleep signal alone does not release the lock. It stays while a hold is open, which
        // is what gives the work time to finish.
        QCOMPARE(services.held(), QStringList{QStringLiteral("sleep:delay")});
        time.endHold(*hold);
        QVERIFY(services.waitForRelease(QStringLiteral("sleep")));
        QCOMPARE(expiries.names, QStringList());
    }

    void missingServicesAreSkipped_data()
    {
        QTest::addColumn<bool>("withBus");
        QTest::newRow("no bus at all") << false;
        QTest::newRow("a bus without the services") << true;
    }
    // Every layer must be usable without its service: nothing crashes, no setting has an effect,
    // and the results say that nothing is there. The row without a bus does not need the private
    // one, so it also runs on a desktop.
    void missingServicesAreSkipped()
    {
        QFETCH(bool, withBus);
        if (withBus && !onPrivateBus())
            QSKIP("needs the private bus of dbus-run-session (ctest)");
        QTemporaryDir nowhere;
        // The address names a socket in an empty temporary folder, so connecting fails and yields
        // a disconnected QDBusConnection under its own name, apart from the session bus.
        const QDBusConnection bus = withBus ? privateBus()
                                            : QDBusConnection::connectToBus(QStringLiteral("unix:path=")
                                                                                + nowhere.filePath("no-bus"),
                                                                            QStringLiteral("quedra-no-bus"));
        QCOMPARE(bus.isConnected(), withBus);
        FakeSysfs sysfs;
        QVERIFY(sysfs.addBacklight(QStringLiteral("intel_backlight"), QStringLiteral("raw"), 255, 77));

        // A backlight that cannot be set is no backlight for the lock mode.
        const auto screen = LinuxScreen::create(sessionOn(bus, sysfs.root()));
        // The backlight files exist and could be read, but no logind is there to set them, so the
        // screen reports no brightness at all.
        QCOMPARE(screen->brightness(), std::nullopt);
        screen->setBrightness(0);
        screen->setIdleTimerDisabled(true);
        screen->setIdleTimerDisabled(false);
        screen->playSuccessHaptic();
        QCOMPARE(sysfs.level(QStringLiteral("intel_backlight")), 77);

        QVERIFY(!SessionIdleInhibitor(bus, bus, applicationName, QStringLiteral("x")).isAvailable());
        QVERIFY(!FeedbackdHaptic(bus, applicationID).isAvailable());
        LogindBackgroundTime time(bus, applicationName);
        bool expired = false;
        // The caller learns from nullopt that it has no hold. The handler is not called, since a
        // hold that never began cannot expire.
        QCOMPARE(time.beginHold(QStringLiteral("finish-segment"), [&] { expired = true; }), std::nullopt);
        QVERIFY(!expired);
        // Qt keeps a named connection until it is dropped by name, so this one is removed again.
        if (!withBus)
            QDBusConnection::disconnectFromBus(QStringLiteral("quedra-no-bus"));
    }

    // A run killed while the display was dark: the next start gives the user's level back before
    // the lock mode reads the display again, and what it reads then is that level, not the 0 left.
    void aRunKilledWhileDarkHasTheNextStartGiveTheLevelBack()
    {
        if (!onPrivateBus())
            QSKIP("needs the private bus of dbus-run-session (ctest)");
        FakeSysfs sysfs;
        QVERIFY(sysfs.addBacklight(QStringLiteral("intel_backlight"), QStringLiteral("raw"), 255, 77));
        FakeBusServices services(privateBus());
        QVERIFY(services.start({QStringLiteral("--logind"), QStringLiteral("--sysfs"), sysfs.root()}));
        QTemporaryDir data;
        // The path is kept outside the block because both runs must use the same settings file; it
        // is what carries the level from one to the other.
        const QString settings = data.filePath(QStringLiteral("settings.json"));
        {
            JsonSettingsStore store(settings);
            RememberedBrightnessScreen screen(LinuxScreen::create(sessionOn(privateBus(), sysfs.root())), store);
            const std::optional<double> saved = screen.brightness();
            QCOMPARE(saved, std::optional<double>(77.0 / 255));
            screen.setBrightness(0);
            // Waiting for the call makes sure that the 0 has reached the service before the screen
            // is destroyed.
            QCOMPARE(services.waitForCall(QStringLiteral("SetBrightness")).value(2), QStringLiteral("0"));
            // Darkened again (the window came back while locked): still the user's level.
            QCOMPARE(screen.brightness(), saved);
            // Gone without giving it back, as a killed process goes.
        }
        // The destructor leaves the display dark. If it restored the level, the next start would
        // have nothing to prove.
        QCOMPARE(sysfs.level(QStringLiteral("intel_backlight")), 0);

        JsonSettingsStore store(settings);
        RememberedBrightnessScreen screen(LinuxScreen::create(sessionOn(privateBus(), sysfs.root())), store);
        // The second SetBrightness comes from constructing the wrapper: the stored 77 / 255 is
        // turned back into level 77 without any call by the test.
        QCOMPARE(services.waitForCall(QStringLiteral("SetBrightness"), 2).value(2), QStringLiteral("77"));
        QCOMPARE(sysfs.level(QStringLiteral("intel_backlight")), 77);
        QCOMPARE(screen.brightness(), std::optional<double>(77.0 / 255));
        QVERIFY(!store.contains(RememberedBrightnessScreen::kUserLevelKey));
    }

    // The session hides the app while it is locked, whichever way logind tells it, and while the
    // machine prepares to sleep.
    void theSessionsLockAndSleepAreFollowed_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("the locker's LockedHint") << QStringLiteral("hint");
        QTest::newRow("logind's Lock and Unlock") << QStringLiteral("request");
        QTest::newRow("PrepareForSleep") << QStringLiteral("sleep");
    }
    // One body serves all three rows: the same sequence is sent by a different route each time,
    // and the expected flags depend on the route.
    void theSessionsLockAndSleepAreFollowed()
    {
        if (!onPrivateBus())
            QSKIP("needs the private bus of dbus-run-session (ctest)");
        QFETCH(QString, how);
        FakeBusServices services(privateBus());
        QVERIFY(services.start({QStringLiteral("--logind")}));
        LogindSessionState session(privateBus());
        // Both spies are connected before start(), so that no early signal is missed.
        QSignalSpy ready(&session, &LogindSessionState::ready);
        QSignalSpy changed(&session, &LogindSessionState::changed);
        session.start();
        QVERIFY(ready.wait(signalPatience));
        // The session is looked up once, under the name "auto", which leaves it to logind to find
        // the caller's own.
        QCOMPARE(services.callsTo(QStringLiteral("GetSession")), QList<QStringList>{{QStringLiteral("auto")}});
        QVERIFY(!session.hidesTheApp());

        // Each branch returns whether the fake carried out the request, so one QVERIFY covers all
        // three routes.
        const auto hide = [&](bool hidden) {
            if (how == QLatin1String("hint"))
                return services.setLockedHint(hidden);
            if (how == QLatin1String("request"))
                return services.requestLock(hidden);
            return services.prepareForSleep(hidden);
        };
        for (const bool hidden : {true, false, true, false}) {
            // The change may arrive while hide() is still talking to the fake. The count is taken
            // beforehand, and the test waits only if it has not grown; otherwise it would wait for
            // a signal that had already come.
            const qsizetype before = changed.size();
            QVERIFY(hide(hidden));
            if (changed.size() == before)
                QVERIFY(changed.wait(signalPatience));
            QCOMPARE(session.hidesTheApp(), hidden);
            // Lock and sleep stay separate states although both hide the app: in the sleep row
            // isLocked() remains false, and in the other two isPreparingForSleep() does.
            QCOMPARE(session.isLocked(), hidden && how != QLatin1String("sleep"));
            QCOMPARE(session.isPreparingForSleep(), hidden && how == QLatin1String("sleep"));
        }
        // Told twice, changed once.
        QVERIFY(hide(false));
        QCOMPARE(session.hidesTheApp(), false);
        // The four steps true, false, true, false each changed the state; the repeated false added
        // no signal.
        QCOMPARE(changed.size(), 4);
    }

    void aSessionLockedBeforeTheStartIsReadAsLocked()
    {
        if (!onPrivateBus())
            QSKIP("needs the private bus of dbus-run-session (ctest)");
        FakeBusServices services(privateBus());
        QVERIFY(services.start({QStringLiteral("--logind")}));
        // The hint is set before the object exists, so no change signal will ever announce it. The
        // state has to be read during start(), and ready must not come before that reading is
        // done.
        QVERIFY(services.setLockedHint(true));
        LogindSessionState session(privateBus());
        QSignalSpy ready(&session, &LogindSessionState::ready);
        session.start();
        QVERIFY(ready.wait(signalPatience));
        QVERIFY(session.isLocked());
    }

    void aSleepLockIsHeldExactlyWhileWanted()
    {
        if (!onPrivateBus())
            QSKIP("needs the private bus of dbus-run-session (ctest)");
        FakeBusServices services(privateBus());
        QVERIFY(services.start({QStringLiteral("--logind")}));
        LogindInhibitor sleep(privateBus(), {QStringLiteral("sleep"), applicationName, QStringLiteral("Grabación en curso"),
                                             QStringLiteral("block")});

        sleep.setHeld(true);
        // Wanting the lock twice takes it once: the three setHeld(true) calls in this test make
        // two Inhibit calls.
        sleep.setHeld(true);
        QCOMPARE(services.waitForCall(QStringLiteral("Inhibit")),
                 (QStringList{QStringLiteral("sleep"), applicationName, QStringLiteral("Grabación en curso"),
                              QStringLiteral("block")}));
        QCOMPARE(services.held(), QStringList{QStringLiteral("sleep:block")});
        sleep.setHeld(false);
        QVERIFY(services.waitForRelease(QStringLiteral("sleep")));
        QCOMPARE(services.held(), QStringList());

        // Let go before the lock arrived: it is closed on arrival.
        sleep.setHeld(true);
        sleep.setHeld(false);
        // Waiting for the second request keeps the release check from being satisfied while that
        // request is still on its way.
        services.waitForCall(QStringLiteral("Inhibit"), 2);
        QVERIFY(services.waitForRelease(QStringLiteral("sleep")));
        QCOMPARE(services.held(), QStringList());
        QCOMPARE(callsNamed(services.calls(), QStringLiteral("Inhibit")), 2);
    }

    void withoutABacklightDeviceThereIsNoBrightness()
    {
        if (!onPrivateBus())
            QSKIP("needs the private bus of dbus-run-session (ctest)");
        FakeSysfs sysfs;
        FakeBusServices services(privateBus());
        QVERIFY(services.start({QStringLiteral("--logind"), QStringLiteral("--sysfs"), sysfs.root()}));
        const auto screen = LinuxScreen::create(sessionOn(privateBus(), sysfs.root()));
        QCOMPARE(screen->brightness(), std::nullopt);
        // With no device there is nothing to address, so the level is dropped without a bus call.
        // The fake's empty record shows that creating the screen and reading it made none either.
        screen->setBrightness(0.5);
        // Asked after anything the screen could have sent.
        QCOMPARE(services.calls(), QStringList());
    }
};

// A QCoreApplication is enough: D-Bus replies and signals need its event loop but no display. The
// moc include after it is required because classes with Q_OBJECT are defined in this .cpp.
QTEST_GUILESS_MAIN(SessionBusLayersTest)
#include "tst_session_bus_layers.moc"
