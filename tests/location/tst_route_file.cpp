/*
 * Feeds small route files, built in memory as log rows or NMEA sentences, through RouteFile and
 * compares the positions or the error that come back. The helpers carry the tests: nmea() frames a
 * sentence body with its checksum, fixesOf() takes the positions out of a result, and compareFix()
 * checks one position field by field. The parse tests come first; the last two go through
 * RouteFile::read() on disk, one with a temporary directory and one with the shipped route. The
 * tests share no state, so their order does not matter.
 */
#include "location/RouteFile.h"
#include "storage/LocationLog.h"

#include <QGeoCoordinate>
#include <QTemporaryDir>
#include <QTest>

using namespace quedra;

namespace {

// Expected accuracies are built from the reader's own constant, so the tests pin the formula,
// twice the dilution of precision times this range error, and not the number itself.
constexpr double kUere = RouteFile::kUserEquivalentRangeError;

// An NMEA sentence with its checksum and line end, as a receiver writes it.
QByteArray nmea(const QByteArray &body)
{
    // NMEA sums by XOR over the characters between '$' and '*', so neither mark goes through the
    // loop.
    char sum = 0;
    for (char c : body)
        sum ^= c;
    // The cast to uchar keeps a sum with its top bit set from being sign-extended into extra hex
    // digits, and the padding writes a sum of 7 as 07.
    return '$' + body + '*' + QByteArray::number(uchar(sum), 16).rightJustified(2, '0').toUpper() + "\r\n";
}

QList<LocationSample> fixesOf(const RouteFile::Result &result)
{
    // std::get below throws on a refusal and so ends the test; logging first keeps the reason in
    // the output.
    if (const auto *error = std::get_if<RouteFileError>(&result))
        qWarning() << "route refused:" << error->localizedDescription();
    return std::get<QList<LocationSample>>(result);
}

QDateTime utc(int hour, int minute, int second)
{
    // The day is the one carried by the log rows and the RMC date fields in these tests, so
    // expectations differ only in time of day.
    return QDateTime(QDate(2026, 10, 16), QTime(hour, minute, second), Qt::UTC);
}

// A QCOMPARE that fails in here returns from this helper only, and the caller goes on to its next
// line. Doubles are compared with Qt's relative tolerance, so expected values may be written as
// formulas, but an expected 0 matches nothing except 0.
void compareFix(const LocationSample &actual, const LocationSample &expected)
{
    QCOMPARE(actual.timestamp, expected.timestamp);
    QCOMPARE(actual.latitude, expected.latitude);
    QCOMPARE(actual.longitude, expected.longitude);
    QCOMPARE(actual.horizontalAccuracy, expected.horizontalAccuracy);
    QCOMPARE(actual.altitude, expected.altitude);
    QCOMPARE(actual.verticalAccuracy, expected.verticalAccuracy);
    QCOMPARE(actual.speed, expected.speed);
    QCOMPARE(actual.course, expected.course);
}

} // namespace

class RouteFileTest : public QObject {
    Q_OBJECT
private slots:
    void logRowsReadFieldForField()
    {
        // The first row's 12:00:00 at -06:00 is 18:00:00 UTC. In the second row -1.0 marks an
        // absent vertical accuracy, speed and course and must come through unchanged, while the
        // altitude of -4.5 is a real value. The blank last line must not count as a bad row.
        const QByteArray log = LocationLog::headerLine()
                               + "2026-10-16T12:00:00-06:00,19.432608,-99.133209,4.7,22.4,3.0,1.25,87.5\n"
                                 "2026-10-16T18:00:05+00:00,-33.868820,151.209296,12.0,-4.5,-1.0,-1.00,-1.0\n"
                                 "\n";
        const auto fixes = fixesOf(RouteFile::parse(log, QStringLiteral("ubicaciones.csv")));
        QCOMPARE(fixes.size(), 2);
        compareFix(fixes[0], LocationSample{utc(18, 0, 0), 19.432608, -99.133209, 4.7, 22.4, 3.0, 1.25, 87.5});
        compareFix(fixes[1], LocationSample{utc(18, 0, 5), -33.868820, 151.209296, 12.0, -4.5, -1.0, -1.0, -1.0});
    }

