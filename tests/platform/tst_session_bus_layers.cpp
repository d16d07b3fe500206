/*
 * Drives the screen, sleep-delay, idle-inhibitor and haptic layers against a helper process that
 * plays the desktop services on a private bus. A test starts the helper through FakeBusServices,
 * builds a layer on the same connection and calls it; the helper sends a signal for each call and
 * release it records, and the waiting methods read those notes. calls() and held() instead ask the
 * helper directly. FakeSysfs supplies the backlight files and Expiries notes the holds that ran
 * out. The helper has to be up before the layer is built, since earlier calls would go unnoted.
 */
#include "platform/FeedbackdHaptic.h"
#include "platform/LinuxScreen.h"
#include "platform/LogindBackgroundTime.h"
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
using namespace std::chrono_literals;

namespace {

const QString controlName = QStringLiteral("org.quedra.test.BusServices");
const QString recorderPath = QStringLiteral("/recorder");
const QString recorderInterface = QStringLiteral("org.quedra.test.Recorder");
const QString applicationID = QStringLiteral("com.tolvane.quedra");
const QString applicationName = QStringLiteral("Quedra");
// Milliseconds for a single wait. It is an upper limit and not a delay, since each wait ends as
// soon as its signal arrives; a loop of waits can take longer in all.
constexpr int signalPatience = 10000;

// The stand-ins for logind, the screen saver service and feedbackd, as a process of their own on
// the private bus; gone with this object, and with the test process should it crash.
class FakeBusServices : public QObject {
    Q_OBJECT

public:
    // A QDBusConnection is a handle, so the copy kept here is still the same connection the layers
    // use.
    explicit FakeBusServices(QDBusConnection bus) : m_bus(std::move(bus)) {}
    ~FakeBusServices() override
    {
        m_process.kill();
        // Waiting for the exit keeps this helper from running on beside the one the next test
        // starts.
        m_process.waitForFinished();
    }

    bool start(const QStringList &arguments)
    {
        // The watcher and both spies are in place before the process starts, so neither a quick
        // registration nor a quick exit is missed.
        QDBusServiceWatcher watcher(controlName, m_bus, QDBusServiceWatcher::WatchForRegistration);
        QSignalSpy registered(&watcher, &QDBusServiceWatcher::serviceRegistered);
        QSignalSpy ended(&m_process, &QProcess::finished);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(QUEDRA_FAKE_BUS_SERVICES), arguments);
        // The control name on the bus is the sign that the helper is up. A helper that registers
        // and has already ended counts as a failed start too.
        if (!registered.wait(signalPatience) || !ended.isEmpty())
            return false;
        // The slots are named as text, so their signatures must match the signals' arguments: a
        // string and a string list for Called, one string for Released. Both subscriptions must
        // succeed.
        return m_bus.connect(controlName, recorderPath, recorderInterface, QStringLiteral("Called"), this,
                             SLOT(noteCall(QString, QStringList)))
            && m_bus.connect(controlName, recorderPath, recorderInterface, QStringLiteral("Released"), this,
                             SLOT(noteRelease(QString)));
    }

    // Waits until `member` has been called `count` times in all; its latest arguments.
    QStringList waitForCall(const QString &member, int count = 1)
    {
        // The count is checked before waiting, so a call noted earlier returns at once. The spy
        // fires for calls to other members too, hence the loop. On a timeout the result is a
        // single marker text, which fails a comparison and names the member.
        while (callCount(member) < count) {
            QSignalSpy spy(this, &FakeBusServices::called);
            if (!spy.wait(signalPatience))
                return {QStringLiteral("<no call to %1>").arg(member)};
        }
        // The whole history is searched and the last match wins, so with count 2 and two calls
        // noted the second call's arguments come back.
        QStringList latest;
        for (const auto &[calledMember, arguments] : m_calls) {
            if (calledMember == member)
                latest = arguments;
        }
        return latest;
    }

