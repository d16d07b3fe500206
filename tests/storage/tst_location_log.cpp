/*
 * Tests the CSV location log through the rows it formats and through IncidentStore, whose appends
 * are queued and only certain to be on disk after waitForPendingWrites(). The row tests compare
 * exact bytes. The store tests each work in their own temporary directory and compare the
 * resulting file with what it should hold after a deletion, a full disk or a snapshot. The
 * disk-full case relies on FileSizeLimit, which acts on the whole process, so its scope has to
 * enclose both the append and the wait for it.
 */
#include "FileSizeLimit.h"

#include "storage/IncidentStore.h"
#include "storage/LocationLog.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quedra;
using quedra::test::FileSizeLimit;

namespace {

// A file that cannot be opened reads as empty, so a missing log and an empty one look the same to
// the comparisons below.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The time is 18:00 UTC, which the rows below expect as 12:00 at -06:00 and as 18:00 at +00:00.
// Tests that need to tell rows apart pass a different latitude.
LocationSample sample(double latitude = 19.432608)
{
    return LocationSample{QDateTime(QDate(2026, 10, 16), QTime(18, 0), Qt::UTC), latitude, -99.133209, 4.7, 22.4,
                          3.0, 1.25, 87.5};
}

} // namespace

class LocationLogTest : public QObject {
    Q_OBJECT
private slots:
    void rows_data()
    {
        QTest::addColumn<LocationSample>("input");
        QTest::addColumn<QByteArray>("row");
        QTest::newRow("typical") << sample() << QByteArray("2026-10-16T12:00:00-06:00,19.432608,-99.133209,4.7,22.4,3.0,1.25,87.5\n");
        // Six decimals turn 19.4326084999 into 19.432608, since the rest is below half a unit,
        // while two decimals turn a speed of 1.257 into 1.26.
        LocationSample precise = sample(19.4326084999);
        precise.speed = 1.257;
        QTest::newRow("rounded") << precise << QByteArray("2026-10-16T12:00:00-06:00,19.432608,-99.133209,4.7,22.4,3.0,1.26,87.5\n");
        LocationSample invalid = sample();
        // Negative values must reach the row as numbers with their column's usual decimals: -1.00
        // for speed, -1.0 for the other two.
        invalid.speed = -1;
        invalid.course = -1;
        invalid.verticalAccuracy = -1;
        QTest::newRow("invalid values kept") << invalid << QByteArray("2026-10-16T12:00:00-06:00,19.432608,-99.133209,4.7,22.4,-1.0,-1.00,-1.0\n");
    }
    void rows()
    {
        QFETCH(LocationSample, input);
        QFETCH(QByteArray, row);
        // A fixed offset of -21600 seconds keeps the expected text independent of the time zone of
        // the machine that runs the test.
        QCOMPARE(LocationLog::row(input, QTimeZone(-6 * 3600)), row);
    }

    void utcRowsEndInPlusZero()
    {
        QVERIFY(LocationLog::row(sample(), QTimeZone::utc()).startsWith("2026-10-16T18:00:00+00:00,"));
    }

    void appendsInOrderAndRecreatesADeletedLog()
    {
        QTemporaryDir base;
        IncidentStore store(base.path());
        const Incident incident = store.createIncident();
        const QString log = store.locationLogPath(incident.id);
        store.appendLocation(sample(1), incident.id);
        store.appendLocation(sample(2), incident.id);
        store.waitForPendingWrites();
        const QList<QByteArray> lines = readFile(log).split('\n');
        QCOMPARE(lines.size(), 4); // header, two rows, empty after the last line feed
        QVERIFY(lines.at(1).contains(",1.000000,"));
        QVERIFY(lines.at(2).contains(",2.000000,"));

        // The next append has to start the file again with its header, not just add a row to
        // nothing.
        QFile::remove(log);
        store.appendLocation(sample(3), incident.id);
        store.waitForPendingWrites();
        QCOMPARE(readFile(log), LocationLog::headerLine() + LocationLog::row(sample(3)));
    }

