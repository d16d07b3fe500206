#include "MediaProbe.h"
#include "SyntheticFrames.h"

#include "capture/FrameCompositor.h"

#include <QtTest>

using namespace quedra;
using namespace quedra::test;

Q_DECLARE_METATYPE(quedra::test::Yuv)

namespace {

const QSize outputSize(1080, 1920);
const Yuv backColour{150, 100, 160};
const Yuv frontColour{60, 170, 90};
const Yuv markColour{220, 60, 200};

// White at 90 % over `under`, as the inset's frame must look.
Yuv borderOver(Yuv under)
{
    return {int(0.9 * 235 + 0.1 * under.y + 0.5), int(0.9 * 128 + 0.1 * under.u + 0.5),
            int(0.9 * 128 + 0.1 * under.v + 0.5)};
}

// 50 % black over `under`, as the text box must look where there is no text.
Yuv boxOver(Yuv under)
{
    return {(16 + under.y + 1) / 2, (128 + under.u + 1) / 2, (128 + under.v + 1) / 2};
}

bool near(Yuv actual, Yuv expected, int tolerance)
{
    return qAbs(actual.y - expected.y) <= tolerance && qAbs(actual.u - expected.u) <= tolerance
        && qAbs(actual.v - expected.v) <= tolerance;
}

QByteArray text(Yuv colour)
{
    return QStringLiteral("Y %1 U %2 V %3").arg(colour.y).arg(colour.u).arg(colour.v).toUtf8();
}

#define QCOMPARE_YUV(actual, expected, tolerance)                                                                      \
    QVERIFY2(near(actual, expected, tolerance), (text(actual) + " expected " + text(expected)).constData())

} // namespace

class FrameCompositorTest : public QObject {
    Q_OBJECT

private:
    VideoFrame composeOnce(const VideoFrame &back, const std::optional<VideoFrame> &front, const QStringList &lines = {})
    {
        PixelBufferPool pool(PixelFormat::i420, outputSize, 1);
        FrameCompositor compositor(outputSize);
        auto frame = compositor.compose(back, front, lines, pool);
        return frame ? *frame : VideoFrame();
    }

private slots:
    // The back picture is turned a quarter clockwise when it is landscape, scaled to cover the frame and cut
    // centred. `mark` is painted on the camera picture; `inside`/`outside` are output pixels that must or
    // must not show it.
    void backFillsTheFrame_data()
    {
        QTest::addColumn<PixelFormat>("format");
        QTest::addColumn<QSize>("cameraSize");
        QTest::addColumn<QRect>("mark");
        QTest::addColumn<QPoint>("inside");
        QTest::addColumn<QPoint>("outside");
        // Landscape: the camera's top-left quarter ends in the top-right quarter of the portrait frame.
        QTest::newRow("NV12 16:9 landscape") << PixelFormat::nv12 << QSize(1920, 1080) << QRect(0, 0, 960, 540)
                                             << QPoint(800, 400) << QPoint(200, 400);
        QTest::newRow("I420 16:9 landscape") << PixelFormat::i420 << QSize(1920, 1080) << QRect(0, 0, 960, 540)
                                             << QPoint(1070, 10) << QPoint(530, 10);
        QTest::newRow("landscape, bottom row lands in the left column")
            << PixelFormat::nv12 << QSize(1920, 1080) << QRect(0, 1076, 1920, 4) << QPoint(1, 960) << QPoint(6, 960);
        // Portrait pictures are not turned.
        QTest::newRow("I420 portrait") << PixelFormat::i420 << QSize(1080, 1920) << QRect(0, 0, 540, 960)
                                       << QPoint(200, 400) << QPoint(800, 400);
        // 4:3 landscape (1440 x 1080): scaled by 4/3 to 1440 x 1920 and cut to the middle 1080 columns, so the
        // camera's left half fills exactly the top half and its top 135 rows are cut away.
        QTest::newRow("4:3 left half") << PixelFormat::nv12 << QSize(1440, 1080) << QRect(0, 0, 720, 1080)
                                       << QPoint(540, 940) << QPoint(540, 980);
        QTest::newRow("4:3 cut top rows") << PixelFormat::nv12 << QSize(1440, 1080) << QRect(0, 0, 1440, 130)
                                          << QPoint(-1, -1) << QPoint(1079, 500);
        // A small picture is scaled up to cover the frame.
        QTest::newRow("640 x 360 scaled up") << PixelFormat::i420 << QSize(640, 360) << QRect(0, 0, 320, 180)
                                             << QPoint(1000, 50) << QPoint(50, 50);
    }

