/*
 * Pins down the fixed values behind the sampling settings: raw values, labels, timer tolerances,
 * minimum gaps and battery impacts of the update intervals, and the matching facts for the
 * accuracy options. The interval table runs row by row through the conversion from raw value and
 * back, while the other tests compare values directly. The tests share no state and need no order.
 */
#include "location/LocationOptions.h"

#include <QTest>

using namespace quedra;

class LocationOptionsTest : public QObject {
    Q_OBJECT
private slots:
    void intervals_data()
    {
        QTest::addColumn<int>("raw");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("continuous");
        QTest::addColumn<double>("tolerance");
        QTest::addColumn<double>("gap");
        QTest::addColumn<int>("impact");
        QTest::addColumn<QString>("note");
        const QString on = QStringLiteral("El GPS queda encendido todo el tiempo.");
        const QString brief = QStringLiteral("El GPS se apaga brevemente entre lecturas.");
        const QString rest = QStringLiteral("El GPS descansa entre lecturas.");
        // Tolerance is a tenth of the interval with a ceiling of 5 s, and the gap is the interval
        // less 0.2 s. So 30 s gives 3.0 and 29.8, while 60 s would give 6.0 and is held at 5.0.
        QTest::newRow("1 s") << 1 << "Cada 1 s" << true << 0.1 << 0.8 << 2 << on;
        QTest::newRow("10 s") << 10 << "Cada 10 s" << true << 1.0 << 9.8 << 2 << on;
        // The first interval that is no longer continuous; 10 s and 15 s together fix that
        // boundary.
        QTest::newRow("15 s") << 15 << "Cada 15 s" << false << 1.5 << 14.8 << 1 << brief;
        QTest::newRow("30 s") << 30 << "Cada 30 s" << false << 3.0 << 29.8 << 1 << brief;
        QTest::newRow("1 min capped") << 60 << "Cada 1 min" << false << 5.0 << 59.8 << 0 << rest;
        QTest::newRow("2.5 min") << 150 << "Cada 2.5 min" << false << 5.0 << 149.8 << 0 << rest;
        QTest::newRow("10 min") << 600 << "Cada 10 min" << false << 5.0 << 599.8 << 0 << rest;
    }
    void intervals()
    {
        QFETCH(int, raw);
        const auto interval = LocationUpdateIntervals::fromRawValue(raw);
        QVERIFY(interval.has_value());
        QCOMPARE(LocationUpdateIntervals::rawValue(*interval), raw);
        QTEST(LocationUpdateIntervals::label(*interval), "label");
        QTEST(LocationUpdateIntervals::isContinuous(*interval), "continuous");
        QFETCH(double, tolerance);
        QFETCH(double, gap);
        // qFuzzyCompare is relative and cannot match against zero, so a row expecting 0.0 would
        // need another check.
        QVERIFY(qFuzzyCompare(LocationUpdateIntervals::timerTolerance(*interval), tolerance));
        QVERIFY(qFuzzyCompare(LocationUpdateIntervals::minimumGap(*interval), gap));
        QTEST(static_cast<int>(LocationUpdateIntervals::batteryImpact(*interval)), "impact");
        QTEST(LocationUpdateIntervals::note(*interval), "note");
    }

    void unknownRawValuesHaveNoCase()
    {
        // Values between two cases (2, 45, 120), one past the last (601), zero and a negated case:
        // a raw value must match exactly and is not rounded to a neighbour.
        for (qint64 raw : {0LL, 2LL, 45LL, 120LL, -60LL, 601LL})
            QVERIFY2(!LocationUpdateIntervals::fromRawValue(raw), qPrintable(QString::number(raw)));
        // Matching is case-sensitive, as the accepted spelling is `best`.
        QVERIFY(!LocationAccuracyOptions::fromRawValue(QStringLiteral("Best")));
        QVERIFY(!LocationAccuracyOptions::fromRawValue(QString()));
    }

    void pickerOrder()
    {
        QList<int> raws;
        for (auto interval : LocationUpdateIntervals::allCases())
            raws << LocationUpdateIntervals::rawValue(interval);
        // The extra parentheses keep the commas of the braced list from splitting the macro's
        // arguments.
        QCOMPARE(raws, (QList<int>{1, 5, 10, 15, 30, 60, 150, 300, 600}));
        QCOMPARE(LocationAccuracyOptions::allCases(),
                 (QList<LocationAccuracyOption>{LocationAccuracyOption::nearestTenMeters, LocationAccuracyOption::best}));
    }

    void accuracyOptions()
    {
        const auto best = LocationAccuracyOptions::fromRawValue(QStringLiteral("best"));
        const auto ten = LocationAccuracyOptions::fromRawValue(QStringLiteral("nearestTenMeters"));
        // A failed QCOMPARE leaves the function, so the dereferences below are not reached with an
        // empty optional.
        QCOMPARE(best, LocationAccuracyOption::best);
        QCOMPARE(ten, LocationAccuracyOption::nearestTenMeters);
        QCOMPARE(LocationAccuracyOptions::label(*best), QStringLiteral("La máxima que permita el equipo"));
        QCOMPARE(LocationAccuracyOptions::label(*ten), QStringLiteral("Precisa, a unos 10 metros"));
        // Metres at which a sampling window may end early; a change here also shifts the
        // expectations of the service's window tests.
        QCOMPARE(LocationAccuracyOptions::goodEnoughAccuracy(*best), 8.0);
        QCOMPARE(LocationAccuracyOptions::goodEnoughAccuracy(*ten), 15.0);
        QCOMPARE(LocationAccuracyOptions::batteryImpact(*best), BatteryImpact::high);
        QCOMPARE(LocationAccuracyOptions::batteryImpact(*ten), BatteryImpact::medium);
    }

    void batteryImpacts()
    {
        // The values must stay ordered from low to high for comparisons between impacts to mean
        // anything.
        QVERIFY(BatteryImpact::low < BatteryImpact::medium && BatteryImpact::medium < BatteryImpact::high);
        QCOMPARE(batteryImpactTitle(BatteryImpact::low), QStringLiteral("Consumo bajo"));
        QCOMPARE(batteryImpactTitle(BatteryImpact::medium), QStringLiteral("Consumo medio"));
        QCOMPARE(batteryImpactTitle(BatteryImpact::high), QStringLiteral("Consumo alto"));
        QCOMPARE(batteryImpactSymbol(BatteryImpact::medium), QStringLiteral("battery.50"));
    }
};

QTEST_GUILESS_MAIN(LocationOptionsTest)
#include "tst_location_options.moc"
