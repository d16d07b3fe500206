// The machine's cameras through Qt Multimedia: picture conversion, permission from device access, and a
// recording when a camera is present.
#include "MediaProbe.h"

#include "capture/DefaultCaptureEngine.h"
#include "capture/QtCaptureAuthorization.h"
#include "capture/QtMultimediaCameraBackend.h"
#include "capture/QtVideoFrameConversion.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVideoFrame>
#include <QVideoFrameFormat>

extern "C" {
#include <libavutil/log.h>
}

using namespace quedra;
using Format = QVideoFrameFormat::PixelFormat;

namespace {

// Both sides are even, so the 4:2:0 chroma planes come out at exactly 32 by 16 and no sample is
// shared with a missing row or column.
constexpr QSize pictureSize{64, 32};
// RGB (200, 40, 40) in BT.601 limited range.
constexpr int expectedY = 92, expectedU = 104, expectedV = 198;

// A picture of one colour in `format`, filled the way a camera driver lays it out.
QVideoFrame solidPicture(Format format)
{
    QVideoFrame picture(QVideoFrameFormat(pictureSize, format));
    // A frame that cannot be mapped comes back as an invalid one, which conversion() catches with
    // its isValid() check before converting.
    if (!picture.map(QVideoFrame::WriteOnly))
        return {};
    const int w = pictureSize.width();
    const int h = pictureSize.height();
    // Repeats the byte pattern along the whole stride, not just the visible width, so it needs no
    // plane width from the caller. A pattern that would run past the row's end is left out, which
    // keeps the writes inside the row.
    const auto fillPlane = [&](int plane, int rows, const QByteArray &rowPattern) {
        for (int y = 0; y < rows; ++y) {
            uchar *row = picture.bits(plane) + y * picture.bytesPerLine(plane);
            for (int x = 0; x + rowPattern.size() <= picture.bytesPerLine(plane); x += rowPattern.size())
                std::memcpy(row + x, rowPattern.constData(), rowPattern.size());
        }
    };
    const auto bytes = [](std::initializer_list<int> values) {
        QByteArray pattern;
        for (int value : values)
            pattern.append(char(value));
        return pattern;
    };
    switch (format) {
    case Format::Format_YUV420P:
        fillPlane(0, h, bytes({expectedY}));
        fillPlane(1, h / 2, bytes({expectedU}));
        fillPlane(2, h / 2, bytes({expectedV}));
        break;
    // Same three planes as YUV420P, but V is stored before U. A converter that took plane 1 for U
    // would give U 198 instead of 104.
    case Format::Format_YV12:
        fillPlane(0, h, bytes({expectedY}));
        fillPlane(1, h / 2, bytes({expectedV}));
        fillPlane(2, h / 2, bytes({expectedU}));
        break;
    // One chroma plane of interleaved U, V pairs: each pair serves a 2 by 2 block of pixels, hence
    // h / 2 rows but full row length.
    case Format::Format_NV12:
        fillPlane(0, h, bytes({expectedY}));
        fillPlane(1, h / 2, bytes({expectedU, expectedV}));
        break;
    case Format::Format_NV21:
        fillPlane(0, h, bytes({expectedY}));
        fillPlane(1, h / 2, bytes({expectedV, expectedU}));
        break;
    // Four bytes carry two pixels with one shared U and V. Chroma is halved only across, so the
    // single plane has all h rows.
    case Format::Format_YUYV:
        fillPlane(0, h, bytes({expectedY, expectedU, expectedY, expectedV}));
        break;
    case Format::Format_UYVY:
        fillPlane(0, h, bytes({expectedU, expectedY, expectedV, expectedY}));
        break;
    // Patterns follow the order of bytes in memory: blue 40, green 40, red 200, then 255 in the
    // alpha or unused byte.
    case Format::Format_BGRA8888:
    case Format::Format_BGRX8888:
        fillPlane(0, h, bytes({40, 40, 200, 255}));
        break;
    case Format::Format_ARGB8888:
    case Format::Format_XRGB8888:
        fillPlane(0, h, bytes({255, 200, 40, 40}));
        break;
    case Format::Format_RGBA8888:
    case Format::Format_RGBX8888:
        fillPlane(0, h, bytes({200, 40, 40, 255}));
        break;
    case Format::Format_ABGR8888:
    case Format::Format_XBGR8888:
        fillPlane(0, h, bytes({255, 40, 40, 200}));
        break;
    case Format::Format_Y8:
        fillPlane(0, h, bytes({expectedY}));
        break;
    // A format without a case keeps whatever the new buffer held, so a new row in
    // conversion_data() needs its pattern added above.
    default:
        break;
    }
    // The write mapping has to end here, because a frame mapped for writing cannot be mapped again
    // by the converter to read it.
    picture.unmap();
    return picture;
}

} // namespace

