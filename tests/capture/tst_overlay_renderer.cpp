/*
 * Checks the text box that goes over a video frame: its size and pixels, when a drawing is reused,
 * and which lines a configuration produces. The two halves meet in missingFixIsPrinted, where
 * overlayLines turns a configuration, a timestamp cache and an instant into strings and
 * OverlayRenderer::overlayImage turns those strings and a canvas size into a box. Sizes are
 * expected from font metrics computed here, since glyph widths depend on the installed font.
 * Pictures are compared with the output of a second renderer instead of stored images.
 */
#include "capture/OverlayRenderer.h"
#include "capture/TimestampCache.h"

#include <QFontMetricsF>
#include <QtTest>

#include <cmath>
#include <thread>

using namespace quedra;

namespace {

// The configuration tests expect this exact text for their fixed instant, 18:00 UTC on that day
// seen at -06:00, so the constant and those instants must change together.
const QString timeLine = QStringLiteral("2026-10-16T12:00:00-06:00");
const QString coordinateLine = QStringLiteral("19.432608 N, -99.133209 W");
const QString noFixLine = QStringLiteral("Ubicación no disponible");

int alphaAt(const QImage &image, int x, int y)
{
    return qAlpha(image.pixel(x, y));
}

// The brightest pixel of a band of the image: white text reaches near 255.
int brightestIn(const QImage &image, const QRect &band)
{
    // Starting from 0 makes an empty band count as black. QRect's bottom() and right() are the
    // last row and column inside it, hence the inclusive loops: a band at x 17 with width 100 is
    // read from 17 to 116.
    int brightest = 0;
    for (int y = band.top(); y <= band.bottom(); ++y) {
        for (int x = band.left(); x <= band.right(); ++x)
            brightest = std::max(brightest, qGray(image.pixel(x, y)));
    }
    return brightest;
}

} // namespace

class OverlayRendererTest : public QObject {
    Q_OBJECT

private slots:
    void boxGeometry_data()
    {
        // The expected numbers are pinned per canvas, not derived from one another. Two thirds of
        // 37, 17 and 32 are about 24.7, 11.3 and 21.3, while the smaller canvas expects 24, 11 and
        // 22, so a new row can't be had by scaling an existing one.
        QTest::addColumn<QSize>("canvas");
        QTest::addColumn<int>("fontSize");
        QTest::addColumn<int>("padding");
        QTest::addColumn<int>("margin");
        QTest::newRow("1080 x 1920") << QSize(1080, 1920) << 37 << 17 << 32;
        QTest::newRow("720 x 1280") << QSize(720, 1280) << 24 << 11 << 22;
    }

    void boxGeometry()
    {
        QFETCH(QSize, canvas);
        QFETCH(int, fontSize);
        QFETCH(int, padding);
        QFETCH(int, margin);
        OverlayRenderer renderer;
        const auto box = renderer.overlayImage({timeLine, coordinateLine}, canvas);
        QVERIFY(box);

        const QFont font = OverlayRenderer::font(canvas.width());
        QCOMPARE(font.pixelSize(), fontSize);
        QCOMPARE(font.weight(), QFont::DemiBold);
        const QFontMetricsF metrics(font);
        // Fractional metrics are rounded up to whole pixels, once for the line step and once for
        // the wider of the two lines, so neither a descender nor the last glyph is cut.
        const int lineStep = int(std::ceil(metrics.lineSpacing()));
        const int widest = int(std::ceil(std::max(metrics.horizontalAdvance(timeLine),
                                                  metrics.horizontalAdvance(coordinateLine))));
        QCOMPARE(box->position, QPoint(margin, margin));
        // With padding 17 the box is 34 pixels wider than the longest line and 34 higher than two
        // line steps.
        QCOMPARE(box->boxSize, QSize(2 * padding + widest, 2 * padding + 2 * lineStep));
        // The image may exceed the box by one column or row, because its sides are rounded up to
        // even numbers: a box 501 wide needs an image 502 wide. Chroma in the output frames is
        // shared by 2 x 2 pixels, so an odd side would leave half a chroma sample.
        QVERIFY(box->image.width() - box->boxSize.width() <= 1 && box->image.height() - box->boxSize.height() <= 1);
        QCOMPARE(box->image.width() % 2, 0);
        QCOMPARE(box->image.height() % 2, 0);

        // 50 % black inside the padding, rounded (transparent) corners, nothing outside the box.
        const QImage &image = box->image;
        // Half the padding from the left edge (8 of 17, or 5 of 11) and halfway down, the sample
        // meets neither text nor a rounded corner. Half of 255 is 127.5, so 127 and 128 both have
        // to pass.
        QVERIFY(qAbs(alphaAt(image, padding / 2, box->boxSize.height() / 2) - 128) <= 1);
        QCOMPARE(qGray(image.pixel(padding / 2, box->boxSize.height() / 2)), 0);
        QCOMPARE(alphaAt(image, 0, 0), 0);
        // The far corner is taken from boxSize and not from the image, whose last column or row
        // may be the even-size filler.
        QCOMPARE(alphaAt(image, box->boxSize.width() - 1, box->boxSize.height() - 1), 0);
        // The filler column exists just when the box width is odd, and it must stay transparent or
        // the box would show one pixel too wide.
        if (image.width() > box->boxSize.width())
            QCOMPARE(alphaAt(image, image.width() - 1, image.height() / 2), 0);
        // White text on both lines.
        QVERIFY(brightestIn(image, QRect(padding, padding, widest, lineStep)) > 240);
        QVERIFY(brightestIn(image, QRect(padding, padding + lineStep, widest, lineStep)) > 240);

        // The planes carry the same picture: limited-range black and white, opacity from the image.
        const std::size_t middle = std::size_t(box->boxSize.height() / 2) * image.width() + padding / 2;
        // The opacity values are packed with the image width as row length, whereas the luma plane
        // has its own stride. Mixing the two up would read another row's pixel.
        QVERIFY(qAbs(int(box->alpha[middle]) - 128) <= 1);
        QCOMPARE(int(box->planes.data(0)[box->boxSize.height() / 2 * box->planes.stride(0) + padding / 2]), 16);
    }

