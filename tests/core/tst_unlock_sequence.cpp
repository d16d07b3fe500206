/*
 * Tests two parts of a hidden tap gesture: mapping a point in a view to one of its corners, and
 * the state machine that accepts bottom-left, top-left, top-right, bottom-right in that order. The
 * corner tests check band edges, the minimum margin and small views where opposite bands overlap.
 * The sequence tests feed taps with made-up times and compare each return value, then the progress
 * and the remembered tap time. Tables hold corners as plain ints, and corner() turns them into the
 * optional that the tested code takes and returns.
 */
#include "core/ScreenCorner.h"
#include "core/UnlockSequence.h"

#include <QTest>

using namespace quedra;

namespace {

// Lies outside the raw values 0 to 3, so it cannot collide with a real corner in a table.
constexpr int kNone = -1; // a tap on no corner
// Ints let corners and kNone share one QList<int> column without registering a metatype for the
// enum.
constexpr int BL = int(ScreenCorner::bottomLeft);
constexpr int TL = int(ScreenCorner::topLeft);
constexpr int TR = int(ScreenCorner::topRight);
constexpr int BR = int(ScreenCorner::bottomRight);

std::optional<ScreenCorner> corner(int raw)
{
    return raw == kNone ? std::nullopt : std::optional<ScreenCorner>(ScreenCorner(raw));
}

} // namespace

