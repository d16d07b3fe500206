/*
 * Checks how incidents are created, saved, read back and deleted on disk, and what becomes of an
 * incident.json whose contents the app would not have written. Tests that need stored files write
 * them under a temporary base directory, open a store on it, then compare the list in memory with
 * the bytes left on disk. Saves are reported later than the call that asks for them, so tests wait
 * for pending writes before reading a file, and run the event loop to receive an error signal.
 * Damaged input comes from taking the codec's own output and replacing one field, so that field
 * alone explains the result.
 */
#include "FileSizeLimit.h"

#include "storage/BlockNames.h"
#include "storage/DisplayTexts.h"
#include "storage/IncidentCodec.h"
#include "storage/IncidentStore.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace quedra;
using quedra::test::FileSizeLimit;

namespace {

// A file that cannot be opened reads as empty bytes, so a missing file fails a comparison with
// stored content instead of stopping the test.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent directories first. A failed QVERIFY leaves only this helper, and the calling
// test goes on. The bytes are flushed when the QFile goes out of scope, so the file is complete
// once the call returns.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Waits for pending saves first, because reading at once could show the file from before the last
// change. A missing or unparsable file gives an empty object.
QJsonObject storedJson(IncidentStore &store, const QUuid &id)
{
    store.waitForPendingWrites();
    return QJsonDocument::fromJson(readFile(store.incidentDirectory(id) + "/incident.json")).object();
}

// Chunk `index` starts that many minutes after 18:00 UTC: chunk(3) starts at 18:03, is named
// bloque-0003.mov and has 3000 bytes. Every call makes a new id, so a test that compares whole
// chunks has to keep the object it stored.
IncidentChunk chunk(qint64 index, double duration = 60.0)
{
    const QDateTime start = QDateTime(QDate(2026, 10, 16), QTime(18, 0), Qt::UTC).addSecs(60 * index);
    return IncidentChunk{QUuid::createUuid(), index, chunkFileName(index),
                         chunkRemoteName(index, start), start, duration, 1000 * index};
}

// An open incident without chunks, whose folder name is made from its start. The name is thus one
// that loading takes as stored.
Incident incidentAt(const QDateTime &start)
{
    return Incident{QUuid::createUuid(), start, std::nullopt, incidentDriveFolderName(start), {}};
}

// incident.json of `incident` with one field replaced: the incident's own (`chunk` 0) or its chunk's at
// that position.
QByteArray withField(const Incident &incident, int chunk, const QString &key, const QString &value)
{
    QJsonObject object = QJsonDocument::fromJson(IncidentCodec::encode(incident)).object();
    if (chunk == 0) {
        object.insert(key, value);
    } else {
        // Qt's JSON arrays and objects are values, so the changed entry has to be put back into
        // the array and the array into the object. `chunk` counts from 1, hence the minus one.
        QJsonArray chunks = object.value("chunks").toArray();
        QJsonObject entry = chunks.at(chunk - 1).toObject();
        entry.insert(key, value);
        chunks.replace(chunk - 1, entry);
        object.insert("chunks", chunks);
    }
    return QJsonDocument(object).toJson();
}

// Names a hand-edited or planted incident.json may hold instead of the app's; `good` stands for the
// name the app would have written there.
void addHostileNames(const QString &good)
{
    QTest::addColumn<QString>("name");
    QTest::newRow("parent") << QStringLiteral("../x");
    // Climbs two levels and ends in a valid name, so a check of the last path component alone
    // would accept it.
    QTest::newRow("two parents") << QStringLiteral("../../") + good;
    QTest::newRow("absolute") << QStringLiteral("/etc/passwd");
    QTest::newRow("subdirectory") << QStringLiteral("a/b");
    QTest::newRow("good name under a directory") << QStringLiteral("a/") + good;
    QTest::newRow("trailing slash") << good + QStringLiteral("/");
    QTest::newRow("empty") << QString();
    QTest::newRow("dot") << QStringLiteral(".");
    QTest::newRow("dot dot") << QStringLiteral("..");
    QTest::newRow("NUL inside") << good + QChar(u'\0') + QStringLiteral("x");
    QTest::newRow("trailing line break") << good + QStringLiteral("\n");
    // Goes with the limit of 300 characters on the report in checkHostileChunkName: a message that
    // repeated the whole name would fail there.
    QTest::newRow("very long") << good + QString(100000, QLatin1Char('a'));
    // U+2215 DIVISION SLASH and U+FF0E FULLWIDTH FULL STOP look like "/" and "." but are neither.
    QTest::newRow("look-alike slash") << QString::fromUtf8("..\u2215x");
    QTest::newRow("look-alike dots") << QString::fromUtf8("\uff0e\uff0e/x");
    // Needs an ASCII 1 in `good`, as in bloque-0001.mov; without one the replacement would change
    // nothing and the row would hold a valid name. It catches a digit test that accepts every
    // Unicode digit.
    QTest::newRow("digits of another script")
        << QString(good).replace(QLatin1Char('1'), QChar(0x0661)); // ARABIC-INDIC DIGIT ONE
}

// A stored chunk that must not be read in `incident`'s directory: it lies where "../x" leads.
void plantOutsideFiles(const QString &root)
{
    // From an incident's directory "../x" is this file, so a store that followed the name would
    // find something to list. The plain file and the directory `a` also lie among the incident
    // directories, and neither may add to the rejected list.
    writeFile(root + "/x", "outside");
    writeFile(root + "/a/b", "outside");
}

} // namespace

