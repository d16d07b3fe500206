/*
 * Checks how the upload queue is turned into JSON, saved to disk and read back, with damaged
 * files, very long queues and failing saves among the cases. Small builders make jobs, the codec
 * encodes them, and a test either compares the result or damages one spot in the JSON and decodes
 * it again. Tests that need a real file work in their own temporary directory, so they share no
 * state and can run in any order. Where a read has to prove what is on disk, a second
 * UploadQueueFile is opened on the same directory.
 */
#include "FileSizeLimit.h"

#include "storage/Incident.h"
#include "uploads/UploadQueueFile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace quedra;

namespace {

// Sets none of the optional fields, which absentOptionalsAreLeftOut relies on: its list of
// expected keys is exact. The ids are new on each call, so two plain jobs never compare equal and
// a mix-up of jobs shows in a comparison.
UploadJob plainJob()
{
    UploadJob job;
    job.id = QUuid::createUuid();
    job.kind = UploadJob::Kind::locationLog;
    job.incidentID = QUuid::createUuid();
    job.folderName = QStringLiteral("Incidente 2026-10-16T12-00-00+0000");
    job.relativePath = uuidText(job.incidentID) + QStringLiteral("/ubicaciones.csv");
    job.remoteName = QStringLiteral("ubicaciones.csv");
    job.mimeType = QStringLiteral("text/csv");
    // A whole second in UTC, because the codec writes no fractions; with milliseconds here the
    // round-trip comparisons would fail.
    job.createdAt = QDateTime(QDate(2026, 10, 16), QTime(18, 0, 1), Qt::UTC);
    return job;
}

// Starts from plainJob and fills in the optional fields as well, so a field that the codec forgets
// to write or read shows up as a difference after a round trip.
UploadJob fullJob()
{
    UploadJob job = plainJob();
    job.kind = UploadJob::Kind::videoChunk;
    job.chunkID = QUuid::createUuid();
    job.chunkIndex = 12;
    job.remoteName = QStringLiteral("bloque-0012_2026-10-16T12-00-00-0600.mov");
    job.mimeType = QStringLiteral("video/quicktime");
    job.phase = UploadJob::Phase::transferring;
    // The %2B has to come back still encoded: a plain plus sign in its place would make a
    // different URL and fail the comparison.
    job.sessionURL = QUrl(QStringLiteral("http://127.0.0.1:9/upload/drive/v3/files?uploadType=resumable&upload_id=a%2Bb"));
    // Larger than 32 bits can hold (4294967296 is the first value beyond them), so a size narrowed
    // anywhere on the way would not compare equal.
    job.sessionSize = 52428800123LL;
    job.needsStatusQuery = true;
    job.remoteFileID = QStringLiteral("1AbC");
    job.attempts = 3;
    job.notBefore = QDateTime(QDate(2026, 10, 16), QTime(18, 5), Qt::UTC);
    job.lastError = QStringLiteral("Sin conexión.");
    job.backgroundTaskID = 77;
    job.contentChanged = true;
    job.uploadedAt = QDateTime(QDate(2026, 10, 16), QTime(18, 6), Qt::UTC);
    job.blockIsOpen = true;
    job.confirmedBytes = 786432;
    // 6.5 and 8.25 have exact binary forms, so comparing them after the trip through text does not
    // hinge on rounding.
    job.confirmedSeconds = 6.5;
    job.mediaSeconds = 8.25;
    return job;
}

// A queue as long as a long history's, much longer than one batch of jobs: every job different, kinds
// and phases mixed.
UploadQueueState longQueue(int jobs)
{
    UploadQueueState state;
    state.rootFolderID = QStringLiteral("root-1");
    for (int n = 0; n < jobs; ++n) {
        // Jobs 0, 7, 14 and so on are plain, the others full, so jobs with and without the
        // optional keys alternate through the whole list.
        UploadJob job = n % 7 == 0 ? plainJob() : fullJob();
        job.attempts = n;
        job.phase = UploadJob::Phase(n % 4);
        // Pads the number to four digits, so job 12 gets "bloque-0012.mov". The path is built from
        // the job's own incident id, which keeps it unique.
        job.relativePath = uuidText(job.incidentID) + QStringLiteral("/bloque-%1.mov").arg(n, 4, 10, QLatin1Char('0'));
        // Makes a difference for plain jobs only, at 0, 21, 42 and so on; full jobs carry this
        // text already.
        if (n % 3 == 0)
            job.lastError = QStringLiteral("Sin conexión.");
        state.jobs << job;
        // Each job has its own incident, so the folder map grows along with the list: 3000 jobs
        // also mean 3000 folder entries.
        state.incidentFolders.insert(job.incidentID, QStringLiteral("folder-%1").arg(n));
    }
    return state;
}

// What a reader of the whole document makes of a queue file: unreadable, or how many jobs it lists.
std::optional<qsizetype> jobsInWholeDocument(const QByteArray &bytes)
{
    // Qt's own parser serves as the yardstick for the codec in readsAnyTextAWholeDocumentReads. A
    // missing "jobs" key, or one that is no array, counts as unreadable, which is kept apart from
    // an empty list: that gives 0.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject() || !document.object().value("jobs").isArray())
        return std::nullopt;
    return document.object().value("jobs").toArray().size();
}

// One job's text, with every character that could end a value early inside its strings.
QByteArray oneJobText()
{
    // The quotes, brackets, comma, colon, backslash and line break sit inside string values, so a
    // reader that looks for the end of a job without tracking strings and escapes would cut this
    // one short.
    UploadJob tricky = fullJob();
    tricky.lastError = QStringLiteral("a \"b\" {c} [d], e: \\ f\n");
    tricky.folderName = QStringLiteral("Incidente {1}, [2]");
    UploadQueueState state;
    state.jobs << tricky;
    const QJsonObject json = QJsonDocument::fromJson(UploadQueueCodec::encode(state)).object();
    // Compact output has no white space between tokens, so a table row that splices this text in
    // decides alone where white space appears.
    return QJsonDocument(json.value("jobs").toArray().first().toObject()).toJson(QJsonDocument::Compact);
}

// Parses the encoded text again, so a test can look at keys or replace one value without depending
// on how the codec lays out its output.
QJsonObject jsonOf(const UploadQueueState &state)
{
    return QJsonDocument::fromJson(UploadQueueCodec::encode(state)).object();
}

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills the table for its
// namesake, which then runs once per row. The file helpers at the end are not slots, so they are
// not run as tests.
class UploadQueueFileTest : public QObject {
    Q_OBJECT
private slots:
    void absentOptionalsAreLeftOut()
    {
        UploadQueueState state;
        state.jobs << plainJob();
        const QJsonObject json = jsonOf(state);
        // An unset root folder leaves its key out, while the empty folder map is still written, as
        // an empty array.
        QVERIFY(!json.contains("rootFolderID"));
        QCOMPARE(json.value("incidentFolders").toArray(), QJsonArray());
        QStringList keys = json.value("jobs").toArray().first().toObject().keys();
        keys.sort();
        // An exact list: an optional field written as null would add a key and fail here.
        // blockIsOpen is not among them, so a plain job is written without it.
        QStringList expected{"id", "kind", "incidentID", "folderName", "relativePath", "remoteName", "mimeType",
                             "createdAt", "phase", "needsStatusQuery", "attempts", "contentChanged"};
        expected.sort();
        QCOMPARE(keys, expected);
        const auto decoded = UploadQueueCodec::decode(UploadQueueCodec::encode(state));
        QVERIFY(decoded);
        QVERIFY(decoded->isComplete());
        QVERIFY(!decoded->state.rootFolderID);
        QCOMPARE(decoded->state.jobs, state.jobs);
    }

