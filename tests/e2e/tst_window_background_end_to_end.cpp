// The window's life on a desktop: the real app in an X window that openbox manages (the test runs
// under Xvfb, on a private bus where a stand-in plays systemd-logind with a backlight in a
// temporary sysfs). It records behind the black screen, is minimised and restored with xdotool,
// and leaves by SIGTERM or is killed; the stand-in tells what the app did to the backlight and
// which inhibitors it held.
#include "EndToEndRig.h"
#include "FakeBusServices.h"

#include <QDir>
#include <QEventLoop>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QProcess>
#include <QRect>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <optional>

using namespace quedra::test;

namespace {

constexpr QRgb kTint = qRgb(0xff, 0x3b, 0x30);
constexpr int kScreenTimeoutMs = 20000;
// The backlight of the device: 77 of 255, the level the user chose.
constexpr int kMaximum = 255;
constexpr int kUserLevel = 77;
const QString kBacklight = QStringLiteral("intel_backlight");

bool near(QRgb pixel, QRgb colour, int tolerance)
{
    return std::abs(qRed(pixel) - qRed(colour)) <= tolerance && std::abs(qGreen(pixel) - qGreen(colour)) <= tolerance
           && std::abs(qBlue(pixel) - qBlue(colour)) <= tolerance;
}

std::optional<QString> xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Waits, on the file system's change notices, until `done` holds for what is in `directory`.
bool waitInDirectory(const QString &directory, const std::function<bool()> &done)
{
    QFileSystemWatcher watcher({directory});
    QEventLoop loop;
    const auto check = [&] {
        if (done())
            loop.quit();
    };
    QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, &loop, check);
    QTimer::singleShot(std::chrono::minutes(2), &loop, &QEventLoop::quit); // a guard, not a measurement
    if (!done())
        loop.exec();
    return done();
}

int chunkCount(const QString &incident)
{
    return readJson(incident + QStringLiteral("/incident.json")).value(QStringLiteral("chunks")).toArray().size();
}

bool setBrightnessTo(const QStringList &arguments, int level)
{
    return arguments.value(2) == QString::number(level);
}

} // namespace

class WindowBackgroundEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void minimisedWhileRecordingTheAppGoesToTheBackgroundAndComesBack();
    void killedWhileDarkTheNextStartGivesTheUsersLevelBack();
    void aLockedSessionIsTheBackgroundToo();
    void closingTheWindowWhileDarkLeavesTheUsersLevel();

private:
    void startApp();
    QRect windowGeometry() const;
    QImage screen() const;
    std::optional<QPoint> primaryButton() const;
    bool click(QPoint at);
    // Record, then close the help: the window goes black and the backlight to 0. The incident's folder.
    QString recordBehindTheBlackScreen();
    // The `count`-th call that set the backlight, once it arrived: its level.
    int nthSetBrightness(int count);

    QProcess m_windowManager;
    std::unique_ptr<EndToEndRig> m_rig;
    std::unique_ptr<FakeSysfs> m_sysfs;
    std::unique_ptr<FakeBusServices> m_services;
    std::unique_ptr<QProcess> m_app;
    QString m_window;
};

void WindowBackgroundEndToEndTest::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X display: run under with-xvfb.sh");
    if (!qEnvironmentVariableIsSet("QUEDRA_PRIVATE_BUS") || !QDBusConnection::sessionBus().isConnected())
        QSKIP("needs the private bus of dbus-run-session (ctest)");
    if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
        QSKIP("needs openbox (scripts/setup-debian.sh installs it)");
    // Openbox runs the startup command once it manages the display.
    m_windowManager.setProcessChannelMode(QProcess::MergedChannels);
    m_windowManager.start(QStringLiteral("openbox"),
                          {QStringLiteral("--sm-disable"), QStringLiteral("--startup"), QStringLiteral("echo openbox-ready")});
    QVERIFY2(!waitForOutput(m_windowManager, QRegularExpression(QStringLiteral("openbox-ready")), 30000).isEmpty(),
             "openbox did not start");
}

void WindowBackgroundEndToEndTest::cleanupTestCase()
{
    m_windowManager.terminate();
    if (!m_windowManager.waitForFinished(10000)) {
        m_windowManager.kill();
        m_windowManager.waitForFinished();
    }
}

