// A GPS receiver on a serial line through Qt's NMEA source, the way a body camera's receiver is
// chosen (--location-source nmea --location-device serial:/dev/ttyACM0): its fixes must reach the
// samples with a horizontal accuracy, or the sampling drops every one of them.
#include "FakeSerialGps.h"

#include "location/LocationBackend.h"
#include "location/LocationClock.h"
#include "location/LocationConsent.h"
#include "location/LocationService.h"
#include "platform/KeyValueStore.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quedra;

namespace {

QString refusal(const std::variant<PreparedLocation, QString> &prepared)
{
    const auto *reason = std::get_if<QString>(&prepared);
    return reason ? *reason : QString();
}

} // namespace
using quedra::test::FakeSerialGps;

class SerialReceiverTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Positioning lists no plugin but its "Testable" ones inside a QtTest program; the system's
    // plugins are the ones under test here.
    void initTestCase() { qunsetenv("QT_QTESTLIB_RUNNING"); }

    void fixesArePublishedWithTheirAccuracy()
    {
        FakeSerialGps gps;
        QVERIFY(gps.isOpen());
        LocationChoice choice;
        choice.backend = QStringLiteral("qt");
        choice.source = QStringLiteral("nmea");
        choice.sourceDevice = QStringLiteral("serial:") + gps.devicePath();
        choice.authorization = QStringLiteral("authorizedAlways");
        auto prepared = prepareLocation(choice);
        QVERIFY2(std::holds_alternative<PreparedLocation>(prepared), qPrintable(refusal(prepared)));
        PreparedLocation &location = std::get<PreparedLocation>(prepared);
        QCOMPARE(location.backend, PreparedLocation::Backend::qt);
        QCOMPARE(location.sourceName, QStringLiteral("nmea"));
        QVERIFY(!location.simulated);

        QTemporaryDir dir;
        JsonSettingsStore store(dir.filePath(QStringLiteral("settings.json")));
        LocationConsent consent(store);
        SystemLocationClock clock;
        const auto provider = makeLocationProvider(std::move(location), clock, consent);
        LocationService service(*provider, clock);
        QSignalSpy published(&service, &LocationService::latestChanged);
        service.setMode(LocationMode::incident, LocationAccuracyOption::best, LocationUpdateInterval::seconds1);

        // Three fixes a second apart, the last one now: Qt's reader may hold a fix back until the
        // next one begins, and the first one that comes out is published at once.
        const double latitude = 19.432608;
        const double longitude = -99.133209;
        const double hdop = 1.2;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < 3; ++i)
            QVERIFY(gps.sendFix(now.addSecs(i - 2), latitude + i * 0.001, longitude, hdop));
        QVERIFY(published.wait(20000));

        const std::optional<LocationSample> sample = service.latest();
        QVERIFY(sample);
        QVERIFY2(std::abs(sample->latitude - latitude) < 1e-6, qPrintable(QString::number(sample->latitude, 'f', 7)));
        QVERIFY2(std::abs(sample->longitude - longitude) < 1e-6, qPrintable(QString::number(sample->longitude, 'f', 7)));
        // Qt gives the radius that holds the position 95 % of the time: twice HDOP × range error.
        QCOMPARE(sample->horizontalAccuracy, 2 * hdop * kNmeaUserEquivalentRangeErrorMeters);
        QVERIFY(std::abs(sample->timestamp.msecsTo(now.addSecs(-2))) < 1000);
    }
};

QTEST_GUILESS_MAIN(SerialReceiverTest)
#include "tst_serial_receiver.moc"