class QtMultimediaBackendTest : public QObject {
    Q_OBJECT

private slots:
    // The log level holds for the whole process. Errors from libav still print, while its warnings
    // stay out of the test output.
    void initTestCase() { av_log_set_level(AV_LOG_ERROR); }
    void conversion_data();
    void conversion();
    void conversionRefuses();
    void deviceNodeStatus();
    void authorizationWithoutCameras();
    void recordsFromTheMachinesCamera();
};

void QtMultimediaBackendTest::conversion_data()
{
    QTest::addColumn<Format>("format");
    QTest::addColumn<bool>("grey"); // a single-plane grey picture: neutral chroma
    // The row name is what a failure prints. These formats all carry colour, so they share the
    // expectation grey = false.
    for (auto [name, format] : std::initializer_list<std::pair<const char *, Format>>{
             {"YUV420P", Format::Format_YUV420P}, {"YV12", Format::Format_YV12}, {"NV12", Format::Format_NV12},
             {"NV21", Format::Format_NV21}, {"YUYV", Format::Format_YUYV}, {"UYVY", Format::Format_UYVY},
             {"BGRA8888", Format::Format_BGRA8888}, {"BGRX8888", Format::Format_BGRX8888},
             {"ARGB8888", Format::Format_ARGB8888}, {"XRGB8888", Format::Format_XRGB8888},
             {"RGBA8888", Format::Format_RGBA8888}, {"RGBX8888", Format::Format_RGBX8888},
             {"ABGR8888", Format::Format_ABGR8888}, {"XBGR8888", Format::Format_XBGR8888}})
        QTest::newRow(name) << format << false;
    QTest::newRow("Y8") << Format::Format_Y8 << true;
}

void QtMultimediaBackendTest::conversion()
{
    QFETCH(Format, format);
    QFETCH(bool, grey);
    const QVideoFrame picture = solidPicture(format);
    QVERIFY(picture.isValid());
    // Room for two frames, though one is taken here, so a refusal in this test cannot come from an
    // exhausted pool.
    PixelBufferPool pool(PixelFormat::i420, pictureSize, 2);
    const std::optional<VideoFrame> frame = videoFrameFromQt(picture, pool);
    QVERIFY(frame);
    QCOMPARE(frame->format(), PixelFormat::i420);
    QCOMPARE(frame->size(), pictureSize);
    // Two steps of slack cover rounding: the exact luma of the colour is about 91.5, and
    // converters may round it or the coefficients differently.
    const auto near = [](int actual, int expected) { return std::abs(actual - expected) <= 2; };
    // First pixel, an inner one with odd coordinates, and the last one. The last reads chroma
    // sample (31, 15), the final one of its plane, so a conversion that stops short shows up.
    for (const QPoint point : {QPoint(0, 0), QPoint(37, 21), QPoint(63, 31)}) {
        const int y = frame->data(0)[point.y() * frame->stride(0) + point.x()];
        // Evaluated left to right: the row is halved first and then multiplied by the stride. For
        // (37, 21) that is chroma row 10, column 18.
        const int u = frame->data(1)[point.y() / 2 * frame->stride(1) + point.x() / 2];
        const int v = frame->data(2)[point.y() / 2 * frame->stride(2) + point.x() / 2];
        QVERIFY2(near(y, expectedY), qPrintable(QStringLiteral("Y %1").arg(y)));
        QVERIFY2(near(u, grey ? 128 : expectedU), qPrintable(QStringLiteral("U %1").arg(u)));
        QVERIFY2(near(v, grey ? 128 : expectedV), qPrintable(QStringLiteral("V %1").arg(v)));
    }
}

