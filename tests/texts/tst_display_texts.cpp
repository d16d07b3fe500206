/*
 * Checks the formatters for timestamps, coordinates and durations against exact expected strings.
 * The data-driven tests work in Qt Test's way: a _data slot fills a table, and the slot of the
 * same name runs once per row and fetches the columns by name, so names and types have to agree
 * between the two. One further test switches the default locale of the process to show that the
 * texts do not depend on it.
 */
#include "storage/DisplayTexts.h"

#include <QTest>

using namespace quedra::DisplayTexts;

class DisplayTextsTest : public QObject {
    Q_OBJECT
private slots:
    void timestamps_data()
    {
        QTest::addColumn<QDateTime>("date");
        QTest::addColumn<QTimeZone>("zone");
        QTest::addColumn<QString>("iso");
        QTest::addColumn<QString>("stamp");
        // 18:00 UTC is noon six hours behind it. The first three rows share this one instant, so
        // only the zone changes their text: 12:00, 18:00 and 23:30.
        const QDateTime noonMexico(QDate(2026, 10, 16), QTime(18, 0, 0), Qt::UTC);
        QTest::newRow("six hours behind") << noonMexico << QTimeZone(-6 * 3600)
                                          << "2026-10-16T12:00:00-06:00" << "2026-10-16T12-00-00-0600";
        QTest::newRow("utc") << noonMexico << QTimeZone::utc() << "2026-10-16T18:00:00+00:00"
                             << "2026-10-16T18-00-00+0000";
        QTest::newRow("half-hour ahead") << noonMexico << QTimeZone(5 * 3600 + 1800)
                                         << "2026-10-16T23:30:00+05:30" << "2026-10-16T23-30-00+0530";
        // The fraction is dropped, not rounded up.
        QTest::newRow("sub-second") << QDateTime(QDate(2025, 3, 14), QTime(15, 41, 5, 999), Qt::UTC)
                                    << QTimeZone(-6 * 3600) << "2025-03-14T09:41:05-06:00" << "2025-03-14T09-41-05-0600";
        // In July Madrid is two hours ahead of UTC, so 10:00 becomes 12:00. The offset has to be
        // looked up for the date, because in winter the same zone is only one hour ahead.
        QTest::newRow("named zone in summer") << QDateTime(QDate(2026, 7, 1), QTime(10, 0), Qt::UTC)
                                              << QTimeZone("Europe/Madrid") << "2026-07-01T12:00:00+02:00"
                                              << "2026-07-01T12-00-00+0200";
    }
    void timestamps()
    {
        QFETCH(QDateTime, date);
        QFETCH(QTimeZone, zone);
        QFETCH(QString, iso);
        QFETCH(QString, stamp);
        QCOMPARE(isoTimestampString(date, zone), iso);
        QCOMPARE(folderStampString(date, zone), stamp);
    }

    void timestampsIgnoreTheProcessLocale()
    {
        // A locale with its own digits and separators: a formatter that went through the default
        // locale would no longer give the plain ASCII texts expected below.
        QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
        const QDateTime date(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
        QCOMPARE(isoTimestampString(date, QTimeZone::utc()), QStringLiteral("2026-01-02T03:04:05+00:00"));
        QCOMPARE(coordinateText(1.5, 2.5), QStringLiteral("1.500000 N, 2.500000 E"));
        // The default locale belongs to the whole process, so the tests that follow would
        // otherwise run under the Arabic one.
        QLocale::setDefault(QLocale::c());
    }

    void coordinates_data()
    {
        QTest::addColumn<double>("latitude");
        QTest::addColumn<double>("longitude");
        QTest::addColumn<QString>("text");
        QTest::newRow("mexico city") << 19.432608 << -99.133209 << "19.432608 N, -99.133209 W";
        QTest::newRow("south east") << -33.8688 << 151.2093 << "-33.868800 S, 151.209300 E";
        QTest::newRow("zero is north and east") << 0.0 << 0.0 << "0.000000 N, 0.000000 E";
        // The hemisphere follows the sign before rounding: -0.0000004 prints as -0.000000 and is
        // still west. The latitude rounds down, since what lies beyond its sixth decimal is just
        // under a half.
        QTest::newRow("rounded to six") << 19.4326084999 << -0.0000004 << "19.432608 N, -0.000000 W";
    }
    void coordinates()
    {
        QFETCH(double, latitude);
        QFETCH(double, longitude);
        QFETCH(QString, text);
        QCOMPARE(coordinateText(latitude, longitude), text);
    }

    void durations_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "00:00";
        QTest::newRow("59.9 floors") << 59.9 << "00:59";
        QTest::newRow("5:07") << 307.0 << "05:07";
        QTest::newRow("3599") << 3599.0 << "59:59";
        QTest::newRow("3600") << 3600.0 << "1:00:00";
        QTest::newRow("1:02:03") << 3723.5 << "1:02:03";
        QTest::newRow("over ten hours") << 36000.0 << "10:00:00";
        QTest::newRow("negative") << -5.0 << "00:00";
        // The count is capped instead of overflowing in the conversion: 2500000000000 hours are
        // 9e15 seconds.
        QTest::newRow("beyond what qint64 counts") << 1e300 << "2500000000000:00:00";
    }
    void durations()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(durationText(seconds), text);
    }
};

QTEST_GUILESS_MAIN(DisplayTextsTest)
#include "tst_display_texts.moc"