// Tests share no members, so each can run alone. Where a test has both a temporary directory and a
// store, the directory is declared first: the store is then destroyed while its files still exist.
// The functions before the private slots are helpers that Qt Test does not run by itself.
class IncidentStoreTest : public QObject {
    Q_OBJECT

    static QString asideFile(const QString &directory)
    {
        // Answers only when there is exactly one copy. None or several give an empty path, which
        // readFile turns into empty bytes, so comparing with the stored content also checks the
        // number of copies.
        const QStringList aside = QDir(directory).entryList({"incident.json.rejected-*"}, QDir::Files);
        return aside.size() == 1 ? directory + "/" + aside.at(0) : QString();
    }

    // Chunk 1 of 2 stored with `key` set to `name`.
    void checkHostileChunkName(const QString &key, const QString &name)
    {
        // Reads the same directory three times: with the static reader, which must leave the file
        // alone, with a store that copies it aside and saves what it could read, and with a second
        // store that must find nothing left to report.
        QTemporaryDir base;
        const QString root = base.path() + "/Incidents";
        Incident incident = incidentAt(QDateTime(QDate(2026, 10, 16), QTime(18, 0), Qt::UTC));
        incident.chunks << chunk(1) << chunk(2);
        const QString directory = root + "/" + uuidText(incident.id);
        const QString path = directory + "/incident.json";
        const QByteArray stored = withField(incident, 1, key, name);
        writeFile(path, stored);
        // Only chunk 2 gets a movie at its proper path, so it is the one path availableChunkPaths
        // may return below.
        writeFile(directory + "/" + chunkFileName(2), "movie");
        plantOutsideFiles(root);
        // Copied from the incident that was encoded, so the ids agree and whole incidents can be
        // compared.
        Incident expected = incident;
        expected.chunks.removeFirst();

        QStringList rejected;
        QCOMPARE(IncidentStore::readIncidentsUnder(root, &rejected), QList<Incident>{expected});
        QCOMPARE(rejected.size(), 1);
        QVERIFY2(rejected.at(0).startsWith(path + ": ") && rejected.at(0).contains("bloque 1"), qPrintable(rejected.at(0)));
        // The report quotes data from the file, so it must stay short and free of NUL even when
        // the name is 100000 characters long or has a NUL inside.
        QVERIFY2(!rejected.at(0).contains(QChar(u'\0')) && rejected.at(0).size() < 300, qPrintable(rejected.at(0)));
        QCOMPARE(readFile(path), stored);

        IncidentStore store(base.path());
        QCOMPARE(store.incidents(), QList<Incident>{expected});
        // The store must report the same lines as the static reader, in the same words.
        QCOMPARE(store.rejectedAtLoad(), rejected);
        QCOMPARE(store.availableChunkPaths(incident.id), QStringList{directory + "/" + chunkFileName(2)});
        // The copy and the new incident.json are checked only after the pending writes are done.
        store.waitForPendingWrites();
        QCOMPARE(store.lastWriteError(), QString());
        QCOMPARE(readFile(asideFile(directory)), stored);
        QCOMPARE(IncidentCodec::decode(readFile(path)), std::optional<Incident>(expected));

        // Saved as read, the incident loads again without a word.
        IncidentStore reopened(base.path());
        QCOMPARE(reopened.incidents(), QList<Incident>{expected});
        QCOMPARE(reopened.rejectedAtLoad(), QStringList());
        reopened.waitForPendingWrites();
        // Still exactly one copy: a load with nothing to reject neither adds another nor removes
        // the first.
        QVERIFY(!asideFile(directory).isEmpty());
    }

private slots:
    void createdIncidentIsSavedOpenWithItsRouteLog()
    {
        QTemporaryDir base;
        IncidentStore store(base.path());
        // Has to exist before createIncident, since the count is checked without running the event
        // loop: the signal must come during the call itself.
        QSignalSpy changed(&store, &IncidentStore::incidentsChanged);
        const Incident incident = store.createIncident();

        QCOMPARE(changed.count(), 1);
        QCOMPARE(store.incidents().first().id, incident.id);
        QVERIFY(incident.driveFolderName.startsWith("Incidente "));
        QCOMPARE(QFileInfo(store.incidentDirectory(incident.id)).fileName(),
                 incident.id.toString(QUuid::WithoutBraces).toUpper());
        // The route log exists with its header as soon as the call returns.
        QCOMPARE(readFile(store.locationLogPath(incident.id)),
                 QByteArray("timestamp,latitude,longitude,horizontal_accuracy_m,altitude_m,vertical_accuracy_m,"
                            "speed_mps,course_deg\n"));

        const QJsonObject json = storedJson(store, incident.id);
        // QJsonObject returns its keys sorted. An open incident has no endedAt key at all, rather
        // than a null one.
        QCOMPARE(json.keys(), (QStringList{"chunks", "driveFolderName", "id", "startedAt"}));
        QVERIFY(json.value("chunks").toArray().isEmpty());
        QVERIFY(json.value("startedAt").toString().endsWith('Z'));

        store.finishIncident(incident.id);
        const QJsonObject finished = storedJson(store, incident.id);
        QVERIFY(finished.contains("endedAt"));
        QVERIFY(!store.incidents().first().isOpen());
    }

