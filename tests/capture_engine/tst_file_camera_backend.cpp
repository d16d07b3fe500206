// Video files replayed as cameras in real time.
#include "MediaProbe.h"

#include "capture/DefaultCaptureEngine.h"
#include "capture/FileCameraBackend.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

extern "C" {
#include <libavutil/log.h>
}

using namespace quedra;

namespace {

// What one run of recordFor saw. The state stays empty when no state change came in time, and the
// segments stay empty unless the session ran.
struct Outcome {
    std::optional<SessionState> state;
    bool hasFront = false;
    QList<FinishedSegment> segments;
    bool stopped = false; // the stop's completion ran
};

// Starts the session and, when it runs, records for `milliseconds` of wall-clock time.
Outcome recordFor(DefaultCaptureEngine &engine, const QString &directory, int milliseconds)
{
    Outcome outcome;
    QObject::connect(&engine, &CaptureEngine::segmentFinished, &engine,
                     [&](const FinishedSegment &segment) { outcome.segments << segment; });
    // The spy has to exist before the session starts, or a state change emitted early would be
    // missed.
    QSignalSpy states(&engine, &CaptureEngine::stateChanged);
    engine.startSession();
    if (!states.wait(10000))
        return outcome;
    // Takes the first change reported: argument 0 is the state, argument 1 says whether there is a
    // front camera.
    outcome.state = states[0][0].value<SessionState>();
    outcome.hasFront = states[0][1].toBool();
    // A session that did not start is returned at once with its state, so the failure test can
    // read the message without any recording being attempted.
    if (*outcome.state != SessionState::running())
        return outcome;
    engine.beginRecording({QUuid::createUuid(), directory, 1});
    // Waits while running the event loop, so signals queued for this thread still arrive during
    // the recording.
    QTest::qWait(milliseconds);
    engine.stopRecording([&] { outcome.stopped = true; });
    (void)QTest::qWaitFor([&] { return outcome.stopped; }, 20000);
    // The result of the wait is dropped on purpose: after 20 seconds without the completion,
    // stopped is still false and the calling test fails on that.
    return outcome;
}

struct Rgb {
    int r, g, b;
};

Rgb pixel(const QByteArray &rgb, int x, int y)
{
    // Expects tightly packed rgb24 rows of 1080 pixels. Pixel (540, 1200) starts at byte (1200 *
    // 1080 + 540) * 3 = 3,889,620. The cast matters because plain char may be signed, and a value
    // such as 200 would turn negative.
    const auto *p = reinterpret_cast<const uint8_t *>(rgb.constData()) + (y * 1080 + x) * 3;
    return {p[0], p[1], p[2]};
}

} // namespace

// Runs the real engine on generated clips of one plain colour per camera, so the colour of a
// decoded pixel tells which camera was drawn there.
class FileCameraBackendTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void replaysTwoFilesAsBackAndFrontCamera();
    void oneFileIsASingleCameraWithoutSound();
    void withoutLoopingTheReplayEnds();
    void fileThatIsNoVideoFailsTheSession();

private:
    // Holds the clips for the whole run and deletes them with the test object, so each test can
    // use the same files.
    QTemporaryDir m_clips;
    QString m_back;       // red, 30 fps, with a tone
    QString m_front;      // blue, 25 fps, silent
    QString m_silentBack; // green, 30 fps, silent
};

void FileCameraBackendTest::initTestCase()
{
    // The FFmpeg libraries log from inside this process; anything less than an error is kept out
    // of the test output.
    av_log_set_level(AV_LOG_ERROR);
    m_back = m_clips.filePath(QStringLiteral("back.mov"));
    m_front = m_clips.filePath(QStringLiteral("front.mp4"));
    m_silentBack = m_clips.filePath(QStringLiteral("silent.mov"));
    // Qt Test calls initTestCase before the other tests and skips them if it fails, so a clip that
    // could not be made is reported here and not as a camera fault.
    QVERIFY(test::makeClip(m_back, QStringLiteral("color=c=red:size=1280x720:rate=30"),
                           QStringLiteral("sine=frequency=1000:sample_rate=44100"), 1.5));
    QVERIFY(test::makeClip(m_front, QStringLiteral("color=c=blue:size=640x360:rate=25"), std::nullopt, 1.5));
    QVERIFY(test::makeClip(m_silentBack, QStringLiteral("color=c=green:size=1920x1080:rate=30"), std::nullopt, 1.0));
}

