// Positions through Qt Positioning and the permission the user gives in the app.
#include "location/LocationConsent.h"
#include "location/QtPositioningProvider.h"
#include "platform/KeyValueStore.h"

#include <QBuffer>
#include <QNmeaPositionInfoSource>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace quedra;
using Status = LocationAuthorizationStatus;
using Request = LocationConsent::Request;

// The data tables carry both enums in their columns, which takes them through Qt's meta-type
// system.
Q_DECLARE_METATYPE(quedra::LocationAuthorizationStatus)
Q_DECLARE_METATYPE(quedra::LocationConsent::Request)

namespace {

// A receiver that speaks NMEA through a buffer the test writes into.
struct NmeaReceiver {
    QBuffer *device = new QBuffer;
    QNmeaPositionInfoSource *source = new QNmeaPositionInfoSource(QNmeaPositionInfoSource::RealTimeMode);

    // The buffer becomes a child of the source, so deleting the source frees it too. It has to be
    // open for writing as well as reading, because the test and the source share this one device.
    NmeaReceiver()
    {
        device->open(QIODevice::ReadWrite);
        device->setParent(source);
        source->setDevice(device);
        // The source needs a range error to turn the dilution of precision in a sentence (1.2 in
        // the GGA below) into a horizontal accuracy; without one it reports none.
        source->setUserEquivalentRangeError(5);
    }
    // Appends one sentence with the line ending NMEA requires. A QBuffer has a single position for
    // reading and writing, so the source's reading position is saved, moved to the end for the
    // write and put back before readyRead goes out; otherwise the source would start reading
    // behind the new sentence and find nothing.
    void say(const QByteArray &sentence)
    {
        const qint64 at = device->pos();
        device->seek(device->size());
        device->write(sentence + "\r\n");
        device->seek(at);
        emit device->readyRead();
    }
};

} // namespace

class QtPositioningProviderTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test and each data row. The directory is shared by all of them, so the key
    // is removed to stop an answer given in one row from becoming the starting status of the next.
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_store = std::make_unique<JsonSettingsStore>(m_dir.filePath(QStringLiteral("settings.json")));
        m_store->remove(LocationConsent::kKey);
    }

    // A pending value of none means the question must not be raised at all. In those rows the
    // answer that follows has nothing to settle: after a refusal, granted is true and the status
    // still has to stay denied.
    void consentAnswers_data()
    {
        QTest::addColumn<Status>("before");
        QTest::addColumn<Request>("asked");
        QTest::addColumn<bool>("granted");
        QTest::addColumn<Request>("pending");
        QTest::addColumn<Status>("after");
        QTest::newRow("first question, granted") << Status::notDetermined << Request::whenInUse << true
                                                 << Request::whenInUse << Status::authorizedWhenInUse;
        QTest::newRow("first question, refused") << Status::notDetermined << Request::whenInUse << false
                                                 << Request::whenInUse << Status::denied;
        QTest::newRow("upgrade granted") << Status::authorizedWhenInUse << Request::always << true << Request::always
                                         << Status::authorizedAlways;
        QTest::newRow("upgrade refused keeps when in use") << Status::authorizedWhenInUse << Request::always << false
                                                           << Request::always << Status::authorizedWhenInUse;
        QTest::newRow("a refusal is not asked again") << Status::denied << Request::whenInUse << true << Request::none
                                                      << Status::denied;
        QTest::newRow("nothing to upgrade from always") << Status::authorizedAlways << Request::always << false
                                                        << Request::none << Status::authorizedAlways;
        QTest::newRow("when in use is not asked twice") << Status::authorizedWhenInUse << Request::whenInUse << false
                                                        << Request::none << Status::authorizedWhenInUse;
    }

    void consentAnswers()
    {
        QFETCH(Status, before);
        QFETCH(Request, asked);
        QFETCH(bool, granted);
        QFETCH(Request, pending);
        QFETCH(Status, after);
        // The starting status is written through a separate object, so the consent under test has
        // to read it from the store. notDetermined is not written, as it is what a store without
        // the key yields.
        if (before != Status::notDetermined)
            LocationConsent(*m_store).give(before);

        LocationConsent consent(*m_store);
        QCOMPARE(consent.status(), before);
        consent.ask(asked);
        QCOMPARE(consent.pendingRequest(), pending);
        consent.answer(granted);
        QCOMPARE(consent.pendingRequest(), Request::none);
        QCOMPARE(consent.status(), after);
        // The answer outlives the process.
        QCOMPARE(LocationConsent(*m_store).status(), after);
    }

    void providerAsksTheConsentAndFollowsIt()
    {
        LocationConsent consent(*m_store);
        NmeaReceiver receiver;
        QtPositioningProvider provider(receiver.source, consent);
        // No event loop runs between an answer and the checks on this spy, so the provider has to
        // emit its signal before answer() returns.
        QSignalSpy changes(&provider, &LocationProvider::authorizationChanged);

        provider.requestWhenInUseAuthorization();
        QCOMPARE(consent.pendingRequest(), Request::whenInUse);
        QCOMPARE(provider.authorizationStatus(), Status::notDetermined);
        consent.answer(true);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(provider.authorizationStatus(), Status::authorizedWhenInUse);
        // Refusing the upgrade leaves the status at authorizedWhenInUse, yet the count goes from 1
        // to 2: the signal reports an answer, not necessarily a new status.
        provider.requestAlwaysAuthorization();
        consent.answer(false);
        QCOMPARE(changes.size(), 2); // the asker hears that the question was answered
        QCOMPARE(provider.authorizationStatus(), Status::authorizedWhenInUse);
    }

    void fixesArriveOnlyWhileWanted()
    {
        LocationConsent consent(*m_store);
        NmeaReceiver receiver;
        QtPositioningProvider provider(receiver.source, consent);
        QSignalSpy fixes(&provider, &LocationProvider::locationsUpdated);

        provider.startUpdatingLocation();
        // The GGA sentence brings the altitude and the RMC sentence the date, speed and course.
        // Coordinates are degrees followed by minutes: 1925.9565 N is 19 + 25.9565 / 60 =
        // 19.432608, and 09908.0000 W is -(99 + 8 / 60) = -99.133333. The date 161026 reads day,
        // month, year.
        receiver.say("$GPGGA,180000.00,1925.9565,N,09908.0000,W,1,08,1.2,2240.5,M,-8.0,M,,*50");
        receiver.say("$GPRMC,180000.00,A,1925.9565,N,09908.0000,W,10.0,87.5,161026,,,A*44");
        QVERIFY(fixes.wait(5000));
        // Takes the newest sample of the newest signal: last() picks the emission, first() its
        // only argument, and the final last() the end of that list. The tolerance of 1e-5 degrees
        // is about a metre of latitude.
        const LocationSample fix = fixes.last().first().value<QList<LocationSample>>().last();
        QVERIFY(std::abs(fix.latitude - 19.432608) < 1e-5);
        QVERIFY(std::abs(fix.longitude + 99.133333) < 1e-5);
        QCOMPARE(fix.timestamp.date(), QDate(2026, 10, 16));

        provider.stopUpdatingLocation();
        const qsizetype before = fixes.size();
        // One second later and slightly further north, so this would count as a new fix if the
        // provider were still listening. The wait below is meant to run out: 300 ms of silence is
        // the pass.
        receiver.say("$GPRMC,180001.00,A,1925.9570,N,09908.0000,W,10.0,87.5,161026,,,A*41");
        QVERIFY(!fixes.wait(300));
        QCOMPARE(fixes.size(), before);
    }

    void fixesAreCopiedFieldForField_data()
    {
        QTest::addColumn<QGeoPositionInfo>("info");
        QTest::addColumn<QList<double>>("fields"); // accuracy, altitude, vertical accuracy, speed, course

        const QDateTime time(QDate(2026, 10, 16), QTime(18, 0), Qt::UTC);
        QGeoPositionInfo full(QGeoCoordinate(19.432608, -99.133209, 2240.5), time);
        full.setAttribute(QGeoPositionInfo::HorizontalAccuracy, 4.7);
        full.setAttribute(QGeoPositionInfo::VerticalAccuracy, 3.0);
        full.setAttribute(QGeoPositionInfo::GroundSpeed, 1.25);
        full.setAttribute(QGeoPositionInfo::Direction, 87.5);
        QTest::newRow("every field") << full << QList<double>{4.7, 2240.5, 3.0, 1.25, 87.5};

        // A coordinate without altitude yields altitude 0, and only the vertical accuracy of -1
        // tells that this 0 is no measurement. The other missing values become -1 themselves.
        QGeoPositionInfo bare(QGeoCoordinate(19.432608, -99.133209), time);
        QTest::newRow("missing values are invalid") << bare << QList<double>{-1, 0, -1, -1, -1};

        // The reported 3.0 has to be dropped here: passed on, it would make the placeholder
        // altitude of 0 look like a real height known to 3 m.
        QGeoPositionInfo noAltitude(QGeoCoordinate(19.432608, -99.133209), time);
        noAltitude.setAttribute(QGeoPositionInfo::VerticalAccuracy, 3.0);
        QTest::newRow("vertical accuracy without altitude") << noAltitude << QList<double>{-1, 0, -1, -1, -1};
    }

    void fixesAreCopiedFieldForField()
    {
        QFETCH(QGeoPositionInfo, info);
        QFETCH(QList<double>, fields);
        const LocationSample sample = QtPositioningProvider::sampleFrom(info);
        QCOMPARE(sample.timestamp, info.timestamp());
        QCOMPARE(sample.latitude, 19.432608);
        QCOMPARE(sample.longitude, -99.133209);
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE((QList<double>{sample.horizontalAccuracy, sample.altitude, sample.verticalAccuracy, sample.speed,
                                sample.course}),
                 fields);
    }

private:
    // Lives as long as the test object, so the settings file outlasts the store that init()
    // replaces before each row.
    QTemporaryDir m_dir;
    std::unique_ptr<JsonSettingsStore> m_store;
};

// The main function sets up a core application without a GUI; its event handling is what lets
// QSignalSpy::wait receive fixes.
QTEST_GUILESS_MAIN(QtPositioningProviderTest)
#include "tst_qt_positioning_provider.moc"
