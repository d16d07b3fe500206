// The app used as a person uses it: the real app in a real X window (the test runs under Xvfb),
// driven by xdotool's pointer and watched through screenshots of the display. A first run walks the
// onboarding, records, has the screen go black, unlocks it with the four-corner gesture, pauses and
// finishes; the blocks are on disk afterwards. Screenshots go to screenshots/ next to the test.
#include "EndToEndRig.h"

#include "storage/BlockFileProbe.h"

#include <QDir>
#include <QDirIterator>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QRect>
#include <QScreen>
#include <QSet>
#include <QTest>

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
    void firstRunRecordLockUnlockPauseFinish();

private:
    // The app's window as the display shows it now.
    QImage screen() const;
    QRect windowGeometry() const;
    void screenshot(const QString &name);
    // Whether two grabs in a row are the same: the screen's animations have ended (a screen with
    // the live preview never settles).
    bool settled();
    // Whether the screen's wide red button is where it was at the last look: it has ended sliding in.
    bool buttonStands();
    // The onboarding's progress capsules that are filled.
    int filledCapsules() const;
    // The middle of the screen's one wide red button, if it shows one.
    std::optional<QPoint> primaryButton() const;
    bool click(QPoint at);
    bool tapCorner(bool right, bool bottom);

    EndToEndRig m_rig;
    std::unique_ptr<QProcess> m_app;
    QString m_window;
    QImage m_lastGrab;
    std::optional<QPoint> m_lastButton;
};

void WindowEndToEndTest::initTestCase()
{
    const QString display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty() || QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X display: run under xvfb-run");
    QDir().mkpath(QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots"));
    m_rig.setConfigured(false);
    m_rig.setDisplay(display);
    const QString failure = m_rig.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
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

bool WindowEndToEndTest::settled()
{
    const QImage now = screen();
    const bool same = !now.isNull() && now == m_lastGrab;
    m_lastGrab = now;
    return same;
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

void WindowEndToEndTest::firstRunRecordLockUnlockPauseFinish()
{
    m_app = m_rig.startApp({});
    QVERIFY(m_app->waitForStarted());
    const auto found = xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                QStringLiteral("--pid"), QString::number(m_app->processId())});
    QVERIFY2(found && !found->isEmpty(), "the app's window never showed");
    m_window = found->section(QLatin1Char('\n'), 0, 0);

    // First run: the onboarding's five pages, each with its capsules filled up to it.
    for (int page = 1; page <= 5; ++page) {
        QTRY_COMPARE_WITH_TIMEOUT(filledCapsules(), page, kScreenTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(settled(), kScreenTimeoutMs);
        screenshot(QStringLiteral("onboarding-%1").arg(page));
        const auto button = primaryButton();
        QVERIFY2(button, qPrintable(QStringLiteral("page %1 has no button to go on").arg(page)));
        QVERIFY(click(*button));
    }

    // The camera screen: the synthetic back camera's colour bars fill it, the inset shows the front
    // one, and the record button sits at the bottom in the middle.
    const auto recordButton = [this] {
        const QImage image = screen();
        return QPoint(image.width() / 2, image.height() - 50);
    };
    QTRY_VERIFY_WITH_TIMEOUT(near(screen().pixel(recordButton()), kTint), kScreenTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(filledCapsules() < 5, kScreenTimeoutMs);
    {
        const QImage image = screen();
        QSet<QRgb> colours;
        for (int y = 220; y < image.height() - 200; y += 20)
            colours.insert(image.pixel(image.width() / 4, y) & 0xf0f0f0);
        QVERIFY2(colours.size() >= 4, "the back camera's picture is not on the screen");
        QVERIFY2(!isBlack(image.pixel(image.width() - 60, 100)), "the front camera's inset is empty");
    }
    screenshot(QStringLiteral("camera"));

    // Record: the recording starts behind the black screen, which first shows how to unlock it.
    QVERIFY(click(recordButton()));
    QTRY_VERIFY_WITH_TIMEOUT(buttonStands(), kScreenTimeoutMs);
    screenshot(QStringLiteral("lock-help"));
    QVERIFY(click(*primaryButton()));
    const auto allBlack = [this] {
        const QImage image = screen();
        for (int y = 0; y < image.height(); y += 4) {
            for (int x = 0; x < image.width(); x += 4) {
                if (!isBlack(image.pixel(x, y)))
                    return false;
            }
        }
        return !image.isNull();
    };
    QTRY_VERIFY_WITH_TIMEOUT(allBlack(), kScreenTimeoutMs);
    screenshot(QStringLiteral("locked"));

    // Let the first fragments reach the disk while the screen is black.
    QDirIterator incidents(m_rig.incidentsDirectory(), QDir::Dirs | QDir::NoDotAndDotDot);
    QVERIFY2(incidents.hasNext(), "recording made no incident");
    const QString incident = incidents.next();
    QVERIFY(!incidents.hasNext());

    // A tap in the middle does nothing; the four corners in order unlock.
    const QRect geometry = windowGeometry();
    QVERIFY(click(geometry.center() - geometry.topLeft()));
    QVERIFY(tapCorner(false, true));
    QVERIFY(tapCorner(false, false));
    QVERIFY(tapCorner(true, false));
    QVERIFY(allBlack());
    QVERIFY(tapCorner(true, true));
    // Unlocked: the camera screen again, the red "REC" pill above the pause button.
    const auto pillIs = [this](QRgb colour) {
        const QImage image = screen();
        const int y = image.height() - 122;
        for (int x = image.width() / 2 - 60; x < image.width() / 2 + 60; x += 2) {
            if (near(image.pixel(x, y), colour, 12))
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(pillIs(kTint), kScreenTimeoutMs);
    screenshot(QStringLiteral("recording"));

    // Pause: the pill turns orange.
    QVERIFY(click(recordButton()));
    QTRY_VERIFY_WITH_TIMEOUT(pillIs(kOrange), kScreenTimeoutMs);
    screenshot(QStringLiteral("paused"));

    // Finish, confirmed in the dialog: the pill goes, the incident ends.
    const QImage paused = screen();
    QVERIFY(click({paused.width() - 44, paused.height() - 60}));
    QTRY_VERIFY_WITH_TIMEOUT(buttonStands(), kScreenTimeoutMs);
    screenshot(QStringLiteral("finish-confirmation"));
    QVERIFY(click(*primaryButton()));
    QTRY_VERIFY_WITH_TIMEOUT(!pillIs(kOrange) && !pillIs(kTint) && near(screen().pixel(recordButton()), kTint),
                             kScreenTimeoutMs);
    screenshot(QStringLiteral("finished"));

    m_app->terminate();
    QVERIFY(m_app->waitForFinished(60000));
    QCOMPARE(m_app->exitStatus(), QProcess::NormalExit);

    // The recording is on disk: every block a movie with whole fragments.
    QStringList blocks = QDir(incident).entryList({QStringLiteral("*.mov")}, QDir::Files, QDir::Name);
    QVERIFY2(!blocks.isEmpty(), qPrintable(QDir(incident).entryList().join(u' ')));
    for (const QString &block : blocks) {
        const auto facts = BlockFileProbe::probe(QDir(incident).filePath(block));
        QVERIFY2(facts && facts->duration > 0, qPrintable(block));
    }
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
