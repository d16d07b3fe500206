/*
 * Runs two drawn camera pictures through composing, encoding and decoding, then compares single
 * pixels of the decoded frame with colours worked out from the source pictures. The writer is
 * created before the first frame is composed, since the compositor draws into frames of the
 * writer's pool, and it is finished before the file is decoded. The scenes give the encoder some
 * detail, while the colour checks stay on flat areas, where small tolerances absorb the coding
 * loss.
 */
#include "MediaProbe.h"
#include "WriterHarness.h"

#include "capture/FrameCompositor.h"
#include "capture/SegmentWriter.h"
#include "capture/TimestampCache.h"

#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include <libyuv.h>

using namespace quedra;
using namespace quedra::test;

namespace {

const QSize outputSize(1080, 1920);
const QDateTime recordedAt(QDate(2026, 10, 16), QTime(18, 0, 5), QTimeZone::utc());

// A camera picture: one flat colour, with a busy scene only inside `sceneArea` (camera coordinates).
VideoFrame cameraPicture(QSize size, QColor flat, QRect sceneArea, const QString &label)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(flat);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // Clipping keeps the rest of the picture flat: in the 820 x 1080 back scene the first disc
        // has its centre 60 pixels in and a radius of 180, so it would spill 120 pixels past the
        // left edge.
        painter.setClipRect(sceneArea);
        for (int disc = 0; disc < 5; ++disc) {
            painter.setBrush(QColor::fromHsv(disc * 70, 180, 240));
            painter.setPen(Qt::NoPen);
            painter.drawEllipse(sceneArea.topLeft() + QPoint(60 + disc * sceneArea.width() / 5, sceneArea.height() / 3),
                                sceneArea.height() / 6, sceneArea.height() / 6);
        }
        QFont font;
        font.setPixelSize(sceneArea.height() / 6);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(sceneArea, Qt::AlignHCenter | Qt::AlignBottom, label);
    }
    VideoFrame frame = VideoFrame::allocate(PixelFormat::nv12, size);
    // libyuv names ARGB by the little-endian 32-bit word, which is how Format_ARGB32 lies in
    // memory on such machines, so no channels need swapping.
    libyuv::ARGBToNV12(image.constBits(), image.bytesPerLine(), frame.data(0), frame.stride(0), frame.data(1),
                       frame.stride(1), size.width(), size.height());
    return frame;
}

// Takes the top-left pixel as the flat colour, so the scene must not cover that corner. NV12 keeps
// U and V interleaved in its second plane, hence the two neighbouring bytes.
Yuv flatColourOf(const VideoFrame &nv12)
{
    return {nv12.data(0)[0], nv12.data(1)[0], nv12.data(1)[1]};
}

bool near(Yuv actual, Yuv expected, int tolerance)
{
    return qAbs(actual.y - expected.y) <= tolerance && qAbs(actual.u - expected.u) <= tolerance
        && qAbs(actual.v - expected.v) <= tolerance;
}

QByteArray describe(const char *what, QPoint at, Yuv actual, Yuv expected)
{
    return QStringLiteral("%1 at (%2, %3): Y %4 U %5 V %6, expected Y %7 U %8 V %9")
        .arg(QLatin1String(what)).arg(at.x()).arg(at.y())
        .arg(actual.y).arg(actual.u).arg(actual.v).arg(expected.y).arg(expected.u).arg(expected.v)
        .toUtf8();
}

// A macro rather than a function, because QVERIFY2 returns from the function it stands in, and a
// wrong pixel has to end the test itself.
#define CHECK_PIXEL(what, frame, point, expected, tolerance)                                                           \
    do {                                                                                                               \
        const Yuv actual_ = sampleAt(frame, (point).x(), (point).y());                                                  \
        QVERIFY2(near(actual_, expected, tolerance), describe(what, point, actual_, expected).constData());            \
    } while (false)

} // namespace

