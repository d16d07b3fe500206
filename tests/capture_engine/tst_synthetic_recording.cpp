// Recordings from the synthetic cameras: one-minute blocks end to end, and a real-time recording.
#include "MediaProbe.h"

#include "capture/CaptureEngineFactory.h"
#include "capture/DefaultCaptureEngine.h"
#include "capture/QtCaptureAuthorization.h"
#include "capture/SyntheticCameraBackend.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoFrame>
#include <QVideoSink>

extern "C" {
#include <libavutil/log.h>
}

using namespace quedra;

// Needed so that these options can sit in a test table column and come back through QFETCH. The
// macro specialises a Qt template, which is why it stands at global scope and not in the unnamed
// namespace below.
Q_DECLARE_METATYPE(quedra::CaptureEngineOptions)

namespace {

// What record() hands back. If the session never reaches the running state, it comes back with its
// defaults: no segments, no statistics and stopped still false, so a caller that checks stopped
// first sees that failure before it looks at any segment.
struct Recording {
    QList<FinishedSegment> segments;
    QStringList errors;
    // Empty until the engine emits recordingStopped, so a value here also shows that the signal
    // arrived.
    std::optional<RecordingStatistics> statistics;
    bool stopped = false; // the stop's completion ran
};

// Starts the session, records from `begin` until `finished` says so, stops and collects what was reported.
Recording record(DefaultCaptureEngine &engine, const QString &directory, const std::function<bool()> &finished,
                 int timeoutMilliseconds)
{
    Recording recording;
    QObject::connect(&engine, &CaptureEngine::segmentFinished, &engine,
                     [&](const FinishedSegment &segment) { recording.segments << segment; });
    QObject::connect(&engine, &CaptureEngine::recordingError, &engine,
                     [&](const QString &text) { recording.errors << text; });
    QObject::connect(&engine, &DefaultCaptureEngine::recordingStopped, &engine,
                     [&](const RecordingStatistics &counts) { recording.statistics = counts; });
    // The spy is attached before startSession() so that the first state change is recorded. wait()
    // counts only a signal that arrives while it runs, so the change has to come through the event
    // loop after startSession() has returned.
    QSignalSpy states(&engine, &CaptureEngine::stateChanged);
    engine.startSession();
    // Only the first reported change is looked at: states[0][0] is the first argument of the first
    // emission. Any other state there, or none within five seconds, ends the attempt before
    // beginRecording().
    if (!states.wait(5000) || states[0][0].value<SessionState>() != SessionState::running())
        return recording;
    engine.beginRecording({QUuid::createUuid(), directory, 1});
    // Stopping after a timeout too: the test then sees what was recorded by then.
    (void)QTest::qWaitFor(finished, timeoutMilliseconds);
    // Stopping is asynchronous, so the completion only sets a flag and the wait below keeps the
    // event loop turning for up to 30 s. Results that the engine reports in that time still reach
    // the handlers above.
    engine.stopRecording([&] { recording.stopped = true; });
    (void)QTest::qWaitFor([&] { return recording.stopped; }, 30000);
    return recording;
}

} // namespace

// Qt Test runs the private slots as tests, with initTestCase() before the others. A slot ending in
// _data fills a table, and the slot of the same name without the suffix then runs once per row.
class SyntheticRecordingTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { av_log_set_level(AV_LOG_ERROR); }
    void twoAndAHalfMinutesMakeThreeBlocks();
    void realTimeRecording();
    void previewsShowBothCamerasUntilSwitchedOff();
    void factoryNamesTheBackends_data();
    void factoryNamesTheBackends();
    void withoutANameTheMachinesCamerasRecord_data();
    void withoutANameTheMachinesCamerasRecord();
};