class UnlockSequenceTest : public QObject {
    Q_OBJECT
private slots:
    // A point is in a corner when it lies in one horizontal and one vertical band. The bands are
    // as wide as the margin, which is 0.3 × the shorter side but at least 64, and their inner
    // bounds belong to them.
    void cornerAt_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::addColumn<int>("expected");
        // A portrait phone of 390 × 844 points: margin 117.
        QTest::newRow("phone bottom left") << 390.0 << 844.0 << 10.0 << 834.0 << BL;
        QTest::newRow("phone top left, both bounds inclusive") << 390.0 << 844.0 << 117.0 << 117.0 << TL;
        // y = 10 is well inside the top band, but x = 118 is past 117, and one band alone is no
        // corner.
        QTest::newRow("phone just right of the left band") << 390.0 << 844.0 << 118.0 << 10.0 << kNone;
        QTest::newRow("phone top right") << 390.0 << 844.0 << 380.0 << 10.0 << TR;
        // 390 − 117 = 273, and the bound itself still counts.
        QTest::newRow("phone right band starts at width - margin") << 390.0 << 844.0 << 273.0 << 0.0 << TR;
        QTest::newRow("phone just left of the right band") << 390.0 << 844.0 << 272.9 << 0.0 << kNone;
        // 844 − 117 = 727 for the bottom band; x = 390 is the right edge.
        QTest::newRow("phone bottom band starts at height - margin") << 390.0 << 844.0 << 390.0 << 727.0 << BR;
        QTest::newRow("phone just above the bottom band") << 390.0 << 844.0 << 390.0 << 726.9 << kNone;
        QTest::newRow("phone origin") << 390.0 << 844.0 << 0.0 << 0.0 << TL;
        QTest::newRow("phone far corner") << 390.0 << 844.0 << 390.0 << 844.0 << BR;
        QTest::newRow("phone middle") << 390.0 << 844.0 << 195.0 << 422.0 << kNone;
        QTest::newRow("phone left edge, middle height") << 390.0 << 844.0 << 0.0 << 422.0 << kNone;
        // A landscape desktop window: the shorter side sets the margin (0.3 × 600 = 180).
        QTest::newRow("landscape top right at the margin") << 1000.0 << 600.0 << 820.0 << 180.0 << TR;
        // The right band starts at 1000 − 180 = 820, so 819 misses it by one. A margin taken from
        // the longer side would be 300 and would accept this point.
        QTest::newRow("landscape beyond the margin") << 1000.0 << 600.0 << 819.0 << 180.0 << kNone;
        // A tiny view: the margin never falls below 64.
        QTest::newRow("small view, floor of 64") << 150.0 << 150.0 << 64.0 << 86.0 << BL;
        // 0.3 × 150 = 45 is raised to 64, which leaves a gap between 64 and 150 − 64 = 86. x = 65
        // falls into it.
        QTest::newRow("small view, inside the floor gap") << 150.0 << 150.0 << 65.0 << 86.0 << kNone;
        // The bands reach from 0 to 64 and from 36 to 100. x = 35 is only in the left one and y =
        // 65 only in the bottom one, so the corner is clear.
        QTest::newRow("100 × 100, clear of the overlap") << 100.0 << 100.0 << 35.0 << 65.0 << BL;
        // x = 50 lies in both the left and the right band. No side is preferred; the answer is no
        // corner.
        QTest::newRow("100 × 100, in both left and right bands") << 100.0 << 100.0 << 50.0 << 10.0 << kNone;
        QTest::newRow("100 × 100, in both top and bottom bands") << 100.0 << 100.0 << 90.0 << 36.0 << kNone;
    }
    void cornerAt()
    {
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(double, x);
        QFETCH(double, y);
        QFETCH(int, expected);
        QCOMPARE(ScreenCorners::cornerAt(x, y, width, height), corner(expected));
    }

    // On a 100 × 100 view (margin 64) every point with 36 ≤ x ≤ 64 or 36 ≤ y ≤ 64 lies in two
    // opposite bands; every other point lies in exactly one corner.
    void aViewNarrowerThanTwoMarginsHasAnOverlapThatIsNoCorner()
    {
        // Steps of half a point put samples exactly on 36 and 64 and also just outside, at 35.5
        // and 64.5, where a wrong comparison would show.
        for (int tx = 0; tx <= 200; ++tx) {
            for (int ty = 0; ty <= 200; ++ty) {
                const double x = tx / 2.0;
                const double y = ty / 2.0;
                const bool overlap = (x >= 36 && x <= 64) || (y >= 36 && y <= 64);
                const auto hit = ScreenCorners::cornerAt(x, y, 100, 100);
                // A hit is wrong inside the overlap and a miss is wrong outside it, so equal
                // values mean failure. Which corner was hit is left to the rows of cornerAt().
                if (hit.has_value() == overlap)
                    QFAIL(qPrintable(QStringLiteral("(%1, %2) gave %3").arg(x).arg(y).arg(hit ? int(*hit) : kNone)));
            }
        }
    }

    void rawValuesAndLabels_data()
    {
        QTest::addColumn<int>("raw");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("label");
        QTest::newRow("0") << 0 << BL << "Abajo a la izquierda";
        QTest::newRow("1") << 1 << TL << "Arriba a la izquierda";
        QTest::newRow("2") << 2 << TR << "Arriba a la derecha";
        QTest::newRow("3") << 3 << BR << "Abajo a la derecha";
        QTest::newRow("-1") << -1 << kNone << "";
        QTest::newRow("4") << 4 << kNone << "";
    }
    void rawValuesAndLabels()
    {
        QFETCH(int, raw);
        QFETCH(int, expected);
        QFETCH(QString, label);
        const auto made = ScreenCorners::fromRawValue(raw);
        QCOMPARE(made, corner(expected));
        // The rows -1 and 4 give no corner and must stop here, because kUnlockOrder[raw] would be
        // read out of range.
        if (made) {
            QCOMPARE(ScreenCorners::label(*made), label);
            // The order of the cases is the order of the gesture.
            QCOMPARE(kUnlockOrder[raw], *made);
        }
    }

    void registerTap_data()
    {
        QTest::addColumn<QList<int>>("corners");  // kNone = a tap on no corner
        QTest::addColumn<QList<int>>("gapsMs");   // pause before each tap (the first is ignored)
        QTest::addColumn<QList<bool>>("results"); // what each tap returns
        QTest::addColumn<int>("progress");        // after the last tap
        QTest::addColumn<bool>("lastTapKept");

        // The limit applies to each pause, not to the whole gesture: the pauses add up to 6999 ms
        // and the sequence still completes.
        QTest::newRow("the order within 4 s") << QList<int>{BL, TL, TR, BR} << QList<int>{0, 1000, 3999, 2000}
                                               << QList<bool>{false, false, false, true} << 0 << false;
        // The pause of 4.5 s drops the progress, and the late top-right tap cannot start a new
        // sequence. The final tap therefore finds nothing to complete.
        QTest::newRow("4.5 s before the third tap") << QList<int>{BL, TL, TR, BR} << QList<int>{0, 1000, 4500, 1000}
                                                    << QList<bool>{false, false, false, false} << 0 << true;
        // The limit is inclusive: 4000 ms passes, while the 4001 ms of the next row does not.
        QTest::newRow("exactly 4.0 s keeps the progress") << QList<int>{BL, TL, TR, BR} << QList<int>{0, 4000, 4000, 4000}
                                                          << QList<bool>{false, false, false, true} << 0 << false;
        QTest::newRow("4.001 s resets, then bottom-left starts again")
            << QList<int>{BL, TL, BL, TL, TR, BR} << QList<int>{0, 1000, 4001, 100, 100, 100}
            << QList<bool>{false, false, false, false, false, true} << 0 << false;
        // The second tap on bottom-left counts as a new start, so the progress stays at 1 and
        // top-left can follow.
        QTest::newRow("double tap on bottom-left") << QList<int>{BL, BL, TL, TR, BR} << QList<int>{0, 200, 200, 200, 200}
                                                   << QList<bool>{false, false, false, false, true} << 0 << false;
        // The progress falls from 2 to 1 and not to 0, since the wrong tap is itself the first
        // corner.
        QTest::newRow("bottom-left again after top-left") << QList<int>{BL, TL, BL} << QList<int>{0, 500, 500}
                                                          << QList<bool>{false, false, false} << 1 << true;
        QTest::newRow("a tap in the middle resets") << QList<int>{BL, TL, kNone} << QList<int>{0, 500, 500}
                                                    << QList<bool>{false, false, false} << 0 << true;
        // After the miss, top-right and bottom-right do not pick up where the sequence stopped.
        QTest::newRow("a tap in the middle restarts the count") << QList<int>{BL, TL, kNone, TR, BR} << QList<int>{0, 500, 500, 500, 500}
                                                               << QList<bool>{false, false, false, false, false} << 0 << true;
        QTest::newRow("a wrong corner other than bottom-left resets") << QList<int>{BL, TL, BR} << QList<int>{0, 500, 500}
                                                                      << QList<bool>{false, false, false} << 0 << true;
        QTest::newRow("the order started elsewhere") << QList<int>{TL, TR, BR} << QList<int>{0, 500, 500}
                                                     << QList<bool>{false, false, false} << 0 << true;
        QTest::newRow("the last corner alone") << QList<int>{BR} << QList<int>{0} << QList<bool>{false} << 0 << true;
        QTest::newRow("clockwise from the wrong corner") << QList<int>{BR, BL, TL, TR, BR} << QList<int>{0, 300, 300, 300, 300}
                                                         << QList<bool>{false, false, false, false, true} << 0 << false;
        // Completing the sequence sets the progress to 0 and forgets the tap time, so the same
        // object can be used again without reset().
        QTest::newRow("a second gesture after the first") << QList<int>{BL, TL, TR, BR, BL, TL, TR, BR}
                                                          << QList<int>{0, 100, 100, 100, 100, 100, 100, 100}
                                                          << QList<bool>{false, false, false, true, false, false, false, true}
                                                          << 0 << false;
        QTest::newRow("a long pause after completion does not matter") << QList<int>{BL, TL, TR, BR, BL, TL}
                                                                       << QList<int>{0, 100, 100, 100, 60000, 100}
                                                                       << QList<bool>{false, false, false, true, false, false}
                                                                       << 2 << true;
    }
    void registerTap()
    {
        QFETCH(QList<int>, corners);
        QFETCH(QList<int>, gapsMs);
        QFETCH(QList<bool>, results);
        QFETCH(int, progress);
        QFETCH(bool, lastTapKept);

        UnlockSequence sequence(4.0);
        // Times come from the test and not from a clock, so pauses of exactly 4.000 s and 4.001 s
        // can be told apart.
        QDateTime now(QDate(2026, 10, 16), QTime(18, 0), Qt::UTC);
        QList<bool> returned;
        for (qsizetype i = 0; i < corners.size(); ++i) {
            now = now.addMSecs(gapsMs[i]);
            returned << sequence.registerTap(corner(corners[i]), now);
        }
        QCOMPARE(returned, results);
        QCOMPARE(sequence.progress(), progress);
        // Nothing is kept after a completing tap; after the other final taps in the table the time
        // stays.
        QCOMPARE(sequence.lastTap().has_value(), lastTapKept);
        if (lastTapKept)
            QCOMPARE(*sequence.lastTap(), now); // every tap updates it, also one on no corner
    }

    void resetForgetsProgressAndTime()
    {
        UnlockSequence sequence(4.0);
        QCOMPARE(sequence.maxInterval(), 4.0);
        const QDateTime start(QDate(2026, 10, 16), QTime(18, 0), Qt::UTC);
        // Two correct taps bring the progress to 2, so top-right would be next if reset() left
        // anything behind.
        sequence.registerTap(ScreenCorner::bottomLeft, start);
        sequence.registerTap(ScreenCorner::topLeft, start.addSecs(1));
        sequence.reset();
        QCOMPARE(sequence.progress(), 0);
        QVERIFY(!sequence.lastTap());
        // A half gesture does not carry over: after a reset top-right is not the next corner.
        QVERIFY(!sequence.registerTap(ScreenCorner::topRight, start.addSecs(2)));
        QCOMPARE(sequence.progress(), 0);
    }
};

// No application object is created: the tested code works on values passed in and needs no event
// loop.
QTEST_APPLESS_MAIN(UnlockSequenceTest)
#include "tst_unlock_sequence.moc"