    void appendingForARemovedIncidentCreatesNothing()
    {
        QTemporaryDir base;
        IncidentStore store(base.path());
        const Incident incident = store.createIncident();
        // With the directory gone, an append that created missing parents would bring the removed
        // incident back.
        QDir(store.incidentDirectory(incident.id)).removeRecursively();
        store.appendLocation(sample(), incident.id);
        store.waitForPendingWrites();
        QVERIFY(!QFileInfo::exists(store.incidentDirectory(incident.id)));
    }

    void aRowThatDoesNotFitWholeIsTakenBack_data()
    {
        QTest::addColumn<int>("room"); // bytes the disk still takes
        QTest::newRow("part of the row fits") << 20;
        QTest::newRow("nothing fits") << 0;
    }

    void aRowThatDoesNotFitWholeIsTakenBack()
    {
        QFETCH(int, room);
        QTemporaryDir base;
        IncidentStore store(base.path());
        const Incident incident = store.createIncident();
        const QString log = store.locationLogPath(incident.id);
        store.appendLocation(sample(1), incident.id);
        store.waitForPendingWrites();
        const QByteArray before = readFile(log);
        // The spy must exist before the failing append, or the first change of the error could be
        // missed.
        QSignalSpy reported(&store, &IncidentStore::lastWriteErrorChanged);
        {
            // With room 20 the limit lies inside the new row, whose timestamp alone takes 25
            // bytes; with room 0 it lies right at the end of the file. The wait stays in this
            // block because a write that ran after it would find the old limit restored and
            // succeed.
            FileSizeLimit full(before.size() + room);
            QVERIFY(full.isActive());
            store.appendLocation(sample(2), incident.id);
            store.waitForPendingWrites();
        }
        QCOMPARE(readFile(log), before);
        // wait() counts only signals emitted while it runs, so the change has to arrive through
        // the event loop after waitForPendingWrites() has returned.
        QVERIFY(reported.wait());
        QCOMPARE(store.lastWriteError(), QStringLiteral("No se pudo escribir el registro de ubicaciones: File too large"));

        // With room again the next row goes in whole, right after the last good one, and the failure is over.
        store.appendLocation(sample(3), incident.id);
        store.waitForPendingWrites();
        QCOMPARE(readFile(log), before + LocationLog::row(sample(3)));
        QVERIFY(reported.wait());
        QCOMPARE(store.lastWriteError(), QString());
    }

    void snapshotReplacesTheDestination()
    {
        QTemporaryDir base;
        IncidentStore store(base.path());
        const Incident incident = store.createIncident();
        store.appendLocation(sample(), incident.id);
        const QString destination = base.path() + "/UploadParts/job-snapshot.csv";
        QDir().mkpath(base.path() + "/UploadParts");
        QFile old(destination);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // The old content is 5000 bytes long so that any of it left behind a shorter snapshot
        // shows up in the comparison.
        old.write(QByteArray(5000, 'x'));
        old.close();

        // There is no waitForPendingWrites() before this call: the copy itself has to include the
        // row appended just before.
        const FileCopyResult result = store.copyLocationLog(incident.id, destination);
        QVERIFY(result.ok());
        const QByteArray expected = LocationLog::headerLine() + LocationLog::row(sample());
        QCOMPARE(*result.size, expected.size());
        QCOMPARE(readFile(destination), expected);
    }

    void snapshotOfAMissingLogFailsAndLeavesNoDestination()
    {
        QTemporaryDir base;
        IncidentStore store(base.path());
        const QString destination = base.path() + "/UploadParts/job-snapshot.csv";
        QDir().mkpath(base.path() + "/UploadParts");
        QFile old(destination);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("stale");
        old.close();
        // No incident has this new id, so there is no log to copy, and the stale file must not
        // remain where it could pass for a snapshot.
        const FileCopyResult result = store.copyLocationLog(QUuid::createUuid(), destination);
        QVERIFY(!result.ok());
        QVERIFY(!result.errorText.isEmpty());
        QVERIFY(!QFileInfo::exists(destination));
    }
};

QTEST_GUILESS_MAIN(LocationLogTest)
#include "tst_location_log.moc"