    void everythingRoundTripsExceptFractionsOfSeconds()
    {
        UploadQueueState state;
        state.rootFolderID = QStringLiteral("root-1");
        const QUuid first = QUuid::createUuid();
        const QUuid second = QUuid::createUuid();
        state.incidentFolders.insert(first, QStringLiteral("folder-a"));
        state.incidentFolders.insert(second, QStringLiteral("folder-b"));
        UploadJob job = fullJob();
        // Turns the time into 18:00:01.999. The text expected below is still 18:00:01, so the
        // fraction must be cut off and not rounded up to 18:00:02.
        job.createdAt = job.createdAt.addMSecs(999);
        state.jobs << job << plainJob();

        const QJsonObject json = jsonOf(state);
        const QJsonArray folders = json.value("incidentFolders").toArray();
        // The map is written as one flat array of id, folder, id, folder, so two incidents give
        // four elements.
        QCOMPARE(folders.size(), 4);
        // The ids are random and either pair may come first; what matters is that each folder
        // directly follows its own id.
        QVERIFY((folders.at(0).toString() == uuidText(first) && folders.at(1).toString() == "folder-a")
                || (folders.at(0).toString() == uuidText(second) && folders.at(1).toString() == "folder-b"));
        const QJsonObject written = json.value("jobs").toArray().first().toObject();
        QCOMPARE(written.value("createdAt").toString(), QStringLiteral("2026-10-16T18:00:01Z"));
        QCOMPARE(written.value("kind").toString(), QStringLiteral("videoChunk"));
        QCOMPARE(written.value("phase").toString(), QStringLiteral("transferring"));
        QCOMPARE(written.value("id").toString(), uuidText(job.id));

        QTemporaryDir dir;
        UploadQueueFile file(dir.path());
        file.save(state);
        // Masks out all but the read bits of group and others, and expects nothing left: the saved
        // queue is readable by neither.
        QCOMPARE(QFile(file.path()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());
        // A new object has to take everything from the disk, so nothing the first one might hold
        // in memory can hide a loss.
        const UploadQueueState reread = UploadQueueFile(dir.path()).loadQueueState();
        UploadQueueState expected = state;
        expected.jobs[0].createdAt = QDateTime(QDate(2026, 10, 16), QTime(18, 0, 1), Qt::UTC);
        QCOMPARE(reread, expected);
    }

    // Each row damages one key of the second job. The expectation is the same for every row, so a
    // new kind of defect needs only a new row.
    void aDefectiveJobIsSkippedAndTheFileKeptAside_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value"); // undefined = remove the key
        QTest::newRow("unknown phase") << "phase" << QJsonValue("uploading");
        QTest::newRow("unknown kind") << "kind" << QJsonValue("photo");
        QTest::newRow("missing createdAt") << "createdAt" << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("missing attempts") << "attempts" << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("date with fraction") << "createdAt" << QJsonValue("2026-10-16T18:00:01.5Z");
        QTest::newRow("attempts as text") << "attempts" << QJsonValue("3");
        QTest::newRow("bad uuid") << "id" << QJsonValue("not-a-uuid");
        // A plain job has no sessionURL, blockIsOpen, confirmedBytes or mediaSeconds, so these
        // rows add the key. An optional key may be absent, but once present it has to be valid or
        // the job is skipped.
        QTest::newRow("bad session url") << "sessionURL" << QJsonValue("::not a url");
        QTest::newRow("open flag as text") << "blockIsOpen" << QJsonValue("yes");
        // A number, but not a whole one: it must be refused and not cut down to 262144.
        QTest::newRow("confirmed bytes with fraction") << "confirmedBytes" << QJsonValue(262144.5);
        QTest::newRow("negative media seconds") << "mediaSeconds" << QJsonValue(-1);
    }
    void aDefectiveJobIsSkippedAndTheFileKeptAside()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        UploadQueueState state;
        state.rootFolderID = QStringLiteral("root-1");
        const UploadJob good = fullJob();
        const UploadJob last = plainJob();
        // The job to be damaged stands between two sound ones, which shows that reading goes on
        // after it and that the order of the rest is kept.
        state.jobs << good << plainJob() << last;
        QJsonObject json = jsonOf(state);
        QJsonArray jobs = json.value("jobs").toArray();
        QJsonObject second = jobs.at(1).toObject();
        if (value.isUndefined())
            second.remove(key);
        else
            second.insert(key, value);
        jobs.replace(1, second);
        json.insert("jobs", jobs);
        const QByteArray bytes = QJsonDocument(json).toJson();