// 1.5-second clips replayed for over three seconds: they loop, and the timeline goes on across each loop.
void FileCameraBackendTest::replaysTwoFilesAsBackAndFrontCamera()
{
    QTemporaryDir directory;
    DefaultCaptureEngine engine(std::make_unique<FileCameraBackend>(FileCameraOptions{m_back, m_front, true}));
    QVERIFY(engine.supportsDualCamera());
    // At 3.4 s the 1.5 s clips have started over twice, at about 1.5 s and 3.0 s.
    const Outcome outcome = recordFor(engine, directory.path(), 3400);
    QCOMPARE(outcome.state, std::optional(SessionState::running()));
    QVERIFY(outcome.hasFront);
    QVERIFY(outcome.stopped);
    QCOMPARE(outcome.segments.size(), 1);
    const FinishedSegment &segment = outcome.segments[0];
    // The bounds leave room around 3.4 s for the start and stop of a recording in real time.
    QVERIFY2(segment.duration > 2.8 && segment.duration < 4.0, qPrintable(QString::number(segment.duration)));

    const QJsonObject probed = test::probe(segment.filePath);
    const QJsonObject video = test::streamOfType(probed, QStringLiteral("video"));
    QCOMPARE(video.value(QStringLiteral("width")).toInt(), 1080);
    // Frames keep coming after the file started over: none were refused for going back in time. The
    // block's frames go on past the 1.5 s clip, in order, however many a busy machine's replay kept.
    const double frames = video.value(QStringLiteral("nb_read_frames")).toString().toDouble();
    QList<double> times = test::videoFrameTimes(segment.filePath);
    QVERIFY2(!times.isEmpty(), "the block has no video frames");
    std::sort(times.begin(), times.end());
    // The last frame must lie beyond 2.0 s, half a second more than one pass of the clip can
    // supply.
    QVERIFY2(times.last() > 1.5 + 0.5,
             qPrintable(QStringLiteral("the last of %1 frames is at %2 s of %3 s").arg(times.size()).arg(times.last()).arg(segment.duration)));
    QCOMPARE(test::streamOfType(probed, QStringLiteral("audio")).value(QStringLiteral("codec_name")).toString(),
             QStringLiteral("aac"));

    // Picks a picture ten from the end, well after the replay started over: of 100 frames, number
    // 90.
    const QByteArray picture = test::decodedPicture(segment.filePath, int(frames) - 10, QStringLiteral("rgb24"));
    // Checked before any pixel is read, because pixel() does no bounds check of its own.
    QCOMPARE(picture.size(), 1080 * 1920 * 3);
    const Rgb back = pixel(picture, 540, 1200);
    // The inset is 324 x 576 with its top-right corner 32 pixels from the edges, so this is its
    // centre, (886, 320). The other sample, at y 1200, lies far below it.
    const Rgb inset = pixel(picture, 1080 - 32 - 162, 32 + 288);
    // The limits are loose because the colours pass through YUV and lossy encoding twice, once in
    // the clip and once in the block.
    QVERIFY2(back.r > 180 && back.g < 60 && back.b < 60, "the back camera is the red clip");
    QVERIFY2(inset.b > 180 && inset.r < 60 && inset.g < 60, "the inset is the blue clip");
}

void FileCameraBackendTest::oneFileIsASingleCameraWithoutSound()
{
    QTemporaryDir directory;
    // An empty second path means there is no front camera, and the engine must then deny
    // dual-camera support before the session starts.
    DefaultCaptureEngine engine(std::make_unique<FileCameraBackend>(FileCameraOptions{m_silentBack, {}, true}));
    QVERIFY(!engine.supportsDualCamera());
    const Outcome outcome = recordFor(engine, directory.path(), 1500);
    QCOMPARE(outcome.state, std::optional(SessionState::running()));
    QVERIFY(!outcome.hasFront);
    QVERIFY(outcome.stopped);
    QCOMPARE(outcome.segments.size(), 1);
    const QJsonObject probed = test::probe(outcome.segments[0].filePath);
    QVERIFY(test::streamOfType(probed, QStringLiteral("audio")).isEmpty());
    const QByteArray picture = test::decodedPicture(outcome.segments[0].filePath, 10, QStringLiteral("rgb24"));
    const Rgb inset = pixel(picture, 1080 - 32 - 162, 32 + 288);
    // The same point as the inset's centre in the two-camera test. The limit is 90 and not 180
    // because ffmpeg's "green" is half intensity, 0, 128, 0.
    QVERIFY2(inset.g > 90 && inset.r < 60 && inset.b < 60, "no inset: the green back camera shows there");
}

void FileCameraBackendTest::withoutLoopingTheReplayEnds()
{
    auto backend = std::make_unique<FileCameraBackend>(FileCameraOptions{m_silentBack, {}, false});
    // Taken before the move, since the engine owns the backend afterwards. The pointer is good for
    // as long as the engine lives, which here is to the end of the test.
    FileCameraBackend *files = backend.get();
    DefaultCaptureEngine engine(std::move(backend));
    QSignalSpy states(&engine, &CaptureEngine::stateChanged);
    engine.startSession();
    QVERIFY(states.wait(10000));
    // The clip lasts one second, so it must not have ended when the first state change arrives.
    // The check after it polls for up to 5 seconds.
    QVERIFY(!files->hasEnded());
    QTRY_VERIFY_WITH_TIMEOUT(files->hasEnded(), 5000);
}

void FileCameraBackendTest::fileThatIsNoVideoFailsTheSession()
{
    QTemporaryDir directory;
    const QString notVideo = directory.filePath(QStringLiteral("notes.mov"));
    {
        // The inner scope closes the file, which writes its buffered text to disk before the
        // engine opens it.
        QFile file(notVideo);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("these are notes, not a movie");
    }
    DefaultCaptureEngine engine(std::make_unique<FileCameraBackend>(FileCameraOptions{notVideo, {}, true}));
    // The duration of 0 is never used, because recordFor returns as soon as the state is not
    // running.
    const Outcome outcome = recordFor(engine, directory.path(), 0);
    QVERIFY(outcome.state);
    QCOMPARE(outcome.state->kind, SessionState::Kind::failed);
    // This is FFmpeg's own text for invalid data, so the test also pins that the library's message
    // reaches the session state unchanged.
    QCOMPARE(outcome.state->message, QStringLiteral("Invalid data found when processing input"));
}

QTEST_MAIN(FileCameraBackendTest)
#include "tst_file_camera_backend.moc"
