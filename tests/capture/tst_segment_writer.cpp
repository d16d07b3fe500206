/*
 * Drives the segment writer from creation to the closed file: a test builds parameters, creates a
 * writer, appends prepared scenes, finishes, and then checks the returned result against what is
 * read back from disk. A result is either a finished segment or a capture error, and the tests
 * cover both sides. The tests share a temporary folder, a set of scenes made once before the first
 * test, and a running file number that keeps their paths apart. Times are counted from a common
 * block start at 30 frames a second.
 */
#include "MediaProbe.h"
#include "SyntheticFrames.h"
#include "WriterHarness.h"

#include "capture/SegmentWriter.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <future>
#include <mutex>

using namespace quedra;
using namespace quedra::test;

namespace {

const QSize frameSize(1080, 1920);
// The start is not zero, so a writer that took raw frame times for offsets would report durations
// about 100 s too long.
const MediaTime blockStart = MediaTime::fromSeconds(100);

// Gives the text shown when a check on a result fails: the error's own description, or a plain
// word when the result was a success after all.
QByteArray describe(const SegmentWriter::Result &result)
{
    if (const auto *error = std::get_if<CaptureError>(&result))
        return error->localizedDescription().toUtf8();
    return "finished";
}

} // namespace

class SegmentWriterTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Made once in initTestCase and only read afterwards; tests append up to 130 frames from these
    // 30 pictures.
    std::vector<VideoFrame> m_scenes;
    int m_fileNumber = 0;

    // Each call takes the next number, so no two writers in a run share a path. The first call
    // gives bloque-0001.mov with index 1. Without sound, p.audio keeps its default and the writer
    // is expected to have no audio input.
    SegmentWriter::Parameters parameters(bool withAudio)
    {
        SegmentWriter::Parameters p;
        p.filePath = m_dir.filePath(QStringLiteral("bloque-%1.mov").arg(++m_fileNumber, 4, 10, QLatin1Char('0')));
        p.incidentID = QUuid::createUuid();
        p.index = m_fileNumber;
        p.startTime = blockStart;
        p.startDate = QDateTime::currentDateTimeUtc();
        if (withAudio)
            p.audio = toneFormat();
        return p;
    }

    // Turns a creation error into a warning and a null pointer, so callers must check the pointer
    // before they use it. On success the writer is moved out of the variant, which leaves the
    // caller as its sole owner.
    std::unique_ptr<SegmentWriter> create(const SegmentWriter::Parameters &p)
    {
        auto created = SegmentWriter::create(p);
        if (auto *error = std::get_if<CaptureError>(&created)) {
            qWarning() << "creation failed:" << error->localizedDescription();
            return nullptr;
        }
        return std::move(std::get<std::unique_ptr<SegmentWriter>>(created));
    }