// 150 s of media from cameras that hand frames as fast as the recording takes them.
void SyntheticRecordingTest::twoAndAHalfMinutesMakeThreeBlocks()
{
    QTemporaryDir directory;
    auto backend = std::make_unique<SyntheticCameraBackend>(SyntheticCameraOptions{false, 150.0, true, true});
    // Kept because the unique_ptr is moved into the engine on the next line; the engine owns the
    // backend from then on, so this pointer may be used only while the engine lives.
    SyntheticCameraBackend *cameras = backend.get();
    DefaultCaptureEngine engine(std::move(backend));
    // record() stops the recording after 200 s even if the cameras are still delivering, so
    // hasEnded() is checked again right after it. A slow machine then fails with its own message
    // instead of a puzzling block count.
    const Recording recording = record(engine, directory.path(), [&] { return cameras->hasEnded(); }, 200000);
    QVERIFY2(cameras->hasEnded(), "the cameras did not deliver 150 s in time");
    QVERIFY(recording.stopped);
    QVERIFY2(recording.errors.isEmpty(), qPrintable(recording.errors.join(QLatin1Char('\n'))));
    QCOMPARE(recording.segments.size(), 3);

    // Each block ends where the next begins: the frame at 60 s opens the second block, the one at 120 s the third.
    const QList<double> expectedDurations{60.0, 60.0, 30.0};
    // At 30 frames per second, 60 s give 1800 frames and the last 30 s give 900. A boundary frame
    // counts in the block it opens, so none is missing or written twice.
    const QList<int> expectedFrames{1800, 1800, 900};
    for (int i = 0; i < 3; ++i) {
        const FinishedSegment &segment = recording.segments[i];
        QCOMPARE(segment.index, i + 1);
        QCOMPARE(segment.duration, expectedDurations[i]);
        QVERIFY(segment.byteCount > 0);

        const QJsonObject probed = test::probe(segment.filePath);
        const QJsonObject video = test::streamOfType(probed, QStringLiteral("video"));
        const QJsonObject audio = test::streamOfType(probed, QStringLiteral("audio"));
        QCOMPARE(video.value(QStringLiteral("codec_name")).toString(), QStringLiteral("h264"));
        QCOMPARE(video.value(QStringLiteral("profile")).toString(), QStringLiteral("High"));
        QCOMPARE(video.value(QStringLiteral("width")).toInt(), 1080);
        QCOMPARE(video.value(QStringLiteral("height")).toInt(), 1920);
        QCOMPARE(video.value(QStringLiteral("r_frame_rate")).toString(), QStringLiteral("30/1"));
        QCOMPARE(video.value(QStringLiteral("avg_frame_rate")).toString(), QStringLiteral("30/1"));
        // The probe gives this count as text, unlike the width and height, hence the step through
        // toString(). The same goes for the start time and the durations.
        QCOMPARE(video.value(QStringLiteral("nb_read_frames")).toString().toInt(), expectedFrames[i]);
        // Every block has its own timeline from zero, although the second one holds media from 60
        // s on and the third from 120 s on.
        QCOMPARE(video.value(QStringLiteral("start_time")).toString().toDouble(), 0.0);
        QVERIFY(std::abs(video.value(QStringLiteral("duration")).toString().toDouble() - expectedDurations[i]) < 0.001);
        QCOMPARE(audio.value(QStringLiteral("codec_name")).toString(), QStringLiteral("aac"));
        // Sound gets a wider margin than the picture, 50 ms against 1 ms: AAC is coded in packets
        // of 1024 samples, about 21 ms each at 48 kHz, so its length need not match the video to
        // the millisecond.
        QVERIFY(std::abs(audio.value(QStringLiteral("duration")).toString().toDouble() - expectedDurations[i]) < 0.05);
        // FFmpeg names the whole family of MOV and MP4 containers with this one string, so it does
        // not tell a .mov from an .mp4.
        QCOMPARE(probed.value(QStringLiteral("format")).toObject().value(QStringLiteral("format_name")).toString(),
                 QStringLiteral("mov,mp4,m4a,3gp,3g2,mj2"));
    }
    QVERIFY(recording.statistics);
    // The sum of the three blocks: 1800 + 1800 + 900. These cameras go at the recording's pace, so
    // the test can demand that nothing at all was dropped.
    QCOMPARE(recording.statistics->framesWritten, 4500);
    QCOMPARE(recording.statistics->framesDroppedLate, 0);
    QCOMPARE(recording.statistics->framesDroppedByPipeline, 0);
    QCOMPARE(recording.statistics->audioBuffersDropped, 0);
}

