// A device without a screen of the app's own keeps itself awake while it records: the real app
// run headless on a private bus where stand-ins play the desktop's screen saver service and
// systemd-logind. The stand-ins tell which inhibitors the app took and when it gave them back.
#include "EndToEndRig.h"
#include "FakeBusServices.h"

#include <QDir>
#include <QProcess>
#include <QTest>

#include <memory>

using namespace quedra::test;

class HeadlessKeepAwakeEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void aRecordingHoldsTheIdleAndSleepInhibitorsUntilItEnds();
};

void HeadlessKeepAwakeEndToEndTest::initTestCase()
{
    if (!qEnvironmentVariableIsSet("QUEDRA_PRIVATE_BUS") || !QDBusConnection::sessionBus().isConnected())
        QSKIP("needs the private bus of dbus-run-session (ctest)");
}

void HeadlessKeepAwakeEndToEndTest::aRecordingHoldsTheIdleAndSleepInhibitorsUntilItEnds()
{
    // The rig gives the data directory, and ends whatever carries it when the test ends; the app is
    // started here, since it must reach the private bus as its session bus.
    EndToEndRig rig;
    QVERIFY(QDir().mkpath(rig.dataDirectory()));
    FakeBusServices services(QDBusConnection::sessionBus());
    QVERIFY(services.start({QStringLiteral("--logind"), QStringLiteral("--screensaver")}));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUEDRA_DATA_DIR"), rig.dataDirectory());
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Drive not configured: nothing to upload, so the run ends with the incident.
    environment.insert(QStringLiteral("QUEDRA_E2E_CLIENT_ID"), QString());
    environment.insert(QStringLiteral("QUEDRA_E2E_NETWORK_FILE"), rig.dataDirectory() + QStringLiteral("/no-network"));
    environment.insert(QStringLiteral("QUEDRA_TRANSFERD"), EndToEndRig::agentPath());
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    QProcess app;
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(EndToEndRig::appPath(),
              {QStringLiteral("--headless"), QStringLiteral("--record-for"), QStringLiteral("4"),
               QStringLiteral("--upload-wait"), QStringLiteral("0"), QStringLiteral("--camera-backend"),
               QStringLiteral("synthetic"), QStringLiteral("--location-backend"), QStringLiteral("replay")});
    QVERIFY(app.waitForStarted());
    QVERIFY(!waitForOutput(app, QRegularExpression(QStringLiteral("Recording incident \\S+ for 4 s"))).isEmpty());

    // The screen saver is the session's idle inhibitor where there is one; logind's sleep lock
    // blocks the suspend.
    const QStringList idle = services.waitForCallWhere(
        QStringLiteral("Inhibit"), [](const QStringList &arguments) { return arguments.size() == 3; });
    QCOMPARE(idle.mid(0, 2), (QStringList{QStringLiteral("Quedra"), QStringLiteral("Grabación en curso")}));
    const QStringList sleep = services.waitForCallWhere(
        QStringLiteral("Inhibit"), [](const QStringList &arguments) { return arguments.value(0) == QLatin1String("sleep"); });
    QCOMPARE(sleep, (QStringList{QStringLiteral("sleep"), QStringLiteral("Quedra"), QStringLiteral("Grabación en curso"),
                                 QStringLiteral("block")}));
    QStringList held = services.held();
    held.sort();
    QCOMPARE(held, (QStringList{QStringLiteral("screensaver:") + idle.value(2), QStringLiteral("sleep:block")}));
    QCOMPARE(services.callsTo(QStringLiteral("Inhibit")).size(), 2);

    // The incident ends: both are given back, the cookie by name, the lock by closing it.
    QCOMPARE(services.waitForCall(QStringLiteral("UnInhibit")), QStringList{idle.value(2)});
    QVERIFY(services.waitForRelease(QStringLiteral("sleep")));
    QVERIFY(app.waitForFinished(60000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
    QCOMPARE(services.held(), QStringList());
    QCOMPARE(services.callsTo(QStringLiteral("UnInhibit")).size(), 1);
}

QTEST_GUILESS_MAIN(HeadlessKeepAwakeEndToEndTest)
#include "tst_headless_keep_awake_end_to_end.moc"
