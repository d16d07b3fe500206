// The app used as a person uses it: the real app in a real X window (the test runs under Xvfb),
// driven by xdotool's pointer and watched through screenshots of the display. A first run walks the
// onboarding, records, has the screen go black, unlocks it with the four-corner gesture, pauses and
// finishes; the blocks are on disk afterwards, and the incident is browsed, played and exported. Screenshots go to screenshots/ next to the test.
#include "EndToEndRig.h"
#include "FakeSerialGps.h"

#include "storage/BlockFileProbe.h"

#include <QDir>
#include <QDirIterator>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QProcess>
#include <QRect>
#include <QScreen>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <optional>

using namespace quedra;
using namespace quedra::test;

namespace {

constexpr QRgb kTint = qRgb(0xff, 0x3b, 0x30);
constexpr QRgb kOrange = qRgb(0xff, 0x95, 0x00);
constexpr int kScreenTimeoutMs = 20000;

bool near(QRgb pixel, QRgb colour, int tolerance = 24)
{
    return std::abs(qRed(pixel) - qRed(colour)) <= tolerance && std::abs(qGreen(pixel) - qGreen(colour)) <= tolerance
           && std::abs(qBlue(pixel) - qBlue(colour)) <= tolerance;
}

bool isBlack(QRgb pixel)
{
    return qRed(pixel) < 16 && qGreen(pixel) < 16 && qBlue(pixel) < 16;
}

// xdotool with these arguments; its output, or nothing when it failed.
std::optional<QString> xdotool(const QStringList &arguments, int timeoutMs = 30000)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

} // namespace

class WindowEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void firstRunRecordLockUnlockPauseFinish();
    void signedInRecordingReachesDrive();
    void everyQuestionIsAnsweredOnScreen();

private:
    // Starts the app with the rig and finds its window.
    void startApp();
    void walkOnboarding(const QString &shotPrefix);
    QPoint recordButton() const;
    // Record: the recording starts behind the black screen, which first shows how to unlock it.
    void recordBehindTheBlackScreen(const QString &shotPrefix);
    bool allBlack() const;
    // The four corners in order, from the bottom left clockwise.
    void unlockWithTheGesture();
    bool pillIs(QRgb colour) const;
    // Pause, then finish, confirmed in the dialog: the pill goes, the incident ends.
    void pauseAndFinish(const QString &shotPrefix);
    // The app's window as the display shows it now.
    QImage screen() const;
    QRect windowGeometry() const;
    void screenshot(const QString &name);
    // Whether the screen's wide red button is where it was at the last look: it has ended sliding
    // or fading in (a fading button is not yet the tint).
    bool buttonStands();
    // The onboarding's progress capsules that are filled.
    int filledCapsules() const;
    // The middle of the screen's one wide red button, if it shows one.
    std::optional<QPoint> primaryButton() const;
    bool click(QPoint at);
    bool tapCorner(bool right, bool bottom);
    // The middle of the tinted marks (a text button) inside `area` of the window, if there are any.
    std::optional<QPoint> tintedIn(const QRect &area) const;
    // The first tinted line of text below `top` in the left half: the first action of a screen.
    std::optional<QPoint> firstTintedBelow(int top) const;
    // The middle of the first line of dimmed text (a secondary action: "Ahora no", "Cancelar")
    // below `top`, across the window's middle.
    std::optional<QPoint> firstDimmedTextBelow(int top) const;
    // Clicks the screen's wide red button once it stands still and waits until it has moved or gone:
    // the click was taken.
    void clickPrimaryButton(const QString &shot);
    // From the camera screen: the incident list, the finished incident's detail, its player, and its
    // export into `exportDirectory`, which must end up as long as the blocks together.
    void browseAndExport(const QString &incident, const QString &exportDirectory);

    std::unique_ptr<EndToEndRig> m_rig;
    QString m_display;
    std::unique_ptr<QProcess> m_app;
    QString m_window;
    std::optional<QPoint> m_lastButton;
};