        QTemporaryDir dir;
        UploadQueueFile file(dir.path());
        writeFile(file.path(), bytes);
        // Left readable by others: the start-up narrowing runs beside the reading and may miss the new name.
        QFile::setPermissions(file.path(), QFile::permissions(file.path()) | QFileDevice::ReadOther | QFileDevice::ReadGroup);
        UploadQueueState expected;
        // One bad job costs nothing but itself: the root folder id is still expected. A defect in
        // the folder map is treated differently, see unreadableFilesAndDefectiveFolderCaches.
        expected.rootFolderID = state.rootFolderID;
        expected.jobs << good << last;
        QCOMPARE(file.loadQueueState(), expected);

        // The original is kept, byte for byte, where the next save cannot reach it, for its owner alone.
        QVERIFY(file.keptAsidePath());
        QCOMPARE(readFile(*file.keptAsidePath()), bytes);
        QVERIFY(file.keptAsidePath()->endsWith(".corrupt"));
        // Qt reports ReadUser and WriteUser for whoever runs the test, on top of the owner's bits,
        // so they are masked out before the exact comparison.
        QCOMPARE(QFile::permissions(*file.keptAsidePath()) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // The file was moved and not copied: its old name is free, and the save that follows
        // creates a new file there.
        QVERIFY(!QFile::exists(file.path()));
        QCOMPARE(file.save(expected), std::nullopt);
        QCOMPARE(readFile(*file.keptAsidePath()), bytes);
    }

