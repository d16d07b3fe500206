// The capture session: configuration, states, interruptions and runtime errors, over a scripted camera platform.
#include "ScriptedCameraBackend.h"

#include "capture/DefaultCaptureEngine.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quedra;
using quedra::test::ScriptedCameraBackend;

namespace {

struct Report {
    SessionState state;
    bool hasFront = false;
    qint64 at = 0; // milliseconds since the log started
};

// Every state the engine reports, in order, with when it came.
class StateLog : public QObject {
public:
    explicit StateLog(CaptureEngine &engine)
    {
        // The clock must run before the connection exists, as the handler reads it for every
        // report.
        m_clock.start();
        // With this as the context object, a signal emitted on another thread is queued to the
        // thread of the log. The list is then changed only there, and the recorded time is that of
        // delivery, not of emission.
        connect(&engine, &CaptureEngine::stateChanged, this, [this](const SessionState &state, bool hasFront) {
            reports.append({state, hasFront, m_clock.elapsed()});
        });
    }
    QList<Report> reports;

private:
    QElapsedTimer m_clock;
};

// Builds an engine over a scripted backend and records its states. The engine owns the backend, so
// the raw pointer is valid only as long as the engine lives. Members are destroyed in reverse
// order: the log goes before the engine it listens to.
struct Fixture {
    explicit Fixture(const std::function<void(ScriptedCameraBackend &)> &setUp = {})
    {
        auto scripted = std::make_unique<ScriptedCameraBackend>();
        // Calling an empty std::function would throw. The script is applied before the engine
        // receives the backend, so the engine cannot see it half set up.
        if (setUp)
            setUp(*scripted);
        backend = scripted.get();
        engine = std::make_unique<DefaultCaptureEngine>(std::move(scripted));
        // The log is connected before any test can call startSession, so the first report cannot
        // be missed.
        log = std::make_unique<StateLog>(*engine);
    }
    bool waitForReports(int count, int timeout = 5000)
    {
        // qWaitFor keeps the event loop running, which lets queued state reports arrive. It
        // returns once at least count reports are there, so a test that allows no more than that
        // must also compare the size.
        return QTest::qWaitFor([&] { return log->reports.size() >= count; }, timeout);
    }

    ScriptedCameraBackend *backend = nullptr;
    std::unique_ptr<DefaultCaptureEngine> engine;
    std::unique_ptr<StateLog> log;
};

// NV12 has a full-height plane of brightness and a half-height plane of interleaved colour. A
// value of 128 in the second means no colour, which leaves a plain grey.
VideoFrame grey(QSize size)
{
    VideoFrame frame = VideoFrame::allocate(PixelFormat::nv12, size);
    // Filling by stride instead of width also covers padding at the end of each row.
    std::memset(frame.data(0), 100, size_t(frame.stride(0)) * size.height());
    std::memset(frame.data(1), 128, size_t(frame.stride(1)) * size.height() / 2);
    return frame;
}

} // namespace

// Each test makes its own Fixture, so nothing carries over between tests. The pattern is to script
// the backend, start the session, wait for a number of reports, and then compare the reports and
// the calls the backend logged.
class CaptureSessionTest : public QObject {
    Q_OBJECT

private slots:
    void configurationFailuresReportTheirText_data();
    void configurationFailuresReportTheirText();
    void failedConfigurationIsTriedAgain();
    void startWhileRunningReportsRunningWithoutReconfiguring();
    void singleCameraSessionUsesThePresetAndNoFrontCamera();
    void dualSessionPicksTheClosestFormats();
    void frontCameraNeverFailsTheConfiguration_data();
    void frontCameraNeverFailsTheConfiguration();
    void defaultDeviceStandsInForAMissingBackCamera();
    void costStepsTheFrontCameraDownFirst();
    void costStepDownStopsAfterEightRounds();
    void costStepDownStopsWhenNothingIsSmaller();
    void interruptionClosesTheBlockAndRecordingGoesOn();
    void mediaServicesResetRestartsAtOnce_data();
    void mediaServicesResetRestartsAtOnce();
    void otherRuntimeErrorsRetryAfterOneSecond_data();
    void otherRuntimeErrorsRetryAfterOneSecond();
    void previewSwitchReachesTheCameras();
};