private slots:
    // Qt Test runs this once before the other slots; if a check here fails, none of them run.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        for (int i = 0; i < 30; ++i)
            m_scenes.push_back(sceneFrame(PixelFormat::i420, frameSize, i, QStringLiteral("bloque")));
    }

    void writesQuickTimeBlock_data()
    {
        QTest::addColumn<bool>("withAudio");
        QTest::newRow("camera and microphone") << true;
        QTest::newRow("camera only") << false;
    }

    // 130 frames: key frames must fall on 0, 60 and 120 exactly, whatever the content does.
    void writesQuickTimeBlock()
    {
        QFETCH(bool, withAudio);
        const auto p = parameters(withAudio);
        auto writer = create(p);
        QVERIFY(writer);
        QCOMPARE(writer->hasAudioInput(), withAudio);
        QCOMPARE(appendFrames(*writer, m_scenes, 0, 130, withAudio), 130);
        QCOMPARE(writer->frameCount(), 130);

        // With no end time the block closes one frame after the last one, so frames 0 to 129 last
        // 130 / 30 = 4.333 s.
        const auto result = finishAndWait(*writer, std::nullopt);
        QVERIFY(result);
        const auto *segment = std::get_if<FinishedSegment>(&*result);
        QVERIFY2(segment, describe(*result).constData());
        QCOMPARE(segment->incidentID, p.incidentID);
        QCOMPARE(segment->index, p.index);
        QCOMPARE(segment->filePath, p.filePath);
        QCOMPARE(segment->startedAt, p.startDate);
        QCOMPARE(segment->duration, 130 / 30.0);
        // The reported size has to match the file after closing, so it must include whatever the
        // close itself wrote.
        QCOMPARE(segment->byteCount, QFileInfo(p.filePath).size());
        QVERIFY(segment->byteCount > 0);

        const auto movie = inspectMovie(p.filePath);
        QVERIFY(movie);
        QCOMPARE(movie->majorBrand, QStringLiteral("qt  "));
        QVERIFY(movie->video);
        QCOMPARE(movie->video->codec, QStringLiteral("h264"));
        QCOMPARE(movie->video->profile, QStringLiteral("High"));
        QCOMPARE(movie->video->pixelFormat, QStringLiteral("yuv420p"));
        QCOMPARE(movie->video->width, 1080);
        QCOMPARE(movie->video->height, 1920);
        QCOMPARE(movie->video->averageFrameRate, 30.0);
        // The file stores times as whole ticks of a time scale, so its duration is compared within
        // 1 ms and not exactly.
        QVERIFY2(qAbs(movie->video->duration - 130 / 30.0) < 0.001, qPrintable(QString::number(movie->video->duration)));
        QCOMPARE(movie->audio.has_value(), withAudio);
        if (withAudio) {
            QCOMPARE(movie->audio->codec, QStringLiteral("aac"));
            QCOMPARE(movie->audio->sampleRate, toneSampleRate);
            // AAC codes sound in packets of a fixed number of samples, so the track need not end
            // exactly with the video; the tolerance is 50 ms where the video gets 1 ms.
            QVERIFY2(qAbs(movie->audio->duration - 130 / 30.0) < 0.05, qPrintable(QString::number(movie->audio->duration)));
        }

        const DecodedVideo decoded = decodeVideo(p.filePath);
        QCOMPARE(decoded.frameCount, 130);
        QCOMPARE(decoded.decodeErrors, 0);
        QCOMPARE(decoded.keyFrames, (std::vector<int>{0, 60, 120}));
    }

    void endTime_data()
    {
        // An empty optional means that finish is called without an end time, which is not the same
        // as an end at 0.0 s after the last frame.
        QTest::addColumn<std::optional<double>>("endAfterLastFrame"); // seconds after the last frame's time
        QTest::addColumn<double>("expectedDuration");
        // Ten frames at 100 s + i/30: the last is at 100.3 s.
        QTest::newRow("no end: one frame after the last") << std::optional<double>() << 10 / 30.0;
        // This end would leave the last frame no time on screen. Moved on by one frame it falls at
        // 9/30 + 1/30 = 10/30 s after the start, the same as with no end given.
        QTest::newRow("end at the last frame: moved one frame on") << std::optional<double>(0.0) << 10 / 30.0;
        QTest::newRow("end before the last frame: moved one frame on") << std::optional<double>(-0.1) << 10 / 30.0;
        // The last frame starts 9/30 = 0.3 s into the block and stays up for another 0.5 s, so the
        // block lasts 0.8 s.
        QTest::newRow("end half a second later: kept") << std::optional<double>(0.5) << 9 / 30.0 + 0.5;
    }

    void endTime()
    {
        QFETCH(std::optional<double>, endAfterLastFrame);
        QFETCH(double, expectedDuration);
        const auto p = parameters(true);
        auto writer = create(p);
        QVERIFY(writer);
        QCOMPARE(appendFrames(*writer, m_scenes, 0, 10, true), 10);
        QCOMPARE(writer->lastVideoTime(), frameTime(blockStart, 9));

        std::optional<MediaTime> end;
        // The end is built from the writer's own last time, so a row only has to say how far
        // before or after that frame it lies.
        if (endAfterLastFrame)
            end = writer->lastVideoTime() + MediaTime::fromSeconds(*endAfterLastFrame, 600);
        const auto result = finishAndWait(*writer, end);
        QVERIFY(result);
        const auto *segment = std::get_if<FinishedSegment>(&*result);
        QVERIFY(segment);
        // The result's duration is computed from the times given and must match almost exactly;
        // the file's duration, checked below, is allowed 1 ms.
        QVERIFY2(qAbs(segment->duration - expectedDuration) < 1e-9, qPrintable(QString::number(segment->duration)));
        const auto movie = inspectMovie(p.filePath);
        QVERIFY(movie && movie->video);
        QVERIFY2(qAbs(movie->video->duration - expectedDuration) < 0.001,
                 qPrintable(QString::number(movie->video->duration)));
    }

    // Times must start no earlier than the block and then rise strictly. A refused frame changes
    // neither the count nor the last time, so the writer goes on as if it had never been offered.
    void refusesFramesThatDoNotMoveForward()
    {
        auto writer = create(parameters(false));
        QVERIFY(writer);
        // One buffer serves for all the appends, because this test looks at times and layouts and
        // not at the pictures.
        auto frame = writer->pixelBufferPool().acquire();
        QVERIFY(frame);
        QVERIFY(!writer->appendVideoFrame(*frame, blockStart - MediaTime{1, 30}));
        QVERIFY(writer->appendVideoFrame(*frame, blockStart));
        QVERIFY(!writer->appendVideoFrame(*frame, blockStart));
        QCOMPARE(writer->frameCount(), 1);
        // Gaps are allowed: frame 2 may follow frame 0 directly, but after that frame 1 comes too
        // late and is refused.
        QVERIFY(writer->appendVideoFrame(*frame, frameTime(blockStart, 2)));
        QVERIFY(!writer->appendVideoFrame(*frame, frameTime(blockStart, 1)));
        QCOMPARE(writer->frameCount(), 2);
        QCOMPARE(writer->lastVideoTime(), frameTime(blockStart, 2));

        // Frame time 3 would be valid after 2, so only the size here, and only the plane layout
        // below, can be the reason for refusal.
        const VideoFrame wrongSize = VideoFrame::allocate(PixelFormat::i420, QSize(720, 1280));
        QVERIFY(!writer->appendVideoFrame(wrongSize, frameTime(blockStart, 3)));
        const VideoFrame wrongLayout = VideoFrame::allocate(PixelFormat::nv12, frameSize);
        QVERIFY(!writer->appendVideoFrame(wrongLayout, frameTime(blockStart, 3)));
        QCOMPARE(writer->frameCount(), 2);

        const auto result = finishAndWait(*writer, std::nullopt);
        QVERIFY(result && std::holds_alternative<FinishedSegment>(*result));
        QVERIFY(!writer->isWriting());
        // This time also moves forward, so the refusal comes from the writer being finished.
        QVERIFY(!writer->appendVideoFrame(*frame, frameTime(blockStart, 4)));
        QCOMPARE(decodeVideo(writer->filePath()).frameCount, 2);
    }

    void emptyBlockLeavesNoFile_data()
    {
        QTest::addColumn<bool>("soundArrived");
        QTest::newRow("nothing appended") << false;
        QTest::newRow("sound but no frame") << true;
    }

    void emptyBlockLeavesNoFile()
    {
        QFETCH(bool, soundArrived);
        const auto p = parameters(true);
        auto writer = create(p);
        QVERIFY(writer);
        // The file is there from creation on, so its absence at the end shows that finishing the
        // empty block removed it.
        QVERIFY(QFileInfo::exists(p.filePath));
        // Sound alone does not make a block: it is accepted here, yet finish must still report an
        // empty segment.
        if (soundArrived)
            QVERIFY(writer->appendAudio({blockStart, toneSamples(toneSampleRate, 4800, 0)}));
        const auto result = finishAndWait(*writer, std::nullopt);
        QVERIFY(result);
        const auto *error = std::get_if<CaptureError>(&*result);
        QVERIFY(error);
        QCOMPARE(error->kind(), CaptureError::Kind::emptySegment);
        // The exact text is compared, so a change to the wording has to be made here too.
        QCOMPARE(error->localizedDescription(), QStringLiteral("El bloque no tenía cuadros de video."));
        QVERIFY(!QFileInfo::exists(p.filePath));
    }

    void unwritableLocationFailsAtCreation()
    {
        auto p = parameters(false);
        // The parent folder is never made, so the file cannot be opened. The error has to come
        // from create itself and not from the first append.
        p.filePath = m_dir.filePath(QStringLiteral("no-such-folder/bloque-0001.mov"));
        auto created = SegmentWriter::create(p);
        const auto *error = std::get_if<CaptureError>(&created);
        QVERIFY(error);
        QCOMPARE(error->kind(), CaptureError::Kind::writer);
        QVERIFY(!error->localizedDescription().isEmpty());
        QVERIFY(!QFileInfo::exists(p.filePath));
    }

    // HEVC only with a working hardware encoder; elsewhere the block is H.264 High as usual.
    void hevcRequestFollowsTheHardware()
    {
        auto p = parameters(false);
        p.useHEVC = true;
        auto writer = create(p);
        QVERIFY(writer);
        const bool hardware = SegmentWriter::hardwareHevcAvailable();
        // Without the hardware the request falls back to the software H.264 encoder and does not
        // fail. With it, only the codec found in the file is checked, not the encoder's name.
        if (!hardware)
            QCOMPARE(writer->videoCodecName(), QStringLiteral("libx264"));
        QCOMPARE(appendFrames(*writer, m_scenes, 0, 5, false), 5);
        const auto result = finishAndWait(*writer, std::nullopt);
        QVERIFY(result && std::holds_alternative<FinishedSegment>(*result));
        const auto movie = inspectMovie(p.filePath);
        QVERIFY(movie && movie->video);
        QCOMPARE(movie->video->codec, hardware ? QStringLiteral("hevc") : QStringLiteral("h264"));
    }

    // A second finish must still call back, or its caller would wait for nothing. It reports an
    // error that carries the block's index and does not repeat the first success.
    void finishedTwiceReportsTheSecondAsUnwritable()
    {
        auto writer = create(parameters(false));
        QVERIFY(writer);
        QCOMPARE(appendFrames(*writer, m_scenes, 0, 3, false), 3);
        QVERIFY(finishAndWait(*writer, std::nullopt));
        const auto second = finishAndWait(*writer, std::nullopt);
        QVERIFY(second);
        const auto *error = std::get_if<CaptureError>(&*second);
        QVERIFY(error);
        QCOMPARE(error->localizedDescription(), QStringLiteral("El bloque %1 no se pudo escribir.").arg(writer->index()));
    }

    // What the writer calls final is on disk as it says, grows fragment by fragment while the block is
    // open, and is never rewritten, also not by the trailer at close.
    void finalBytesAreNeverRewritten()
    {
        // What one callback saw at the time it ran. The digest keeps the state of the first
        // finalBytes bytes, so that any later rewrite of them shows up against the closed file.
        struct Report {
            qint64 finalBytes;
            qint64 fileSize;
            QByteArray prefixDigest;
            double coveredSeconds;
        };
        // Guards reports against callbacks from another thread. The checks after finish read the
        // list without it, so they rely on the last callback having come before the result.
        std::mutex mutex;
        std::vector<Report> reports;
        auto p = parameters(true);
        // The lambda refers to p, mutex and reports, which are declared before the writer and so
        // are destroyed after it.
        p.bytesBecameFinal = [&](qint64 finalBytes, MediaTime covered) {
            QFile file(p.filePath);
            QByteArray prefix;
            // If the file cannot be opened the prefix stays empty, and its digest then fails the
            // comparison with the closed file below.
            if (file.open(QIODevice::ReadOnly))
                prefix = file.read(finalBytes);
            std::lock_guard lock(mutex);
            reports.push_back({finalBytes, file.size(), QCryptographicHash::hash(prefix, QCryptographicHash::Sha256),
                               covered.seconds()});
        };
        auto writer = create(p);
        QVERIFY(writer);
        QCOMPARE(appendFrames(*writer, m_scenes, 0, 130, true), 130);
        const auto result = finishAndWait(*writer, std::nullopt);
        QVERIFY(result && std::holds_alternative<FinishedSegment>(*result));

        QFile file(p.filePath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray closed = file.readAll();
        // Two whole 2 s fragments while open (the header comes with the first), then the close.
        QVERIFY2(reports.size() >= 3, qPrintable(QString::number(reports.size())));
        for (size_t i = 0; i < reports.size(); ++i) {
            const Report &report = reports[i];
            // Each report must add bytes; a repeated or smaller count fails.
            QVERIFY(i == 0 || report.finalBytes > reports[i - 1].finalBytes);
            QVERIFY2(report.fileSize >= report.finalBytes, "reported bytes that were not on disk");
            // Fragments of 2 s: what is final never holds more than was appended, nor lags it by a fragment.
            QVERIFY2(report.coveredSeconds <= 130 / 30.0 + 0.001, qPrintable(QString::number(report.coveredSeconds)));
            // Covered time may slip back by up to 0.1 s between two reports, while the byte count
            // above may not.
            QVERIFY(i == 0 || report.coveredSeconds >= reports[i - 1].coveredSeconds - 0.1);
            QCOMPARE(QCryptographicHash::hash(closed.left(report.finalBytes), QCryptographicHash::Sha256),
                     report.prefixDigest);
        }
        QCOMPARE(reports.back().finalBytes, qint64(closed.size()));
        // The last report belongs to the close. The one before it must already cover two whole
        // fragments, 120 frames / 30 = 4.0 s, checked with 0.1 s to spare.
        QVERIFY(reports.size() >= 2 && reports[reports.size() - 2].coveredSeconds >= 3.9);
        // After the close nothing is pending, so the covered time equals the whole block's
        // duration.
        QCOMPARE(reports.back().coveredSeconds, std::get<FinishedSegment>(*result).duration);
        QCOMPARE(writer->finalByteCount(), qint64(closed.size()));
    }

    void handlerReceivesTheCompletion()
    {
        auto writer = create(parameters(false));
        QVERIFY(writer);
        QCOMPARE(appendFrames(*writer, m_scenes, 0, 3, false), 3);
        // A promise cannot be copied, so the completion holds it through a shared pointer. That
        // also keeps it alive if the wait below times out and the test returns first.
        auto completed = std::make_shared<std::promise<bool>>();
        auto done = completed->get_future();
        // The writer hands the completion to the result handler and leaves the call to it. The
        // promise is therefore fulfilled only if the block succeeded and a callable completion
        // arrived.
        writer->finish(
            std::nullopt,
            [](const SegmentWriter::Result &result, const SegmentWriter::Completion &completion) {
                if (std::holds_alternative<FinishedSegment>(result) && completion)
                    completion();
            },
            [completed] { completed->set_value(true); });
        // The limit turns a lost completion into a failed check, where a plain get would block the
        // run for good.
        QCOMPARE(done.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    }
};

QTEST_MAIN(SegmentWriterTest)
#include "tst_segment_writer.moc"