    void storedFileHasSortedKeysAndWholeSeconds()
    {
        // The 750 ms are there to be lost: 15:41:05.750 is stored as 15:41:05Z, cut and not
        // rounded up to 06.
        Incident incident = incidentAt(QDateTime(QDate(2025, 3, 14), QTime(15, 41, 5, 750), Qt::UTC));
        incident.chunks << chunk(1, 59.966);
        const QByteArray bytes = IncidentCodec::encode(incident);
        const QString text = QString::fromUtf8(bytes);
        QVERIFY(text.contains("\"startedAt\": \"2025-03-14T15:41:05Z\""));
        QVERIFY(text.indexOf("\"chunks\"") < text.indexOf("\"driveFolderName\""));
        QVERIFY(text.indexOf("\"byteCount\"") < text.indexOf("\"duration\""));
        QVERIFY(!text.contains("endedAt"));
        const auto decoded = IncidentCodec::decode(bytes);
        QVERIFY(decoded);
        // The decoded start differs from the original by the lost fraction, so fields are compared
        // one by one instead of the whole incident.
        QCOMPARE(decoded->startedAt, QDateTime(QDate(2025, 3, 14), QTime(15, 41, 5), Qt::UTC));
        QCOMPARE(decoded->chunks.size(), 1);
        QCOMPARE(decoded->chunks.first().duration, 59.966);
        QCOMPARE(decoded->chunks.first().byteCount, 1000);
    }