    // Uses two different defects, text cut short and valid JSON that is no object. Both load as an
    // empty state, and each must be put aside under a name of its own, or the second would
    // overwrite the first.
    void aSecondDefectiveFileDoesNotReplaceTheFirst()
    {
        QTemporaryDir dir;
        UploadQueueFile first(dir.path());
        writeFile(first.path(), "{\"jobs\": [");
        QCOMPARE(first.loadQueueState(), UploadQueueState{});
        UploadQueueFile second(dir.path());
        writeFile(second.path(), "[]");
        QCOMPARE(second.loadQueueState(), UploadQueueState{});

        QVERIFY(first.keptAsidePath() && second.keptAsidePath());
        QVERIFY(*first.keptAsidePath() != *second.keptAsidePath());
        QCOMPARE(readFile(*first.keptAsidePath()), QByteArray("{\"jobs\": ["));
        QCOMPARE(readFile(*second.keptAsidePath()), QByteArray("[]"));
        QCOMPARE(QDir(dir.path()).entryList({"*.corrupt"}, QDir::Files).size(), 2);
    }

    void aGoodOrMissingFileStaysWhereItIs()
    {
        QTemporaryDir dir;
        UploadQueueFile file(dir.path());
        // No file at all is an ordinary start: the state is empty and nothing is put aside.
        QCOMPARE(file.loadQueueState(), UploadQueueState{});
        UploadQueueState state;
        state.jobs << plainJob();
        QCOMPARE(file.save(state), std::nullopt);
        UploadQueueFile again(dir.path());
        QCOMPARE(again.loadQueueState(), state);
        QVERIFY(!again.keptAsidePath());
        QVERIFY(QDir(dir.path()).entryList({"*.corrupt"}, QDir::Files).isEmpty());
    }

    void unreadableFilesAndDefectiveFolderCaches()
    {
        // In turn: text cut short, an array at the top, no text, and an object without "jobs". For
        // each of them decode gives no result at all, not an empty queue.
        for (const QByteArray &bytes : {QByteArray("{\"jobs\": ["), QByteArray("[]"), QByteArray(""),
                                        QByteArray(R"({"incidentFolders":[]})")})
            QCOMPARE(UploadQueueCodec::decode(bytes).has_value(), false);
        // The folder ids are a cache: a defect there drops the cache, never a job.
        UploadQueueState state;
        state.rootFolderID = QStringLiteral("root-1");
        state.jobs << plainJob();
        QJsonObject json = jsonOf(state);
        // A single element cannot form a pair of id and folder, which makes the whole map
        // defective.
        json.insert("incidentFolders", QJsonArray{"x"});
        const auto decoded = UploadQueueCodec::decode(QJsonDocument(json).toJson());
        QVERIFY(decoded);
        QVERIFY(decoded->droppedFolders);
        QVERIFY(!decoded->isComplete());
        QCOMPARE(decoded->state.jobs, state.jobs);
        // The root folder id was well formed, yet it is dropped together with the map, and
        // isComplete() turns false although no job was lost.
        QVERIFY(!decoded->state.rootFolderID);
    }

    void aLongQueueRoundTripsInOrder()
    {
        const UploadQueueState state = longQueue(3000);
        QTemporaryDir dir;
        UploadQueueFile file(dir.path());
        QCOMPARE(file.save(state), std::nullopt);
        QCOMPARE(UploadQueueFile(dir.path()).loadQueueState(), state);
        // Read from the text in memory as from the file.
        const auto decoded = UploadQueueCodec::decode(readFile(file.path()));
        QVERIFY(decoded && decoded->isComplete());
        QCOMPARE(decoded->state, state);
    }