    // A route log replayed into a new recording must give back the rows it was made of.
    void logRoundTripsThroughItsWriter()
    {
        const QTimeZone mexico(-6 * 3600);
        // The samples cover extra decimals, absent values given as -1, and a row of plain zeros,
        // which must stay zeros and not be dropped or turned into "absent".
        const QList<LocationSample> samples{
            {utc(18, 0, 0), 19.4326081234, -99.1332089, 4.74, 2240.05, 3.0, 1.254, 87.46},
            {utc(18, 0, 1), 19.4326500001, -99.1331, 65.0, 2239.0, -1, -1, -1},
            {utc(18, 0, 2), 0, 0, 0, 0, 0, 0, 0},
        };
        // The zone changes the offset written in each row but not the instant, so reading must
        // honour the offset for the second write to match.
        for (const QTimeZone &zone : {QTimeZone(QTimeZone::utc()), mexico}) {
            QByteArray written = LocationLog::headerLine();
            for (const LocationSample &sample : samples)
                written += LocationLog::row(sample, zone);
            QByteArray rewritten = LocationLog::headerLine();
            for (const LocationSample &fix : fixesOf(RouteFile::parse(written, QStringLiteral("ubicaciones.csv"))))
                rewritten += LocationLog::row(fix, zone);
            // Text is compared with text, not with the samples: whatever precision the writer
            // gives up the first time, a read and a second write must lose no more.
            QCOMPARE(rewritten, written);
        }
    }

    void nmeaSentencesOfOneEpochMakeOneFix()
    {
        // Three positions must come out, for seconds 0, 1 and 4. A sentence without a time, such
        // as GSA, belongs to the epoch of the timed sentence before it.
        const QByteArray log =
            // Before the first timed sentence: nothing to attach it to.
            nmea("GPGSA,A,3,04,05,09,12,,,,,,,,,9.9,9.9,9.9")
            + nmea("GPRMC,180000.00,A,1925.95649,N,09907.99254,W,9.72,87.5,161026,,,A")
            + nmea("GPGGA,180000.00,1925.95649,N,09907.99254,W,1,09,1.2,2241.3,M,-9.0,M,,")
            + nmea("GPGSV,3,1,11,02,45,123,40,05,60,045,42,06,12,300,30,09,70,210,45")
            + nmea("GPGSA,A,3,02,05,06,09,12,13,17,19,20,,,,1.9,0.8,1.5")
            // Line noise changed digits after the receiver summed the sentence: ignored.
            + nmea("GPGGA,180000.00,1925.95649,N,09907.99254,W,1,09,0.5,10.0,M,-9.0,M,,").replace("1925.9", "1825.9")
            // Next second: stopped (no course), no GSA, so no vertical accuracy.
            + nmea("GPRMC,180001.00,A,1925.95700,N,09907.99000,W,0.00,,161026,,,A")
            + nmea("GPGGA,180001.00,1925.95700,N,09907.99000,W,1,07,2.0,2241.0,M,-9.0,M,,")
            // Lost the fix: not a position.
            + nmea("GPRMC,180002.00,V,,,,,,,161026,,,N") + nmea("GPGGA,180002.00,,,,,0,00,99.9,,,,,,")
            // Only RMC: a position without accuracy or altitude.
            + nmea("GPRMC,180004.00,A,1925.96000,N,09907.98000,W,1.00,90.0,161026,,,A");
        const auto fixes = fixesOf(RouteFile::parse(log, QStringLiteral("ruta.nmea")));
        QCOMPARE(fixes.size(), 3);

        // NMEA packs degrees and minutes together: 1925.95649 is 19 degrees and 25.95649 minutes,
        // about 19.432608, and W makes the longitude negative.
        const double latitude = 19 + 25.95649 / 60;
        const double longitude = -(99 + 7.99254 / 60);
        // The horizontal figure uses the 0.8 from GSA, not the 1.2 from GGA, and the vertical one
        // the 1.5 from GSA. Speed arrives in knots: 9.72 * 1852 / 3600 is about 5.0 m/s. Had the
        // altered GGA been accepted, its altitude of 10.0 could have replaced 2241.3.
        compareFix(fixes[0], LocationSample{utc(18, 0, 0), latitude, longitude, 2 * 0.8 * kUere, 2241.3,
                                            2 * 1.5 * kUere, 9.72 * 1852 / 3600, 87.5});
        // Without GSA the horizontal figure falls back to the 2.0 in GGA, and the empty course
        // field becomes -1.
        compareFix(fixes[1], LocationSample{utc(18, 0, 1), 19 + 25.957 / 60, -(99 + 7.99 / 60), 2 * 2.0 * kUere, 2241.0,
                                            -1, 0, -1});
        compareFix(fixes[2], LocationSample{utc(18, 0, 4), 19 + 25.96 / 60, -(99 + 7.98 / 60), -1, 0, -1,
                                            1852.0 / 3600, 90.0});
    }

    void nmeaWithoutDatesCountsDaysAtMidnight()
    {
        // GGA carries a time of day but no date. From 23:59:59.00 to 00:00:00.50 is 1500 ms only
        // if the reader moves on a day at midnight; otherwise the step would be -86398500 ms. Just
        // the difference is checked, since the log does not say which day it is.
        const QByteArray log = nmea("GPGGA,235959.00,1925.95649,N,09907.99254,W,1,09,1.2,2241.3,M,-9.0,M,,")
                               + nmea("GPGGA,000000.50,1925.95650,N,09907.99250,W,1,09,1.2,2241.3,M,-9.0,M,,");
        const auto fixes = fixesOf(RouteFile::parse(log, QStringLiteral("ruta.nmea")));
        QCOMPARE(fixes.size(), 2);
        QCOMPARE(fixes[0].timestamp.msecsTo(fixes[1].timestamp), 1500);
    }