    void chunksStayAscendingAndUnique()
    {
        QTemporaryDir base;
        IncidentStore store(base.path());
        const Incident incident = store.createIncident();

        // Added as 3 and then 2, so that order of arrival and order of index differ.
        QVERIFY(store.addChunk(chunk(3), incident.id));
        const auto updated = store.addChunk(chunk(2), incident.id);
        QVERIFY(updated);
        QCOMPARE(updated->chunks.size(), 2);
        QCOMPARE(updated->chunks.at(0).index, 2);
        QCOMPARE(updated->chunks.at(1).index, 3);

        // A repeated index leaves the list as it was but still answers with the incident.
        const IncidentChunk duplicate = chunk(3, 12.0);
        const auto unchanged = store.addChunk(duplicate, incident.id);
        QVERIFY(unchanged);
        QCOMPARE(unchanged->chunks, updated->chunks);

        const QJsonArray onDisk = storedJson(store, incident.id).value("chunks").toArray();
        QCOMPARE(onDisk.size(), 2);
        QCOMPARE(onDisk.at(0).toObject().value("index").toInt(), 2);
        QCOMPARE(onDisk.at(1).toObject().value("fileName").toString(), QStringLiteral("bloque-0003.mov"));
        // The repeated chunk had a duration of 12, so 60 shows that the first one was kept on disk
        // as well.
        QCOMPARE(onDisk.at(1).toObject().value("duration").toDouble(), 60.0);
    }

    void saveFailuresAreReportedUntilASaveSucceeds()
    {
        QTemporaryDir base;
        IncidentStore store(base.path());
        const Incident incident = store.createIncident();
        // The first save must be finished before the directory is removed, or it could be the one
        // that fails. The spy is made after it and sees only later changes.
        store.waitForPendingWrites();
        QCOMPARE(store.lastWriteError(), QString());
        QSignalSpy reported(&store, &IncidentStore::lastWriteErrorChanged);
        const QString prefix = QStringLiteral("No se pudo guardar el incidente: ");

        // The incident's directory is gone: the save cannot start.
        const QString directory = store.incidentDirectory(incident.id);
        QVERIFY(QDir(directory).removeRecursively());
        store.finishIncident(incident.id);
        // The error arrives through the event loop, which wait() runs. It sees only signals sent
        // while it waits.
        QVERIFY(reported.wait());
        QVERIFY2(store.lastWriteError().startsWith(prefix) && store.lastWriteError().size() > prefix.size(),
                 qPrintable(store.lastWriteError()));

        // The directory comes back empty, and the next save writes the whole incident again. Its
        // success clears the error, which is a change and so sends the signal too.
        QVERIFY(QDir().mkpath(directory));
        store.addChunk(chunk(1), incident.id);
        QVERIFY(reported.wait());
        QCOMPARE(store.lastWriteError(), QString());

        // The disk fills: the save fails with the system's words and the file saved before stays.
        {
            // The limit lasts as long as this object. The wait inside the braces keeps it in force
            // until the save has run; without it the save could start after the limit was lifted
            // and succeed.
            FileSizeLimit full(16);
            QVERIFY(full.isActive());
            store.addChunk(chunk(2), incident.id);
            store.waitForPendingWrites();
        }
        // Waiting for the writes did not deliver the signal, so the event loop still has to run
        // here.
        QVERIFY(reported.wait());
        QCOMPARE(store.lastWriteError(), prefix + QStringLiteral("File too large"));
        // The disk keeps the one chunk from the last good save while memory holds two, so a failed
        // save neither truncates the old file nor takes back the change.
        QCOMPARE(storedJson(store, incident.id).value("chunks").toArray().size(), 1);
        QCOMPARE(store.incident(incident.id)->chunks.size(), 2); // memory stays authoritative
    }