void WindowEndToEndTest::initTestCase()
{
    m_display = qEnvironmentVariable("DISPLAY");
    if (m_display.isEmpty() || QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X display: run under xvfb-run");
    QDir().mkpath(QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots"));
}

void WindowEndToEndTest::init()
{
    m_rig = std::make_unique<EndToEndRig>();
    m_rig->setDisplay(m_display);
}

// The rig ends every process it started, the app's agent included.
void WindowEndToEndTest::cleanup()
{
    m_app.reset();
    m_rig.reset();
    m_lastButton.reset();
}

QRect WindowEndToEndTest::windowGeometry() const
{
    const auto shell = xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), m_window});
    if (!shell)
        return {};
    QRect rect;
    for (const QString &line : shell->split(QLatin1Char('\n'))) {
        const QString value = line.section(QLatin1Char('='), 1);
        if (line.startsWith(QLatin1String("X=")))
            rect.moveLeft(value.toInt());
        else if (line.startsWith(QLatin1String("Y=")))
            rect.moveTop(value.toInt());
        else if (line.startsWith(QLatin1String("WIDTH=")))
            rect.setWidth(value.toInt());
        else if (line.startsWith(QLatin1String("HEIGHT=")))
            rect.setHeight(value.toInt());
    }
    return rect;
}