    // Guards the choice of font: with proportional digits the box would change its width from one
    // second to the next.
    void digitsShareOneWidth()
    {
        const QFontMetricsF metrics(OverlayRenderer::font(1080));
        const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
        for (char digit = '1'; digit <= '9'; ++digit)
            QCOMPARE(metrics.horizontalAdvance(QLatin1Char(digit)), zero);
        // So a running clock keeps the box the same size.
        OverlayRenderer renderer;
        // The two times differ in digits alone, one full of ones and the other of wide shapes such
        // as 8 and 0, so unequal digit widths would show up as unequal boxes.
        const QSize first = renderer.overlayImage({QStringLiteral("2026-10-16T11:11:11-06:00")}, {1080, 1920})->boxSize;
        const QSize second = renderer.overlayImage({QStringLiteral("2026-10-16T08:58:00-06:00")}, {1080, 1920})->boxSize;
        QCOMPARE(second, first);
    }

    // Results are compared as handles, not as pictures, which is what reveals a redraw: two
    // results can be unequal although their images match.
    void drawnAgainOnlyWhenTextOrCanvasChanges()
    {
        OverlayRenderer renderer;
        const QSize canvas(1080, 1920);
        const auto first = renderer.overlayImage({timeLine, coordinateLine}, canvas);
        QVERIFY(first);
        QCOMPARE(renderer.overlayImage({timeLine, coordinateLine}, canvas), first);

        const auto otherSize = renderer.overlayImage({timeLine, coordinateLine}, QSize(720, 1280));
        QVERIFY(otherSize && otherSize != first);
        // Returning to the first canvas must give a new result with the same picture, so the
        // renderer is expected not to bring back a drawing older than its latest.
        const auto backAtFullSize = renderer.overlayImage({timeLine, coordinateLine}, canvas);
        QVERIFY(backAtFullSize != otherSize && backAtFullSize != first);
        QCOMPARE(backAtFullSize->image, first->image);

        const auto nextSecond = renderer.overlayImage({QStringLiteral("2026-10-16T12:00:01-06:00"), coordinateLine}, canvas);
        QVERIFY(nextSecond != backAtFullSize);
        QVERIFY(nextSecond->image != backAtFullSize->image);
        // Lines joined differently are different texts.
        QVERIFY(renderer.overlayImage({timeLine + QLatin1Char('\n') + coordinateLine}, canvas) != nextSecond);
    }

    // The pipeline draws on its capture thread, not the GUI thread: same picture, no warning.
    void drawsOnAWorkerThread()
    {
        // Makes any warning logged during this test a failure, so it has to be set before the
        // thread starts drawing.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        QImage drawnOnWorker;
        std::thread worker([&drawnOnWorker] {
            OverlayRenderer renderer;
            if (const auto box = renderer.overlayImage({timeLine, coordinateLine}, QSize(1080, 1920)))
                drawnOnWorker = box->image;
        });
        // The join comes before the image is read, so the two threads never touch it at once. If
        // the worker got no box, the image stays null and the comparison below fails.
        worker.join();
        OverlayRenderer renderer;
        QCOMPARE(drawnOnWorker, renderer.overlayImage({timeLine, coordinateLine}, QSize(1080, 1920))->image);
    }

    void noLinesNoBox()
    {
        OverlayRenderer renderer;
        // No lines means no result at all, not an empty picture, so callers must test the result
        // before using it.
        QVERIFY(!renderer.overlayImage({}, QSize(1080, 1920)));
    }