    bool waitForRelease(const QString &what)
    {
        // A release is used up by the wait that finds it, so waiting twice for the same name needs
        // two releases. waitForCall() differs: it counts from the start and takes nothing away.
        while (!m_released.removeOne(what)) {
            QSignalSpy spy(this, &FakeBusServices::released);
            if (!spy.wait(signalPatience))
                return false;
        }
        return true;
    }

    // Asked on the connection the layers use, so it is answered after everything they sent.
    QStringList calls() { return ask(QStringLiteral("Calls")); }
    // Entries look like "sleep:delay" or "idle:block" for logind locks, and "screensaver:"
    // followed by the cookie.
    QStringList held() { return ask(QStringLiteral("Held")); }

    // Returns once the layers have seen logind's signal: it reaches this connection ahead of
    // the answer.
    bool prepareForSleep(bool starting)
    {
        QDBusMessage call = recorderCall(QStringLiteral("EmitPrepareForSleep"));
        call << starting;
        // Sent without blocking and waited for in an event loop, so that the layers' slots can run
        // in the meantime. A blocking call would return with the signal still queued.
        QDBusPendingCallWatcher answer(m_bus.asyncCall(call));
        QSignalSpy answered(&answer, &QDBusPendingCallWatcher::finished);
        return answered.wait(signalPatience) && !answer.isError();
    }

Q_SIGNALS:
    void called();
    void released();

private Q_SLOTS:
    void noteCall(const QString &member, const QStringList &arguments)
    {
        // Noted before the signal goes out, because a waiter counts again as soon as it wakes.
        m_calls.append({member, arguments});
        emit called();
    }
    void noteRelease(const QString &what)
    {
        m_released << what;
        emit released();
    }

private:
    QDBusMessage recorderCall(const QString &member) const
    {
        return QDBusMessage::createMethodCall(controlName, recorderPath, recorderInterface, member);
    }
    QStringList ask(const QString &member)
    {
        // Blocks until the helper replies. A failure gives a marker entry and not an empty list,
        // so a check that nothing is held cannot pass because the helper is gone.
        const QDBusReply<QStringList> reply = m_bus.call(recorderCall(member));
        return reply.isValid() ? reply.value() : QStringList{QStringLiteral("<%1 failed>").arg(member)};
    }
    int callCount(const QString &member) const
    {
        return int(std::count_if(m_calls.cbegin(), m_calls.cend(),
                                 [&](const auto &call) { return call.first == member; }));
    }

    QDBusConnection m_bus;
    QProcess m_process;
    // Every call since start(), in order of arrival and never trimmed; the counts given to
    // waitForCall() rest on that.
    QList<QPair<QString, QStringList>> m_calls;
    // Releases that no waitForRelease() has taken yet.
    QStringList m_released;
};

// A sysfs tree in a temporary directory, laid out as the kernel does: class entries are links
// to the device directories.
class FakeSysfs {
public:
    // Creates one device with its three attribute files, and the class link last, so the entry
    // shows up only once the device is complete. The first step that fails ends the chain and
    // gives false.
    bool addBacklight(const QString &name, const QString &type, int maximum, int level)
    {
        const QString device = m_root.filePath(QStringLiteral("devices/platform/") + name);
        const QString classDirectory = m_root.filePath(QStringLiteral("class/backlight"));
        return QDir().mkpath(device) && QDir().mkpath(classDirectory) && write(device + "/type", type.toUtf8())
            && write(device + "/max_brightness", QByteArray::number(maximum))
            && write(device + "/brightness", QByteArray::number(level))
            && QFile::link(device, classDirectory + QLatin1Char('/') + name);
    }
    // Reads through the class link, and so sees what was written to the device directory. A file
    // that cannot be opened gives -1, which no test uses as a level.
    int level(const QString &name) const
    {
        QFile file(m_root.filePath(QStringLiteral("class/backlight/%1/brightness").arg(name)));
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : -1;
    }
    QString root() const { return m_root.path(); }

private:
    static bool write(const QString &path, const QByteArray &content)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(content + '\n') > 0;
    }
    // The tree is deleted with this object, so a test declares it ahead of the helper and the
    // screen that are given its path.
    QTemporaryDir m_root;
};