void CaptureSessionTest::configurationFailuresReportTheirText_data()
{
    QTest::addColumn<std::function<void(ScriptedCameraBackend &)>>("setUp");
    QTest::addColumn<QString>("expected");
    using Setup = std::function<void(ScriptedCameraBackend &)>;

    // Every row but the last fails before the front camera is connected.
    QTest::newRow("no camera at all") << Setup([](ScriptedCameraBackend &b) { b.backCamera.reset(); })
                                      << QStringLiteral("No se encontró una cámara disponible.");
    QTest::newRow("platform input error")
        << Setup([](ScriptedCameraBackend &b) { b.inputResults[QStringLiteral("back")] = CameraBackend::InputResult::failed; })
        << QStringLiteral("El dispositivo está ocupado.");
    // A refusal and a platform error are separate results and lead to different texts, here and in
    // the row above.
    QTest::newRow("input refused")
        << Setup([](ScriptedCameraBackend &b) { b.inputResults[QStringLiteral("back")] = CameraBackend::InputResult::refused; })
        << QStringLiteral("No se pudo usar la cámara trasera.");
    QTest::newRow("no video port")
        << Setup([](ScriptedCameraBackend &b) { b.connectResults[CameraPosition::back] = CameraBackend::ConnectResult::noVideoPort; })
        << QStringLiteral("La cámara no ofrece video.");
    QTest::newRow("output refused")
        << Setup([](ScriptedCameraBackend &b) { b.connectResults[CameraPosition::back] = CameraBackend::ConnectResult::outputRefused; })
        << QStringLiteral("No se pudo preparar la grabación de video.");
    QTest::newRow("connection refused")
        << Setup([](ScriptedCameraBackend &b) {
               b.connectResults[CameraPosition::back] = CameraBackend::ConnectResult::connectionRefused;
           })
        << QStringLiteral("No se pudo conectar la cámara.");
    // Everything is configured by the time the start fails, so this is the one failure that
    // reports a front camera.
    QTest::newRow("session does not start") << Setup([](ScriptedCameraBackend &b) { b.startSucceeds = false; })
                                            << QStringLiteral("No se pudo iniciar la cámara.");
}

void CaptureSessionTest::configurationFailuresReportTheirText()
{
    QFETCH(std::function<void(ScriptedCameraBackend &)>, setUp);
    QFETCH(QString, expected);
    Fixture f(setUp);
    f.engine->startSession();
    QVERIFY(f.waitForReports(1));
    // Waiting ends at one or more reports. This line makes sure that a failure is not reported
    // twice.
    QCOMPARE(f.log->reports.size(), 1);
    QCOMPARE(f.log->reports[0].state, SessionState::failed(expected));
    // The expected value depends on the name of the row: only the start failure comes after the
    // front camera is connected. Renaming that row without changing this string would make the
    // test fail.
    QCOMPARE(f.log->reports[0].hasFront, QByteArray(QTest::currentDataTag()) == "session does not start");
}

void CaptureSessionTest::failedConfigurationIsTriedAgain()
{
    Fixture f([](ScriptedCameraBackend &b) { b.inputResults[QStringLiteral("back")] = CameraBackend::InputResult::refused; });
    f.engine->startSession();
    QVERIFY(f.waitForReports(1));
    QCOMPARE(f.log->reports[0].state.kind, SessionState::Kind::failed);

    f.backend->inputResults.clear(); // safe: the session queue is idle until the next startSession
    f.engine->startSession();
    QVERIFY(f.waitForReports(2));
    QCOMPARE(f.log->reports[1].state, SessionState::running());
    // The second attempt went through the whole configuration again: a failure is not remembered
    // as a finished setup.
    QCOMPARE(f.backend->configurationAttempts, 2);
}