    void unusableContentIsRefused_data()
    {
        // Each row gives the content, the expected kind as an int, and the full message; the test
        // slot casts error.kind() to int to match the column's type.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("description");
        const auto notARoute = int(RouteFileError::Kind::notARoute);
        const auto noFixes = int(RouteFileError::Kind::noUsableFixes);
        const auto badRow = int(RouteFileError::Kind::badRow);
        const QString notARouteText =
            QStringLiteral("«ruta» no es un archivo de ruta: se espera un registro NMEA o un archivo ubicaciones.csv.");
        const QString noFixesText = QStringLiteral("La ruta «ruta» no tiene ninguna posición utilizable.");
        const QByteArray header = LocationLog::headerLine();
        const QByteArray goodRow = "2026-10-16T12:00:00-06:00,19.432608,-99.133209,4.7,22.4,3.0,1.25,87.5\n";

        QTest::newRow("empty") << QByteArray() << notARoute << notARouteText;
        QTest::newRow("prose") << QByteArray("Lista del súper:\nleche\n") << notARoute << notARouteText;
        // The explicit length of 16 keeps the NUL bytes; without it the array would end at the
        // first one.
        QTest::newRow("binary") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << notARoute << notARouteText;
        QTest::newRow("other csv") << QByteArray("timestamp,latitude,longitude\n2026-10-16T12:00:00Z,19.4,-99.1\n")
                                   << notARoute << notARouteText;
        // Changing one digit after the sum was taken makes the only sentence fail its check, so
        // nothing marks the content as NMEA and it counts as no route at all, not as a route
        // without positions.
        QTest::newRow("only bad checksums")
            << nmea("GPGGA,180000.00,1925.95649,N,09907.99254,W,1,09,1.2,2241.3,M,-9.0,M,,").replace("1925.9", "1825.9")
            << notARoute << notARouteText;
        QTest::newRow("header only") << header << noFixes << noFixesText;
        // These sentences pass their checksum, so the format is recognised, but status V and
        // quality 0 say there is no position.
        QTest::newRow("no fix in any epoch")
            << nmea("GPRMC,180002.00,V,,,,,,,161026,,,N") + nmea("GPGGA,180002.00,,,,,0,00,99.9,,,,,,") << noFixes
            << noFixesText;
        // The same sentence yields a position in the epoch test above, where others have an
        // accuracy; a route in which none has one is refused.
        QTest::newRow("no accuracy anywhere")
            << nmea("GPRMC,180004.00,A,1925.96000,N,09907.98000,W,1.00,90.0,161026,,,A") << noFixes << noFixesText;
        QTest::newRow("log rows without accuracy")
            << header + "2026-10-16T12:00:00-06:00,19.432608,-99.133209,-1.0,22.4,3.0,1.25,87.5\n" << noFixes
            << noFixesText;
        const auto badRowText = [](int line) {
            return QStringLiteral("La línea %1 de «ruta» no es una fila de ubicación válida.").arg(line);
        };
        // Seven fields where a row has eight. One bad row refuses the whole file, even after good
        // ones.
        QTest::newRow("short row") << header + goodRow + "2026-10-16T12:00:01-06:00,19.4,-99.1,4.7,22.4,3.0,1.25\n"
                                   << badRow << badRowText(3);
        QTest::newRow("word for a number")
            << header + goodRow + goodRow + "2026-10-16T12:00:01-06:00,19.4,oeste,4.7,22.4,3.0,1.25,87.5\n" << badRow
            << badRowText(4);
        QTest::newRow("not a time") << header + "ayer,19.4,-99.1,4.7,22.4,3.0,1.25,87.5\n" << badRow << badRowText(2);
        QTest::newRow("latitude past the pole")
            << header + "2026-10-16T12:00:01-06:00,91.0,-99.1,4.7,22.4,3.0,1.25,87.5\n" << badRow << badRowText(2);
        // Qt's number conversion takes "nan" as a valid double, so a successful conversion alone
        // is not enough to accept a field.
        QTest::newRow("not a number") << header + "2026-10-16T12:00:01-06:00,19.4,-99.1,nan,22.4,3.0,1.25,87.5\n"
                                      << badRow << badRowText(2);
    }
    void unusableContentIsRefused()
    {
        QFETCH(QByteArray, content);
        const auto result = RouteFile::parse(content, QStringLiteral("ruta"));
        // Must come before std::get, which would throw if the content had been accepted.
        QVERIFY(std::holds_alternative<RouteFileError>(result));
        const auto error = std::get<RouteFileError>(result);
        QTEST(int(error.kind()), "kind");
        QTEST(error.localizedDescription(), "description");
    }