    void unknownIncidentIsNeverAnError()
    {
        QTemporaryDir base;
        IncidentStore store(base.path());
        const QUuid stranger = QUuid::createUuid();
        QVERIFY(!store.addChunk(chunk(1), stranger));
        store.finishIncident(stranger);
        store.waitForPendingWrites();
        // Finishing an unknown incident must not create a directory for it.
        QVERIFY(!QFileInfo::exists(store.incidentDirectory(stranger)));
        QVERIFY(store.availableChunkPaths(stranger).isEmpty());
    }

    void deleteRemovesTheDirectoryEvenWhenNotListed()
    {
        QTemporaryDir base;
        IncidentStore store(base.path());
        const Incident incident = store.createIncident();
        store.addChunk(chunk(1), incident.id);
        writeFile(store.chunkPath(chunk(1), incident.id), "movie");
        // A directory the store does not list. Deleting goes by id alone, so such leftovers can be
        // removed too.
        const QUuid orphan = QUuid::createUuid();
        writeFile(store.incidentDirectory(orphan) + "/bloque-0001.mov", "movie");

        // The save asked for by addChunk may still be pending. The directory must be gone after
        // all writes, so that save may not bring it back.
        store.deleteIncident(incident.id);
        store.deleteIncident(orphan);
        store.waitForPendingWrites();
        QVERIFY(store.incidents().isEmpty());
        QVERIFY(!QFileInfo::exists(store.incidentDirectory(incident.id)));
        QVERIFY(!QFileInfo::exists(store.incidentDirectory(orphan)));
    }

    void loadSkipsBadFilesNewestFirstAndDeletesNothing_data()
    {
        QTest::addColumn<QByteArray>("bad");
        QTest::newRow("not json") << QByteArray("{\"id\": ");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("missing driveFolderName")
            << QByteArray(R"({"chunks":[],"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","startedAt":"2026-01-01T00:00:00Z"})");
        // The index is a string instead of a number. A field of the wrong type rejects the whole
        // incident, unlike a wrong name, which costs only its chunk.
        QTest::newRow("index of wrong type")
            << QByteArray(R"({"chunks":[{"byteCount":1,"duration":1,"fileName":"a","id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","index":"1","remoteName":"b","startedAt":"2026-01-01T00:00:00Z"}],"driveFolderName":"x","id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","startedAt":"2026-01-01T00:00:00Z"})");
        // The folder name "x" would only be made again, so it is the date that rejects this file.
        QTest::newRow("bad date") << QByteArray(
            R"({"chunks":[],"driveFolderName":"x","id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","startedAt":"yesterday"})");
        QTest::newRow("array") << QByteArray("[]");
    }
    void loadSkipsBadFilesNewestFirstAndDeletesNothing()
    {
        QFETCH(QByteArray, bad);
        QTemporaryDir base;
        const QString root = base.path() + "/Incidents";
        const Incident older = incidentAt(QDateTime(QDate(2026, 1, 1), QTime(8, 0), Qt::UTC));
        Incident newer = incidentAt(QDateTime(QDate(2026, 2, 1), QTime(8, 0), Qt::UTC));
        newer.endedAt = newer.startedAt.addSecs(120);
        newer.chunks << chunk(1);
        // The older incident is written first, and the ids are random, so neither writing order
        // nor directory names explain the newest-first result.
        writeFile(root + "/" + uuidText(older.id) + "/incident.json", IncidentCodec::encode(older));
        writeFile(root + "/" + uuidText(newer.id) + "/incident.json", IncidentCodec::encode(newer));
        const QString badPath = root + "/6F9619FF-8B86-D011-B42D-00C04FC964FF/incident.json";
        writeFile(badPath, bad);
        // A directory without incident.json is passed over: it gives neither an incident nor a
        // rejected entry.
        QDir().mkpath(root + "/empty-directory");

        IncidentStore store(base.path());
        const QList<Incident> loaded = store.incidents();
        QCOMPARE(loaded.size(), 2);
        QCOMPARE(loaded.at(0), newer);
        QCOMPARE(loaded.at(1), older);
        QCOMPARE(store.rejectedAtLoad().size(), 1);
        QVERIFY2(store.rejectedAtLoad().at(0).startsWith(badPath + ": "), qPrintable(store.rejectedAtLoad().at(0)));
        store.waitForPendingWrites();
        // A file that cannot be read at all stays in place unchanged and gets no copy aside.
        // Copies are made only when the incident loads in part and its file is about to be saved
        // over.
        QCOMPARE(readFile(badPath), bad);
        QCOMPARE(QDir(QFileInfo(badPath).absolutePath()).entryList(QDir::Files), QStringList{"incident.json"});
    }