void CaptureSessionTest::startWhileRunningReportsRunningWithoutReconfiguring()
{
    Fixture f;
    // The two calls follow each other without waiting. Each gets its own report, but the second
    // finds the session running and neither configures nor starts it again.
    f.engine->startSession();
    f.engine->startSession();
    QVERIFY(f.waitForReports(2));
    QCOMPARE(f.log->reports[0].state, SessionState::running());
    QCOMPARE(f.log->reports[1].state, SessionState::running());
    QCOMPARE(f.backend->configurationAttempts, 1);
    QCOMPARE(f.backend->callsSnapshot().count(QStringLiteral("start")), 1);
}

void CaptureSessionTest::singleCameraSessionUsesThePresetAndNoFrontCamera()
{
    // Without multi-camera support the session relies on the preset. The call list below therefore
    // has no format entry and nothing about the front camera.
    Fixture f([](ScriptedCameraBackend &b) { b.multiCamera = false; });
    QVERIFY(!f.engine->supportsDualCamera());
    f.engine->startSession();
    QVERIFY(f.waitForReports(1));
    QCOMPARE(f.log->reports[0].state, SessionState::running());
    QVERIFY(!f.log->reports[0].hasFront);
    const QStringList calls = f.backend->callsSnapshot();
    // The whole list is compared, so order matters too: the preset comes before the input, the
    // microphone after the camera, and the start last.
    QCOMPARE(calls, (QStringList{QStringLiteral("preset"), QStringLiteral("input back"),
                                 QStringLiteral("connect back back mirrored=0"), QStringLiteral("microphone"),
                                 QStringLiteral("start")}));
}

void CaptureSessionTest::dualSessionPicksTheClosestFormats()
{
    Fixture f([](ScriptedCameraBackend &b) {
        using S = ScriptedCameraBackend;
        b.deviceFormats[QStringLiteral("back")] = {
            S::format(1920, 1080, false),              // right size, not bi-planar: 1,000,000
            S::format(1920, 1080, true, 1, 24),         // cannot do 30 fps
            S::format(1920, 1080, true, 1, 30, false),  // not for multi-camera use
            S::format(1920, 1440, true),                // 4:3: 50,000,000 + 691,200
            S::format(2048, 1152, true),                // 16:9, 285,696 more pixels: the winner
            S::format(1600, 900, true)};                // 16:9, 633,600 fewer
        // Both have the same size and pixel layout, so they tie whatever the target is. The logged
        // call would read the same for either, and only the rate ranges differ, which is why
        // activeFormats is checked at the end.
        b.deviceFormats[QStringLiteral("front")] = {S::format(1280, 720, true), S::format(1280, 720, true, 30, 60)};
    });
    f.engine->startSession();
    QVERIFY(f.waitForReports(1));
    QCOMPARE(f.log->reports[0].state, SessionState::running());
    QVERIFY(f.log->reports[0].hasFront);
    // For each camera the format is set between adding the input and connecting it, and the back
    // camera is complete before the front one begins. Only the front camera is mirrored.
    QCOMPARE(f.backend->callsSnapshot(),
             (QStringList{QStringLiteral("input back"), QStringLiteral("format back 2048x1152@30"),
                          QStringLiteral("connect back back mirrored=0"), QStringLiteral("input front"),
                          QStringLiteral("format front 1280x720@30"), QStringLiteral("connect front front mirrored=1"),
                          QStringLiteral("microphone"), QStringLiteral("start")}));
    // Two formats scoring the same: the first listed stays.
    QCOMPARE(f.backend->activeFormats.value(QStringLiteral("front")), ScriptedCameraBackend::format(1280, 720, true));
}

