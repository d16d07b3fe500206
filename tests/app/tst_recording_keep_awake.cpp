// A run without a screen of the app's own keeps the device awake exactly while the model records:
// the model with scripted services, the real inhibitors against stand-ins of the desktop's screen
// saver service and systemd-logind on a private bus.
#include "RecordingKeepAwake.h"

#include "../core/ModelDoubles.h"
#include "FakeBusServices.h"

#include "core/AppModel.h"
#include "platform/KeyValueStore.h"
#include "platform/LogindInhibitor.h"
#include "platform/SessionIdleInhibitor.h"
#include "storage/IncidentStore.h"
#include "uploads/UploadStatus.h"

#include <QTest>

using namespace quedra;
using namespace quedra::test;

namespace {

// Checks that two locks, one against idling and one against sleep, come and go with the model's
// recording phase. `RecordingKeepAwake` gets the model and two real inhibitors, and
// `FakeBusServices` plays the other end of the bus, logging calls and listing held locks. Since
// the calls travel over D-Bus, the test waits for them before it compares. Both inhibitors are
// given this reason text.
const QString reason = QStringLiteral("Grabación en curso");

// The model's services, scripted, on a throwaway data dir.
struct Model {
    // Declared first, with the model last, so destruction takes the model, then its services, then
    // their directory.
    QTemporaryDir dir;
    JsonSettingsStore defaults{dir.filePath("settings.json")};
    IncidentStore incidents{dir.path()};
    FakeLocationService location;
    FakeScreenTime screenTime;
    UploadStatus uploads;
    FakeCaptureEngine capture;
    SettableCaptureAuthorization authorization;
    InMemoryScreen screen{false};
    std::unique_ptr<AppModel> model;

    Model()
    {
        // Written before the model is built, so the model starts out with onboarding done.
        defaults.setValue(AppModel::kOnboardingKey, true);
        model = std::make_unique<AppModel>(AppModelServices{defaults, incidents, location, nullptr, screenTime, uploads,
                                                            capture, authorization, screen});
    }
};

// Both services name their method `Inhibit`. The log entry of a screen saver call has three items,
// the last being its cookie, while logind's method alone takes four arguments.
bool isScreenSaverCall(const QStringList &arguments)
{
    return arguments.size() == 3;
}

} // namespace

class RecordingKeepAwakeTest : public QObject {
    Q_OBJECT

private slots:
    void bothAreHeldExactlyWhileRecording_data()
    {
        QTest::addColumn<bool>("pause");
        QTest::newRow("paused") << true;
        QTest::newRow("ended") << false;
    }
    void bothAreHeldExactlyWhileRecording()
    {
        // A connected bus is not enough, as it could be the desktop's own; the variable marks the
        // private one.
        if (!qEnvironmentVariableIsSet("QUEDRA_PRIVATE_BUS") || !QDBusConnection::sessionBus().isConnected())
            QSKIP("needs the private bus of dbus-run-session (ctest)");
        QFETCH(bool, pause);
        const QDBusConnection bus = QDBusConnection::sessionBus();
        FakeBusServices services(bus);
        QVERIFY(services.start({QStringLiteral("--logind"), QStringLiteral("--screensaver")}));
        Model fixture;
        AppModel &model = *fixture.model;
        // One private bus stands in for both the session bus and the system bus, where logind
        // normally lives.
        RecordingKeepAwake awake(model, std::make_unique<SessionIdleInhibitor>(bus, bus, QStringLiteral("Quedra"), reason),
                                 std::make_unique<LogindInhibitor>(bus, LogindInhibitor::Lock{QStringLiteral("sleep"),
                                                                                              QStringLiteral("Quedra"),
                                                                                              reason, QStringLiteral("block")}));
        QVERIFY(!awake.isHolding());

        for (int round = 1; round <= 2; ++round) {
            model.startRecording(false);
            QCOMPARE(model.phase(), AppModel::RecorderPhase::recording);
            // The count runs over both rounds, with one call to each service: 2 after the first
            // start, 4 after the second.
            services.waitForCall(QStringLiteral("Inhibit"), 2 * round);
            QString cookie;
            // Later calls overwrite earlier ones, so in round 2 the newer cookie remains.
            for (const QStringList &arguments : services.callsTo(QStringLiteral("Inhibit"))) {
                if (isScreenSaverCall(arguments))
                    cookie = arguments.value(2);
            }
            QStringList held = services.held();
            held.sort();
            QCOMPARE(held, (QStringList{QStringLiteral("screensaver:") + cookie, QStringLiteral("sleep:block")}));

            // In the "paused" row the second recording starts from a paused one; in the other row
            // both incidents end.
            if (pause && round == 1)
                model.pauseRecording();
            else
                model.endIncident();
            QCOMPARE(services.waitForCall(QStringLiteral("UnInhibit"), round), QStringList{cookie});
            // A logind lock is released by closing its file descriptor, not by a call, so the
            // release itself is awaited.
            QVERIFY(services.waitForRelease(QStringLiteral("sleep")));
            QCOMPARE(services.held(), QStringList());
            QVERIFY(!awake.isHolding());
        }
        // One lock of each a recording, no more.
        QCOMPARE(services.callsTo(QStringLiteral("Inhibit")).size(), 4);
    }
};

QTEST_GUILESS_MAIN(RecordingKeepAwakeTest)
#include "tst_recording_keep_awake.moc"
