/*
 * Checks a cache that turns a date into ISO 8601 text with the zone's offset and formats again
 * only when the second changes. The current zone comes from a function passed to the constructor,
 * so tests can switch zones without touching the system's. Calls on one cache depend on the call
 * before them, so their order matters.
 */
#include "capture/TimestampCache.h"
#include "storage/DisplayTexts.h"

#include <QtTest>

using namespace quedra;

class TimestampCacheTest : public QObject {
    Q_OBJECT

private slots:
    void formatsInTheCurrentZone_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("expected");
        // Mexico City stays at -06:00 in October only under zone rules without summer time; a zone
        // database from before that change gives -05:00 and fails this row.
        QTest::newRow("Mexico City") << QByteArray("America/Mexico_City") << QStringLiteral("2026-10-16T12:00:00-06:00");
        QTest::newRow("UTC") << QByteArray("UTC") << QStringLiteral("2026-10-16T18:00:00+00:00");
        QTest::newRow("Kolkata") << QByteArray("Asia/Kolkata") << QStringLiteral("2026-10-16T23:30:00+05:30");
    }

    void formatsInTheCurrentZone()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, expected);
        const QTimeZone current(zone);
        // The constructor's zone is UTC in every row, so the other rows pass only if the
        // function's zone is the one used.
        TimestampCache cache(QTimeZone::utc(), [current] { return current; });
        const QDateTime date(QDate(2026, 10, 16), QTime(18, 0), QTimeZone::utc());
        QCOMPARE(cache.timestampString(date), expected);
        QCOMPARE(cache.timestampString(date), DisplayTexts::isoTimestampString(date, current));
    }

    // Within one second the text is not formatted again, so a zone change shows from the next second on.
    void zoneChangeShowsFromTheNextSecond()
    {
        // Captured by reference below, so assigning to it changes what the cache's next lookup
        // returns.
        QTimeZone current("America/Mexico_City");
        TimestampCache cache(current, [&current] { return current; });
        const QDateTime start(QDate(2026, 10, 16), QTime(18, 0, 0, 100), QTimeZone::utc());

        QCOMPARE(cache.timestampString(start), QStringLiteral("2026-10-16T12:00:00-06:00"));
        current = QTimeZone("Europe/Madrid");
        // 100 + 850 = 950 ms is still second 0, so the old text stays; 100 + 900 = 1000 ms starts
        // second 1 and picks up Madrid.
        QCOMPARE(cache.timestampString(start.addMSecs(850)), QStringLiteral("2026-10-16T12:00:00-06:00"));
        QCOMPARE(cache.timestampString(start.addMSecs(900)), QStringLiteral("2026-10-16T20:00:01+02:00"));
    }

    void eachNewSecondIsFormatted()
    {
        TimestampCache cache(QTimeZone::utc(), [] { return QTimeZone::utc(); });
        const QDateTime start(QDate(2026, 1, 1), QTime(0, 0, 59, 999), QTimeZone::utc());
        QCOMPARE(cache.timestampString(start), QStringLiteral("2026-01-01T00:00:59+00:00"));
        QCOMPARE(cache.timestampString(start.addMSecs(1)), QStringLiteral("2026-01-01T00:01:00+00:00"));
        // Going back in time (a clock set back) is a different second too.
        QCOMPARE(cache.timestampString(start.addSecs(-30)), QStringLiteral("2026-01-01T00:00:29+00:00"));
    }
};

QTEST_GUILESS_MAIN(TimestampCacheTest)
#include "tst_timestamp_cache.moc"