// Real time, as the app records by default. How many frames were dropped on this machine is printed, not
// asserted: speed belongs to the benchmarks.
void SyntheticRecordingTest::realTimeRecording()
{
    QTemporaryDir directory;
    auto backend = std::make_unique<SyntheticCameraBackend>();
    SyntheticCameraBackend *cameras = backend.get();
    DefaultCaptureEngine engine(std::move(backend));
    QVERIFY(engine.supportsDualCamera());
    QElapsedTimer clock;
    // Started before the session, so the four seconds include the time the session takes to start.
    // If that took 0.4 s, about 3.6 s would be recorded, which is why the duration is checked
    // against a range of 3 to 5 s.
    clock.start();
    const Recording recording = record(engine, directory.path(), [&] { return clock.elapsed() >= 4000; }, 5000);
    QVERIFY(cameras->framesDelivered(CameraPosition::front) > 0);
    QVERIFY(recording.stopped);
    QVERIFY2(recording.errors.isEmpty(), qPrintable(recording.errors.join(QLatin1Char('\n'))));
    QCOMPARE(recording.segments.size(), 1);
    const FinishedSegment &segment = recording.segments[0];
    QVERIFY2(segment.duration > 3.0 && segment.duration < 5.0, qPrintable(QString::number(segment.duration)));
    QVERIFY(recording.statistics);
    qInfo("real time, %.2f s: %lld frames written, %lld late, %lld dropped by the pipeline, %lld sound buffers dropped",
          segment.duration, recording.statistics->framesWritten, recording.statistics->framesDroppedLate,
          recording.statistics->framesDroppedByPipeline, recording.statistics->audioBuffersDropped);
    const QJsonObject probed = test::probe(segment.filePath);
    QCOMPARE(test::streamOfType(probed, QStringLiteral("video")).value(QStringLiteral("width")).toInt(), 1080);
    QCOMPARE(test::streamOfType(probed, QStringLiteral("audio")).value(QStringLiteral("codec_name")).toString(),
             QStringLiteral("aac"));
    // Holds however many frames were dropped: the statistics must count exactly the frames that
    // can be read back from the file.
    QCOMPARE(test::streamOfType(probed, QStringLiteral("video")).value(QStringLiteral("nb_read_frames")).toString().toLongLong(),
             recording.statistics->framesWritten);
}

void SyntheticRecordingTest::previewsShowBothCamerasUntilSwitchedOff()
{
    QList<QVideoFrame> back;
    QList<QVideoFrame> front;
    QVideoSink backSink;
    QVideoSink frontSink;
    DefaultCaptureEngine engine(std::make_unique<SyntheticCameraBackend>()); // goes first, before the sinks
    // Pictures come on the cameras' thread; the sinks, which go before the lists, receive them on this one.
    connect(&backSink, &QVideoSink::videoFrameChanged, &backSink, [&](const QVideoFrame &frame) { back << frame; },
            Qt::QueuedConnection);
    connect(&frontSink, &QVideoSink::videoFrameChanged, &frontSink, [&](const QVideoFrame &frame) { front << frame; },
            Qt::QueuedConnection);
    engine.setPreviewSink(CameraPosition::back, &backSink);
    engine.setPreviewSink(CameraPosition::front, &frontSink);
    engine.startSession();
    QTRY_VERIFY_WITH_TIMEOUT(back.size() >= 5 && front.size() >= 5, 5000);
    QCOMPARE(back.last().size(), QSize(1920, 1080));
    // The picture keeps its landscape size and only carries the rotation as a property, so the
    // size above is 1920x1080 and not 1080x1920. Mirroring is likewise a flag on the surface
    // format, set for the front camera alone.
    QCOMPARE(back.last().rotationAngle(), QVideoFrame::Rotation90);
    QVERIFY(!back.last().surfaceFormat().isMirrored());
    QCOMPARE(front.last().size(), QSize(1280, 720));
    QVERIFY(front.last().surfaceFormat().isMirrored());
    QVERIFY(back.last().startTime() > back.first().startTime());

    engine.setPreviewEnabled(false); // the lock mode: the screen stops drawing the cameras
    // Pictures already queued for this thread may still arrive after the switch, so they get 300
    // ms to drain before the count is taken. From then on, not one more may come in half a second.
    QTest::qWait(300);
    const qsizetype shown = back.size();
    QTest::qWait(500);
    QCOMPARE(back.size(), shown);

    engine.setPreviewEnabled(true);
    QTRY_VERIFY_WITH_TIMEOUT(back.size() > shown + 5, 5000);
}

