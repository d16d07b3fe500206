// Choosing camera formats for a session that runs two cameras at once.
#include "capture/CameraFormatSelection.h"

#include <QTest>

using namespace quedra;
namespace Selection = quedra::CameraFormatSelection;

namespace {

// The defaults describe a format that passes both filters: 30 fps lies within 1 to 30 and
// multi-camera use is allowed. A row therefore spells out only the property it is about.
CameraFormat format(int width, int height, bool biPlanar = true, double minRate = 1, double maxRate = 30,
                    bool multiCamera = true)
{
    return {QSize(width, height), {FrameRateRange{minRate, maxRate}}, biPlanar, multiCamera};
}

} // namespace

class CameraFormatSelectionTest : public QObject {
    Q_OBJECT

private slots:
    void score_data()
    {
        QTest::addColumn<CameraFormat>("candidate");
        QTest::addColumn<qint64>("expected");
        // The score is a penalty, so lower is better: the distance in pixels, plus 1,000,000 when
        // not bi-planar, plus 50,000,000 when the shape is not 16:9.
        QTest::newRow("exact") << format(1920, 1080) << qint64(0);
        QTest::newRow("not bi-planar") << format(1920, 1080, false) << qint64(1'000'000);
        // 2,073,600 - 921,600 = 1,152,000, which is more than the bi-planar penalty. A 1920x1080
        // format that is not bi-planar thus beats a bi-planar 1280x720.
        QTest::newRow("smaller 16:9") << format(1280, 720) << qint64(1920 * 1080 - 1280 * 720);
        QTest::newRow("larger 4:3") << format(1920, 1440) << qint64(50'000'000 + 1920 * 1440 - 1920 * 1080);
        QTest::newRow("4:3, not bi-planar") << format(640, 480, false)
                                            << qint64(51'000'000 + 1920 * 1080 - 640 * 480);
    }
    void score()
    {
        QFETCH(CameraFormat, candidate);
        QFETCH(qint64, expected);
        QCOMPARE(Selection::score(candidate, {1920, 1080}), expected);
    }

    void closestFormat_data()
    {
        QTest::addColumn<QList<CameraFormat>>("formats");
        QTest::addColumn<int>("expected"); // -1: none
        QTest::newRow("empty") << QList<CameraFormat>{} << -1;
        QTest::newRow("none reaches 30 fps") << QList<CameraFormat>{format(1920, 1080, true, 1, 25)} << -1;
        // The first entry has the exact size but starts at 31 fps, so it is dropped before scoring
        // and even a 4:3 format wins.
        QTest::newRow("30 fps must lie inside the range")
            << QList<CameraFormat>{format(1920, 1080, true, 31, 60), format(640, 480)} << 1;
        QTest::newRow("only multi-camera formats")
            << QList<CameraFormat>{format(1920, 1080, true, 1, 30, false), format(1280, 720)} << 1;
        // 1920x1440 scores 50,691,200 and 640x360 only 1,843,200: the shape outweighs any pixel
        // distance here.
        QTest::newRow("16:9 beats a closer 4:3") << QList<CameraFormat>{format(1920, 1440), format(640, 360)} << 1;
        QTest::newRow("bi-planar beats the same size") << QList<CameraFormat>{format(1920, 1080, false),
                                                                              format(1920, 1080)}
                                                       << 1;
        QTest::newRow("equal scores: first listed") << QList<CameraFormat>{format(1920, 1080), format(1920, 1080, true, 30, 30)}
                                                    << 0;
        // 1600x900 is 633,600 pixels short and 2048x1152 is 285,696 over. The distance counts the
        // same in both directions, so the larger one wins.
        QTest::newRow("above and below the target: nearer pixel count")
            << QList<CameraFormat>{format(1600, 900), format(2048, 1152)} << 1;
    }
    void closestFormat()
    {
        QFETCH(QList<CameraFormat>, formats);
        QFETCH(int, expected);
        const auto chosen = Selection::closestFormat(formats, {1920, 1080});
        // The result is an index into the list as passed in, with rejected formats still counted.
        // An empty optional becomes -1.
        QCOMPARE(chosen ? int(*chosen) : -1, expected);
    }

    void nextSmallerFormat_data()
    {
        QTest::addColumn<QList<CameraFormat>>("formats");
        QTest::addColumn<CameraFormat>("active");
        QTest::addColumn<int>("expected");
        // The sizes are deliberately out of order, so taking the neighbour of the active entry
        // would give wrong answers.
        const QList<CameraFormat> ladder{format(1920, 1080), format(640, 360), format(1280, 720), format(960, 540)};
        QTest::newRow("largest of the smaller ones") << ladder << format(1920, 1080) << 2;
        QTest::newRow("from the middle") << ladder << format(1280, 720) << 3;
        QTest::newRow("smallest already") << ladder << format(640, 360) << -1;
        QTest::newRow("skips formats without 30 fps")
            << QList<CameraFormat>{format(1280, 720, true, 1, 24), format(640, 360)} << format(1920, 1080) << 1;
        QTest::newRow("skips single-camera formats")
            << QList<CameraFormat>{format(1280, 720, true, 1, 30, false), format(640, 360)} << format(1920, 1080) << 1;
        // Both 1280x720 entries tie although only the second is bi-planar. Stepping down compares
        // sizes and ignores the bi-planar penalty that score() applies.
        QTest::newRow("tie: first listed")
            << QList<CameraFormat>{format(640, 360), format(1280, 720, false), format(1280, 720)} << format(1920, 1080)
            << 1;
    }
    void nextSmallerFormat()
    {
        QFETCH(QList<CameraFormat>, formats);
        QFETCH(CameraFormat, active);
        QFETCH(int, expected);
        const auto chosen = Selection::nextSmallerFormat(formats, active);
        QCOMPARE(chosen ? int(*chosen) : -1, expected);
    }
};

QTEST_GUILESS_MAIN(CameraFormatSelectionTest)
#include "tst_camera_format_selection.moc"