    void backFillsTheFrame()
    {
        QFETCH(PixelFormat, format);
        QFETCH(QSize, cameraSize);
        QFETCH(QRect, mark);
        QFETCH(QPoint, inside);
        QFETCH(QPoint, outside);
        const VideoFrame output = composeOnce(frameWithPatch(format, cameraSize, backColour, mark, markColour), {});
        QVERIFY(!output.isNull());
        if (inside.x() >= 0)
            QCOMPARE_YUV(sampleAt(output, inside.x(), inside.y()), markColour, 2);
        QCOMPARE_YUV(sampleAt(output, outside.x(), outside.y()), backColour, 2);
        // Covered to the edges: no black bars.
        for (const QPoint corner : {QPoint(0, 0), QPoint(1079, 0), QPoint(0, 1919), QPoint(1079, 1919)})
            QVERIFY(sampleAt(output, corner.x(), corner.y()).y > 100);
    }

    // The front picture: 324 x 576 at (724, 32), framed by 4 pixels of white at 90 %.
    void insetSitsTopRightWithItsFrame_data()
    {
        QTest::addColumn<PixelFormat>("format");
        QTest::addColumn<QSize>("cameraSize");
        QTest::newRow("NV12 1280 x 720") << PixelFormat::nv12 << QSize(1280, 720);
        QTest::newRow("I420 1280 x 720") << PixelFormat::i420 << QSize(1280, 720);
        QTest::newRow("I420 portrait 720 x 1280") << PixelFormat::i420 << QSize(720, 1280);
        QTest::newRow("NV12 portrait 720 x 1280") << PixelFormat::nv12 << QSize(720, 1280);
    }

    void insetSitsTopRightWithItsFrame()
    {
        QFETCH(PixelFormat, format);
        QFETCH(QSize, cameraSize);
        const VideoFrame output = composeOnce(solidFrame(PixelFormat::nv12, {1920, 1080}, backColour),
                                              solidFrame(format, cameraSize, frontColour));
        QVERIFY(!output.isNull());
        const QRect inset(724, 32, 324, 576);
        // Inside, at every corner of the inset.
        for (const QPoint p : {inset.topLeft(), inset.topRight(), inset.bottomLeft(), inset.bottomRight(), inset.center()})
            QCOMPARE_YUV(sampleAt(output, p.x(), p.y()), frontColour, 3);
        // The frame: 4 pixels on every side (chroma is shared by 2 x 2 pixels, so check luma at the seams).
        const Yuv border = borderOver(backColour);
        for (const QPoint p : {QPoint(720, 300), QPoint(723, 300), QPoint(1048, 300), QPoint(1051, 300),
                               QPoint(900, 28), QPoint(900, 31), QPoint(900, 608), QPoint(900, 611),
                               QPoint(720, 28), QPoint(1051, 611)})
            QVERIFY2(qAbs(sampleAt(output, p.x(), p.y()).y - border.y) <= 1, text(sampleAt(output, p.x(), p.y())));
        QCOMPARE_YUV(sampleAt(output, 722, 300), border, 1);
        QCOMPARE_YUV(sampleAt(output, 900, 30), border, 1);
        // Outside the frame, the back picture untouched.
        for (const QPoint p : {QPoint(719, 300), QPoint(1052, 300), QPoint(900, 27), QPoint(900, 612), QPoint(1060, 20)})
            QVERIFY2(sampleAt(output, p.x(), p.y()).y == backColour.y, text(sampleAt(output, p.x(), p.y())));
    }