QImage WindowEndToEndTest::screen() const
{
    const QRect geometry = windowGeometry();
    if (geometry.isEmpty())
        return {};
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, geometry.x(), geometry.y(), geometry.width(), geometry.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

void WindowEndToEndTest::screenshot(const QString &name)
{
    const QImage image = screen();
    QVERIFY(!image.isNull());
    QVERIFY(image.save(QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots/window_%1.png").arg(name)));
}

bool WindowEndToEndTest::buttonStands()
{
    const auto now = primaryButton();
    const bool same = now && now == m_lastButton;
    m_lastButton = now;
    return same;
}

int WindowEndToEndTest::filledCapsules() const
{
    const QImage image = screen();
    if (image.width() < 100)
        return -1;
    // Five capsules across the top, each a fifth of the width between the margins.
    const double margin = 24, step = (image.width() - 2 * margin) / 5;
    int filled = 0;
    for (int i = 0; i < 5; ++i)
        filled += near(image.pixel(int(margin + step * (i + 0.5)), 14), kTint) ? 1 : 0;
    return filled;
}

std::optional<QPoint> WindowEndToEndTest::primaryButton() const
{
    const QImage image = screen();
    // Rows where at least 150 points are the tint, at least 20 of them in a row: a filled button,
    // not the record button's dot nor the onboarding's capsules.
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

bool WindowEndToEndTest::click(QPoint at)
{
    return xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), m_window, QString::number(at.x()),
                    QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")})
        .has_value();
}

bool WindowEndToEndTest::tapCorner(bool right, bool bottom)
{
    const QRect geometry = windowGeometry();
    const int inset = 12;
    return click({right ? geometry.width() - inset : inset, bottom ? geometry.height() - inset : inset});
}

std::optional<QPoint> WindowEndToEndTest::tintedIn(const QRect &area) const
{
    const QImage image = screen();
    const QRect inside = area.intersected(image.rect());
    QRect marks;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if (near(image.pixel(x, y), kTint, 40))
                marks |= QRect(x, y, 1, 1);
        }
    }
    // A few stray points of an anti-aliased edge are not a button.
    if (marks.width() < 8 || marks.height() < 6)
        return std::nullopt;
    return marks.center();
}

std::optional<QPoint> WindowEndToEndTest::firstTintedBelow(int top) const
{
    const QImage image = screen();
    for (int y = top; y + 24 < image.height(); y += 4) {
        if (const auto found = tintedIn(QRect(0, y, image.width() / 2, 24)))
            return found;
    }
    return std::nullopt;
}

std::optional<QPoint> WindowEndToEndTest::firstDimmedTextBelow(int top) const
{
    const QImage image = screen();
    // White at 60 % over the dark background, with some anti-aliasing either side.
    const auto dimmed = [](QRgb pixel) {
        return qRed(pixel) > 130 && qRed(pixel) < 175 && std::abs(qRed(pixel) - qGreen(pixel)) < 8
               && std::abs(qRed(pixel) - qBlue(pixel)) < 8;
    };
    for (int y = std::max(top, 0); y < image.height(); ++y) {
        int points = 0;
        for (int x = image.width() / 4; x < image.width() * 3 / 4; ++x)
            points += dimmed(image.pixel(x, y)) ? 1 : 0;
        if (points >= 6)
            return QPoint(image.width() / 2, y + 6);
    }
    return std::nullopt;
}

void WindowEndToEndTest::clickPrimaryButton(const QString &shot)
{
    QTRY_VERIFY_WITH_TIMEOUT(buttonStands(), kScreenTimeoutMs);
    screenshot(shot);
    const auto button = primaryButton();
    QVERIFY2(button, qPrintable(shot + QStringLiteral(": no button to go on")));
    QVERIFY(click(*button));
    QTRY_VERIFY_WITH_TIMEOUT(primaryButton() != button, kScreenTimeoutMs);
}

void WindowEndToEndTest::browseAndExport(const QString &incident, const QString &exportDirectory)
{
    const QRect geometry = windowGeometry();
    const int width = geometry.width();
    // The sheet slides up to 24 points below the top; its header is 52 high.
    const QRect sheetHeaderLeft(0, 24, width / 3, 52);
    const QRect sheetHeaderRight(width * 2 / 3, 24, width / 3, 52);

    // "Incidencias", left of the record button while nothing is recorded.
    QVERIFY(click({48, geometry.height() - 50}));
    // Up once "Listo" stands where it was at the last look: the sheet has ended sliding in.
    std::optional<QPoint> done;
    const auto sheetStands = [&] {
        const auto now = tintedIn(sheetHeaderRight);
        const bool same = now && now == done;
        done = now;
        return same;
    };
    QTRY_VERIFY_WITH_TIMEOUT(sheetStands(), kScreenTimeoutMs);
    QVERIFY(!tintedIn(sheetHeaderLeft));
    screenshot(QStringLiteral("incidents"));

    // The one incident's row, under the header: its detail, with a way back and the incident's date
    // as the title.
    QVERIFY(click({width / 2, 24 + 52 + 30}));
    QTRY_VERIFY_WITH_TIMEOUT(tintedIn(sheetHeaderLeft).has_value(), kScreenTimeoutMs);
    {
        const QImage image = screen();
        int titlePoints = 0;
        for (int y = 24; y < 24 + 52; ++y) {
            for (int x = width / 3; x < width * 2 / 3; ++x)
                titlePoints += near(image.pixel(x, y), qRgb(255, 255, 255), 60) ? 1 : 0;
        }
        QVERIFY2(titlePoints > 40, "the detail shows no title");
    }
    screenshot(QStringLiteral("incident-detail"));

    // "Ver video completo", the detail's first action: the player over the whole window, playing.
    const auto play = firstTintedBelow(24 + 52);
    QVERIFY2(play, "the detail shows no action to play the incident");
    QVERIFY(click(*play));
    // The player covers the window: its header's buttons sit higher than the sheet's, which starts 24
    // points down.
    const QRect playerHeaderRight(width * 2 / 3, 0, width / 3, 40);
    // The synthetic camera's coloured bars, where the detail only has grey and white text and the tint.
    const auto pictureShows = [this] {
        const QImage image = screen();
        int coloured = 0;
        for (int y = 80; y < image.height() - 80; y += 16) {
            for (int x = 0; x < image.width(); x += 16) {
                const QRgb pixel = image.pixel(x, y);
                const int spread = std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)})
                                   - std::min({qRed(pixel), qGreen(pixel), qBlue(pixel)});
                coloured += spread > 80 && !near(pixel, kTint, 40) ? 1 : 0;
            }
        }
        return coloured > 40;
    };
    QTRY_VERIFY_WITH_TIMEOUT(tintedIn(playerHeaderRight).has_value() && pictureShows(), kScreenTimeoutMs);
    screenshot(QStringLiteral("incident-player"));

    // "Exportar": the incident as one movie in the temporary directory, as long as its blocks together.
    QVERIFY(click(*tintedIn(playerHeaderRight)));
    const auto exported = [&exportDirectory] {
        return QDir(exportDirectory).entryList({QStringLiteral("*.mov")}, QDir::Files);
    };
    QTRY_COMPARE_WITH_TIMEOUT(exported().size(), 1, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(tintedIn(playerHeaderRight).has_value(), kScreenTimeoutMs); // "Compartir"
    screenshot(QStringLiteral("incident-exported"));
    double blocksDuration = 0;
    for (const QString &block : QDir(incident).entryList({QStringLiteral("*.mov")}, QDir::Files)) {
        const auto facts = BlockFileProbe::probe(QDir(incident).filePath(block));
        QVERIFY2(facts, qPrintable(block));
        blocksDuration += facts->duration;
    }
    const auto movie = BlockFileProbe::probe(QDir(exportDirectory).filePath(exported().constFirst()));
    QVERIFY(movie);
    QVERIFY2(blocksDuration > 0 && std::abs(movie->duration - blocksDuration) < 0.1,
             qPrintable(QStringLiteral("%1 s exported of %2 s").arg(movie->duration).arg(blocksDuration)));
}