// Counts the holds the system took back.
class Expiries : public QObject {
    Q_OBJECT
public:
    // The function holds a plain pointer to this object, so it may be called only while the object
    // lives. The name is added before the signal, so a woken test already finds it in the list.
    std::function<void()> handler(const QString &name)
    {
        return [this, name] {
            names << name;
            emit expired();
        };
    }
    QStringList names;
Q_SIGNALS:
    void expired();
};

// sessionBus() hands out the same shared connection on each call. The order that calls() and
// held() rely on, with the answer coming after everything the layers sent, needs that.
QDBusConnection privateBus()
{
    return QDBusConnection::sessionBus();
}

// Recorded calls read as the member name followed by its arguments in brackets. Including the
// opening bracket keeps a longer name with the same beginning from being counted.
qsizetype callsNamed(const QStringList &calls, const QString &member)
{
    return std::count_if(calls.cbegin(), calls.cend(),
                         [&](const QString &call) { return call.startsWith(member + QLatin1Char('(')); });
}

// The one bus fills both connection fields of the session, as the helper offers all its services
// there.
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
    // Only the presence of the variable counts, not its value. It is tested first, so without it
    // the session bus is not even opened here.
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
        QTest::newRow("odd range") << 937 << 123;
        // 29 / 100 * 100 comes to 28.999999999999996 in doubles, so cutting off the fraction would
        // restore 28.
        QTest::newRow("percent") << 100 << 29;
        QTest::newRow("wide range") << 120000 << 59;
        // The smallest range there is: the only levels are 0 and 1.
        QTest::newRow("on/off") << 1 << 1;
    }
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

        // Runs on across the cycles because waitForCall() counts from the helper's start. Each
        // cycle adds three calls: dark, dark again and restored, so the last wait is for the
        // ninth.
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
            // The second darkening is counted but not waited for; the wait after the restore
            // covers it. It must reach the helper as a call of its own although the level is
            // already 0, or that wait would time out.
            ++setCalls;

            screen->setBrightness(*saved);
            // The third argument is the raw device level, which the helper reports as text.
            QCOMPARE(services.waitForCall(QStringLiteral("SetBrightness"), ++setCalls).value(2), QString::number(level));
            QCOMPARE(sysfs.level(QStringLiteral("intel_backlight")), level);
        }
    }

    void fractionsMapOntoTheDeviceRange_data()
    {
        QTest::addColumn<double>("fraction");
        QTest::addColumn<int>("level");
        // 0.5 * 255 is 127.5, which goes up to 128; cutting off the fraction would give 127.
        QTest::newRow("half rounds to nearest") << 0.5 << 128;
        QTest::newRow("full") << 1.0 << 255;
        // -0.25 * 255 would be -63.75, and 1.75 * 255 in the next row 446.25; both are held to the
        // ends of the range.
        QTest::newRow("below range") << -0.25 << 0;
        QTest::newRow("above range") << 1.75 << 255;
    }
    void fractionsMapOntoTheDeviceRange()
    {
        if (!onPrivateBus())
            QSKIP("needs the private bus of dbus-run-session (ctest)");
        QFETCH(double, fraction);
        QFETCH(int, level);
        FakeSysfs sysfs;
        // The starting level of 200 is none of the expected ones, so the last check passes only if
        // the level was really changed.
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
        // Last by name but of the firmware type, which must win over both platform and raw.
        QVERIFY(sysfs.addBacklight(QStringLiteral("zz_video0"), QStringLiteral("firmware"), 100, 40));
        FakeBusServices services(privateBus());
        QVERIFY(services.start({QStringLiteral("--logind"), QStringLiteral("--sysfs"), sysfs.root()}));
        const auto screen = LinuxScreen::create(sessionOn(privateBus(), sysfs.root()));

        // The fraction shows which device was read: 40 of 100 is 0.4, while the platform one would
        // give 3 of 15, or 0.2, and the raw one 10 of 255, about 0.04.
        QCOMPARE(screen->brightness(), std::optional<double>(0.4));
        screen->setBrightness(0);
        QCOMPARE(services.waitForCall(QStringLiteral("SetBrightness")).value(1), QStringLiteral("zz_video0"));
        // The raw device must still be at its starting level.
        QCOMPARE(sysfs.level(QStringLiteral("amdgpu_bl0")), 10);
    }

    void screenSaverCookieIsHeldWhileDisabledAndGivenBack()
    {
        if (!onPrivateBus())
            QSKIP("needs the private bus of dbus-run-session (ctest)");
        FakeBusServices services(privateBus());
        // Both services are on offer, so this also shows that the screen saver is preferred: a
        // logind lock would appear in held() under another name.
        QVERIFY(services.start({QStringLiteral("--screensaver"), QStringLiteral("--logind")}));
        // An empty tree, so the screen finds no backlight and only the idle handling is in play.
        const FakeSysfs noBacklight;
        auto screen = LinuxScreen::create(sessionOn(privateBus(), noBacklight.root()));

        screen->setIdleTimerDisabled(true);
        // Repeated on purpose: disabling twice must take one cookie, as the single entry in held()
        // and the total at the end confirm.
        screen->setIdleTimerDisabled(true);
        const QStringList inhibit = services.waitForCall(QStringLiteral("Inhibit"));
        QCOMPARE(inhibit.mid(0, 2), (QStringList{applicationName, QStringLiteral("Grabación en curso")}));
        // The helper adds the cookie it handed out behind the two arguments it received.
        const QString cookie = inhibit.value(2);
        QCOMPARE(services.held(), QStringList{QStringLiteral("screensaver:") + cookie});

        screen->setIdleTimerDisabled(false);
        QCOMPARE(services.waitForCall(QStringLiteral("UnInhibit")), QStringList{cookie});
        QCOMPARE(services.held(), QStringList());

        // Disabled and enabled again before the cookie came back: it is given back on arrival.
        screen->setIdleTimerDisabled(true);
        // No event loop runs between these two calls, so the reply with the cookie cannot have
        // been handled yet.
        screen->setIdleTimerDisabled(false);
        const QString secondCookie = services.waitForCall(QStringLiteral("Inhibit"), 2).value(2);
        QCOMPARE(services.waitForCall(QStringLiteral("UnInhibit"), 2), QStringList{secondCookie});

        // The app going away gives back what it holds.
        screen->setIdleTimerDisabled(true);
        const QString thirdCookie = services.waitForCall(QStringLiteral("Inhibit"), 3).value(2);
        // Destroys the screen in the middle of the test, while the idle timer is still disabled.
        screen.reset();
        QCOMPARE(services.waitForCall(QStringLiteral("UnInhibit"), 3), QStringList{thirdCookie});
        QCOMPARE(services.held(), QStringList());
        // Four calls asked for the timer to be disabled, but the repeated one took nothing, which
        // leaves three.
        QCOMPARE(callsNamed(services.calls(), QStringLiteral("Inhibit")), 3);
    }

    void withoutScreenSaverLogindKeepsTheDisplayOn()
    {
        if (!onPrivateBus())
            QSKIP("needs the private bus of dbus-run-session (ctest)");
        FakeBusServices services(privateBus());
        QVERIFY(services.start({QStringLiteral("--logind")}));
        const FakeSysfs noBacklight;
        const auto screen = LinuxScreen::create(sessionOn(privateBus(), noBacklight.root()));

        screen->setIdleTimerDisabled(true);
        // logind's arguments are what to hold off, who asks, why, and the mode. "block" forbids
        // idling outright, where "delay" would only put it off.
        QCOMPARE(services.waitForCall(QStringLiteral("Inhibit")),
                 (QStringList{QStringLiteral("idle"), applicationName, QStringLiteral("Grabación en curso"),
                              QStringLiteral("block")}));
        QCOMPARE(services.held(), QStringList{QStringLiteral("idle:block")});
        screen->setIdleTimerDisabled(true);
        screen->setIdleTimerDisabled(false);
        // logind has no call to give a lock back; it ends when the file descriptor it returned is
        // closed. So the test waits for a release here and not for an UnInhibit call.
        QVERIFY(services.waitForRelease(QStringLiteral("idle")));
        // Also shows that the repeated disabling took no second lock, which would still be listed.
        QCOMPARE(services.held(), QStringList());

        // Given back before it arrived.
        screen->setIdleTimerDisabled(true);
        screen->setIdleTimerDisabled(false);
        // Makes sure the second request has reached the helper; its arguments do not matter here.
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
        const auto screen = LinuxScreen::create(sessionOn(privateBus(), noBacklight.root()));

        screen->playSuccessHaptic();
        // The helper writes the arguments as text: the app, the event, the hint as key=value and
        // the number.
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
        // Both holds give the same reason but must get different tokens, or ending one would end
        // the other.
        QVERIFY(first && second && *first != *second);
        // "delay" only puts the suspend off for a limited time, which is why a hold can run out at
        // all.
        QCOMPARE(services.waitForCall(QStringLiteral("Inhibit")),
                 (QStringList{QStringLiteral("sleep"), applicationName, QStringLiteral("finish-segment"),
                              QStringLiteral("delay")}));

        time.endHold(*first);
        QCOMPARE(services.held(), QStringList{QStringLiteral("sleep:delay")});
        // Ending the same token again must change nothing. A bare counter would go from 2 to 1 to
        // 0 here and drop the lock while the second hold is still open.
        time.endHold(*first);
        QCOMPARE(services.held(), QStringList{QStringLiteral("sleep:delay")});
        time.endHold(*second);
        QVERIFY(services.waitForRelease(QStringLiteral("sleep")));
        QCOMPARE(services.held(), QStringList());
        // One request served both holds.
        QCOMPARE(callsNamed(services.calls(), QStringLiteral("Inhibit")), 1);
        QCOMPARE(expiries.names, QStringList());
    }

    void holdsStillOpenWhenTheSuspendWindowRunsOutExpire_data()
    {
        QTest::addColumn<qulonglong>("delayMicroseconds");
        QTest::addColumn<int>("marginMilliseconds");
        // With no window at all, any margin uses it up.
        QTest::newRow("logind waits for nobody") << qulonglong(0) << 500;
        // 3,600,000,000 microseconds are 3,600,000 milliseconds, so window and margin cancel out.
        // As the window is an hour long, an expiry within the test can only come from the margin.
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
        // The lock has to be requested before the suspend is announced, or there would be nothing
        // to release.
        services.waitForCall(QStringLiteral("Inhibit"));

        QVERIFY(services.prepareForSleep(true));
        QSignalSpy expired(&expiries, &Expiries::expired);
        // The handlers may have run while prepareForSleep() was waiting, so the names are counted
        // before each wait and not the signals.
        while (expiries.names.size() < 2)
            QVERIFY(expired.wait(signalPatience));
        // The holds expire in the order they were begun.
        QCOMPARE(expiries.names, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
        // Once the last hold has expired the lock goes back without any endHold() call, so the
        // suspend need not wait for it.
        QVERIFY(services.waitForRelease(QStringLiteral("sleep")));

        // After the resume the expired tokens are over and a new hold takes a new lock.
        QVERIFY(services.prepareForSleep(false));
        // Both tokens have already expired, so ending them must do nothing, neither now nor to the
        // hold begun next.
        time.endHold(*first);
        time.endHold(*second);
        const auto next = time.beginHold(QStringLiteral("finish-segment"), expiries.handler("next"));
        QVERIFY(next);
        services.waitForCall(QStringLiteral("Inhibit"), 2);
        QCOMPARE(services.held(), QStringList{QStringLiteral("sleep:delay")});
        time.endHold(*next);
        QVERIFY(services.waitForRelease(QStringLiteral("sleep")));
        // The third hold was ended in the normal way, so its handler must not have run.
        QCOMPARE(expiries.names.size(), 2);
    }

    void holdEndingWithinTheSuspendWindowDoesNotExpire()
    {
        if (!onPrivateBus())
            QSKIP("needs the private bus of dbus-run-session (ctest)");
        FakeBusServices services(privateBus());
        // A window of one hour, so that it cannot run out during the test with the default margin.
        QVERIFY(services.start({QStringLiteral("--logind"), QStringLiteral("--inhibit-delay-usec"),
                                QStringLiteral("3600000000")}));
        LogindBackgroundTime time(privateBus(), applicationName);
        Expiries expiries;
        const auto hold = time.beginHold(QStringLiteral("finish-segment"), expiries.handler("block"));
        QVERIFY(hold);
        services.waitForCall(QStringLiteral("Inhibit"));

        QVERIFY(services.prepareForSleep(true));
        // The announcement alone must not release the lock while a hold is still open.
        QCOMPARE(services.held(), QStringList{QStringLiteral("sleep:delay")});
        time.endHold(*hold);
        // The end of the last hold gives the lock back at once, without waiting for the rest of
        // the window.
        QVERIFY(services.waitForRelease(QStringLiteral("sleep")));
        QCOMPARE(expiries.names, QStringList());
    }

    void missingServicesAreSkipped_data()
    {
        QTest::addColumn<bool>("withBus");
        QTest::newRow("no bus at all") << false;
        QTest::newRow("a bus without the services") << true;
    }
    void missingServicesAreSkipped()
    {
        QFETCH(bool, withBus);
        if (withBus && !onPrivateBus())
            QSKIP("needs the private bus of dbus-run-session (ctest)");
        QTemporaryDir nowhere;
        // The address names a socket in a fresh, empty directory, so the connection is certain to
        // fail. This row needs no private bus and therefore also runs on an ordinary desktop.
        const QDBusConnection bus = withBus ? privateBus()
                                            : QDBusConnection::connectToBus(QStringLiteral("unix:path=")
                                                                                + nowhere.filePath("no-bus"),
                                                                            QStringLiteral("quedra-no-bus"));
        QCOMPARE(bus.isConnected(), withBus);
        FakeSysfs sysfs;
        QVERIFY(sysfs.addBacklight(QStringLiteral("intel_backlight"), QStringLiteral("raw"), 255, 77));

        // A backlight that cannot be set is no backlight for the lock mode.
        const auto screen = LinuxScreen::create(sessionOn(bus, sysfs.root()));
        QCOMPARE(screen->brightness(), std::nullopt);
        screen->setBrightness(0);
        screen->setIdleTimerDisabled(true);
        screen->setIdleTimerDisabled(false);
        screen->playSuccessHaptic();
        // The request for 0 must have been dropped, not written to the file directly.
        QCOMPARE(sysfs.level(QStringLiteral("intel_backlight")), 77);

        // Each part is also asked on its own, since the screen only shows that its calls are
        // harmless without them.
        QVERIFY(!SessionIdleInhibitor(bus, bus, applicationName, QStringLiteral("x")).isAvailable());
        QVERIFY(!FeedbackdHaptic(bus, applicationID).isAvailable());
        LogindBackgroundTime time(bus, applicationName);
        bool expired = false;
        // The refusal is known at once from the empty result, and the handler must not be called
        // in its place.
        QCOMPARE(time.beginHold(QStringLiteral("finish-segment"), [&] { expired = true; }), std::nullopt);
        QVERIFY(!expired);
        // A named connection stays in Qt's process-wide table until it is removed by name.
        if (!withBus)
            QDBusConnection::disconnectFromBus(QStringLiteral("quedra-no-bus"));
    }

    void withoutABacklightDeviceThereIsNoBrightness()
    {
        if (!onPrivateBus())
            QSKIP("needs the private bus of dbus-run-session (ctest)");
        FakeSysfs sysfs;
        FakeBusServices services(privateBus());
        // logind is there this time, so the lack of a device is the only reason for having no
        // brightness.
        QVERIFY(services.start({QStringLiteral("--logind"), QStringLiteral("--sysfs"), sysfs.root()}));
        const auto screen = LinuxScreen::create(sessionOn(privateBus(), sysfs.root()));
        QCOMPARE(screen->brightness(), std::nullopt);
        screen->setBrightness(0.5);
        // Asked after anything the screen could have sent.
        QCOMPARE(services.calls(), QStringList());
    }
};

QTEST_GUILESS_MAIN(SessionBusLayersTest)
#include "tst_session_bus_layers.moc"
