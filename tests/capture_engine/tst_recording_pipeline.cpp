// The recording pipeline: blocks, numbering, retries and what reaches the model, with frames a test hands in.
#include "FileSizeLimit.h"
#include "MediaProbe.h"
#include "ScriptedCameraBackend.h"

#include "capture/DefaultCaptureEngine.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

extern "C" {
#include <libavutil/log.h>
}

#include <cstring>

using namespace quedra;
using quedra::test::FileSizeLimit;
using quedra::test::ScriptedCameraBackend;

namespace {

// A flat NV12 picture whose luma can be found again in the decoded file. The whole stride is
// filled, padding included, and 128 in the interleaved chroma plane, which has half the rows,
// makes it grey.
VideoFrame solid(QSize size, uint8_t luma)
{
    VideoFrame frame = VideoFrame::allocate(PixelFormat::nv12, size);
    std::memset(frame.data(0), luma, size_t(frame.stride(0)) * size.height());
    std::memset(frame.data(1), 128, size_t(frame.stride(1)) * size.height() / 2);
    return frame;
}

// An engine over the scripted platform with a running session, and the results it reported.
class Recorder {
public:
    // Without a microphone by default, so that most tests deal with pictures alone. The
    // constructor returns after the session's first state change or after five seconds.
    explicit Recorder(bool microphone = false)
    {
        auto scripted = std::make_unique<ScriptedCameraBackend>();
        if (!microphone)
            scripted->microphone.reset();
        // The address is taken before the move below, because `scripted` is null afterwards. The
        // engine owns the backend from then on.
        backend = scripted.get();
        engine = std::make_unique<DefaultCaptureEngine>(std::move(scripted));
        // The engine is both sender and context, so the connections end with it. The handlers
        // capture `this`, so a Recorder has to stay where it was built and must not be copied or
        // moved.
        QObject::connect(engine.get(), &CaptureEngine::segmentFinished, engine.get(),
                         [this](const FinishedSegment &segment) { events << QStringLiteral("segment %1").arg(segment.index); segments << segment; });
        QObject::connect(engine.get(), &CaptureEngine::recordingError, engine.get(),
                         [this](const QString &text) { events << QStringLiteral("error"); errors << text; });
        // Block progress goes to a list of its own. If it went into `events`, the tests that
        // compare that list exactly would depend on how often a block grew.
        QObject::connect(engine.get(), &CaptureEngine::blockOpened, engine.get(), [this](const BlockProgress &block) {
            progress << QStringLiteral("opened %1").arg(block.index);
            opened << block;
        });
        QObject::connect(engine.get(), &CaptureEngine::blockGrew, engine.get(), [this](const BlockProgress &block) {
            // Folds a run of growths of the same block into one entry. Another entry in between
            // starts a new run, which lets a test see growth that arrives out of turn; `grown`
            // still keeps each report.
            if (progress.isEmpty() || progress.last() != QStringLiteral("grew %1").arg(block.index))
                progress << QStringLiteral("grew %1").arg(block.index);
            grown << block;
        });
        QObject::connect(engine.get(), &CaptureEngine::segmentFinished, engine.get(),
                         [this](const FinishedSegment &segment) { progress << QStringLiteral("segment %1").arg(segment.index); });
        QObject::connect(engine.get(), &DefaultCaptureEngine::recordingStopped, engine.get(),
                         [this](const RecordingStatistics &counts) { statistics = counts; });
        // The spy has to exist before startSession(), or a state reported at once would go unseen.
        QSignalSpy running(engine.get(), &CaptureEngine::stateChanged);
        engine->startSession();
        running.wait(5000);
    }

    // Hands back-camera frames first..last (inclusive) at 30 per second of media time, each once the
    // recording can take it, so that none is dropped for want of room.
    void backFrames(qint64 first, qint64 last)
    {
        // Both ends count: 0 to 44 is 45 frames, or 1.5 s. Callers carry the numbering on from one
        // call to the next, so that media time keeps rising within a recording.
        for (qint64 n = first; n <= last; ++n) {
            backend->sink->waitUntilReadyForMoreMediaData(std::chrono::seconds(10));
            backend->sink->videoFrame(CameraPosition::back, back, MediaTime{n, 30});
        }
    }
    // Does not wait for room, unlike backFrames().
    void frontFrame(qint64 n) { backend->sink->videoFrame(CameraPosition::front, front, MediaTime{n, 30}); }