    void subSecondStartsOrderByTheStoredValue()
    {
        QTemporaryDir base;
        QList<QUuid> created;
        {
            IncidentStore store(base.path());
            created << store.createIncident().id;
            // Starts are stored in whole seconds, so the two must fall in different ones. With
            // 1100 ms between them, 10:00:00.950 is followed by 10:00:02.050, stored as 00 and 02;
            // created back to back, both could be stored alike.
            QTest::qWait(1100);
            created << store.createIncident().id;
        }
        // The second save was asked for just before the first store was destroyed, with no wait,
        // and must still be found here.
        IncidentStore reopened(base.path());
        const QList<Incident> loaded = reopened.incidents();
        QCOMPARE(loaded.size(), 2);
        QCOMPARE(loaded.at(0).id, created.at(1));
        QCOMPARE(loaded.at(0).startedAt.time().msec(), 0);
    }

    void availableChunkPathsSkipRemovedFiles()
    {
        QTemporaryDir base;
        IncidentStore store(base.path());
        const Incident incident = store.createIncident();
        for (qint64 index : {3, 1, 2}) {
            store.addChunk(chunk(index), incident.id);
            writeFile(store.chunkPath(chunk(index), incident.id), "movie");
        }
        // The incident still lists chunk 2; only its file is gone. The paths follow the index
        // although the chunks were added as 3, 1, 2.
        QFile::remove(store.chunkPath(chunk(2), incident.id));
        const QStringList paths = store.availableChunkPaths(incident.id);
        QCOMPARE(paths.size(), 2);
        QVERIFY(paths.at(0).endsWith("/bloque-0001.mov"));
        QVERIFY(paths.at(1).endsWith("/bloque-0003.mov"));
    }

    void relativePaths()
    {
        QTemporaryDir base;
        IncidentStore store(base.path());
        const QUuid id = QUuid::createUuid();
        QCOMPARE(store.relativePath(store.incidentDirectory(id) + "/bloque-0001.mov"),
                 uuidText(id) + "/bloque-0001.mov");
        // A path outside the incidents root is reduced to its file name.
        QCOMPARE(store.relativePath(base.path() + "/UploadParts/x.part"), QStringLiteral("x.part"));
        // A sibling whose name merely starts like the root is outside it.
        QCOMPARE(store.relativePath(base.path() + "/IncidentsOld/a.mov"), QStringLiteral("a.mov"));
        // The path is normalised before it is compared with the root: "./ID/../ID/b.mov" becomes
        // "ID/b.mov".
        QCOMPARE(store.relativePath(store.incidentsRoot() + "/./" + uuidText(id) + "/../" + uuidText(id) + "/b.mov"),
                 uuidText(id) + "/b.mov");
    }