void WindowBackgroundEndToEndTest::init()
{
    m_rig = std::make_unique<EndToEndRig>();
    m_rig->setDisplay(qEnvironmentVariable("DISPLAY"));
    m_rig->setConfigured(false);
    QVERIFY2(m_rig->start().isEmpty(), "the rig did not start");
    m_sysfs = std::make_unique<FakeSysfs>();
    QVERIFY(m_sysfs->addBacklight(kBacklight, QStringLiteral("raw"), kMaximum, kUserLevel));
    m_services = std::make_unique<FakeBusServices>(QDBusConnection::sessionBus());
    QVERIFY(m_services->start({QStringLiteral("--logind"), QStringLiteral("--sysfs"), m_sysfs->root()}));
    // The app's system bus is the private bus with logind's stand-in, its backlight the one above.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", qgetenv("DBUS_SESSION_BUS_ADDRESS"));
    qputenv("QUEDRA_E2E_SYSFS", QFile::encodeName(m_sysfs->root()));
    // Onboarding done: the camera screen comes up at once.
    QDir().mkpath(m_rig->dataDirectory());
    QFile settings(m_rig->dataDirectory() + QStringLiteral("/settings.json"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    QVERIFY(settings.write(QJsonDocument(QJsonObject{{QStringLiteral("app.hasCompletedOnboarding"), true}}).toJson()) > 0);
}

void WindowBackgroundEndToEndTest::cleanup()
{
    if (m_app && m_app->state() != QProcess::NotRunning) {
        m_app->kill();
        m_app->waitForFinished();
    }
    m_app.reset();
    m_rig.reset();
    m_services.reset();
    m_sysfs.reset();
    qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    qunsetenv("QUEDRA_E2E_SYSFS");
}

void WindowBackgroundEndToEndTest::startApp()
{
    m_app = m_rig->startApp({QStringLiteral("--camera-backend"), QStringLiteral("synthetic"),
                             QStringLiteral("--location-backend"), QStringLiteral("replay")});
    QVERIFY(m_app->waitForStarted());
    // xdotool's search ends with an X error when a window it looks at goes away meanwhile (the
    // window manager's and the app's short-lived ones); it is asked again.
    std::optional<QString> found;
    for (int attempt = 0; attempt < 5 && !(found && !found->isEmpty()); ++attempt)
        found = xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                         QStringLiteral("--pid"), QString::number(m_app->processId())});
    if (!found || found->isEmpty())
        m_app->waitForFinished(1000); // what it said, and how it ended, when it ended without a window
    QVERIFY2(found && !found->isEmpty(),
             qPrintable(QStringLiteral("the app's window never showed (%1, exit %2); the app said: %3")
                            .arg(m_app->state() == QProcess::NotRunning ? QStringLiteral("ended") : QStringLiteral("running"))
                            .arg(m_app->exitCode())
                            .arg(QString::fromUtf8(m_app->readAll()))));
    m_window = found->section(QLatin1Char('\n'), 0, 0);
}

QRect WindowBackgroundEndToEndTest::windowGeometry() const
{
    const auto shell = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), m_window});
    if (!shell)
        return {};
    QRect rect;
    for (const QString &line : shell->split(QLatin1Char('\n'))) {
        const int value = line.section(QLatin1Char('='), 1).toInt();
        if (line.startsWith(QLatin1String("X=")))
            rect.moveLeft(value);
        else if (line.startsWith(QLatin1String("Y=")))
            rect.moveTop(value);
        else if (line.startsWith(QLatin1String("WIDTH=")))
            rect.setWidth(value);
        else if (line.startsWith(QLatin1String("HEIGHT=")))
            rect.setHeight(value);
    }
    return rect;
}

QImage WindowBackgroundEndToEndTest::screen() const
{
    const QRect geometry = windowGeometry();
    if (geometry.isEmpty())
        return {};
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, geometry.x(), geometry.y(), geometry.width(), geometry.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

std::optional<QPoint> WindowBackgroundEndToEndTest::primaryButton() const
{
    const QImage image = screen();
    // Rows where at least 150 points are the tint: a wide filled button, not the record button.
    int top = -1;
    for (int y = 0; y <= image.height(); ++y) {
        int tinted = 0;
        for (int x = 0; y < image.height() && x < image.width(); ++x)
            tinted += near(image.pixel(x, y), kTint, 8) ? 1 : 0;
        if (tinted >= 150) {
            if (top < 0)
                top = y;
        } else if (top >= 0) {
            if (y - top >= 20)
                return QPoint(image.width() / 2, (top + y) / 2);
            top = -1;
        }
    }
    return std::nullopt;
}

bool WindowBackgroundEndToEndTest::click(QPoint at)
{
    return xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), m_window, QString::number(at.x()),
                    QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")})
        .has_value();
}