    // Returns false if the completion has not run within 20 seconds. Logging "completion" in
    // `events` lets a test check that it comes after the last block's result.
    bool stop()
    {
        bool done = false;
        engine->stopRecording([&] {
            events << QStringLiteral("completion");
            done = true;
        });
        // Runs the event loop while waiting, so the engine's signals are delivered to the handlers
        // above in the meantime.
        return QTest::qWaitFor([&] { return done; }, 20000);
    }

    // Not owned: it points into the engine and is valid only as long as the engine lives.
    ScriptedCameraBackend *backend = nullptr;
    std::unique_ptr<DefaultCaptureEngine> engine;
    // The two cameras differ widely in luma, 60 against 200, so a decoded pixel shows which one it
    // came from even after lossy encoding.
    VideoFrame back = solid({1920, 1080}, 60);
    VideoFrame front = solid({1280, 720}, 200);
    // Results, errors and completions in arrival order, compared as a whole so that an extra or
    // misplaced one fails the test.
    QStringList events;
    QStringList progress; // block opened / grew (repeats folded) / finished, in arrival order
    QList<BlockProgress> opened;
    QList<BlockProgress> grown;
    QList<FinishedSegment> segments;
    QStringList errors;
    // Empty until a recording has stopped; a later recording on the same engine replaces it.
    std::optional<RecordingStatistics> statistics;
};

// Sorted by name, which is also the order of the blocks because their numbers are padded with
// zeros. A folder that does not exist gives an empty list.
QStringList movies(const QString &directory)
{
    return QDir(directory).entryList({QStringLiteral("*.mov")}, QDir::Files, QDir::Name);
}

} // namespace

class RecordingPipelineTest : public QObject {
    Q_OBJECT

private slots:
    // Set once for the process, to keep libav's warnings out of the output while its errors still
    // show.
    void initTestCase() { av_log_set_level(AV_LOG_ERROR); }
    void stopBeforeAnyFrameLeavesNothing();
    void numbering_data();
    void numbering();
    void finishCurrentSegmentKeepsRecording();
    void openBlocksReportTheirFinalBytesBeforeTheirResult();
    void failedBlockIsRetriedAfterTwoSecondsAtTheSameNumber();
    void blockStoppedByAFullDiskIsReportedWithItsFileAtOnce();
    void framesOutsideARecordingAreIgnored();
    void frontCameraIsTheInsetOnlyWhileRecording();
    void soundFollowsTheMicrophone_data();
    void soundFollowsTheMicrophone();
};

void RecordingPipelineTest::stopBeforeAnyFrameLeavesNothing()
{
    QTemporaryDir directory;
    // The folder is named but not made. That it is still missing at the end shows that
    // beginRecording() alone creates nothing on disk.
    const QString incidentDirectory = directory.filePath(QStringLiteral("incident"));
    Recorder recorder;
    recorder.engine->beginRecording({QUuid::createUuid(), incidentDirectory, 1});
    QVERIFY(recorder.stop());
    QTest::qWait(200); // anything late would show now
    // Only the completion: a block without frames gives neither a result nor an error.
    QCOMPARE(recorder.events, QStringList{QStringLiteral("completion")});
    QVERIFY(!QFileInfo::exists(incidentDirectory));
}