// Frames composed, encoded into a block and decoded again show the inset, its frame and the text box where
// they belong.
class ComposedBlockTest : public QObject {
    Q_OBJECT

private slots:
    void decodedFrameShowsTheLayout_data()
    {
        QTest::addColumn<OverlayConfiguration>("configuration");
        QTest::addColumn<QString>("snapshot");
        QTest::newRow("timestamp and coordinates")
            << OverlayConfiguration{true, true, QStringLiteral("19.432608 N, -99.133209 W")}
            << QStringLiteral("composed-frame.png");
        QTest::newRow("coordinates on, no fix")
            << OverlayConfiguration{true, true, std::nullopt} << QStringLiteral("composed-frame-no-fix.png");
        QTest::newRow("both off") << OverlayConfiguration{false, false, std::nullopt}
                                  << QStringLiteral("composed-frame-no-text.png");
    }

    void decodedFrameShowsTheLayout()
    {
        QFETCH(OverlayConfiguration, configuration);
        QFETCH(QString, snapshot);

        // The back scene sits in the camera's right part, which ends at the bottom of the portrait frame;
        // the front scene in the middle of its picture. Everything checked below is on flat colour.
        const VideoFrame back = cameraPicture({1920, 1080}, QColor(70, 110, 150), QRect(1100, 0, 820, 1080),
                                              QStringLiteral("TRASERA"));
        // The scene is centred in the 1280 x 720 picture. Turned and scaled by 0.45 to 324 x 576,
        // it stays 90 pixels from the inset's sides and 171 from its top and bottom, clear of the
        // corner samples.
        const VideoFrame front = cameraPicture({1280, 720}, QColor(200, 120, 60), QRect(380, 200, 520, 320),
                                               QStringLiteral("FRONTAL"));
        const Yuv backColour = flatColourOf(back);
        const Yuv frontColour = flatColourOf(front);

        const QTimeZone mexico("America/Mexico_City");
        // Both the zone and the function are pinned to Mexico City, so the text doesn't depend on
        // the machine: 18:00:05 UTC becomes 12:00:05-06:00.
        TimestampCache timestamps(mexico, [mexico] { return mexico; });
        const QStringList lines = overlayLines(configuration, timestamps, recordedAt);

        QTemporaryDir dir;
        SegmentWriter::Parameters parameters;
        parameters.filePath = dir.filePath(QStringLiteral("bloque-0001.mov"));
        parameters.index = 1;
        parameters.startTime = MediaTime::fromSeconds(5);
        parameters.startDate = recordedAt;
        auto created = SegmentWriter::create(parameters);
        QVERIFY(std::holds_alternative<std::unique_ptr<SegmentWriter>>(created));
        auto &writer = *std::get<std::unique_ptr<SegmentWriter>>(created);

        FrameCompositor compositor(outputSize);
        for (int i = 0; i < 30; ++i) {
            std::optional<VideoFrame> composed;
            // Composing gives nothing while the pool has no free frame; 1000 tries at 5 ms allow
            // about five seconds for one to come back.
            for (int attempt = 0; !composed && attempt < 1000; ++attempt) {
                composed = compositor.compose(back, front, lines, writer.pixelBufferPool());
                if (!composed)
                    QTest::qWait(5);
            }
            QVERIFY(composed);
            QVERIFY(writer.appendVideoFrame(*composed, frameTime(parameters.startTime, i)));
        }
        const auto result = finishAndWait(writer, std::nullopt);
        QVERIFY(result && std::holds_alternative<FinishedSegment>(*result));

        const DecodedVideo decoded = decodeVideo(parameters.filePath);
        QCOMPARE(decoded.frameCount, 30);
        // All thirty frames are composed from the same inputs, so it doesn't matter which one was
        // kept.
        const VideoFrame &frame = decoded.keptFrame;
        QCOMPARE(frame.size(), outputSize);
        // Saved before the pixel checks, so a failing run leaves its picture too; it goes beside
        // the program because the temporary directory is deleted at the end.
        QVERIFY(toImage(frame).save(QCoreApplication::applicationDirPath() + QLatin1Char('/') + snapshot));

        // Back picture around; front picture inside the inset (724, 32, 324 x 576), near its corners.
        for (const QPoint p : {QPoint(100, 900), QPoint(600, 700), QPoint(1070, 800)})
            CHECK_PIXEL("back", frame, p, backColour, 6);
        for (const QPoint p : {QPoint(736, 44), QPoint(1036, 44), QPoint(736, 596), QPoint(1036, 596)})
            CHECK_PIXEL("inset", frame, p, frontColour, 6);
        // Its light frame, 4 pixels wide, in the middle of each side.
        const Yuv border{int(0.9 * 235 + 0.1 * backColour.y), int(0.9 * 128 + 0.1 * backColour.u),
                         int(0.9 * 128 + 0.1 * backColour.v)};
        // The frame covers columns 720 to 723 and 1048 to 1051, and rows 28 to 31 and 608 to 611.
        // With a back luma of 100 the expected value is int(211.5 + 10) = 221.
        for (const QPoint p : {QPoint(722, 320), QPoint(1050, 320), QPoint(886, 30), QPoint(886, 610)})
            CHECK_PIXEL("inset frame", frame, p, border, 10);
        for (const QPoint p : {QPoint(712, 320), QPoint(1062, 320), QPoint(886, 18), QPoint(886, 622)})
            CHECK_PIXEL("beside the inset frame", frame, p, backColour, 8);

        const auto box = compositor.overlay().overlayImage(lines, outputSize);
        // Half black over the back picture: limited-range black is Y 16 with U and V at 128, and
        // the added 1 rounds halves up, so a luma of 101 becomes 59.
        const Yuv dimmed{(16 + backColour.y + 1) / 2, (128 + backColour.u + 1) / 2, (128 + backColour.v + 1) / 2};
        if (lines.isEmpty()) {
            QVERIFY(!box);
            for (const QPoint p : {QPoint(40, 80), QPoint(200, 60), QPoint(400, 100), QPoint(600, 40)})
                CHECK_PIXEL("no box", frame, p, backColour, 6);
            return;
        }
        QVERIFY(box);
        // The box for exactly these lines: its edges where a reference rendering of them puts them.
        OverlayRenderer reference;
        const QRect rect(QPoint(32, 32), reference.overlayImage(lines, outputSize)->boxSize);
        QCOMPARE(rect.size(), box->boxSize);
        // Each point lies 8 pixels in from an edge, within the 17 pixels of padding around the
        // text.
        for (const QPoint p : {QPoint(40, rect.center().y()), QPoint(rect.right() - 8, rect.bottom() - 8),
                               QPoint(rect.center().x(), 40)})
            CHECK_PIXEL("box", frame, p, dimmed, 8);
        for (const QPoint p : {QPoint(22, rect.center().y()), QPoint(rect.right() + 10, rect.center().y()),
                               QPoint(rect.center().x(), rect.bottom() + 10), QPoint(rect.center().x(), 22)})
            CHECK_PIXEL("beside the box", frame, p, backColour, 8);
        // White text on every line.
        const int lineStep = (rect.height() - 34) / int(lines.size());
        // Text starts at 49, the 32-pixel margin plus 17 of padding. The maximum is reset for each
        // line, so one bright line can't hide a missing one.
        for (int line = 0; line < lines.size(); ++line) {
            int brightest = 0;
            for (int y = 49 + line * lineStep; y < 49 + (line + 1) * lineStep; ++y) {
                for (int x = 49; x < rect.right() - 17; ++x)
                    brightest = std::max(brightest, sampleAt(frame, x, y).y);
            }
            QVERIFY2(brightest > 200, qPrintable(QStringLiteral("line %1: %2").arg(line).arg(brightest)));
        }
    }
};

QTEST_MAIN(ComposedBlockTest)
#include "tst_composed_block.moc"