    void withoutFrontNoInsetAndNoFrame()
    {
        const VideoFrame output = composeOnce(solidFrame(PixelFormat::nv12, {1920, 1080}, backColour), std::nullopt);
        QVERIFY(!output.isNull());
        for (const QPoint p : {QPoint(722, 300), QPoint(900, 30), QPoint(900, 300)})
            QCOMPARE_YUV(sampleAt(output, p.x(), p.y()), backColour, 0);
    }

    void textBoxIsBlendedAtTheTopLeft()
    {
        const QStringList lines{QStringLiteral("2026-10-16T12:00:00-06:00"), QStringLiteral("Ubicación no disponible")};
        PixelBufferPool pool(PixelFormat::i420, outputSize, 1);
        FrameCompositor compositor(outputSize);
        auto output = compositor.compose(solidFrame(PixelFormat::nv12, {1920, 1080}, backColour), std::nullopt, lines, pool);
        QVERIFY(output);
        const auto box = compositor.overlay().overlayImage(lines, outputSize);
        QVERIFY(box);
        const QRect rect(QPoint(32, 32), box->boxSize);
        const Yuv dimmed = boxOver(backColour);
        // In the left padding, halfway down; and at the bottom-right padding.
        QCOMPARE_YUV(sampleAt(*output, 40, rect.center().y()), dimmed, 2);
        QCOMPARE_YUV(sampleAt(*output, rect.right() - 6, rect.bottom() - 6), dimmed, 2);
        // Rounded corner and the outside stay as the back picture.
        QCOMPARE_YUV(sampleAt(*output, 32, 32), backColour, 1);
        QCOMPARE_YUV(sampleAt(*output, 31, rect.center().y()), backColour, 0);
        QCOMPARE_YUV(sampleAt(*output, rect.right() + 2, rect.center().y()), backColour, 0);
        QCOMPARE_YUV(sampleAt(*output, 40, rect.bottom() + 2), backColour, 0);
        // White text somewhere on each line.
        for (int line = 0; line < 2; ++line) {
            int brightest = 0;
            const int top = 32 + 17 + line * (rect.height() - 34) / 2;
            for (int y = top; y < top + (rect.height() - 34) / 2; ++y) {
                for (int x = 49; x < rect.right() - 17; ++x)
                    brightest = std::max(brightest, sampleAt(*output, x, y).y);
            }
            QVERIFY2(brightest > 225, qPrintable(QString::number(brightest)));
        }
    }

    void noLinesNoBox()
    {
        const VideoFrame output = composeOnce(solidFrame(PixelFormat::nv12, {1920, 1080}, backColour), std::nullopt, {});
        QVERIFY(!output.isNull());
        for (const QPoint p : {QPoint(40, 60), QPoint(100, 50), QPoint(300, 90)})
            QCOMPARE_YUV(sampleAt(output, p.x(), p.y()), backColour, 0);
    }

    void emptyPoolGivesNothing()
    {
        PixelBufferPool pool(PixelFormat::i420, outputSize, 1);
        FrameCompositor compositor(outputSize);
        const VideoFrame back = solidFrame(PixelFormat::nv12, {1920, 1080}, backColour);
        auto held = compositor.compose(back, std::nullopt, {}, pool);
        QVERIFY(held);
        QVERIFY(!compositor.compose(back, std::nullopt, {}, pool));
        held.reset();
        QVERIFY(compositor.compose(back, std::nullopt, {}, pool));
    }

    void refusesPoolFramesOfAnotherSize()
    {
        PixelBufferPool pool(PixelFormat::i420, QSize(720, 1280), 1);
        FrameCompositor compositor(outputSize);
        QVERIFY(!compositor.compose(solidFrame(PixelFormat::nv12, {1920, 1080}, backColour), std::nullopt, {}, pool));
    }
};

QTEST_MAIN(FrameCompositorTest)
#include "tst_frame_compositor.moc"