void RecordingPipelineTest::numbering_data()
{
    QTest::addColumn<QStringList>("existingFiles");
    QTest::addColumn<qint64>("firstIndex");     // the target's nextIndex of the first recording
    QTest::addColumn<int>("blocksBefore");      // blocks written (then deleted) by an earlier recording
    QTest::addColumn<qint64>("secondIndex");    // nextIndex of the target that follows
    QTest::addColumn<qint64>("expectedIndex");

    QTest::newRow("fresh incident") << QStringList{} << qint64(1) << 0 << qint64(1) << qint64(1);
    // The target asks for 2, but bloque-0002.mov is already there, so the block becomes 3 and the
    // old file stays.
    QTest::newRow("a leftover file is skipped") << QStringList{QStringLiteral("bloque-0002.mov")} << qint64(2) << 0
                                                << qint64(2) << qint64(3);
    // Starting at 1, both 1 and 2 are taken, so the search has to go on past more than one file to
    // reach 3.
    QTest::newRow("several leftovers") << QStringList{QStringLiteral("bloque-0001.mov"), QStringLiteral("bloque-0002.mov")}
                                       << qint64(1) << 0 << qint64(1) << qint64(3);
    // The earlier recording used 5 and 6 and its files were deleted. The target still says 5, yet
    // the answer is 7, so the folder alone cannot decide the number.
    QTest::newRow("numbers handed out are not reused") << QStringList{} << qint64(5) << 2 << qint64(5) << qint64(7);
    // Number 1 was used, which makes 2 the next one, but the target says 9. The larger of the two
    // counts.
    QTest::newRow("a higher stored number wins") << QStringList{} << qint64(1) << 1 << qint64(9) << qint64(9);
}