void WindowEndToEndTest::startApp()
{
    m_app = m_rig->startApp({});
    QVERIFY(m_app->waitForStarted());
    const auto found = xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                QStringLiteral("--pid"), QString::number(m_app->processId())});
    QVERIFY2(found && !found->isEmpty(), "the app's window never showed");
    m_window = found->section(QLatin1Char('\n'), 0, 0);
}

void WindowEndToEndTest::walkOnboarding(const QString &shotPrefix)
{
    // Five pages, each with the capsules filled up to it and one button to go on.
    for (int page = 1; page <= 5; ++page) {
        QTRY_COMPARE_WITH_TIMEOUT(filledCapsules(), page, kScreenTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(buttonStands(), kScreenTimeoutMs);
        screenshot(QStringLiteral("%1onboarding-%2").arg(shotPrefix).arg(page));
        const auto button = primaryButton();
        QVERIFY2(button, qPrintable(QStringLiteral("page %1 has no button to go on").arg(page)));
        QVERIFY(click(*button));
    }
    // The camera screen: the record button sits at the bottom in the middle.
    QTRY_VERIFY_WITH_TIMEOUT(near(screen().pixel(recordButton()), kTint), kScreenTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(filledCapsules() < 5, kScreenTimeoutMs);
}

QPoint WindowEndToEndTest::recordButton() const
{
    const QRect geometry = windowGeometry();
    return {geometry.width() / 2, geometry.height() - 50};
}

void WindowEndToEndTest::recordBehindTheBlackScreen(const QString &shotPrefix)
{
    QVERIFY(click(recordButton()));
    QTRY_VERIFY_WITH_TIMEOUT(buttonStands(), kScreenTimeoutMs);
    screenshot(shotPrefix + QStringLiteral("lock-help"));
    QVERIFY(click(*primaryButton()));
    QTRY_VERIFY_WITH_TIMEOUT(allBlack(), kScreenTimeoutMs);
    screenshot(shotPrefix + QStringLiteral("locked"));
}

bool WindowEndToEndTest::allBlack() const
{
    const QImage image = screen();
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) {
            if (!isBlack(image.pixel(x, y)))
                return false;
        }
    }
    return !image.isNull();
}

void WindowEndToEndTest::unlockWithTheGesture()
{
    QVERIFY(tapCorner(false, true));
    QVERIFY(tapCorner(false, false));
    QVERIFY(tapCorner(true, false));
    QVERIFY(allBlack());
    QVERIFY(tapCorner(true, true));
    // Unlocked: the camera screen again, the red "REC" pill above the pause button.
    QTRY_VERIFY_WITH_TIMEOUT(pillIs(kTint), kScreenTimeoutMs);
}

bool WindowEndToEndTest::pillIs(QRgb colour) const
{
    const QImage image = screen();
    const int y = image.height() - 122;
    for (int x = image.width() / 2 - 60; x < image.width() / 2 + 60; x += 2) {
        if (near(image.pixel(x, y), colour, 12))
            return true;
    }
    return false;
}