    // The positions cover both ends of a list of 3000 and a place far inside it, where a reader
    // working in batches has already handed over earlier jobs.
    void aDefectAnywhereInALongQueueCountsLikeAtTheStart_data()
    {
        QTest::addColumn<int>("position");
        QTest::newRow("first job") << 0;
        QTest::newRow("in a later batch") << 2345;
        QTest::newRow("last job") << 2999;
    }
    void aDefectAnywhereInALongQueueCountsLikeAtTheStart()
    {
        QFETCH(int, position);
        const UploadQueueState state = longQueue(3000);
        const QByteArray bytes = UploadQueueCodec::encode(state);

        // A job that does not decode is skipped, and only that one.
        QJsonObject json = QJsonDocument::fromJson(bytes).object();
        QJsonArray jobs = json.value("jobs").toArray();
        QJsonObject defective = jobs.at(position).toObject();
        defective.insert("phase", "uploading");
        jobs.replace(position, defective);
        json.insert("jobs", jobs);
        const auto decoded = UploadQueueCodec::decode(QJsonDocument(json).toJson(QJsonDocument::Compact));
        QVERIFY(decoded);
        QCOMPARE(decoded->skippedJobs, 1);
        UploadQueueState expected = state;
        // Only the job goes. The folder entry of its incident stays in the expected state, as the
        // folder map is stored apart from the jobs.
        expected.jobs.removeAt(position);
        QCOMPARE(decoded->state, expected);

        // Text that is no JSON makes the whole file unreadable, wherever it is.
        const QByteArray id = uuidText(state.jobs.at(position).id).toUtf8();
        QByteArray broken = bytes;
        // Drops the closing quote after one job's id, so the string runs on to the next quote and
        // the text after it no longer parses.
        broken.replace("\"" + id + "\"", "\"" + id);
        // Makes sure the id was found and replaced; otherwise the next check would be made on
        // intact text.
        QVERIFY(broken != bytes);
        QCOMPARE(UploadQueueCodec::decode(broken).has_value(), false);
    }

    // Rows hold only the text, no expected result: jobsInWholeDocument supplies it. Sound and
    // malformed texts can therefore stand in one table.
    void readsAnyTextAWholeDocumentReads_data()
    {
        // Plain literals with escapes: moc counts the brackets of raw ones.
        const QByteArray job = oneJobText();
        const QByteArray open = "{\"jobs\":[";
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("compact") << open + job + "]}";
        QTest::newRow("white space everywhere") << " \n{ \"jobs\" :\t[ " + job + " ,\r\n" + job + " ] } \n";
        // The inner "jobs" belongs to "x" and must not be taken for the queue's list, which comes
        // last here.
        QTest::newRow("other keys first, nested")
            << "{\"x\":{\"jobs\":[1,{\"a\":[]}]},\"rootFolderID\":\"r\",\"incidentFolders\":[],\"jobs\":[" + job + "]}";
        QTest::newRow("escaped key") << "{\"jo\\u0062s\":[" + job + "]}";
        QTest::newRow("no jobs") << QByteArray("{\"jobs\":[]}");
        // Five elements that are no objects and one job, so the whole document counts 6 and the
        // codec has to account for the same 6.
        QTest::newRow("jobs that are not objects") << open + "1,\"two\",null,true,[]," + job + "]}";
        // The number is ended by the bracket and not by a comma, so a reader must not swallow the
        // bracket with it.
        QTest::newRow("number at the end of a job list") << open + "-1.5e3]}";
        QTest::newRow("jobs given twice") << open + job + "],\"jobs\":[]}";
        QTest::newRow("jobs not a list") << QByteArray("{\"jobs\":{}}");
        QTest::newRow("missing comma between jobs") << open + job + job + "]}";
        QTest::newRow("comma before the first job") << open + "," + job + "]}";
        QTest::newRow("comma after the last job") << open + job + ",]}";
        QTest::newRow("comma after the last key") << QByteArray("{\"jobs\":[],}");
        QTest::newRow("two values") << open + "1 2]}";
        QTest::newRow("broken literal") << open + "tru]}";
        QTest::newRow("unterminated string") << open + "\"abc]}";
        QTest::newRow("cut in a job") << open + job.left(job.size() / 2);
        QTest::newRow("garbage after the end") << QByteArray("{\"jobs\":[]}x");
        QTest::newRow("key without value") << QByteArray("{\"jobs\"}");
        QTest::newRow("key that is no string") << QByteArray("{jobs:[]}");
        QTest::newRow("array at the top") << QByteArray("[]");
    }
    void readsAnyTextAWholeDocumentReads()
    {
        QFETCH(QByteArray, text);
        const std::optional<qsizetype> jobs = jobsInWholeDocument(text);
        const auto decoded = UploadQueueCodec::decode(text);
        QCOMPARE(decoded.has_value(), jobs.has_value());
        if (decoded)
            QCOMPARE(decoded->state.jobs.size() + decoded->skippedJobs, *jobs);
    }