void CaptureSessionTest::frontCameraNeverFailsTheConfiguration_data()
{
    QTest::addColumn<std::function<void(ScriptedCameraBackend &)>>("setUp");
    using Setup = std::function<void(ScriptedCameraBackend &)>;
    QTest::newRow("no front camera") << Setup([](ScriptedCameraBackend &b) { b.frontCamera.reset(); });
    // The same result that makes the session fail for the back camera only costs the front one
    // here.
    QTest::newRow("front input error")
        << Setup([](ScriptedCameraBackend &b) { b.inputResults[QStringLiteral("front")] = CameraBackend::InputResult::failed; });
    QTest::newRow("front input refused")
        << Setup([](ScriptedCameraBackend &b) { b.inputResults[QStringLiteral("front")] = CameraBackend::InputResult::refused; });
    QTest::newRow("front connection refused") << Setup([](ScriptedCameraBackend &b) {
        b.connectResults[CameraPosition::front] = CameraBackend::ConnectResult::connectionRefused;
    });
    // A missing microphone does not fail the configuration either, even together with a missing
    // front camera.
    QTest::newRow("no microphone either") << Setup([](ScriptedCameraBackend &b) {
        b.frontCamera.reset();
        b.microphone.reset();
    });
}

void CaptureSessionTest::frontCameraNeverFailsTheConfiguration()
{
    QFETCH(std::function<void(ScriptedCameraBackend &)>, setUp);
    Fixture f(setUp);
    f.engine->startSession();
    QVERIFY(f.waitForReports(1));
    QCOMPARE(f.log->reports[0].state, SessionState::running());
    // The session runs, and the report must say that the front camera is absent, since the state
    // alone does not show it.
    QVERIFY(!f.log->reports[0].hasFront);
}

void CaptureSessionTest::defaultDeviceStandsInForAMissingBackCamera()
{
    Fixture f([](ScriptedCameraBackend &b) {
        b.backCamera.reset();
        // The device has no position of its own (std::nullopt). The engine still connects it in
        // the back position, unmirrored, as the logged call below shows.
        b.systemDefault = CameraDevice{QStringLiteral("other"), QStringLiteral("USB"), std::nullopt};
    });
    f.engine->startSession();
    QVERIFY(f.waitForReports(1));
    QCOMPARE(f.log->reports[0].state, SessionState::running());
    // A substitute in the back position does not keep the front camera from joining.
    QVERIFY(f.log->reports[0].hasFront);
    const QStringList calls = f.backend->callsSnapshot();
    QVERIFY(calls.contains(QStringLiteral("connect other back mirrored=0")));
}

// Cost: pixels of both active formats over a budget; the front camera is stepped down to its smallest format
// before the back camera is touched.
void CaptureSessionTest::costStepsTheFrontCameraDownFirst()
{
    Fixture f([](ScriptedCameraBackend &b) {
        using S = ScriptedCameraBackend;
        b.deviceFormats[QStringLiteral("back")] = {S::format(1920, 1080), S::format(1280, 720), S::format(960, 540)};
        // 800x450 would be the natural step between 960x540 and 640x360, but it only reaches 24
        // fps. The expected calls go straight past it.
        b.deviceFormats[QStringLiteral("front")] = {S::format(1280, 720), S::format(960, 540), S::format(640, 360),
                                                    S::format(800, 450, true, 1, 24)};
        // Fits once back + front ≤ 1280x720 + 640x360.
        b.cost = [](const ScriptedCameraBackend &backend) {
            qint64 pixels = 0;
            for (const CameraFormat &format : backend.activeFormats)
                pixels += format.pixelCount();
            return double(pixels - backend.activeFormats.value(QStringLiteral("other")).pixelCount())
                 / double(1280 * 720 + 640 * 360);
        };
    });
    f.engine->startSession();
    QVERIFY(f.waitForReports(1));
    QCOMPARE(f.log->reports[0].state, SessionState::running());
    // filter() keeps entries that contain the text. Only the format changes remain, in the order
    // they were made, without the input and connect calls between them.
    const QStringList formats = f.backend->callsSnapshot().filter(QStringLiteral("format "));
    // The back camera stops at 1280x720 and its 960x540 format stays unused: stepping down ends as
    // soon as the cost fits.
    QCOMPARE(formats, (QStringList{QStringLiteral("format back 1920x1080@30"), QStringLiteral("format front 1280x720@30"),
                                   QStringLiteral("format front 960x540@30"), QStringLiteral("format front 640x360@30"),
                                   QStringLiteral("format back 1280x720@30")}));
}