void WindowEndToEndTest::pauseAndFinish(const QString &shotPrefix)
{
    QVERIFY(click(recordButton()));
    QTRY_VERIFY_WITH_TIMEOUT(pillIs(kOrange), kScreenTimeoutMs);
    screenshot(shotPrefix + QStringLiteral("paused"));

    const QRect geometry = windowGeometry();
    QVERIFY(click({geometry.width() - 44, geometry.height() - 60}));
    QTRY_VERIFY_WITH_TIMEOUT(buttonStands(), kScreenTimeoutMs);
    screenshot(shotPrefix + QStringLiteral("finish-confirmation"));
    QVERIFY(click(*primaryButton()));
    QTRY_VERIFY_WITH_TIMEOUT(!pillIs(kOrange) && !pillIs(kTint) && near(screen().pixel(recordButton()), kTint),
                             kScreenTimeoutMs);
    screenshot(shotPrefix + QStringLiteral("finished"));
}

void WindowEndToEndTest::firstRunRecordLockUnlockPauseFinish()
{
    m_rig->setConfigured(false);
    const QString failure = m_rig->start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // The app exports into the temporary directory it inherits.
    QTemporaryDir exportDirectory;
    QVERIFY(exportDirectory.isValid());
    const QByteArray temporary = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(exportDirectory.path()));
    startApp();
    temporary.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", temporary);
    if (QTest::currentTestFailed())
        return;
    walkOnboarding({});
    if (QTest::currentTestFailed())
        return;

    // The synthetic back camera's colour bars fill the screen, the inset shows the front one.
    {
        const QImage image = screen();
        QSet<QRgb> colours;
        for (int y = 220; y < image.height() - 200; y += 20)
            colours.insert(image.pixel(image.width() / 4, y) & 0xf0f0f0);
        QVERIFY2(colours.size() >= 4, "the back camera's picture is not on the screen");
        QVERIFY2(!isBlack(image.pixel(image.width() - 60, 100)), "the front camera's inset is empty");
    }
    screenshot(QStringLiteral("camera"));

    recordBehindTheBlackScreen({});
    if (QTest::currentTestFailed())
        return;
    QDirIterator incidents(m_rig->incidentsDirectory(), QDir::Dirs | QDir::NoDotAndDotDot);
    QVERIFY2(incidents.hasNext(), "recording made no incident");
    const QString incident = incidents.next();
    QVERIFY(!incidents.hasNext());

    // A tap in the middle does nothing; the four corners in order unlock.
    const QRect geometry = windowGeometry();
    QVERIFY(click(geometry.center() - geometry.topLeft()));
    unlockWithTheGesture();
    if (QTest::currentTestFailed())
        return;
    screenshot(QStringLiteral("recording"));
    pauseAndFinish({});
    if (QTest::currentTestFailed())
        return;
    browseAndExport(incident, exportDirectory.path());
    if (QTest::currentTestFailed())
        return;

    // SIGTERM, as when the session ends: the app leaves in order.
    m_app->terminate();
    QVERIFY(m_app->waitForFinished(60000));
    QCOMPARE(m_app->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_app->exitCode(), 0);

    // The recording is on disk: every block a movie with whole fragments.
    const QStringList blocks = QDir(incident).entryList({QStringLiteral("*.mov")}, QDir::Files, QDir::Name);
    QVERIFY2(!blocks.isEmpty(), qPrintable(QDir(incident).entryList().join(u' ')));
    for (const QString &block : blocks) {
        const auto facts = BlockFileProbe::probe(QDir(incident).filePath(block));
        QVERIFY2(facts && facts->duration > 0, qPrintable(block));
    }
}