int WindowBackgroundEndToEndTest::nthSetBrightness(int count)
{
    const QStringList arguments = m_services->waitForCall(QStringLiteral("SetBrightness"), count);
    bool ok = false;
    const int level = arguments.value(2).toInt(&ok);
    return ok ? level : -1;
}

QString WindowBackgroundEndToEndTest::recordBehindTheBlackScreen()
{
    const QRect geometry = windowGeometry();
    const QPoint record(geometry.width() / 2, geometry.height() - 50);
    [&] { QTRY_VERIFY_WITH_TIMEOUT(near(screen().pixel(record), kTint, 24), kScreenTimeoutMs); }();
    if (QTest::currentTestFailed() || !click(record))
        return {};
    // The help over the black screen, with its one button.
    std::optional<QPoint> button;
    [&] { QTRY_VERIFY_WITH_TIMEOUT((button = primaryButton()).has_value(), kScreenTimeoutMs); }();
    if (QTest::currentTestFailed() || !click(*button))
        return {};
    const QStringList dark = m_services->waitForCallWhere(
        QStringLiteral("SetBrightness"), [](const QStringList &arguments) { return setBrightnessTo(arguments, 0); });
    if (!setBrightnessTo(dark, 0))
        return {};
    const QStringList incidents = QDir(m_rig->incidentsDirectory()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return incidents.size() == 1 ? m_rig->incidentsDirectory() + QLatin1Char('/') + incidents.first() : QString();
}

// Minimised while it records behind the black screen: the user's brightness comes back, the open
// block is closed into the incident under a sleep delay lock, which is given back once the block is
// stored. Restored, the window is dark again. SIGTERM then leaves the user's level on the display.
void WindowBackgroundEndToEndTest::minimisedWhileRecordingTheAppGoesToTheBackgroundAndComesBack()
{
    startApp();
    if (QTest::currentTestFailed())
        return;
    const QString incident = recordBehindTheBlackScreen();
    QVERIFY2(!incident.isEmpty(), "the recording did not go dark");
    QCOMPARE(m_sysfs->level(kBacklight), 0);
    // A few seconds of the open block written whole, so that closing it stores something.
    QVERIFY(waitInDirectory(incident, [&] { return !QDir(incident).entryList({QStringLiteral("*.mov")}).isEmpty(); }));
    const QString block = incident + QLatin1Char('/') + QDir(incident).entryList({QStringLiteral("*.mov")}).first();
    QVERIFY(waitForWholeFragments(incident, block, 2.0));
    QCOMPARE(chunkCount(incident), 0);
    const int setsBefore = m_services->callsTo(QStringLiteral("SetBrightness")).size();

    QVERIFY(xdotool({QStringLiteral("windowminimize"), QStringLiteral("--sync"), m_window}));
    QCOMPARE(nthSetBrightness(setsBefore + 1), kUserLevel);
    QCOMPARE(m_sysfs->level(kBacklight), kUserLevel);
    const QStringList hold = m_services->waitForCallWhere(QStringLiteral("Inhibit"), [](const QStringList &arguments) {
        return arguments.value(0) == QLatin1String("sleep");
    });
    QCOMPARE(hold, (QStringList{QStringLiteral("sleep"), QStringLiteral("Quedra"), QStringLiteral("finish-segment"),
                                QStringLiteral("delay")}));
    QVERIFY(waitInDirectory(incident, [&] { return chunkCount(incident) == 1; }));
    QVERIFY(m_services->waitForRelease(QStringLiteral("sleep")));

    QVERIFY(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), m_window}));
    QCOMPARE(nthSetBrightness(setsBefore + 2), 0);
    QCOMPARE(m_sysfs->level(kBacklight), 0);

    m_app->terminate();
    QVERIFY(m_app->waitForFinished(60000));
    QCOMPARE(m_app->exitStatus(), QProcess::NormalExit);
    QCOMPARE(nthSetBrightness(setsBefore + 3), kUserLevel);
    QCOMPARE(m_sysfs->level(kBacklight), kUserLevel);
}