void CaptureSessionTest::costStepDownStopsAfterEightRounds()
{
    Fixture f([](ScriptedCameraBackend &b) {
        QList<CameraFormat> many;
        // Nineteen sizes, all exactly 16:9 because 160 pixels of width go with 90 of height. The
        // front camera goes from 1280 through 1120, 960, 800, 640 and 480 to 320, then the back
        // camera from 1920 through 1760 to 1600.
        for (int width = 3200; width >= 320; width -= 160)
            many.append(ScriptedCameraBackend::format(width, width * 9 / 16));
        b.deviceFormats[QStringLiteral("back")] = many;
        b.deviceFormats[QStringLiteral("front")] = many;
        // The cost does not react to smaller formats, so only the limit on rounds can end the
        // loop.
        b.cost = [](const ScriptedCameraBackend &) { return 2.0; };
    });
    f.engine->startSession();
    QVERIFY(f.waitForReports(1));
    QCOMPARE(f.log->reports[0].state, SessionState::running());
    const QStringList formats = f.backend->callsSnapshot().filter(QStringLiteral("format "));
    // The two chosen formats, then eight steps: six take the front camera down to its smallest format
    // (1280 to 320 wide), two more go to the back camera, and there it stops although the cost is still too high.
    QCOMPARE(formats.size(), 2 + 8);
    QCOMPARE(formats.filter(QStringLiteral("format front")).size(), 1 + 6);
    QCOMPARE(formats.last(), QStringLiteral("format back 1600x900@30"));
}

void CaptureSessionTest::costStepDownStopsWhenNothingIsSmaller()
{
    Fixture f([](ScriptedCameraBackend &b) {
        b.deviceFormats[QStringLiteral("back")] = {ScriptedCameraBackend::format(1920, 1080)};
        b.deviceFormats[QStringLiteral("front")] = {ScriptedCameraBackend::format(1280, 720)};
        // The cost stays too high and neither camera has a smaller format. The loop must end at
        // once, and the session runs anyway instead of failing.
        b.cost = [](const ScriptedCameraBackend &) { return 3.0; };
    });
    f.engine->startSession();
    QVERIFY(f.waitForReports(1));
    QCOMPARE(f.log->reports[0].state, SessionState::running());
    // Just the two initial choices. A step that finds nothing smaller does not set the same format
    // again.
    QCOMPARE(f.backend->callsSnapshot().filter(QStringLiteral("format ")).size(), 2);
}