// With Drive connected, what is recorded in the window reaches Drive while the badge follows it.
void WindowEndToEndTest::signedInRecordingReachesDrive()
{
    const QString failure = m_rig->start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY2(m_rig->signIn().isEmpty(), "sign-in");
    startApp();
    if (QTest::currentTestFailed())
        return;
    walkOnboarding(QStringLiteral("drive-"));
    if (QTest::currentTestFailed())
        return;
    screenshot(QStringLiteral("drive-idle"));
    recordBehindTheBlackScreen(QStringLiteral("drive-"));
    if (QTest::currentTestFailed())
        return;
    unlockWithTheGesture();
    if (QTest::currentTestFailed())
        return;
    pauseAndFinish(QStringLiteral("drive-"));
    if (QTest::currentTestFailed())
        return;

    // Every block and the route log end up done, each a file in Drive.
    const auto everythingInDrive = [this] {
        const QJsonArray jobs = m_rig->jobs();
        QSet<QString> names;
        for (const QJsonValue &file : m_rig->emulator().state().value(QStringLiteral("files")).toArray())
            names.insert(file[QStringLiteral("name")].toString());
        for (const QJsonValue &job : jobs) {
            if (job[QStringLiteral("phase")].toString() != QLatin1String("done")
                || !names.contains(job[QStringLiteral("remoteName")].toString()))
                return false;
        }
        return !jobs.isEmpty();
    };
    QTRY_VERIFY_WITH_TIMEOUT(everythingInDrive(), 120000);
    screenshot(QStringLiteral("drive-uploaded"));
}