void SyntheticRecordingTest::factoryNamesTheBackends_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<CaptureEngineOptions>("options");
    // An empty text means that an engine is expected. In the other rows the test returns after
    // comparing the text, so their camera column is never read.
    QTest::addColumn<QString>("error");
    QTest::addColumn<AuthorizationStatus>("camera");

    QTest::newRow("synthetic") << QStringLiteral("synthetic") << CaptureEngineOptions{} << QString()
                               << AuthorizationStatus::authorized;
    QTest::newRow("unknown") << QStringLiteral("v4l") << CaptureEngineOptions{}
                             << QStringLiteral("Origen de cámara desconocido «v4l»; los disponibles son: synthetic, file, qt.")
                             << AuthorizationStatus::notDetermined;
    QTest::newRow("file without a back file")
        << QStringLiteral("file") << CaptureEngineOptions{}
        << QStringLiteral("Para reproducir archivos como cámaras hace falta el video de la cámara trasera.")
        << AuthorizationStatus::notDetermined;
    // Here a back file is named but does not exist, so the error must come from
    // makeCaptureEngine() itself, before any session is started.
    CaptureEngineOptions missing;
    missing.file.backFile = QStringLiteral("/nonexistent/back.mov");
    QTest::newRow("file that is not there")
        << QStringLiteral("file") << missing
        << QStringLiteral("No se puede leer el archivo de video «/nonexistent/back.mov».")
        << AuthorizationStatus::notDetermined;
}

void SyntheticRecordingTest::factoryNamesTheBackends()
{
    QFETCH(QString, name);
    QFETCH(CaptureEngineOptions, options);
    QFETCH(QString, error);
    QFETCH(AuthorizationStatus, camera);
    // The result holds either the error text or the services, so each branch checks which one it
    // got before reading it.
    auto made = makeCaptureEngine(name, options);
    if (!error.isEmpty()) {
        QVERIFY(std::holds_alternative<QString>(made));
        QCOMPARE(std::get<QString>(made), error);
        return;
    }
    QVERIFY(std::holds_alternative<CaptureServices>(made));
    auto &services = std::get<CaptureServices>(made);
    QVERIFY(services.engine);
    QCOMPARE(services.authorization->cameraStatus(), camera);
    QCOMPARE(services.authorization->microphoneStatus(), camera);
    QSignalSpy states(services.engine.get(), &CaptureEngine::stateChanged);
    services.engine->startSession();
    QVERIFY(states.wait(5000));
    QCOMPARE(states[0][0].value<SessionState>(), SessionState::running());
    QCOMPARE(states[0][1].toBool(), true);
}

void SyntheticRecordingTest::withoutANameTheMachinesCamerasRecord_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("no name") << QString();
    QTest::newRow("qt") << QStringLiteral("qt");
}

// Stand-in pictures on evidence only when asked for: the machine's cameras, with the permission its
// device nodes give, are what an unnamed backend records from.
void SyntheticRecordingTest::withoutANameTheMachinesCamerasRecord()
{
    QFETCH(QString, name);
    auto made = makeCaptureEngine(name);
    QVERIFY(std::holds_alternative<CaptureServices>(made));
    const auto &services = std::get<CaptureServices>(made);
    QVERIFY(services.engine);
    // Both rows must give the same kind of authorization, which tells this backend from the
    // others. No session is started, so the test does not wait for a camera to run.
    QVERIFY(dynamic_cast<QtCaptureAuthorization *>(services.authorization.get()));
}

// Supplies main() with the application object whose event loop the waits and queued signals need.
// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(SyntheticRecordingTest)
#include "tst_synthetic_recording.moc"