void CaptureSessionTest::interruptionClosesTheBlockAndRecordingGoesOn()
{
    QTemporaryDir directory;
    // Without a microphone the test sends nothing but video, and the expected durations follow
    // from the number of frames.
    Fixture f([](ScriptedCameraBackend &b) { b.microphone.reset(); });
    QSignalSpy segments(f.engine.get(), &CaptureEngine::segmentFinished);
    f.engine->startSession();
    QVERIFY(f.waitForReports(1));

    const QUuid incident = QUuid::createUuid();
    // The 1 is the index of the first block. The block after the interruption counts on from it
    // and gets 2.
    f.engine->beginRecording({incident, directory.path(), 1});
    const VideoFrame back = grey({1920, 1080});
    qint64 frame = 0;
    // Delivers frames the way the platform would, through the sink, stamped in units of 1/30
    // second. The counter is shared between calls, so time goes on from one batch to the next.
    const auto deliver = [&](int count) {
        for (int i = 0; i < count; ++i) {
            // Waiting for readiness keeps the test from outrunning the engine. The durations are
            // checked to the exact frame, so every frame has to be taken.
            QVERIFY(f.backend->sink->waitUntilReadyForMoreMediaData(std::chrono::seconds(10)));
            f.backend->sink->videoFrame(CameraPosition::back, back, MediaTime{frame++, 30});
        }
    };
    deliver(15);
    f.backend->sink->sessionWasInterrupted();
    // The block is finished in the background after the interruption, so the test polls for it
    // instead of expecting it right away.
    QTRY_COMPARE_WITH_TIMEOUT(segments.size(), 1, 10000);
    QVERIFY(f.waitForReports(2));
    QCOMPARE(f.log->reports[1].state, SessionState::interrupted());
    const auto first = segments[0][0].value<FinishedSegment>();
    QCOMPARE(first.index, 1);
    // Frames 0 to 14 start between 0 and 14/30 s. The duration of 15/30 also includes the time the
    // last frame is shown.
    QCOMPARE(first.duration, 15.0 / 30);

    f.backend->sink->sessionInterruptionEnded();
    QVERIFY(f.waitForReports(3));
    QCOMPARE(f.log->reports[2].state, SessionState::running());

    // The counter goes from 15 to 45, so the next frame is stamped 1.5 s. The gap must not show up
    // in the length of either block.
    frame += 30; // the cameras were away for a second
    deliver(10);
    bool stopped = false;
    f.engine->stopRecording([&] { stopped = true; });
    QTRY_VERIFY_WITH_TIMEOUT(stopped, 10000);
    // There is no waiting here: the last block has to be announced before the completion of
    // stopRecording runs.
    QCOMPARE(segments.size(), 2);
    const auto second = segments[1][0].value<FinishedSegment>();
    QCOMPARE(second.index, 2);
    QCOMPARE(second.duration, 10.0 / 30);
    // Both blocks belong to the same recording, so the interruption must not change the incident
    // they are filed under.
    QCOMPARE(second.incidentID, incident);
}

void CaptureSessionTest::mediaServicesResetRestartsAtOnce_data()
{
    QTest::addColumn<bool>("restartWorks");
    QTest::addColumn<SessionState>("expected");
    QTest::newRow("restart works") << true << SessionState::running();
    // The text is the engine's own. The description passed with the error does not appear in the
    // state.
    QTest::newRow("restart fails") << false
                                   << SessionState::failed(
                                          QStringLiteral("La cámara se reinició y no pudo volver a arrancar."));
}

void CaptureSessionTest::mediaServicesResetRestartsAtOnce()
{
    QFETCH(bool, restartWorks);
    QFETCH(SessionState, expected);
    QTemporaryDir directory;
    Fixture f([](ScriptedCameraBackend &b) { b.microphone.reset(); });
    QSignalSpy segments(f.engine.get(), &CaptureEngine::segmentFinished);
    f.engine->startSession();
    QVERIFY(f.waitForReports(1));
    f.engine->beginRecording({QUuid::createUuid(), directory.path(), 1});
    const VideoFrame back = grey({1920, 1080});
    // Five frames open a block, so that the reset has something to close.
    for (int i = 0; i < 5; ++i) {
        QVERIFY(f.backend->sink->waitUntilReadyForMoreMediaData(std::chrono::seconds(10)));
        f.backend->sink->videoFrame(CameraPosition::back, back, MediaTime{i, 30});
    }

    // The script is changed only after the first start has been logged. The new values then apply
    // to the restart and not to that start.
    QTRY_VERIFY(f.backend->callsSnapshot().count(QStringLiteral("start")) == 1);
    f.backend->running = false; // the reset stopped the session
    f.backend->startSucceeds = restartWorks;
    // The true flag marks a media services reset, which is restarted at once. With false the
    // engine reports a failure first and retries later, as the next test shows.
    f.backend->sink->sessionRuntimeError({true, QStringLiteral("media services were reset")});
    QVERIFY(f.waitForReports(2));
    QTRY_COMPARE_WITH_TIMEOUT(segments.size(), 1, 10000); // the open block was closed
    // The wait is longer than the one-second delay used for other errors, so a retry scheduled by
    // mistake would show up as a third report.
    QTest::qWait(1300); // nothing else follows, not even a delayed retry
    QCOMPARE(f.log->reports.size(), 2);
    QCOMPARE(f.log->reports[1].state, expected);
}