// Every question the app asks while it is set up is answered on its screen: the sign-in's wait is
// given up with "Cancelar", the shield's consent and the position consent are given in the app's own
// dialogs, and the answers take effect: the receiver's positions reach the route log.
void WindowEndToEndTest::everyQuestionIsAnsweredOnScreen()
{
    const QString failure = m_rig->start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // The browser the sign-in page opens in: a stand-in that notes the address it was given.
    QTemporaryDir tools;
    QVERIFY(tools.isValid());
    const QString opened = tools.filePath(QStringLiteral("opened"));
    {
        QFile opener(tools.filePath(QStringLiteral("xdg-open")));
        QVERIFY(opener.open(QIODevice::WriteOnly));
        opener.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + QFile::encodeName(opened) + "'\n");
        opener.close();
        QVERIFY(opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    FakeSerialGps gps;
    QVERIFY(gps.isOpen());
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(tools.path()) + ':' + path);
    qputenv("QUEDRA_E2E_SHIELD", "1");
    m_app = m_rig->startApp({QStringLiteral("--location-device"), QStringLiteral("serial:") + gps.devicePath()});
    qputenv("PATH", path);
    qunsetenv("QUEDRA_E2E_SHIELD");
    QVERIFY(m_app->waitForStarted());
    const auto found = xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                QStringLiteral("--pid"), QString::number(m_app->processId())});
    QVERIFY2(found && !found->isEmpty(), "the app's window never showed");
    m_window = found->section(QLatin1Char('\n'), 0, 0);

    QTRY_COMPARE_WITH_TIMEOUT(filledCapsules(), 1, kScreenTimeoutMs);
    clickPrimaryButton(QStringLiteral("questions-welcome"));
    if (QTest::currentTestFailed())
        return;

    // Drive: "Conectar Google Drive" opens the sign-in page in the browser and waits; "Cancelar"
    // gives the wait up, and the page offers the connection again.
    QTRY_COMPARE_WITH_TIMEOUT(filledCapsules(), 2, kScreenTimeoutMs);
    clickPrimaryButton(QStringLiteral("questions-drive"));
    if (QTest::currentTestFailed())
        return;
    const auto openedAddress = [&opened] {
        QFile file(opened);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
    };
    QTRY_VERIFY_WITH_TIMEOUT(!openedAddress().isEmpty(), kScreenTimeoutMs);
    QVERIFY2(openedAddress().startsWith(m_rig->emulator().baseUrl().toString()), qPrintable(openedAddress()));
    QTRY_VERIFY_WITH_TIMEOUT(!primaryButton().has_value(), kScreenTimeoutMs);
    screenshot(QStringLiteral("questions-drive-connecting"));
    const auto cancel = firstDimmedTextBelow(windowGeometry().height() / 3);
    QVERIFY2(cancel, "the wait for the sign-in has no way out");
    QVERIFY(click(*cancel));
    QTRY_VERIFY_WITH_TIMEOUT(primaryButton().has_value(), kScreenTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(buttonStands(), kScreenTimeoutMs);
    screenshot(QStringLiteral("questions-drive-cancelled"));
    const auto notNow = firstDimmedTextBelow(primaryButton()->y() + 30);
    QVERIFY2(notNow, "the drive page offers no way on without Drive");
    QVERIFY(click(*notNow));

    // The shield: its consent is the app's own dialog, and allowing it is taken.
    QTRY_COMPARE_WITH_TIMEOUT(filledCapsules(), 3, kScreenTimeoutMs);
    clickPrimaryButton(QStringLiteral("questions-shield"));
    clickPrimaryButton(QStringLiteral("questions-shield-consent"));
    clickPrimaryButton(QStringLiteral("questions-shield-allowed"));
    if (QTest::currentTestFailed())
        return;

    // Positions: the app's own question, answered "Permitir siempre".
    QTRY_COMPARE_WITH_TIMEOUT(filledCapsules(), 4, kScreenTimeoutMs);
    clickPrimaryButton(QStringLiteral("questions-location"));
    clickPrimaryButton(QStringLiteral("questions-location-consent"));
    clickPrimaryButton(QStringLiteral("questions-location-allowed"));
    if (QTest::currentTestFailed())
        return;

    QTRY_COMPARE_WITH_TIMEOUT(filledCapsules(), 5, kScreenTimeoutMs);
    clickPrimaryButton(QStringLiteral("questions-camera"));
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(near(screen().pixel(recordButton()), kTint), kScreenTimeoutMs);

    // A short recording while the receiver sends a fix a second: the consent given on screen lets
    // its positions into the route log.
    const double startLatitude = 40.416775, longitude = -3.703790;
    QList<double> sent;
    QTimer receiver;
    receiver.setInterval(std::chrono::seconds(1));
    connect(&receiver, &QTimer::timeout, this, [&] {
        const double latitude = startLatitude + sent.size() * 0.0001;
        if (gps.sendFix(QDateTime::currentDateTimeUtc(), latitude, longitude, 0.8))
            sent << latitude;
    });
    receiver.start();
    recordBehindTheBlackScreen(QStringLiteral("questions-"));
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(sent.size() >= 4, kScreenTimeoutMs);
    unlockWithTheGesture();
    pauseAndFinish(QStringLiteral("questions-"));
    if (QTest::currentTestFailed())
        return;
    receiver.stop();
    QDirIterator incidents(m_rig->incidentsDirectory(), QDir::Dirs | QDir::NoDotAndDotDot);
    QVERIFY2(incidents.hasNext(), "recording made no incident");
    QFile routeLog(QDir(incidents.next()).filePath(QStringLiteral("ubicaciones.csv")));
    QVERIFY(routeLog.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = routeLog.readAll().trimmed().split('\n').mid(1);
    QVERIFY2(!rows.isEmpty(), "no position reached the route log");
    for (const QByteArray &row : rows) {
        const double latitude = row.split(',').value(1).toDouble();
        QVERIFY2(std::any_of(sent.cbegin(), sent.cend(), [latitude](double fed) { return std::abs(fed - latitude) < 1e-6; }),
                 (row + " is not a position the receiver sent").constData());
    }
    m_app->terminate();
    QVERIFY(m_app->waitForFinished(60000));
    QCOMPARE(m_app->exitCode(), 0);
    // Both answers are kept for the next start.
    const QJsonObject settings = readJson(m_rig->dataDirectory() + QStringLiteral("/settings.json"));
    QVERIFY2(settings.value(QStringLiteral("location.consent")).toString().contains(QLatin1String("lways")),
             QJsonDocument(settings).toJson().constData());
    const QJsonObject shield = readJson(m_rig->dataDirectory() + QStringLiteral("/ScreenTime/authorization.json"));
    QVERIFY2(QJsonDocument(shield).toJson().contains("approved"), QJsonDocument(shield).toJson().constData());
}

int main(int argc, char *argv[])
{
    // The test reads the screen the app draws on: the X display, not an offscreen one.
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    WindowEndToEndTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_end_to_end.moc"
