// The window as the app opens it: the real services handed to the screens, the main window loaded,
// and the synthetic cameras' pictures reaching the camera screen's previews.
#include "AppComposition.h"
#include "QuedraApp.h"
#include "QuedraWindow.h"

#include "account/FileSecretBackend.h"
#include "account/TokenKeychain.h"
#include "capture/CaptureEngineFactory.h"
#include "core/AppModel.h"
#include "platform/KeyValueStore.h"
#include "uploads/NetworkMonitor.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>

using namespace quedra;

namespace {

// Reports the path as up once, on start, so the result does not depend on the network of the
// machine running the test.
class QuietPathSource final : public NetworkPathSource {
public:
    void start() override { emit pathUpdated(true); }
};

} // namespace

class WindowWiringTest : public QObject {
    Q_OBJECT

private slots:
    void cameraScreenShowsBothCameras();
};

void WindowWiringTest::cameraScreenShowsBothCameras()
{
    QTemporaryDir root;
    const QString config = root.filePath(QStringLiteral("config"));
    QDir().mkpath(config);
    {
        // A user who finished the onboarding: the window opens on the camera screen.
        JsonSettingsStore settings(AppPaths::resolve({}, config).settingsFilePath());
        // The inner scope destroys this store before the composition is built over the same config
        // directory.
        settings.setValue(AppModel::kOnboardingKey, true);
    }

    AppEnvironment environment;
    environment.paths = AppPaths::resolve(root.filePath(QStringLiteral("data")), config);
    // A loopback address keeps the test's requests away from the real Google service.
    environment.google = *GoogleEndpoints::at(QUrl(QStringLiteral("http://127.0.0.1:9")));
    QDir(root.path()).mkpath(QStringLiteral("runtime"));
    environment.agentEndpoint = {root.filePath(QStringLiteral("runtime")), root.filePath(QStringLiteral("agent.sock")),
                                 root.filePath(QStringLiteral("agent-state")), {}};
    AppConfiguration configuration;
    configuration.networkPathSource = [] { return std::make_unique<QuietPathSource>(); };
    // Both secret backends are plain directories under the temporary data directory, so the test
    // needs no desktop keyring and its secrets vanish with the directory.
    configuration.tokenKeychain = [](const QString &dataDirectory) {
        return std::make_unique<TokenKeychain>(std::make_unique<FileSecretBackend>(dataDirectory + QStringLiteral("/secret")),
                                               std::make_unique<FileSecretBackend>(dataDirectory + QStringLiteral("/fallback")),
                                               dataDirectory + QStringLiteral("/fallback"));
    };
    auto made = makeCaptureEngine(QStringLiteral("synthetic"));
    // Must come before std::get below, which throws if the variant holds the other alternative.
    QVERIFY(std::holds_alternative<CaptureServices>(made));
    // Declared before the app and the window, which take it by reference, so it is destroyed after
    // them. The temporary directory, declared first, outlives all three.
    AppComposition services({std::move(std::get<CaptureServices>(made)), {}, transfer::LaunchReason::user,
                             std::move(configuration), environment, [](const QUrl &) { return true; }});
    QuedraApp app(services);

    QuedraWindow window(services);
    QVERIFY(window.window());
    QVERIFY(QTest::qWaitForWindowExposed(window.window()));
    // Called directly, so the app is told it is active even if the platform never gives the test
    // window focus.
    app.applicationStateChanged(Qt::ApplicationActive);

    auto *back = window.window()->findChild<QQuickItem *>(QStringLiteral("backPreview"));
    auto *front = window.window()->findChild<QQuickItem *>(QStringLiteral("frontPreview"));
    QVERIFY(back && front);
    // A missing property, or one of another type, converts to a null pointer, which the check
    // below catches.
    auto *backSink = back->property("videoSink").value<QVideoSink *>();
    auto *frontSink = front->property("videoSink").value<QVideoSink *>();
    QVERIFY(backSink && frontSink);
    // A spy records only what is emitted after it is created, so both exist before the first wait.
    QSignalSpy backFrames(backSink, &QVideoSink::videoFrameChanged);
    QSignalSpy frontFrames(frontSink, &QVideoSink::videoFrameChanged);
    QVERIFY(backFrames.wait(20000));
    // Front frames may already have arrived while the back one was awaited. wait() counts only new
    // emissions, so it is called just when none has been recorded.
    if (frontFrames.isEmpty())
        QVERIFY(frontFrames.wait(20000));

    // Both are shown turned to portrait, like the recording; the front one mirrored.
    const QVideoFrame backFrame = backFrames.last().first().value<QVideoFrame>();
    const QVideoFrame frontFrame = frontFrames.last().first().value<QVideoFrame>();
    // The rotation and the mirroring are read from the frame's metadata; the pixels themselves are
    // not compared.
    QCOMPARE(backFrame.rotationAngle(), QVideoFrame::Rotation90);
    QCOMPARE(frontFrame.rotationAngle(), QVideoFrame::Rotation90);
    QVERIFY(frontFrame.surfaceFormat().isMirrored());
    QVERIFY(!backFrame.surfaceFormat().isMirrored());
    QVERIFY(window.window()->findChild<QQuickItem *>(QStringLiteral("frontInset"))->isVisible());

    // The picture as the user sees it, kept with the other screenshots.
    QSignalSpy swapped(window.window(), &QQuickWindow::frameSwapped);
    window.window()->update();
    // The result is not checked: if no swap is seen within two seconds, the test goes on to the
    // grab.
    swapped.wait(2000);
    // Saving an image does not create directories, so this one must exist first.
    QDir().mkpath(QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots"));
    QVERIFY(window.window()->grabWindow().save(QCoreApplication::applicationDirPath()
                                               + QStringLiteral("/screenshots/window-camera-screen.png")));
}

QTEST_MAIN(WindowWiringTest)
#include "tst_window_wiring.moc"