void CaptureSessionTest::otherRuntimeErrorsRetryAfterOneSecond_data()
{
    QTest::addColumn<std::optional<QString>>("description");
    QTest::addColumn<bool>("restartWorks");
    QTest::addColumn<QString>("expectedText");
    QTest::newRow("platform text, restart works") << std::optional<QString>(QStringLiteral("Se perdió el dispositivo."))
                                                  << true << QStringLiteral("Se perdió el dispositivo.");
    // An error without a description falls back to the general text.
    QTest::newRow("no text, restart works") << std::optional<QString>() << true << QStringLiteral("Error de la cámara.");
    QTest::newRow("restart fails") << std::optional<QString>() << false << QStringLiteral("Error de la cámara.");
}

void CaptureSessionTest::otherRuntimeErrorsRetryAfterOneSecond()
{
    QFETCH(std::optional<QString>, description);
    QFETCH(bool, restartWorks);
    QFETCH(QString, expectedText);
    Fixture f;
    f.engine->startSession();
    QVERIFY(f.waitForReports(1));
    QTRY_VERIFY(f.backend->callsSnapshot().count(QStringLiteral("start")) == 1);

    f.backend->running = false;
    f.backend->startSucceeds = restartWorks;
    f.backend->sink->sessionRuntimeError({false, description});
    // The failure is reported before the retry, whether or not the retry will work. The outcome of
    // the restart only decides if a third report follows.
    QVERIFY(f.waitForReports(2));
    QCOMPARE(f.log->reports[1].state, SessionState::failed(expectedText));
    if (restartWorks) {
        QVERIFY(f.waitForReports(3));
        QCOMPARE(f.log->reports[2].state, SessionState::running());
        // The limit is 900 ms and not 1000 because times are taken on delivery: a late first
        // report makes the gap look shorter than the real delay.
        QVERIFY2(f.log->reports[2].at - f.log->reports[1].at >= 900,
                 qPrintable(QStringLiteral("restarted after %1 ms").arg(f.log->reports[2].at - f.log->reports[1].at)));
    } else {
        // Long enough for the one-second retry to have happened, so the counts below are taken
        // after it.
        QTest::qWait(1500);
        QCOMPARE(f.log->reports.size(), 2); // a restart that does not run is not reported
        // Two starts: the original one and a single retry. A failed retry does not schedule
        // another within this time.
        QCOMPARE(f.backend->callsSnapshot().count(QStringLiteral("start")), 2);
    }
}

void CaptureSessionTest::previewSwitchReachesTheCameras()
{
    Fixture f;
    f.engine->startSession();
    // The switch is made without waiting for the session to run, and it must still reach the
    // backend exactly once.
    f.engine->setPreviewEnabled(false);
    QVERIFY(f.waitForReports(1));
    QTRY_COMPARE(f.backend->callsSnapshot().filter(QStringLiteral("preview")), QStringList{QStringLiteral("preview 0")});
    f.engine->setPreviewEnabled(true);
    // The call log is never emptied, so the expected list holds the earlier entry as well as the
    // new one.
    QTRY_COMPARE(f.backend->callsSnapshot().filter(QStringLiteral("preview")),
                 (QStringList{QStringLiteral("preview 0"), QStringLiteral("preview 1")}));
}

QTEST_MAIN(CaptureSessionTest)
#include "tst_capture_session.moc"