    void linesFollowTheConfiguration_data()
    {
        QTest::addColumn<bool>("showTimestamp");
        QTest::addColumn<bool>("showCoordinates");
        // An empty optional stands for a position that is not known, which is different from
        // coordinates being switched off: the first prints the no-fix line, the second prints
        // nothing.
        QTest::addColumn<std::optional<QString>>("coordinates");
        QTest::addColumn<bool>("simulated");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("both, with a fix") << true << true << std::optional<QString>(coordinateLine) << false
                                          << QStringList{timeLine, coordinateLine};
        QTest::newRow("both, without a fix") << true << true << std::optional<QString>() << false
                                             << QStringList{timeLine, noFixLine};
        QTest::newRow("coordinates only, without a fix") << false << true << std::optional<QString>() << false
                                                         << QStringList{noFixLine};
        QTest::newRow("timestamp only") << true << false << std::optional<QString>(coordinateLine) << false
                                        << QStringList{timeLine};
        QTest::newRow("both off") << false << false << std::optional<QString>(coordinateLine) << false
                                  << QStringList{};
        // A replayed route is no evidence of where the device was: its line says so.
        QTest::newRow("replayed fix") << true << true << std::optional<QString>(coordinateLine) << true
                                      << QStringList{timeLine, coordinateLine + QStringLiteral(" (simulada)")};
        QTest::newRow("replay without a fix") << true << true << std::optional<QString>() << true
                                              << QStringList{timeLine, noFixLine};
        QTest::newRow("replay, coordinates off") << true << false << std::optional<QString>(coordinateLine) << true
                                                 << QStringList{timeLine};
    }

    void linesFollowTheConfiguration()
    {
        QFETCH(bool, showTimestamp);
        QFETCH(bool, showCoordinates);
        QFETCH(std::optional<QString>, coordinates);
        QFETCH(bool, simulated);
        QFETCH(QStringList, expected);
        const QTimeZone mexico("America/Mexico_City");
        // The zone and the callable both give the same fixed zone, so the expected -06:00 does not
        // depend on where the test runs.
        TimestampCache timestamps(mexico, [mexico] { return mexico; });
        const OverlayConfiguration configuration{showTimestamp, showCoordinates, coordinates, simulated};
        const QDateTime now(QDate(2026, 10, 16), QTime(18, 0), QTimeZone::utc());
        QCOMPARE(overlayLines(configuration, timestamps, now), expected);
    }

    // The launch marks the position source once; the model keeps storing its configuration without
    // knowing of it, and every frame still says the position is simulated.
    void aReplayOutlastsTheModelsConfigurations()
    {
        OverlayConfigurationBox box;
        box.setSimulatedPosition(true);
        // The fourth member is left at its default here, as the model leaves it. The flag read
        // back can therefore come from nothing but the earlier setSimulatedPosition call.
        box.store(OverlayConfiguration{true, true, coordinateLine});
        QVERIFY(box.load().simulatedPosition);
        box.store(OverlayConfiguration{false, true, std::nullopt});
        QVERIFY(box.load().simulatedPosition);
        // Shows that the second store did replace the configuration, so the flag did not survive
        // merely because the store was ignored.
        QCOMPARE(box.load().showTimestamp, false);
        QVERIFY(!OverlayConfigurationBox().load().simulatedPosition);
    }

    // Without a fix the box carries the "Ubicación no disponible" line, drawn like any reference rendering
    // of those lines and unlike the box with coordinates.
    void missingFixIsPrinted()
    {
        const QTimeZone mexico("America/Mexico_City");
        TimestampCache timestamps(mexico, [mexico] { return mexico; });
        const QDateTime now(QDate(2026, 10, 16), QTime(18, 0), QTimeZone::utc());
        OverlayRenderer renderer;
        const auto box = renderer.overlayImage(overlayLines(OverlayConfiguration{true, true, std::nullopt}, timestamps, now),
                                               QSize(1080, 1920));
        QVERIFY(box);
        // A renderer of its own draws the reference, so the match can't come from a remembered
        // result. The two inequalities below rule out a box that shows coordinates or drops the
        // second line.
        OverlayRenderer reference;
        QCOMPARE(box->image, reference.overlayImage({timeLine, noFixLine}, QSize(1080, 1920))->image);
        QVERIFY(box->image != reference.overlayImage({timeLine, coordinateLine}, QSize(1080, 1920))->image);
        QVERIFY(box->image != reference.overlayImage({timeLine}, QSize(1080, 1920))->image);
    }
};

// Fonts and their metrics need a GUI application object, which QTEST_MAIN creates and the guiless
// variant does not.
QTEST_MAIN(OverlayRendererTest)
#include "tst_overlay_renderer.moc"