    void saveFailuresAreReported_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::newRow("a directory where the file goes") << "directory at the file";
        QTest::newRow("a file where the data directory goes") << "file at the directory";
    }
    void saveFailuresAreReported()
    {
        QFETCH(QString, obstacle);
        QTemporaryDir dir;
        QString dataDirectory = dir.path();
        if (obstacle == "directory at the file") {
            // With a directory already under the queue file's name, the file cannot be put there.
            QVERIFY(QDir(dir.path()).mkdir("upload-queue.json"));
        } else {
            // The data directory's path is taken by a regular file, so no file can be created
            // below it.
            writeFile(dir.filePath("data"), "not a directory");
            dataDirectory = dir.filePath("data");
        }
        UploadQueueState state;
        state.jobs << plainJob();
        const std::optional<QString> problem = UploadQueueFile(dataDirectory).save(state);
        QVERIFY(problem);
        QVERIFY2(problem->startsWith("No se pudo guardar la cola de subidas: "), qPrintable(*problem));
        // The prefix alone is not enough; some reason has to follow it.
        QVERIFY2(problem->size() > QString("No se pudo guardar la cola de subidas: ").size(), qPrintable(*problem));
    }

    void aFullDiskKeepsTheSavedQueue()
    {
        QTemporaryDir dir;
        UploadQueueFile file(dir.path());
        UploadQueueState before;
        before.jobs << plainJob();
        QCOMPARE(file.save(before), std::nullopt);
        const QByteArray saved = readFile(dir.filePath("upload-queue.json"));

        UploadQueueState after = before;
        // 200 full jobs need far more room than twice the one plain job already saved, so the
        // write is sure to hit the limit.
        for (int i = 0; i < 200; ++i)
            after.jobs << fullJob();
        // Declared outside the block so that the checks run after the limit has gone out of scope.
        std::optional<QString> problem;
        {
            // Room for the first bytes of the new queue only.
            const test::FileSizeLimit fullDisk(rlim_t(saved.size()) * 2);
            QVERIFY(fullDisk.isActive());
            problem = file.save(after);
        }
        QVERIFY2(problem, "a queue cut short by a full disk passed for saved");
        // EFBIG is the system's error for a write beyond the file size limit. Finding its text in
        // the message shows that the save failed for this cause and that the cause is passed on.
        QVERIFY2(problem->contains(qt_error_string(EFBIG)), qPrintable(*problem));
        // The failed save must leave the earlier queue as it was, byte for byte, with no
        // half-written file in its place.
        QCOMPARE(readFile(dir.filePath("upload-queue.json")), saved);
        // The same object saves the same state once there is room again, so a failure leaves
        // nothing behind that blocks a retry.
        QCOMPARE(file.save(after), std::nullopt);
        QCOMPARE(UploadQueueCodec::decode(readFile(dir.filePath("upload-queue.json")))->state, after);
    }

private:
    // QVERIFY leaves only the function it stands in and needs one that returns void. The QFile
    // closes at the end of the scope, so the bytes are written out before a test loads them.
    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile raw(path);
        QVERIFY(raw.open(QIODevice::WriteOnly));
        raw.write(bytes);
    }
    // A file that cannot be opened gives empty bytes, which then fail the caller's comparison with
    // the expected content.
    static QByteArray readFile(const QString &path)
    {
        QFile raw(path);
        return raw.open(QIODevice::ReadOnly) ? raw.readAll() : QByteArray();
    }
};

QTEST_GUILESS_MAIN(UploadQueueFileTest)
#include "tst_upload_queue_file.moc"