    void readsFilesAndNamesTheOneItCannotRead()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("ubicaciones.csv"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A byte order mark and CRLF line ends, as a spreadsheet or another system may leave them,
        // must not stop the header from being recognised.
        file.write("\xEF\xBB\xBF" + LocationLog::headerLine().replace("\n", "\r\n")
                   + "2026-10-16T12:00:00-06:00,19.432608,-99.133209,4.7,22.4,3.0,1.25,87.5\r\n");
        // Closing flushes the buffered bytes, so that read() finds the whole file on disk.
        file.close();
        QCOMPARE(fixesOf(RouteFile::read(path)).size(), 1);

        const auto missing = RouteFile::read(dir.filePath(QStringLiteral("no-existe.nmea")));
        QVERIFY(std::holds_alternative<RouteFileError>(missing));
        QCOMPARE(std::get<RouteFileError>(missing).kind(), RouteFileError::Kind::unreadable);
        // Only the start is compared, because the text in parentheses depends on the system. The
        // message gives the file name without its directory.
        QVERIFY2(std::get<RouteFileError>(missing).localizedDescription().startsWith(
                     QStringLiteral("No se pudo leer el archivo de ruta «no-existe.nmea» (")),
                 qPrintable(std::get<RouteFileError>(missing).localizedDescription()));
    }

    // The shipped drive must look like a receiver in a car: one fix a second, moving kilometres
    // through the city, with positions that agree with the speeds it reports.
    void shippedRouteIsARealLookingDrive()
    {
        const auto fixes = fixesOf(RouteFile::read(RouteFile::defaultRoutePath()));
        // At one position a second this is about five to ten minutes of driving. It also guards
        // first() and last() below against an empty list.
        QVERIFY2(fixes.size() >= 300 && fixes.size() <= 600, qPrintable(QString::number(fixes.size())));

        const QGeoCoordinate first(fixes.first().latitude, fixes.first().longitude);
        const QGeoCoordinate last(fixes.last().latitude, fixes.last().longitude);
        QVERIFY2(first.distanceTo(last) > 2500, qPrintable(QString::number(first.distanceTo(last))));

        int stoppedSeconds = 0;
        double slowest = 1e9;
        double fastest = 0;
        for (qsizetype i = 0; i < fixes.size(); ++i) {
            const LocationSample &fix = fixes[i];
            const QString where = QStringLiteral("fix %1").arg(i);
            QVERIFY2(fix.latitude > 19.42 && fix.latitude < 19.44 && fix.longitude > -99.17 && fix.longitude < -99.13,
                     qPrintable(where));
            // The lower bound also rules out -1, so every position must have a horizontal
            // accuracy.
            QVERIFY2(fix.horizontalAccuracy >= 3 && fix.horizontalAccuracy <= 25, qPrintable(where));
            QVERIFY2(fix.verticalAccuracy >= fix.horizontalAccuracy, qPrintable(where));
            QVERIFY2(std::abs(fix.altitude - 2240) < 15, qPrintable(where));
            QVERIFY2(fix.speed >= 0 && fix.speed < 17, qPrintable(where));
            // Equality of the two conditions works both ways: a stopped car has no course, and a
            // moving one must have it.
            QVERIFY2((fix.speed == 0) == (fix.course < 0), qPrintable(where));
            if (i == 0)
                continue;
            QCOMPARE(fixes[i - 1].timestamp.msecsTo(fix.timestamp), 1000);
            // Positions are one second apart, so metres moved compare directly with metres per
            // second: at 10 m/s a step of 17 m passes and one of 18 m fails.
            const double moved = QGeoCoordinate(fixes[i - 1].latitude, fixes[i - 1].longitude)
                                     .distanceTo(QGeoCoordinate(fix.latitude, fix.longitude));
            // The position error wanders by a few metres from one second to the next.
            QVERIFY2(std::abs(moved - fix.speed) < 8,
                     qPrintable(QStringLiteral("%1: moved %2 m at %3 m/s").arg(where).arg(moved).arg(fix.speed)));
            stoppedSeconds += fix.speed == 0 ? 1 : 0;
            fastest = std::max(fastest, fix.speed);
            slowest = std::min(slowest, fix.speed);
        }
        QVERIFY2(stoppedSeconds >= 40, qPrintable(QString::number(stoppedSeconds)));
        QVERIFY(fastest > 11);
        QCOMPARE(slowest, 0.0);
    }
};

QTEST_GUILESS_MAIN(RouteFileTest)
#include "tst_route_file.moc"