    void datesOfTheStoredShapeOnly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("date"); // invalid: not read
        const QDateTime six(QDate(2026, 10, 16), QTime(18, 0), Qt::UTC);
        QTest::newRow("UTC") << "2026-10-16T18:00:00Z" << six;
        // 12:00 at six hours behind UTC is 18:00 UTC, and 23:30 at five and a half hours ahead is
        // the same instant.
        QTest::newRow("west of UTC") << "2026-10-16T12:00:00-06:00" << six;
        QTest::newRow("east of UTC, half hours") << "2026-10-16T23:30:00+05:30" << six;
        QTest::newRow("fraction of a second") << "2026-10-16T18:00:00.5Z" << QDateTime();
        QTest::newRow("no zone") << "2026-10-16T18:00:00" << QDateTime();
        QTest::newRow("space for T") << "2026-10-16 18:00:00Z" << QDateTime();
        QTest::newRow("lower-case z") << "2026-10-16T18:00:00z" << QDateTime();
        QTest::newRow("offset without colon") << "2026-10-16T12:00:00-0600" << QDateTime();
        QTest::newRow("offset without sign") << "2026-10-16T12:00:0006:00" << QDateTime();
        QTest::newRow("trailing space") << "2026-10-16T18:00:00Z " << QDateTime();
        QTest::newRow("no such month") << "2026-13-16T18:00:00Z" << QDateTime();
        // These are digits to Unicode, so a check built on QChar::isDigit would let them through.
        QTest::newRow("digits of another script") << QString::fromUtf8("٢٠٢٦-10-16T18:00:00Z") << QDateTime();
        QTest::newRow("empty") << "" << QDateTime();
    }
    void datesOfTheStoredShapeOnly()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, date);
        const auto parsed = IncidentCodec::parseDate(text);
        QCOMPARE(parsed.has_value(), date.isValid());
        // QDateTime compares instants, so a result that kept its own offset would equal the UTC
        // value as well.
        if (parsed)
            QCOMPARE(*parsed, date);
    }

    // A chunk whose file name is not the one the app gives its index is left out: the store would
    // otherwise list, join and upload whatever file that name leads to. The rest of the incident reads,
    // the entry is reported, and the stored file is copied aside before the incident is saved again.
    void chunkWithHostileFileNameIsLeftOut_data() { addHostileNames(chunkFileName(1)); }
    void chunkWithHostileFileNameIsLeftOut()
    {
        QFETCH(QString, name);
        checkHostileChunkName(QStringLiteral("fileName"), name);
    }
    // The Drive name depends on the index and the start, not on the random id, so this separate
    // chunk(1) yields the name the helper's chunk 1 has.
    void chunkWithHostileDriveNameIsLeftOut_data() { addHostileNames(chunk(1).remoteName); }
    void chunkWithHostileDriveNameIsLeftOut()
    {
        QFETCH(QString, name);
        checkHostileChunkName(QStringLiteral("remoteName"), name);
    }

    // The Drive folder name becomes the exported movie's file name: one of another shape is made again
    // from the incident's start, and the incident keeps every chunk.
    void hostileFolderNameIsMadeAgain_data()
    {
        // Must be the same start as the incident in the test, because `good` has to be the name
        // the app would give that incident.
        addHostileNames(incidentDriveFolderName(QDateTime(QDate(2026, 10, 16), QTime(18, 0), Qt::UTC)));
    }
    void hostileFolderNameIsMadeAgain()
    {
        QFETCH(QString, name);
        QTemporaryDir base;
        const QString root = base.path() + "/Incidents";
        Incident incident = incidentAt(QDateTime(QDate(2026, 10, 16), QTime(18, 0), Qt::UTC));
        incident.chunks << chunk(1) << chunk(2);
        const QString path = root + "/" + uuidText(incident.id) + "/incident.json";
        const QByteArray stored = withField(incident, 0, "driveFolderName", name);
        writeFile(path, stored);

        QStringList rejected;
        const QList<Incident> looked = IncidentStore::readIncidentsUnder(root, &rejected);
        QCOMPARE(looked.size(), 1);
        // The whole incident compares equal: the name made again from the start is the one
        // incidentAt had given, and both chunks are kept.
        QCOMPARE(looked.at(0), incident);
        QCOMPARE(rejected.size(), 1);
        QVERIFY2(rejected.at(0).startsWith(path + ": "), qPrintable(rejected.at(0)));
        QCOMPARE(readFile(path), stored); // looking writes nothing

        IncidentStore store(base.path());
        QCOMPARE(store.incidents(), QList<Incident>{incident});
        QCOMPARE(store.rejectedAtLoad(), rejected);
        store.waitForPendingWrites();
        QCOMPARE(store.lastWriteError(), QString());
        // Replacing the name counts as a rejection, so the file as found is copied aside before
        // the repaired incident is saved.
        QCOMPARE(readFile(asideFile(store.incidentDirectory(incident.id))), stored);
        QCOMPARE(IncidentCodec::decode(readFile(path)), std::optional<Incident>(incident));
    }

    // What the app writes reads back unchanged and reports nothing, in any time zone and past 9999 blocks.
    void namesTheAppGivesAreTakenAsStored_data()
    {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<qint64>("index");
        QTest::newRow("UTC") << "UTC" << qint64(1);
        QTest::newRow("west, block 12345") << "America/Mexico_City" << qint64(12345);
        QTest::newRow("east, half hours") << "Asia/Kolkata" << qint64(7);
    }
    void namesTheAppGivesAreTakenAsStored()
    {
        QFETCH(QString, zone);
        QFETCH(qint64, index);
        const QTimeZone timeZone(zone.toLatin1());
        // Stops the row if the system's time zone data does not know the zone.
        QVERIFY(timeZone.isValid());
        const QDateTime start(QDate(2026, 10, 16), QTime(18, 0), Qt::UTC);
        // The stamp is built here because incidentDriveFolderName takes no zone. In the Kolkata
        // row 18:00 UTC is stamped as 23:30 local time.
        Incident incident{QUuid::createUuid(), start, std::nullopt,
                          QStringLiteral("Incidente ") + DisplayTexts::folderStampString(start, timeZone), {}};
        IncidentChunk block = chunk(index);
        // Dropping the four characters of ".mov" turns bloque-12345.mov into bloque-12345, and the
        // stamp and extension follow. The stamp is the incident's start, while chunk(12345) starts
        // more than eight days later: a stored name is not refused because its stamp differs from
        // the chunk's start.
        block.remoteName = QStringLiteral("%1_%2.mov")
                               .arg(chunkFileName(index).chopped(4), DisplayTexts::folderStampString(start, timeZone));
        incident.chunks << block;
        QStringList rejected;
        QCOMPARE(IncidentCodec::decode(IncidentCodec::encode(incident), &rejected), std::optional<Incident>(incident));
        QCOMPARE(rejected, QStringList());
    }

    void blockFilesAreListedByName()
    {
        QTemporaryDir base;
        const QString directory = base.path();
        for (const char *name : {"bloque-0010.mov", "bloque-0002.mov", "BLOQUE-0003.MOV", "bloque-.mov",
                                 "bloque-0004.mov.part", "ubicaciones.csv", "incident.json"})
            writeFile(directory + "/" + name, "x");
        // Named like a block but a directory, so it must not be listed. The expected order is by
        // character code: capital B comes before small b, and the full stop of "bloque-.mov"
        // before any digit.
        QDir().mkpath(directory + "/bloque-0005.mov");
        // Like a file-name filter: any case, files only; blockNumber sorts out what no writer named.
        QCOMPARE(blockFileNames(directory),
                 QStringList({"BLOQUE-0003.MOV", "bloque-.mov", "bloque-0002.mov", "bloque-0010.mov"}));
        // A directory that does not exist gives an empty list.
        QCOMPARE(blockFileNames(directory + "/missing"), QStringList());
    }

    void names()
    {
        // Numbers are padded to four digits, and longer ones are kept whole. By name alone
        // bloque-12345.mov would therefore sort before bloque-9999.mov.
        QCOMPARE(chunkFileName(1), QStringLiteral("bloque-0001.mov"));
        QCOMPARE(chunkFileName(12345), QStringLiteral("bloque-12345.mov"));
    }
};

// Runs the tests with a QCoreApplication, which gives wait() and qWait() an event loop without
// needing a display.
QTEST_GUILESS_MAIN(IncidentStoreTest)
#include "tst_incident_store.moc"