// Killed while dark: the display stays dark until the next start, which gives the user's level back
// and, once it records behind the black screen again, keeps that level as the user's, not the 0 the
// killed run left: leaving by SIGTERM then puts it back.
void WindowBackgroundEndToEndTest::killedWhileDarkTheNextStartGivesTheUsersLevelBack()
{
    startApp();
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(!recordBehindTheBlackScreen().isEmpty(), "the recording did not go dark");
    m_app->kill();
    QVERIFY(m_app->waitForFinished(60000));
    QCOMPARE(m_sysfs->level(kBacklight), 0);
    const int setsBefore = m_services->callsTo(QStringLiteral("SetBrightness")).size();

    startApp();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(nthSetBrightness(setsBefore + 1), kUserLevel);
    QCOMPARE(m_sysfs->level(kBacklight), kUserLevel);
    // The recording resumes into the lock mode with the help; closed, the window goes dark again.
    std::optional<QPoint> help;
    QTRY_VERIFY_WITH_TIMEOUT((help = primaryButton()).has_value(), kScreenTimeoutMs);
    QVERIFY(click(*help));
    int set = setsBefore + 2;
    while (nthSetBrightness(set) != 0)
        QVERIFY2(set++ < setsBefore + 8, "the window did not go dark again");
    QCOMPARE(m_sysfs->level(kBacklight), 0);
    m_app->terminate();
    QVERIFY(m_app->waitForFinished(60000));
    QCOMPARE(m_app->exitStatus(), QProcess::NormalExit);
    // Asked of the stand-in itself: it has handled everything the app sent before it ended.
    QStringList sets = m_services->calls().filter(QRegularExpression(QStringLiteral("^SetBrightness\\(")));
    QVERIFY(!sets.isEmpty());
    QCOMPARE(sets.last(), QStringLiteral("SetBrightness(backlight,%1,%2)").arg(kBacklight).arg(kUserLevel));
    QCOMPARE(m_sysfs->level(kBacklight), kUserLevel);
}

// The desktop's screen locker locks the session while the app records behind the black screen: the
// lock screen gets the user's brightness and the open block is closed; unlocked, the window is dark
// again.
void WindowBackgroundEndToEndTest::aLockedSessionIsTheBackgroundToo()
{
    startApp();
    if (QTest::currentTestFailed())
        return;
    const QString incident = recordBehindTheBlackScreen();
    QVERIFY2(!incident.isEmpty(), "the recording did not go dark");
    QVERIFY(waitInDirectory(incident, [&] { return !QDir(incident).entryList({QStringLiteral("*.mov")}).isEmpty(); }));
    const QString block = incident + QLatin1Char('/') + QDir(incident).entryList({QStringLiteral("*.mov")}).first();
    QVERIFY(waitForWholeFragments(incident, block, 2.0));
    const int setsBefore = m_services->callsTo(QStringLiteral("SetBrightness")).size();

    QVERIFY(m_services->setLockedHint(true));
    QCOMPARE(nthSetBrightness(setsBefore + 1), kUserLevel);
    QVERIFY(waitInDirectory(incident, [&] { return chunkCount(incident) == 1; }));
    QVERIFY(m_services->setLockedHint(false));
    QCOMPARE(nthSetBrightness(setsBefore + 2), 0);
    QCOMPARE(m_sysfs->level(kBacklight), 0);
}

// The window closed through the window manager (openbox closes the focused window on Alt+F4) while
// it records behind the black screen: the app leaves in order and the display has the user's level.
void WindowBackgroundEndToEndTest::closingTheWindowWhileDarkLeavesTheUsersLevel()
{
    startApp();
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(!recordBehindTheBlackScreen().isEmpty(), "the recording did not go dark");
    QVERIFY(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), m_window}));
    // Typed into the focused window through XTEST: aimed at the window itself, xdotool fails on the
    // key's release when the press has already closed it.
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("alt+F4")}));
    QVERIFY(m_app->waitForFinished(60000));
    QCOMPARE(m_app->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_app->exitCode(), 0);
    const QStringList sets = m_services->calls().filter(QRegularExpression(QStringLiteral("^SetBrightness\\(")));
    QVERIFY2(!sets.isEmpty() && sets.last() == QStringLiteral("SetBrightness(backlight,%1,%2)").arg(kBacklight).arg(kUserLevel),
             qPrintable(m_services->calls().join(u' ') + QStringLiteral(" app: ") + QString::fromUtf8(m_app->readAll())));
    QCOMPARE(m_sysfs->level(kBacklight), kUserLevel);
}

int main(int argc, char *argv[])
{
    // The test reads the screen the app draws on: the X display, not an offscreen one.
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    WindowBackgroundEndToEndTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_background_end_to_end.moc"