void RecordingPipelineTest::numbering()
{
    QFETCH(QStringList, existingFiles);
    QFETCH(qint64, firstIndex);
    QFETCH(int, blocksBefore);
    QFETCH(qint64, secondIndex);
    QFETCH(qint64, expectedIndex);

    QTemporaryDir directory;
    const QUuid incident = QUuid::createUuid();
    for (const QString &name : existingFiles) {
        // Not a movie, but the name alone must be enough to keep the number taken. The text is
        // read back at the end to show that the file was not overwritten.
        QFile file(directory.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("left by a process that died");
    }
    Recorder recorder;
    qint64 frame = 0;
    if (blocksBefore > 0) {
        recorder.engine->beginRecording({incident, directory.path(), firstIndex});
        for (int i = 0; i < blocksBefore; ++i) {
            // Three frames a block: 0 to 2, then 3 to 5. `frame` runs on into the second recording
            // as well, so no time stamp repeats.
            recorder.backFrames(frame, frame + 2);
            frame += 3;
            // Closes the block without waiting. The last round leaves no block open, so stop()
            // must not add an empty one, which the count below checks.
            recorder.engine->finishCurrentSegment();
        }
        QVERIFY(recorder.stop());
        QCOMPARE(recorder.segments.size(), blocksBefore);
        // Gone from the disk, as if the block had never been stored: the number still stays taken.
        for (const FinishedSegment &segment : recorder.segments)
            QVERIFY(QFile::remove(segment.filePath));
        // Leaves the list to the second recording, so that first() below is its block and not one
        // of the deleted ones.
        recorder.segments.clear();
    }

    // Same incident and folder as before: that is what makes the numbers already handed out
    // matter.
    recorder.engine->beginRecording({incident, directory.path(), secondIndex});
    recorder.backFrames(frame, frame + 2);
    QVERIFY(recorder.stop());
    QCOMPARE(recorder.segments.size(), 1);
    const FinishedSegment &segment = recorder.segments.first();
    QCOMPARE(segment.index, expectedIndex);
    // Four digits, padded with zeros: index 3 gives bloque-0003.mov.
    QCOMPARE(QFileInfo(segment.filePath).fileName(), QStringLiteral("bloque-%1.mov").arg(expectedIndex, 4, 10, QLatin1Char('0')));
    QCOMPARE(segment.incidentID, incident);
    // Compared with the closed file, so the count has to include whatever is written when the
    // block is finished.
    QCOMPARE(segment.byteCount, QFileInfo(segment.filePath).size());
    for (const QString &name : existingFiles) {
        QFile file(directory.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("left by a process that died"));
    }
}

void RecordingPipelineTest::finishCurrentSegmentKeepsRecording()
{
    QTemporaryDir directory;
    Recorder recorder;
    recorder.engine->beginRecording({QUuid::createUuid(), directory.path(), 1});
    recorder.backFrames(0, 44);
    bool finished = false;
    recorder.engine->finishCurrentSegment([&] {
        recorder.events << QStringLiteral("finish completion");
        finished = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(finished, 20000);
    // The block's result arrives before the completion, so a caller may use the result inside its
    // callback.
    QCOMPARE(recorder.events, (QStringList{QStringLiteral("segment 1"), QStringLiteral("finish completion")}));
    QCOMPARE(recorder.segments[0].duration, 1.5); // 45 frames, ended one frame after the last

    // The next frame opens the next block, without another beginRecording.
    recorder.backFrames(45, 74);
    QVERIFY(recorder.stop());
    QCOMPARE(recorder.events, (QStringList{QStringLiteral("segment 1"), QStringLiteral("finish completion"),
                                           QStringLiteral("segment 2"), QStringLiteral("completion")}));
    QCOMPARE(recorder.segments[1].index, 2);
    QCOMPARE(recorder.segments[1].duration, 1.0);
    QCOMPARE(movies(directory.path()), (QStringList{QStringLiteral("bloque-0001.mov"), QStringLiteral("bloque-0002.mov")}));
    QVERIFY(recorder.statistics);
    // 45 frames in the first block and 30 in the second: none is lost at the change of block.
    QCOMPARE(recorder.statistics->framesWritten, 75);
    QCOMPARE(recorder.statistics->framesDroppedByPipeline, 0);
}

// What an upload of the open block relies on: it hears of the block before any of its bytes, every byte it
// hears of is in the closed file as it was then, and the last growth is the whole file, before the result.
void RecordingPipelineTest::openBlocksReportTheirFinalBytesBeforeTheirResult()
{
    QTemporaryDir directory;
    Recorder recorder;
    const QUuid incident = QUuid::createUuid();
    recorder.engine->beginRecording({incident, directory.path(), 1});
    recorder.backFrames(0, 149); // 5 s: two whole fragments while open
    bool finished = false;
    recorder.engine->finishCurrentSegment([&] { finished = true; });
    QTRY_VERIFY_WITH_TIMEOUT(finished, 20000);
    // Half a second, shorter than a fragment, so the second block also covers a file that is
    // closed before its first fragment is cut.
    recorder.backFrames(150, 164);
    QVERIFY(recorder.stop());

    QCOMPARE(recorder.segments.size(), 2);
    QCOMPARE(recorder.opened.size(), 2);
    for (int b = 0; b < 2; ++b) {
        const FinishedSegment &segment = recorder.segments[b];
        const BlockProgress &opened = recorder.opened[b];
        QCOMPARE(opened.incidentID, incident);
        QCOMPARE(opened.index, segment.index);
        QCOMPARE(opened.filePath, segment.filePath);
        QCOMPARE(opened.startedAt, segment.startedAt);
        // The opening is announced with no final bytes, so a listener has the path and the number
        // before there is anything to read.
        QCOMPARE(opened.finalBytes, 0);
        const qint64 i = segment.index;
        const qsizetype openedAt = recorder.progress.indexOf(QStringLiteral("opened %1").arg(i));
        const qsizetype grewAt = recorder.progress.indexOf(QStringLiteral("grew %1").arg(i));
        const qsizetype finishedAt = recorder.progress.indexOf(QStringLiteral("segment %1").arg(i));
        // `grew` repeats are folded, so this compares the first growth with the opening and the
        // result.
        QVERIFY2(openedAt >= 0 && openedAt < grewAt && grewAt < finishedAt, qPrintable(recorder.progress.join(u',')));
        // First and last entry are the same one, so the block's growths form a single run: nothing
        // of another block came between them.
        QCOMPARE(recorder.progress.lastIndexOf(QStringLiteral("grew %1").arg(i)), grewAt);

        QFile file(segment.filePath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray closed = file.readAll();
        QList<BlockProgress> growth;
        // Both blocks report into the same list, so the steps of this one are picked out by index,
        // in the order they came.
        for (const BlockProgress &step : std::as_const(recorder.grown)) {
            if (step.index == i)
                growth << step;
        }
        QVERIFY(!growth.isEmpty());
        // The last growth must equal the size of the closed file, including what closing added. A
        // smaller value would leave the tail of the file unannounced.
        QCOMPARE(growth.last().finalBytes, qint64(closed.size()));
        QCOMPARE(growth.last().finalSeconds, segment.duration);
        for (const BlockProgress &step : std::as_const(growth)) {
            QCOMPARE(step.filePath, segment.filePath);
            // An earlier step may not claim more than the closed file holds; otherwise a reader
            // would be sent past its end.
            QVERIFY(step.finalBytes <= closed.size());
            QVERIFY(step.finalSeconds <= segment.duration);
        }
    }
    // The longer block's two fragments became final while it was open, with the seconds they hold.
    QList<BlockProgress> first;
    for (const BlockProgress &step : std::as_const(recorder.grown)) {
        if (step.index == 1)
            first << step;
    }
    // Two fragments cut while the block was open, and one more growth when it closed.
    QVERIFY2(first.size() >= 3, qPrintable(QString::number(first.size())));
    // The step before the last is the second fragment, which ends at about 4 s. The limit of 3.9
    // leaves a little room for where the cut falls.
    QVERIFY(first[first.size() - 2].finalSeconds >= 3.9);
}

void RecordingPipelineTest::failedBlockIsRetriedAfterTwoSecondsAtTheSameNumber()
{
    QTemporaryDir directory;
    // A file where a folder of the path should be: the incident's folder cannot be made.
    const QString blocker = directory.filePath(QStringLiteral("blocker"));
    {
        // The inner scope closes the file before the engine tries the path. A regular file in the
        // way makes creating the folder fail even for a user who may write anywhere.
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const QString incidentDirectory = blocker + QStringLiteral("/incident");
    Recorder recorder;
    recorder.engine->beginRecording({QUuid::createUuid(), incidentDirectory, 1});

    // Frames 0 to 149 reach 4.97 s. Attempts fall on frames 0, 60 and 120; the next is due at
    // frame 180, so exactly three errors are expected. The two seconds are media time, not time on
    // the clock.
    recorder.backFrames(0, 149); // five seconds: attempts at 0, 2 and 4 s
    QTRY_COMPARE_WITH_TIMEOUT(recorder.errors.size(), 3, 10000);
    for (const QString &text : recorder.errors) {
        // The prefix names block 1 in each of the three errors, so a failed attempt does not use
        // up the number. The rest of the text, the reason, only has to be there, as its wording
        // depends on the system.
        QVERIFY2(text.startsWith(QStringLiteral("No se pudo crear el bloque 1: ")), qPrintable(text));
        QVERIFY(text.size() > QStringLiteral("No se pudo crear el bloque 1: ").size());
    }

    // The recording is still going, so the path becomes usable without another beginRecording().
    QVERIFY(QFile::remove(blocker));
    recorder.backFrames(150, 210); // the attempt at 6 s works
    QVERIFY(recorder.stop());
    QCOMPARE(recorder.errors.size(), 3);
    QCOMPARE(recorder.segments.size(), 1);
    QCOMPARE(recorder.segments[0].index, 1);
    // The block starts at frame 180, not at 150 where the obstacle went away: 31 frames, 180 to
    // 210, or about 1.03 s.
    QCOMPARE(recorder.segments[0].duration, (211 - 180) / 30.0); // from 6 s to one frame after 7 s
    QCOMPARE(movies(incidentDirectory), QStringList{QStringLiteral("bloque-0001.mov")});
    QVERIFY(recorder.statistics);
    QCOMPARE(recorder.statistics->framesWritten, 31);
    // Frames 0 to 179 found no open block and count as dropped. With the 31 written they add up to
    // the 211 handed in.
    QCOMPARE(recorder.statistics->framesDroppedByPipeline, 180);
}

void RecordingPipelineTest::blockStoppedByAFullDiskIsReportedWithItsFileAtOnce()
{
    QTemporaryDir directory;
    Recorder recorder;
    QList<FailedSegment> failed;
    QObject::connect(recorder.engine.get(), &CaptureEngine::segmentFailed, recorder.engine.get(),
                     [&](const FailedSegment &segment) {
                         recorder.events << QStringLiteral("failed %1").arg(segment.index);
                         failed << segment;
                     });
    const QUuid id = QUuid::createUuid();
    recorder.engine->beginRecording({id, directory.path(), 1});
    qint64 next = 0;
    {
        // Room for the file's first bytes, not for its first fragment (cut at 2 s).
        FileSizeLimit full(512);
        QVERIFY(full.isActive());
        // The failure shows when the first fragment goes out, which an encoder with many threads hands
        // over some frames late; the next frame after it reports the block. Reported while the block's
        // minute is far from over: within 10 s of frames.
        qint64 frame = 0;
        for (; frame < 300 && failed.isEmpty(); ++frame) {
            recorder.backFrames(frame, frame);
            QCoreApplication::processEvents();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty(), 20000);
        next = frame;
    }
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed[0].incidentID, id);
    QCOMPARE(failed[0].index, 1);
    QCOMPARE(failed[0].filePath, QDir(directory.path()).filePath(QStringLiteral("bloque-0001.mov")));
    QCOMPARE(failed[0].errorText, QStringLiteral("File too large"));
    QCOMPARE(recorder.errors, QStringList{QStringLiteral("File too large")});

    // The recording went on in the next block.
    recorder.backFrames(next, next + 29);
    QVERIFY(recorder.stop());
    QCOMPARE(recorder.events, (QStringList{QStringLiteral("error"), QStringLiteral("failed 1"), QStringLiteral("segment 2"),
                                           QStringLiteral("completion")}));
    QCOMPARE(movies(directory.path()), (QStringList{QStringLiteral("bloque-0001.mov"), QStringLiteral("bloque-0002.mov")}));
}

void RecordingPipelineTest::framesOutsideARecordingAreIgnored()
{
    QTemporaryDir directory;
    Recorder recorder;
    for (int n = 0; n < 10; ++n) {
        // Handed straight to the sink, without the wait for room in backFrames(), as no recording
        // is there to take them. The short pauses let the engine handle each one.
        recorder.backend->sink->videoFrame(CameraPosition::back, recorder.back, MediaTime{n, 30});
        QTest::qWait(5);
    }
    recorder.engine->beginRecording({QUuid::createUuid(), directory.path(), 1});
    recorder.backFrames(10, 19);
    QVERIFY(recorder.stop());
    for (int n = 20; n < 30; ++n) {
        recorder.backend->sink->videoFrame(CameraPosition::back, recorder.back, MediaTime{n, 30});
        QTest::qWait(5);
    }
    // Time for a block wrongly opened by the late frames to be reported before the counts are
    // checked.
    QTest::qWait(300);
    QCOMPARE(recorder.segments.size(), 1);
    // Ten frames, 10 to 19, each a thirtieth of a second. Frames from before the start would make
    // the block longer.
    QCOMPARE(recorder.segments[0].duration, 10 / 30.0);
    QCOMPARE(movies(directory.path()), QStringList{QStringLiteral("bloque-0001.mov")});
    const QJsonObject video = test::streamOfType(test::probe(recorder.segments[0].filePath), QStringLiteral("video"));
    // The probe gives this count as a string. It is the number of frames read from the file, so it
    // checks the content as well as the reported duration.
    QCOMPARE(video.value(QStringLiteral("nb_read_frames")).toString(), QStringLiteral("10"));
}

// One check of the composed picture (the compositor's own tests look closer): a grey back camera fills the
// frame, a light front camera shows as the inset in the top-right corner once it delivered while recording,
// and the dark text box sits in the top-left corner.
void RecordingPipelineTest::frontCameraIsTheInsetOnlyWhileRecording()
{
    QTemporaryDir directory;
    Recorder recorder;
    recorder.frontFrame(0); // before the recording: not kept
    QTest::qWait(50);
    recorder.engine->beginRecording({QUuid::createUuid(), directory.path(), 1});
    recorder.backFrames(0, 9);
    // Same time as back frame 10 and handed in before it, so pictures from 10 on can show the
    // inset. Picture 5 is then read as the case without it, and picture 15 as the case with it.
    recorder.frontFrame(10);
    recorder.backFrames(10, 19);
    QVERIFY(recorder.stop());
    QCOMPARE(recorder.segments.size(), 1);

    const QString path = recorder.segments[0].filePath;
    // Rows of raw output have no padding, so the stride is the width, 1080. The cast matters where
    // char is signed: 200 would otherwise read as -56.
    const auto luma = [](const QByteArray &picture, int x, int y) { return int(uint8_t(picture[y * 1080 + x])); };
    // The luma plane as encoded: the first plane of the raw 4:2:0 picture.
    const QByteArray before = test::decodedPicture(path, 5, QStringLiteral("yuv420p"));
    const QByteArray after = test::decodedPicture(path, 15, QStringLiteral("yuv420p"));
    // One byte of luma a pixel plus half as much chroma: 3,110,400 bytes. Checked first so that
    // the lookups below stay within the picture.
    QCOMPARE(before.size(), 1080 * 1920 * 3 / 2);
    QCOMPARE(after.size(), 1080 * 1920 * 3 / 2);
    // The inset is 324 by 576 with a margin of 32, so its centre is at x = 1080 - 32 - 162 = 886
    // and y = 32 + 288 = 320.
    const int insetCentreX = 1080 - 32 - 324 / 2;
    const int insetCentreY = 32 + 576 / 2;
    // Six steps of slack for lossy encoding, small beside the distance of 140 between the cameras.
    // The point lies well below the inset and the text box.
    QVERIFY(std::abs(luma(before, 540, 1200) - 60) <= 6);           // back camera
    QVERIFY(std::abs(luma(before, insetCentreX, insetCentreY) - 60) <= 6); // no inset yet
    QVERIFY(std::abs(luma(after, insetCentreX, insetCentreY) - 200) <= 6); // the front camera
    // x = 722, two pixels outside the inset's left edge at 724, so a bright value here belongs to
    // the frame around it.
    QVERIFY(luma(after, 1080 - 32 - 324 - 2, insetCentreY) > 180);  // its light frame
    QVERIFY(luma(after, 40, 36) < 50);                              // the dark box over grey
}

void RecordingPipelineTest::soundFollowsTheMicrophone_data()
{
    QTest::addColumn<bool>("microphone");
    QTest::newRow("with a microphone") << true;
    QTest::newRow("without a microphone") << false;
}

void RecordingPipelineTest::soundFollowsTheMicrophone()
{
    QFETCH(bool, microphone);
    QTemporaryDir directory;
    Recorder recorder(microphone);
    recorder.engine->beginRecording({QUuid::createUuid(), directory.path(), 1});
    // 48000 samples a second over 30 frames a second, so each round brings as much sound as
    // picture.
    const int samplesPerFrame = 1600;
    for (qint64 n = 0; n < 60; ++n) {
        // Two bytes a sample: 3200 bytes of silence for each frame.
        QByteArray silence(samplesPerFrame * 2, '\0');
        // Sent in both rows, even without a microphone, so the second row shows that samples alone
        // do not give the file a sound track.
        recorder.backend->sink->audioSamples({MediaTime{n * samplesPerFrame, 48000}, silence});
        recorder.backFrames(n, n);
    }
    QVERIFY(recorder.stop());
    QCOMPARE(recorder.segments.size(), 1);
    const QJsonObject probed = test::probe(recorder.segments[0].filePath);
    // With no audio stream there is no codec name to read, so the value is an empty string, which
    // equals the QString() expected in that row.
    QCOMPARE(test::streamOfType(probed, QStringLiteral("audio")).value(QStringLiteral("codec_name")).toString(),
             microphone ? QStringLiteral("aac") : QString());
}

// Supplies main(). The generated include after it holds the meta-object code, needed here because
// the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(RecordingPipelineTest)
#include "tst_recording_pipeline.moc"