void QtMultimediaBackendTest::conversionRefuses()
{
    // With a single buffer in the pool, the refusals below also prove something later: had one of
    // them kept the buffer, the conversion into `held` would fail.
    PixelBufferPool pool(PixelFormat::i420, pictureSize, 1);
    QVERIFY(!videoFrameFromQt(QVideoFrame(), pool));
    // The format object is valid but P010 has ten-bit samples, so this is a refusal of the pixel
    // format and not of an empty frame.
    QVERIFY(!videoFrameFromQt(QVideoFrame(QVideoFrameFormat(pictureSize, Format::Format_P010)), pool));
    // A 64 by 32 picture is not scaled or cropped to fit a 32 by 32 pool; it is refused.
    PixelBufferPool otherSize(PixelFormat::i420, {32, 32}, 1);
    QVERIFY(!videoFrameFromQt(solidPicture(Format::Format_NV12), otherSize));

    // Must stay a named variable: it keeps the pool's buffer in use until the test ends, which the
    // next check depends on.
    const std::optional<VideoFrame> held = videoFrameFromQt(solidPicture(Format::Format_NV12), pool);
    QVERIFY(held);
    QVERIFY2(!videoFrameFromQt(solidPicture(Format::Format_NV12), pool), "the pool's only frame is still held");
}

void QtMultimediaBackendTest::deviceNodeStatus()
{
    // A node that does not exist says nothing about permission, so the answer is notDetermined and
    // not a refusal.
    QCOMPARE(QtCaptureAuthorization::deviceNodeStatus(QStringLiteral("/nonexistent/video0")),
             AuthorizationStatus::notDetermined);
    QCOMPARE(QtCaptureAuthorization::deviceNodeStatus(QStringLiteral("/dev/null")), AuthorizationStatus::authorized);
}

void QtMultimediaBackendTest::authorizationWithoutCameras()
{
    // The opposite condition guards recordsFromTheMachinesCamera(), so a given machine runs one of
    // the two and skips the other.
    if (QtMultimediaCameraBackend::hasCamera())
        QSKIP("This machine has a camera; the case without one cannot be shown here.");
    QtCaptureAuthorization authorization;
    QCOMPARE(authorization.cameraStatus(), AuthorizationStatus::notDetermined);
    DefaultCaptureEngine engine(std::make_unique<QtMultimediaCameraBackend>());
    QSignalSpy states(&engine, &CaptureEngine::stateChanged);
    engine.startSession();
    // wait() only counts signals that arrive after it is called. The test therefore relies on the
    // state being reported later through the event loop, not from inside startSession().
    QVERIFY(states.wait(10000));
    QCOMPARE(states[0][0].value<SessionState>(), SessionState::failed(QStringLiteral("No se encontró una cámara disponible.")));
}

void QtMultimediaBackendTest::recordsFromTheMachinesCamera()
{
    if (!QtMultimediaCameraBackend::hasCamera())
        QSKIP("No camera device: Qt Multimedia lists no video input on this machine.");
    // Declared before the engine so that it is destroyed after it, and the folder is still there
    // while the engine shuts down.
    QTemporaryDir directory;
    DefaultCaptureEngine engine(std::make_unique<QtMultimediaCameraBackend>());
    QSignalSpy states(&engine, &CaptureEngine::stateChanged);
    QSignalSpy segments(&engine, &CaptureEngine::segmentFinished);
    engine.startSession();
    QVERIFY(states.wait(10000));
    QCOMPARE(states[0][0].value<SessionState>(), SessionState::running());
    engine.beginRecording({QUuid::createUuid(), directory.path(), 1});
    // Keeps the event loop running for three seconds, so the camera's frames can arrive; a plain
    // sleep would block this thread.
    QTest::qWait(3000);
    bool stopped = false;
    engine.stopRecording([&] { stopped = true; });
    QTRY_VERIFY_WITH_TIMEOUT(stopped, 20000);
    // The result has to be delivered by the time the completion runs, since nothing waits for it
    // after `stopped` turns true.
    QCOMPARE(segments.size(), 1);
    const auto segment = segments[0][0].value<FinishedSegment>();
    const QJsonObject video = test::streamOfType(test::probe(segment.filePath), QStringLiteral("video"));
    // The file is upright 1080 by 1920 whatever picture size the camera delivers.
    QCOMPARE(video.value(QStringLiteral("width")).toInt(), 1080);
    QCOMPARE(video.value(QStringLiteral("height")).toInt(), 1920);
}

QTEST_MAIN(QtMultimediaBackendTest)
#include "tst_qt_multimedia_backend.moc"
