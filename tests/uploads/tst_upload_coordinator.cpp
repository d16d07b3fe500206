#include "EmulatorProcess.h"
#include "EmulatorSignIn.h"
#include "StaticCredentials.h"

#include "storage/BlockNames.h"
#include "storage/IncidentStore.h"
#include "uploads/DirectUpload.h"
#include "uploads/TransferTask.h"
#include "uploads/UploadCoordinator.h"

#include <QCoroSignal>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quedra;
using namespace quedra::test;
using Phase = UploadJob::Phase;

// QTest::addColumn and QFETCH carry values through QVariant, which needs this type registered. The
// macro has to stand at global scope, outside every namespace.
Q_DECLARE_METATYPE(std::optional<quedra::Failure>)

namespace {

// Carries uploads in this process and reports them like the agent does, so the coordinator's
// own rules can be tested without the agent.
class InProcessUploads : public QObject, public BackgroundUploads {
    Q_OBJECT
public:
    // Not owned. makeCoordinator() points it at the newest coordinator, so a result held before a
    // relaunch is delivered to the one built afterwards.
    UploadCoordinator *coordinator = nullptr;
    QNetworkAccessManager network;
    // The first task of each harness gets identifier 1, which the test of a task still running at
    // relaunch compares against.
    qint64 nextID = 1;
    // Tasks whose upload has not ended yet. Tests overwrite this set to decide what a relaunched
    // coordinator finds running.
    QSet<qint64> active;
    QHash<qint64, QString> descriptions;
    // Only a record for the tests: a cancelled task goes on uploading and stays in the active set
    // until its upload ends.
    QList<qint64> cancelled;
    // Read when an upload ends, not when it starts, so changing it also affects uploads already
    // under way.
    bool holdResults = false;
    // Results kept back while holdResults was set, to be delivered later as the agent would.
    QList<std::function<void()>> held;
    // The task is accepted (and its upload goes on) but the answer never reaches the coordinator:
    // the app is gone between the two.
    bool holdAcceptance = false;
    // Accepted uploads start only when released, so that they still run at the next launch.
    bool deferUploads = false;
    QList<std::function<void()>> deferred;
    // Where accepted bodies are copied, as the agent opens them at once.
    QString acceptedDirectory;

    // Registers the task before its upload starts, so it is listed as active from the first
    // moment. The Task returned by carry() is dropped on purpose: a QCoro coroutine starts at once
    // and goes on without its handle, so the identifier is answered while the upload still runs.
    QCoro::Task<Result<qint64>> startUploadTask(PreparedRequest request, QString filePath, QString description) override
    {
        const qint64 id = nextID++;
        active.insert(id);
        descriptions.insert(id, description);
        // The copy freezes the body as it was at acceptance, whatever later happens to the
        // caller's file. The identifier in the name keeps copies apart, which matters because
        // QFile::copy does not overwrite an existing file.
        if (!acceptedDirectory.isEmpty()) {
            const QString copy = acceptedDirectory + QStringLiteral("/accepted-%1").arg(id);
            QFile::copy(filePath, copy);
            filePath = copy;
        }
        if (deferUploads)
            deferred.append([=, this] { carry(id, request, filePath, description); });
        else
            carry(id, request, filePath, description);
        if (holdAcceptance) {
            emit accepted();
            // Nothing here emits this signal, so the caller's co_await stays suspended, while the
            // upload, started or deferred above, is unaffected.
            co_await qCoro(this, &InProcessUploads::neverAnswered);
        }
        Result<qint64> task(id);
        co_return task;
    }
    // Answers with a snapshot that maps each running task to its description. The description is
    // the job's identifier as text, which is what ties a task to its job when the job never
    // recorded the task's number.
    QCoro::Task<QHash<qint64, QString>> activeTasks() override
    {
        QHash<qint64, QString> running;
        for (qint64 id : std::as_const(active))
            running.insert(id, descriptions.value(id));
        co_return running;
    }
    QCoro::Task<> cancel(QSet<qint64> ids) override
    {
        for (qint64 id : ids)
            cancelled << id;
        co_return;
    }

private:
    // The parameters are taken by value because the coroutine outlives the call that started it;
    // references would dangle after the first suspension.
    QCoro::Task<> carry(qint64 id, PreparedRequest request, QString filePath, QString description)
    {
        const Result<HttpAnswer> answer = co_await uploadFile(network, request, filePath);
        // The task leaves the active set before its result is delivered, so whoever reacts to the
        // result no longer finds the task running.
        active.remove(id);
        // The answer and identifiers are copied into the closure so that it can be kept for later.
        // The coordinator is not: it is read through this when the closure runs, which lets a
        // relaunched coordinator receive an old result.
        auto deliver = [this, answer, id, job = QUuid::fromString(description)] {
            // An HTTP answer of whatever status counts as an answer, so a 503 arrives as a status
            // with a body and no failure. Only when there was no answer does the coordinator get a
            // failure, with no status and an empty body.
            if (answer)
                coordinator->handleTaskCompletion(job, id, answer->status, answer->body, std::nullopt);
            else
                coordinator->handleTaskCompletion(job, id, std::nullopt, {}, answer.failure());
        };
        if (holdResults)
            held.append(deliver);
        else
            deliver();
        // Emitted last, so a test woken by it finds the result already delivered or already in the
        // held list.
        emit carried();
    }

signals:
    // An upload ended (its result delivered or held).
    void carried();
    // A held acceptance: the task exists, its identifier never reaches the coordinator.
    void accepted();
    // Exists only to be awaited by a held acceptance.
    void neverAnswered();
};

// Deterministic filler whose offset sequence repeats after 251 bytes, since 7 and 251 share no
// factor. With seed 'a' (97) it begins 97, 104, 111; at index 36 the offset is 252 % 251 = 1,
// giving 98. Different seeds give different bytes at the same size, so mixed-up blocks show in
// their hashes.
QByteArray pattern(qint64 size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char(seed + i * 7 % 251);
    return bytes;
}

// Lower-case hexadecimal, the form in which the emulator's sha256 field is compared.
QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// A file that cannot be opened reads as empty, so a caller cannot tell a missing file from an
// empty one.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Tests match only this beginning of the error, so whatever detail follows it may vary.
const QString kMismatchPrefix = QStringLiteral("La copia en Google Drive no coincide con el archivo del teléfono");

// Declaration order matters: members are destroyed in reverse, so the coordinator goes before the
// background, credentials, store and directory it refers to. The coordinator's callbacks capture
// the harness's address, so a started harness must stay where it is.
struct Harness {
    EmulatorProcess emulator;
    QTemporaryDir dir;
    std::unique_ptr<IncidentStore> incidents;
    StaticCredentials credentials;
    InProcessUploads background;
    // Read live through a callback, as is appIsActive, so changing it affects the running
    // coordinator. Nothing announces the change, however: a test that turns it on again has to
    // call kick() or enqueue something to start a pass.
    bool reachable = true;
    bool appIsActive = true;
    // Handed over when the coordinator is built, so a test that changes it has to call
    // makeCoordinator() again.
    bool hasClientID = true;
    std::unique_ptr<UploadCoordinator> coordinator;

    // The emulator has to run first, because both the sign-in and the coordinator's endpoints
    // depend on it. On false no coordinator exists, and the harness must not be used further.
    bool start()
    {
        if (!emulator.start() || !credentials.signIn(emulator))
            return false;
        incidents = std::make_unique<IncidentStore>(dir.path());
        makeCoordinator();
        return true;
    }

    // Called a second time it acts as a relaunch: the new coordinator reads the queue file in the
    // same directory. Spies and connections made on the previous coordinator end with it, so tests
    // create them after this call.
    void makeCoordinator()
    {
        // The new coordinator is fully built before the assignment destroys the old one, so for a
        // moment both exist on the same directory.
        coordinator = std::make_unique<UploadCoordinator>(UploadCoordinatorServices{
            dir.path(), *incidents, credentials, background, hasClientID, [this] { return reachable; },
            [this] { return appIsActive; }, *GoogleEndpoints::at(emulator.baseUrl())});
        background.coordinator = coordinator.get();
    }

    // An incident with blocks of the given sizes on disk and in the store.
    Incident recordIncident(const QList<qint64> &sizes)
    {
        Incident incident = incidents->createIncident();
        // Indexes count from 1 and blocks are a minute apart: the third size gives index 3, a
        // start 120 seconds after the incident's and bytes seeded with 'c'.
        for (int i = 0; i < sizes.size(); ++i) {
            const qint64 index = i + 1;
            IncidentChunk chunk{QUuid::createUuid(), index, chunkFileName(index),
                                chunkRemoteName(index, incident.startedAt.addSecs(60 * i)),
                                incident.startedAt.addSecs(60 * i), 60.0, sizes.at(i)};
            // The file object lives for one turn of the loop, so its bytes are flushed and closed
            // before the method returns.
            QFile file(incidents->chunkPath(chunk, incident.id));
            file.open(QIODevice::WriteOnly);
            file.write(pattern(sizes.at(i), char('a' + i)));
            // The store's updated incident replaces the local one; without this the returned
            // incident would list no chunks and tests would have nothing to enqueue.
            incident = *incidents->addChunk(chunk, incident.id);
        }
        // One position is always written, so there is a route log to upload even for an incident
        // without blocks.
        LocationSample sample{QDateTime::currentDateTimeUtc(), 19.4, -99.1, 5, 2240, 3, 1, 90};
        incidents->appendLocation(sample, incident.id);
        // Location writes complete in the background. Waiting here means the log is on disk before
        // a test enqueues or hashes it.
        incidents->waitForPendingWrites();
        return incident;
    }

    // Blocks go in first and the log last, so in an otherwise empty queue job(i) belongs to chunk
    // i and the last job is the route log.
    void enqueueAll(const Incident &incident)
    {
        for (const IncidentChunk &chunk : incident.chunks)
            coordinator->enqueueChunk(incident, chunk);
        coordinator->enqueueLocationLog(incident);
    }

    QList<UploadJob> jobs() const { return coordinator->state().jobs; }
    // An empty queue does not count as done, otherwise a wait begun right after the first enqueue
    // could pass before its job appears. When finished jobs are already queued the same trap
    // remains, so such tests also check the number of jobs. The list is kept in a local so that
    // both iterators come from the same copy.
    bool allDone() const
    {
        const auto all = jobs();
        return !all.isEmpty() && std::all_of(all.begin(), all.end(), [](const UploadJob &j) { return j.phase == Phase::done; });
    }
    // Position in queue order; the caller must know that the job exists, since at() does no
    // recovery.
    UploadJob job(int i) const { return jobs().at(i); }
    // What the queue holds, for failure messages.
    QString describe() const
    {
        QStringList lines;
        for (const UploadJob &j : jobs())
            lines << QStringLiteral("%1 %2 attempts=%3 error=%4").arg(j.remoteName, phaseText(j.phase)).arg(j.attempts).arg(j.lastError.value_or("-"));
        return lines.join(QStringLiteral("; "));
    }

    // Asks the emulator afresh on each call, so two calls may show two different moments of an
    // upload.
    QJsonArray driveFiles() { return emulator.state().value("files").toArray(); }
    // Returns the first file or folder of that name in whichever folder it lies, or an empty
    // object when there is none. Where duplicates are possible, use the count or the lookup by
    // identifier as well.
    QJsonObject driveFile(const QString &name)
    {
        for (const QJsonValue &file : driveFiles()) {
            if (file.toObject().value("name").toString() == name)
                return file.toObject();
        }
        return {};
    }
    // Folders count like files, since both are in the emulator's list. Each comparison adds 0 or
    // 1.
    int driveFileCount(const QString &name)
    {
        int count = 0;
        for (const QJsonValue &file : driveFiles())
            count += file.toObject().value("name").toString() == name;
        return count;
    }
    QByteArray localBytes(const Incident &incident, int chunk)
    {
        QFile file(incidents->chunkPath(incident.chunks.at(chunk), incident.id));
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }
    QByteArray localLog(const Incident &incident) { return fileBytes(incidents->locationLogPath(incident.id)); }
    QString queuePath() const { return dir.filePath("upload-queue.json"); }
    // The name alone is not enough: route logs of different incidents share one file name, so the
    // incident has to match too.
    std::optional<UploadJob> jobFor(const QString &remoteName, const QUuid &incidentID) const
    {
        for (const UploadJob &j : jobs()) {
            if (j.remoteName == remoteName && j.incidentID == incidentID)
                return j;
        }
        return std::nullopt;
    }
    // Needed where Drive holds two files of the same name, for instance a damaged copy beside its
    // replacement.
    QJsonObject driveFileWithID(const QString &id)
    {
        for (const QJsonValue &file : driveFiles()) {
            if (file.toObject().value("id").toString() == id)
                return file.toObject();
        }
        return {};
    }
    // True only when the emulator answered 200; no answer and a refusal both come back as false.
    bool control(const QString &action, const QJsonObject &body)
    {
        const auto reply = emulator.request("POST", "/emulator/" + action, QJsonDocument(body).toJson());
        return reply && reply->status == 200;
    }

    // Runs the event loop until `done` holds, re-checking after each publication of the
    // coordinator; false when it does not hold within `ms`.
    bool waitUntil(const std::function<bool()> &done, int ms = 20000)
    {
        // One deadline covers all turns of the loop, so frequent publications do not extend the
        // wait. A condition that comes true without a publication is noticed only at the next one
        // or when the time is up.
        QDeadlineTimer deadline(ms);
        while (!done()) {
            QSignalSpy published(coordinator.get(), &UploadCoordinator::published);
            if (done())
                return true;
            // The remaining time may have reached 0, so at least 1 ms is passed. When no
            // publication comes, the condition is tested one last time and decides the result.
            if (!published.wait(int(std::max<qint64>(deadline.remainingTime(), 1))))
                return done();
        }
        return true;
    }
};

// A macro and not a function because QFAIL returns from the function it is written in: here that
// ends the test itself, while in a helper the test would run on with a harness that never started.
#define START_HARNESS(h)                                                                                               \
    Harness h;                                                                                                          \
    if (!h.start())                                                                                                     \
        QFAIL(qPrintable("emulator: " + h.emulator.errorString()));

} // namespace

// QTest runs the private slots one by one, and a slot ending in _data fills the table for the slot
// of the same name. Each test, and each row of a table, builds its own harness, so no queue,
// emulator or file carries over.
class UploadCoordinatorTest : public QObject {
    Q_OBJECT
private slots:
    void blocksAndRouteLogArriveWholeInTheirFolders()
    {
        START_HARNESS(h);
        // The sizes differ widely, so the three uploads end at different times and not necessarily
        // in queue order.
        const Incident incident = h.recordIncident({300000, 1000, 70000});
        h.enqueueAll(incident);
        QTRY_VERIFY2_WITH_TIMEOUT(h.allDone(), qPrintable(h.describe()), 20000);

        const QJsonObject root = h.driveFile("Quedra by Tolvane");
        const QJsonObject folder = h.driveFile(incident.driveFolderName);
        // Several chains need the same folders at once; a count of one shows that they shared them
        // instead of each creating its own.
        QCOMPARE(h.driveFileCount("Quedra by Tolvane"), 1);
        QCOMPARE(h.driveFileCount(incident.driveFolderName), 1);
        QCOMPARE(folder.value("parents").toArray().first().toString(), root.value("id").toString());
        for (int i = 0; i < incident.chunks.size(); ++i) {
            const QJsonObject block = h.driveFile(incident.chunks.at(i).remoteName);
            QCOMPARE(block.value("sha256").toString().toLatin1(), sha256(h.localBytes(incident, i)));
            QCOMPARE(block.value("parents").toArray().first().toString(), folder.value("id").toString());
            QCOMPARE(block.value("mimeType").toString(), QStringLiteral("video/quicktime"));
        }
        QFile log(h.incidents->locationLogPath(incident.id));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(h.driveFile("ubicaciones.csv").value("sha256").toString().toLatin1(), sha256(log.readAll()));
        // The pipeline cleans its own temporary files and never touches the incident's.
        QVERIFY(QDir(h.dir.filePath("UploadParts")).entryList(QDir::Files).isEmpty());
        QVERIFY(QFile::exists(h.incidents->chunkPath(incident.chunks.first(), incident.id)));
        // The job has to remember the identifier Drive gave the file, as later replacements and
        // reconciliation rely on it.
        QCOMPARE(h.job(0).remoteFileID, h.driveFile(incident.chunks.first().remoteName).value("id").toString());

        // A second launch reads the same queue back.
        h.makeCoordinator();
        // Three blocks and the route log. No event loop runs between building the coordinator and
        // this check, so the queue must be loaded by the time construction ends.
        QCOMPARE(h.coordinator->state().jobs.size(), 4);
        QVERIFY(h.allDone());
    }

    void theSameBlockIsQueuedOnce()
    {
        START_HARNESS(h);
        // Offline, the job stays queued and untouched, so its fields can be read at leisure.
        h.reachable = false;
        const Incident incident = h.recordIncident({10});
        h.coordinator->enqueueChunk(incident, incident.chunks.first());
        h.coordinator->enqueueChunk(incident, incident.chunks.first());
        QTRY_COMPARE(h.jobs().size(), 1);
        // The comparison above passes as soon as the first job appears. The pause gives the second
        // request time to add a duplicate if it were going to.
        QTest::qWait(50);
        QCOMPARE(h.jobs().size(), 1);
        const UploadJob job = h.job(0);
        // The path is stored relative to the incidents' root, as the incident's identifier and the
        // chunk's file name.
        QCOMPARE(job.relativePath, uuidText(incident.id) + "/bloque-0001.mov");
        QCOMPARE(job.chunkIndex, 1);
        QCOMPARE(job.folderName, incident.driveFolderName);
    }

    void blockedReasonsInTheirOrder_data()
    {
        // Rows combine several obstacles to show which reason is given. The reauthorization row
        // also has no tokens and no connection, and still reports reauthorization; the signed-out
        // row is offline too, and sign-in comes before connection. An empty reason means that
        // nothing blocks.
        QTest::addColumn<bool>("clientID");
        QTest::addColumn<bool>("tokens");
        QTest::addColumn<bool>("reauth");
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no client id beats everything") << false << true << false << true
                                                       << "Google Drive no está configurado en este build.";
        QTest::newRow("reauthorization") << true << false << true << false
                                         << "Google pidió volver a iniciar sesión: conecta Google Drive de nuevo.";
        QTest::newRow("signed out and offline") << true << false << false << false
                                                << "Conecta Google Drive para subir los videos.";
        QTest::newRow("offline") << true << true << false << false << "Sin internet: se subirá en cuanto haya conexión.";
        QTest::newRow("nothing blocks") << true << true << false << true << "";
    }
    void blockedReasonsInTheirOrder()
    {
        QFETCH(bool, clientID);
        QFETCH(bool, tokens);
        QFETCH(bool, reauth);
        QFETCH(bool, online);
        QFETCH(QString, reason);
        START_HARNESS(h);
        h.hasClientID = clientID;
        // Rebuilt because the client identifier setting is passed at construction; tokens and
        // reachability are changed afterwards, before anything is enqueued.
        h.makeCoordinator();
        // Overwrites the signed-in state that start() left behind.
        h.credentials.state = {tokens, reauth};
        h.reachable = online;
        QSignalSpy published(h.coordinator.get(), &UploadCoordinator::published);
        const Incident incident = h.recordIncident({100});
        h.enqueueAll(incident);
        QSignalSpy idle(h.coordinator.get(), &UploadCoordinator::idle);
        QVERIFY(idle.wait(5000));
        QCOMPARE(h.coordinator->blockedReason().value_or(QString()), reason);
        // The reason is checked by two routes: as text from the coordinator and as the value in
        // the last published snapshot, translated by uploadBlockText(). Both must agree.
        const auto publishedReason = published.last().at(0).value<UploadSnapshot>().blockedReason;
        QCOMPARE(publishedReason ? uploadBlockText(*publishedReason) : QString(), reason);
        // A blocked pass must not contact Drive at all, nor charge the job an attempt for
        // something that was not its fault.
        if (!reason.isEmpty()) {
            QCOMPARE(h.emulator.requestCount("files.list"), 0);
            QCOMPARE(h.job(0).phase, Phase::waiting);
            QCOMPARE(h.job(0).attempts, 0);
        }
    }

    void atMostThreeChainsVideoFirst()
    {
        START_HARNESS(h);
        // Holding up the folder lookup keeps the running chains alive long enough to be counted.
        QVERIFY(h.emulator.delay("files.list", 1500, 1));
        const Incident incident = h.recordIncident({10, 10, 10, 10});
        // The route log is enqueued ahead of the blocks on purpose: with five jobs and three
        // places, queue order alone would let it run among the first.
        h.coordinator->enqueueLocationLog(incident);
        for (const IncidentChunk &chunk : incident.chunks)
            h.coordinator->enqueueChunk(incident, chunk);
        QTRY_COMPARE(h.coordinator->runningJobCount(), 3);
        // Well inside the 1500 ms delay, so a fourth chain starting late would still show in the
        // count.
        QTest::qWait(300);
        QCOMPARE(h.coordinator->runningJobCount(), 3);
        // The three oldest blocks run; the fourth block and the route log wait.
        QCOMPARE(h.emulator.requestCount("files.list"), 1); // one shared root lookup
        QTRY_VERIFY2_WITH_TIMEOUT(h.allDone(), qPrintable(h.describe()), 20000);
        QCOMPARE(h.driveFileCount("Quedra by Tolvane"), 1);
        QCOMPARE(h.driveFileCount(incident.driveFolderName), 1);
    }

    void aCutTransferResumesWithOnlyTheTail()
    {
        START_HARNESS(h);
        // The cut comes at 400000 of these 1000000 bytes, which leaves a clear difference between
        // sending the tail and sending everything.
        const qint64 size = 1000000;
        const Incident incident = h.recordIncident({size});
        // Qt sends an interrupted PUT once more by itself; cutting twice makes the cut visible.
        QVERIFY(h.emulator.cutUploads(400000, 2));
        h.coordinator->enqueueChunk(incident, incident.chunks.first());
        // Catches the job in the pause before its next attempt, while the error of the cut is
        // still recorded.
        QTRY_VERIFY2_WITH_TIMEOUT(h.jobs().size() == 1 && h.job(0).lastError == QStringLiteral("Sin conexión."),
                                  qPrintable(h.describe()), 10000);
        // The session is kept and marked to be asked for its progress, and a lost connection does
        // not count as an attempt.
        QVERIFY(h.job(0).needsStatusQuery);
        QVERIFY(h.job(0).sessionURL.has_value());
        QCOMPARE(h.job(0).attempts, 0);
        QTRY_VERIFY2_WITH_TIMEOUT(h.allDone(), qPrintable(h.describe()), 20000);

        // A single create shows that the transfer went on in the session it began with.
        QCOMPARE(h.emulator.requestCount("upload.create"), 1);
        QVERIFY(h.emulator.requestCount("upload.status") >= 1);
        const QJsonObject file = h.driveFile(incident.chunks.first().remoteName);
        QCOMPARE(file.value("sha256").toString().toLatin1(), sha256(h.localBytes(incident, 0)));
        // Summed over all sessions, so bytes taken in by a second session would push the total
        // above the file's size.
        qint64 received = 0;
        for (const QJsonValue &session : h.emulator.state().value("sessions").toArray())
            received += session.toObject().value("received").toInteger();
        QCOMPARE(received, size);
    }

    void answersOfTheTransfer_data()
    {
        // Status and body are what the emulator is told to answer to the transfer. keepsSession
        // decides two checks, the stored session address and the status-query flag, since the flag
        // only makes sense while there is a session to ask.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("keepsSession");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<QString>("lastError");
        QTest::addColumn<int>("retrySeconds");
        // Busy answers such as 503 and 429 leave the session usable, so the job can resume. After
        // 403, 404 or 410 it is dropped and the next attempt opens a new one.
        QTest::newRow("503 keeps the session") << 503 << QByteArray("busy") << true << 1
                                               << "Google Drive respondió 503." << 10;
        // The stored text joins the reason and the message found in the error body, so the user
        // sees more than the number.
        QTest::newRow("403 drops it") << 403
                                      << QByteArray(R"({"error":{"code":403,"message":"Quota","errors":[{"reason":"storageQuotaExceeded"}]}})")
                                      << false << 1 << "Google Drive respondió 403: storageQuotaExceeded: Quota" << 10;
        QTest::newRow("410 session gone") << 410 << QByteArray() << false << 1
                                          << "La sesión de subida expiró; se volverá a empezar." << 10;
        // In a resumable upload 308 means that bytes are still missing, which is progress and not
        // an error: no attempt is counted, no text is stored and the wait is only 2 seconds.
        QTest::newRow("308 asks again soon") << 308 << QByteArray() << true << 0 << "" << 2;
        QTest::newRow("404 session gone") << 404 << QByteArray() << false << 1
                                          << "La sesión de subida expiró; se volverá a empezar." << 10;
        QTest::newRow("429 keeps the session") << 429 << QByteArray("slow down") << true << 1
                                               << "Google Drive respondió 429." << 10;
    }

    void answersOfTheTransfer()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, keepsSession);
        QFETCH(int, retrySeconds);
        START_HARNESS(h);
        const Incident incident = h.recordIncident({5000});
        QVERIFY(h.emulator.fault("upload.put", status, body));
        // Taken before the job exists, so the wait measured from here includes the time the upload
        // itself took; the check allows a second either way, for example 9 to 11 for an expected
        // 10.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        h.coordinator->enqueueChunk(incident, incident.chunks.first());
        QTRY_VERIFY_WITH_TIMEOUT(h.jobs().size() == 1 && h.job(0).notBefore.has_value(), 10000);
        const UploadJob job = h.job(0);
        QCOMPARE(job.phase, Phase::waiting);
        QCOMPARE(job.sessionURL.has_value(), keepsSession);
        QCOMPARE(job.needsStatusQuery, keepsSession);
        // QTEST compares with the column of the current row by name, which is why attempts and
        // lastError are not fetched above.
        QTEST(int(job.attempts), "attempts");
        QTEST(job.lastError.value_or(QString()), "lastError");
        const qint64 wait = before.secsTo(*job.notBefore);
        QVERIFY2(wait >= retrySeconds - 1 && wait <= retrySeconds + 1, qPrintable(QString::number(wait)));
    }

    // What a transfer's failure makes of its job: the coordinator acts on the severity the failure
    // brought with it, and within a severity on the Drive error's kind where there is one.
    void eachSeverityLeadsToItsReaction_data()
    {
        QTest::addColumn<std::optional<Failure>>("failure");
        QTest::addColumn<int>("phase");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<QString>("lastError");
        QTest::addColumn<int>("retrySeconds"); // -1: no back-off time at all

        const int waiting = int(Phase::waiting);
        QTest::newRow("connectivity: soon, not counted")
            << std::optional<Failure>(NetworkError{Severity::connectivity, QNetworkReply::ConnectionRefusedError,
                                                   "Connection refused"})
            << waiting << 0 << "Sin conexión." << 5;
        // Losing the agent says nothing about the file or about Drive, so it gets the same short,
        // uncounted wait as a lost connection.
        QTest::newRow("agent lost: as connectivity")
            << std::optional<Failure>(sessionDisconnected()) << waiting << 0 << "Sin conexión." << 5;
        QTest::newRow("job: backed off and counted")
            << std::optional<Failure>(NetworkError{Severity::job, QNetworkReply::OperationCanceledError,
                                                   "Se canceló la transferencia."})
            << waiting << 1 << "Se canceló la transferencia." << 10;
        // A file that exists but cannot be read may become readable again, so the job is retried;
        // a file that is gone, in the next row, ends the job.
        QTest::newRow("local file unreadable: backed off with its text")
            << std::optional<Failure>(LocalFileError{"Permission denied"}) << waiting << 1 << "Permission denied" << 10;
        QTest::newRow("local source gone: abandoned")
            << std::optional<Failure>(DriveError::missingLocalFile()) << int(Phase::abandoned) << 0
            << "El archivo ya no existe en el teléfono." << -1;
        // Time does not cure a missing sign-in, so no back-off is set and no attempt is counted.
        // The job simply stays waiting.
        QTest::newRow("fatal: waits for a new sign-in")
            << std::optional<Failure>(DriveError::reauthorizationRequired()) << waiting << 0
            << "Google pidió volver a iniciar sesión. Conecta Google Drive de nuevo." << -1;
        QTest::newRow("fatal: signed out")
            << std::optional<Failure>(DriveError::notSignedIn()) << waiting << 0
            << "Conecta Google Drive para subir los videos." << -1;
    }
    void eachSeverityLeadsToItsReaction()
    {
        QFETCH(std::optional<Failure>, failure);
        QFETCH(int, phase);
        QFETCH(int, retrySeconds);
        START_HARNESS(h);
        const Incident incident = h.recordIncident({5000});
        // The real upload still finishes in the emulator, but its result is kept back, so the only
        // completion the job sees is the one made up below.
        h.background.holdResults = true;
        h.coordinator->enqueueChunk(incident, incident.chunks.first());
        QVERIFY2(h.waitUntil([&] { return h.jobs().size() == 1 && h.job(0).phase == Phase::transferring; }),
                 qPrintable(h.describe()));
        // No later pass may start the job again before its state is read.
        h.reachable = false;
        const UploadJob transferring = h.job(0);
        const QDateTime before = QDateTime::currentDateTimeUtc();
        // The completion names both the job and the task that the job recorded; with another task
        // number it would be treated as stale. The job must be transferring here, as otherwise
        // there is no task number to read.
        h.coordinator->handleTaskCompletion(transferring.id, *transferring.backgroundTaskID, std::nullopt, {}, *failure);
        QVERIFY(h.waitUntil([&] { return h.job(0).phase != Phase::transferring; }));

        const UploadJob job = h.job(0);
        QCOMPARE(int(job.phase), phase);
        QTEST(int(job.attempts), "attempts");
        QTEST(job.lastError.value_or(QString()), "lastError");
        QVERIFY(!job.backgroundTaskID);
        // The session stays for every one of them: the next attempt asks it how far it got.
        QVERIFY(job.sessionURL.has_value());
        QVERIFY(job.needsStatusQuery);
        // A negative expectation stands for no time set, which differs from a time that has
        // already passed.
        if (retrySeconds < 0) {
            QVERIFY(!job.notBefore);
        } else {
            QVERIFY(job.notBefore);
            const qint64 wait = before.secsTo(*job.notBefore);
            QVERIFY2(wait >= retrySeconds - 1 && wait <= retrySeconds + 1, qPrintable(QString::number(wait)));
        }
    }

    // Drive said the upload is complete, but its answer cannot show what it stores: the session is
    // asked again (with the fields it must answer), and the job is done once that answer matches.
    void aCompletedUploadWithAnUnreadableAnswerIsVerifiedFirst_data()
    {
        // Three ways for a 200 to say too little: JSON cut off in the middle, a body that is no
        // JSON, and valid JSON with an identifier but nothing to compare the stored bytes with.
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("truncated JSON") << QByteArray("{\"kind\":\"drive#file\",\"id\":\"1ab");
        QTest::newRow("not JSON") << QByteArray("<html>ok</html>");
        QTest::newRow("id only") << QByteArray(R"({"id":"1ab"})");
    }
    void aCompletedUploadWithAnUnreadableAnswerIsVerifiedFirst()
    {
        QFETCH(QByteArray, body);
        START_HARNESS(h);
        const Incident incident = h.recordIncident({5000});
        QVERIFY(h.emulator.fault("upload.put", 200, body));
        h.coordinator->enqueueChunk(incident, incident.chunks.first());
        QVERIFY2(h.waitUntil([&] { return h.allDone(); }), qPrintable(h.describe()));
        QVERIFY(h.emulator.requestCount("upload.status") >= 1);
        const QJsonObject file = h.driveFile(incident.chunks.first().remoteName);
        // The identifier must be that of the file the emulator holds, not the one in the injected
        // body, so the job really took the later answer.
        QCOMPARE(h.job(0).remoteFileID, file.value("id").toString());
        QCOMPARE(file.value("sha256").toString().toLatin1(), sha256(h.localBytes(incident, 0)));
        // The detour through the status query leaves no error on a job that ended well.
        QVERIFY(!h.job(0).lastError.has_value());
    }

    void aForgottenFolderIsFoundAgain()
    {
        START_HARNESS(h);
        const Incident first = h.recordIncident({10});
        h.coordinator->enqueueChunk(first, first.chunks.first());
        QTRY_VERIFY2_WITH_TIMEOUT(h.allDone(), qPrintable(h.describe()), 10000);
        // The first upload leaves the folder identifiers in the state, so the second one starts
        // from remembered folders.
        QVERIFY(h.coordinator->state().rootFolderID.has_value());

        const Incident second = h.recordIncident({20});
        // The form in which Drive answers when the parent folder it is given does not exist.
        QVERIFY(h.emulator.fault("upload.create", 404,
                                 R"({"error":{"code":404,"message":"File not found: x.","errors":[{"reason":"notFound"}]}})"));
        h.coordinator->enqueueChunk(second, second.chunks.first());
        QTRY_VERIFY_WITH_TIMEOUT(h.jobs().size() == 2 && h.job(1).attempts == 1, 10000);
        // The 404 does not tell which folder is missing, so both the root and this incident's
        // folder are forgotten and have to be looked up again.
        QVERIFY(!h.coordinator->state().rootFolderID.has_value());
        QVERIFY(!h.coordinator->state().incidentFolders.contains(second.id));
        QVERIFY(h.coordinator->state().incidentFolders.contains(first.id)); // other incidents keep theirs
        QVERIFY(h.job(1).lastError->startsWith("Google Drive respondió 404: notFound"));
    }

    void missingOrEscapingFilesAreAbandoned()
    {
        START_HARNESS(h);
        // Offline until the queue has been tampered with, so no job starts from its original path.
        h.reachable = false;
        Incident incident = h.recordIncident({10, 10});
        QFile::remove(h.incidents->chunkPath(incident.chunks.at(0), incident.id));
        h.enqueueAll(incident);
        QTRY_COMPARE(h.jobs().size(), 3);
        // The queue file as someone else might leave it: a path that leaves the incidents root.
        UploadQueueState state = h.coordinator->state();
        QFile secret(h.dir.filePath("secret.txt"));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        // The file really exists and is readable. If the second job is abandoned, it is because of
        // where its path leads and not because nothing is there.
        secret.write("not evidence");
        secret.close();
        state.jobs[1].relativePath = "../secret.txt";
        UploadQueueFile(h.dir.path()).save(state);
        h.makeCoordinator();
        h.reachable = true;
        // Changing the flag wakes nobody; this call starts the pass that now finds a connection.
        h.coordinator->kick();
        // The route log's upload runs beside the two abandoned blocks: counted once it is done.
        QVERIFY2(h.waitUntil([&] {
                     return h.job(0).phase == Phase::abandoned && h.job(1).phase == Phase::abandoned
                         && h.job(2).phase == Phase::done;
                 }),
                 qPrintable(h.describe()));
        // A path outside the root gets the same text as a missing file.
        QCOMPARE(h.job(1).lastError, QStringLiteral("El archivo ya no existe en el teléfono."));
        QCOMPARE(h.driveFileCount("secret.txt"), 0);
        QCOMPARE(h.emulator.requestCount("upload.create"), 1); // only the route log
    }

    void theRouteLogIsReplacedInPlace()
    {
        START_HARNESS(h);
        const Incident incident = h.recordIncident({10});
        // Keeps the job in its transferring phase although the emulator already has the file,
        // which opens the window in which the log can change.
        h.background.holdResults = true;
        h.coordinator->enqueueLocationLog(incident);
        QTRY_VERIFY_WITH_TIMEOUT(h.jobs().size() == 1 && h.job(0).phase == Phase::transferring, 10000);
        // The log grows while its upload is under way.
        h.incidents->appendLocation(LocationSample{QDateTime::currentDateTimeUtc(), 1, 2, 3, 4, 5, 6, 7}, incident.id);
        h.incidents->waitForPendingWrites();
        h.coordinator->enqueueLocationLog(incident);
        // A second request during a transfer adds no job. It marks the running one, so that the
        // log is sent again once the current transfer is over.
        QTRY_VERIFY(h.job(0).contentChanged);
        QCOMPARE(h.job(0).phase, Phase::transferring);

        h.background.holdResults = false;
        // Deliver the held result as the agent would after its task ended.
        QTRY_VERIFY(h.background.active.isEmpty());
        const QString fileName = "ubicaciones.csv";
        QTRY_COMPARE(h.driveFileCount(fileName), 1);
        // Plays the end of the first upload with the identifier the emulator gave the file and the
        // task number the job recorded. Once this is applied, the change mark leads to a second
        // upload.
        h.coordinator->handleTaskCompletion(h.job(0).id, *h.job(0).backgroundTaskID, 200,
                                            QJsonDocument(QJsonObject{{"id", h.driveFile(fileName).value("id")}}).toJson(),
                                            std::nullopt);
        QTRY_VERIFY2_WITH_TIMEOUT(h.allDone(), qPrintable(h.describe()), 10000);
        // The second upload goes to the existing file as an update, which is why the count of
        // files below stays at one.
        QCOMPARE(h.emulator.requestCount("upload.update"), 1);
        QCOMPARE(h.driveFileCount(fileName), 1);
        QFile log(h.incidents->locationLogPath(incident.id));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(h.driveFile(fileName).value("sha256").toString().toLatin1(), sha256(log.readAll()));
    }

    void staleCompletionsAndRelaunchReconciliation()
    {
        START_HARNESS(h);
        const Incident incident = h.recordIncident({10, 10});
        h.background.holdResults = true;
        h.coordinator->enqueueChunk(incident, incident.chunks.at(0));
        h.coordinator->enqueueChunk(incident, incident.chunks.at(1));
        QTRY_VERIFY_WITH_TIMEOUT(h.jobs().size() == 2 && h.job(0).phase == Phase::transferring
                                     && h.job(1).phase == Phase::transferring, 10000);
        const UploadJob first = h.job(0);
        // No task of this job has that number. A late result of an earlier task must not finish
        // the current one, even with status 200.
        h.coordinator->handleTaskCompletion(first.id, *first.backgroundTaskID + 100, 200, "{}", std::nullopt);
        // A wrongly accepted result would be applied within this pause; without it the check could
        // pass too early.
        QTest::qWait(100);
        QCOMPARE(h.job(0).phase, Phase::transferring);

        // Relaunch: the agent still lists the first task, not the second.
        QTRY_VERIFY(h.background.active.isEmpty());
        h.background.active = {*first.backgroundTaskID};
        h.makeCoordinator();
        h.reachable = false; // keep the reconciled job from starting again at once
        h.coordinator->reconcileAfterLaunch(h.incidents->incidents());
        // A transferring job whose task is no longer listed has lost its result. It goes back to
        // waiting without a task and is marked to ask the session how far the upload got.
        QTRY_VERIFY(h.job(1).phase == Phase::waiting);
        QCOMPARE(h.job(0).phase, Phase::transferring);
        QVERIFY(h.job(1).needsStatusQuery);
        QVERIFY(!h.job(1).backgroundTaskID);

        // Forgetting removes both jobs, but only the first still has a task to cancel. The root
        // folder stays known because it serves all incidents.
        h.coordinator->forgetIncident(incident.id);
        QTRY_VERIFY(h.jobs().isEmpty());
        QCOMPARE(h.background.cancelled, QList<qint64>{*first.backgroundTaskID});
        QVERIFY(h.coordinator->state().rootFolderID.has_value());
    }

    // A job that no longer decodes costs nothing: the others load and upload, the file is kept
    // aside, and its block, already in Drive, is recognised there instead of being sent again.
    void aCorruptJobIsSkippedAndNothingIsLost()
    {
        START_HARNESS(h);
        const Incident incident = h.recordIncident({3000, 4000, 5000});
        h.coordinator->enqueueChunk(incident, incident.chunks.at(0));
        QVERIFY2(h.waitUntil([&] { return h.allDone(); }), qPrintable(h.describe()));
        // The first block is in Drive by now; the other two are to stay queued without being sent.
        h.reachable = false;
        h.coordinator->enqueueChunk(incident, incident.chunks.at(1));
        h.coordinator->enqueueChunk(incident, incident.chunks.at(2));
        QVERIFY(h.waitUntil([&] { return h.jobs().size() == 3; }));

        QJsonObject queue = QJsonDocument::fromJson(fileBytes(h.queuePath())).object();
        QJsonArray jobs = queue.value("jobs").toArray();
        QJsonObject first = jobs.at(0).toObject();
        // A phase name that the queue file does not decode, which spoils this one job and leaves
        // the rest of the document valid JSON.
        first.insert("phase", "uploaded");
        jobs.replace(0, first);
        queue.insert("jobs", jobs);
        const QByteArray damaged = QJsonDocument(queue).toJson();
        QFile file(h.queuePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(damaged);
        file.close();

        h.reachable = true;
        h.makeCoordinator();
        // Three jobs were in the file and one was unreadable. The count is right immediately after
        // construction, before any pass has run.
        QCOMPARE(h.jobs().size(), 2);
        const QStringList aside = QDir(h.dir.path()).entryList({"upload-queue.json.*.corrupt"}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        // Compared byte for byte: what is set aside is the file as it was found, not a rewritten
        // form of it.
        QCOMPARE(fileBytes(h.dir.filePath(aside.first())), damaged);

        // The store's incidents show what ought to be queued. To the two surviving jobs this adds
        // the block whose job was dropped and the route log, which had not been enqueued before:
        // four in all.
        h.coordinator->reconcileAfterLaunch(h.incidents->incidents());
        QVERIFY2(h.waitUntil([&] { return h.jobs().size() == 4 && h.allDone(); }), qPrintable(h.describe()));
        for (int i = 0; i < incident.chunks.size(); ++i) {
            const QString name = incident.chunks.at(i).remoteName;
            // One copy of each name shows that the first block was matched with its file in Drive
            // and not uploaded a second time.
            QCOMPARE(h.driveFileCount(name), 1);
            QCOMPARE(h.driveFile(name).value("sha256").toString().toLatin1(), sha256(h.localBytes(incident, i)));
            QCOMPARE(h.jobFor(name, incident.id)->remoteFileID, h.driveFile(name).value("id").toString());
        }
        // Three blocks and the route log, each sent once.
        QCOMPARE(h.emulator.requestCount("upload.create"), 4);
        QCOMPARE(fileBytes(h.dir.filePath(aside.first())), damaged);
    }

    // After the queue was lost: what Drive holds unchanged is done without an upload, a copy that
    // differs and what Drive lacks are uploaded. Drive is asked only once it can be.
    void launchReconciliationAsksDriveBeforeUploading()
    {
        START_HARNESS(h);
        // The fourth block never made it into the queue.
        const Incident uploaded = h.recordIncident({3000, 4000, 5000, 6000});
        for (int i = 0; i < 3; ++i)
            h.coordinator->enqueueChunk(uploaded, uploaded.chunks.at(i));
        h.coordinator->enqueueLocationLog(uploaded);
        QVERIFY2(h.waitUntil([&] { return h.jobs().size() == 4 && h.allDone(); }), qPrintable(h.describe()));
        const QString damagedName = uploaded.chunks.at(1).remoteName;
        const QString damagedID = h.driveFile(damagedName).value("id").toString();
        // Alters the stored bytes of the second block, so its name is still in Drive while its
        // content no longer matches the phone's.
        QVERIFY(h.control("corrupt", {{"fileId", damagedID}}));
        // With the file gone the next coordinator starts from an empty queue and knows neither
        // jobs nor folder identifiers.
        QVERIFY(QFile::remove(h.queuePath()));

        h.reachable = false;
        h.makeCoordinator();
        // The emulator keeps counting across the relaunch, so later checks compare with these
        // starting values.
        const int lists = h.emulator.requestCount("files.list");
        const int creates = h.emulator.requestCount("upload.create");
        QSignalSpy idle(h.coordinator.get(), &UploadCoordinator::idle);
        h.coordinator->reconcileAfterLaunch(h.incidents->incidents());
        QVERIFY(idle.wait(5000));
        // Offline, the reconciliation neither queues jobs nor asks Drive, since queuing now would
        // mean uploading again what may already be there.
        QVERIFY(h.jobs().isEmpty());
        QCOMPARE(h.emulator.requestCount("files.list"), lists);

        h.reachable = true;
        h.coordinator->kick();
        // The pending reconciliation goes on with this pass. Four blocks and the route log make
        // five jobs.
        QVERIFY2(h.waitUntil([&] { return h.jobs().size() == 5 && h.allDone(); }), qPrintable(h.describe()));
        // The damaged block and the one never queued; nothing else.
        QCOMPARE(h.emulator.requestCount("upload.create") - creates, 2);
        QCOMPARE(h.emulator.requestCount("upload.update"), 0);
        // These three were unchanged in Drive. Their jobs must point at the existing files, and
        // those must lie in the incident folder the new coordinator has found again.
        for (const QString &name : {uploaded.chunks.at(0).remoteName, uploaded.chunks.at(2).remoteName, QString("ubicaciones.csv")}) {
            const UploadJob job = *h.jobFor(name, uploaded.id);
            QVERIFY(job.remoteFileID.has_value());
            QVERIFY2(h.driveFileWithID(*job.remoteFileID).value("parents").toArray().first().toString()
                         == h.coordinator->state().incidentFolders.value(uploaded.id),
                     qPrintable(name));
        }
        QCOMPARE(h.driveFileCount(uploaded.chunks.at(0).remoteName), 1);
        const UploadJob redone = *h.jobFor(damagedName, uploaded.id);
        // The damaged copy is not overwritten: the block gets a new file, so two files now share
        // the name and the check below has to go by identifier.
        QVERIFY(redone.remoteFileID != damagedID);
        QCOMPARE(h.driveFileWithID(*redone.remoteFileID).value("sha256").toString().toLatin1(), sha256(h.localBytes(uploaded, 1)));
        QCOMPARE(h.driveFileCount(uploaded.chunks.at(3).remoteName), 1);
        QCOMPARE(h.driveFile(uploaded.chunks.at(3).remoteName).value("sha256").toString().toLatin1(),
                 sha256(h.localBytes(uploaded, 3)));
    }

    // Drive stored other bytes than were sent: the job is not done, and the next upload replaces
    // the wrong copy until Drive's size and MD5 match the local file.
    void aCopyThatDiffersIsUploadedAgain_data()
    {
        // The type does double duty: it tells the emulator which upload to damage and the test
        // which of the two kinds of file to enqueue.
        QTest::addColumn<QString>("mimeType");
        QTest::newRow("block") << "video/quicktime";
        QTest::newRow("route log") << "text/csv";
    }
    void aCopyThatDiffersIsUploadedAgain()
    {
        QFETCH(QString, mimeType);
        START_HARNESS(h);
        const Incident incident = h.recordIncident({70000});
        const bool block = mimeType == "video/quicktime";
        const QString name = block ? incident.chunks.first().remoteName : QStringLiteral("ubicaciones.csv");
        const QByteArray local = block ? h.localBytes(incident, 0) : h.localLog(incident);
        QVERIFY(h.control("corrupt", {{"count", 1}, {"mimeType", mimeType}}));
        if (block)
            h.coordinator->enqueueChunk(incident, incident.chunks.first());
        else
            h.coordinator->enqueueLocationLog(incident);
        // The mismatch counts as an attempt, so this number marks the moment when the copy was
        // compared and refused.
        QVERIFY2(h.waitUntil([&] { return h.jobs().size() == 1 && h.job(0).attempts == 1; }), qPrintable(h.describe()));
        UploadJob job = h.job(0);
        QCOMPARE(job.phase, Phase::waiting);
        QVERIFY2(job.lastError.value_or(QString()).startsWith(kMismatchPrefix), qPrintable(job.lastError.value_or("-")));
        // The session ended with the bad copy and is dropped, but the file's identifier is kept,
        // so that the next upload can replace that very file.
        QVERIFY(!job.sessionURL.has_value());
        QCOMPARE(job.remoteFileID, h.driveFile(name).value("id").toString());
        // Confirms that Drive really holds wrong bytes, so the refusal was not a false alarm.
        QVERIFY(h.driveFile(name).value("sha256").toString().toLatin1() != sha256(local));

        // Starts the next attempt now instead of after the back-off.
        h.coordinator->retryNow();
        QVERIFY2(h.waitUntil([&] { return h.allDone(); }), qPrintable(h.describe()));
        QCOMPARE(h.driveFileCount(name), 1);
        QCOMPARE(h.driveFile(name).value("sha256").toString().toLatin1(), sha256(local));
        QCOMPARE(h.job(0).remoteFileID, h.driveFile(name).value("id").toString());
        // One create for the first copy and one update for its replacement, which is why the name
        // still appears once.
        QCOMPARE(h.emulator.requestCount("upload.create"), 1);
        QCOMPARE(h.emulator.requestCount("upload.update"), 1);
    }

    void aRouteLogWhoseDriveFileIsGoneIsCreatedAnew()
    {
        START_HARNESS(h);
        const Incident incident = h.recordIncident({10});
        h.coordinator->enqueueLocationLog(incident);
        QVERIFY2(h.waitUntil([&] { return h.allDone(); }), qPrintable(h.describe()));
        const QString gone = *h.job(0).remoteFileID;

        h.incidents->appendLocation(LocationSample{QDateTime::currentDateTimeUtc(), 1, 2, 3, 4, 5, 6, 7}, incident.id);
        h.incidents->waitForPendingWrites();
        // The user deleted the file in Drive: its id no longer answers, and no file of its name is left.
        QVERIFY(h.emulator.deleteFile(gone));
        h.coordinator->enqueueLocationLog(incident);
        QVERIFY2(h.waitUntil([&] { return h.job(0).attempts == 1; }), qPrintable(h.describe()));
        // Forgetting the dead identifier is what turns the next attempt into a create; keeping it
        // would repeat the 404 each time.
        QVERIFY(!h.job(0).remoteFileID.has_value());
        QVERIFY(h.job(0).lastError->startsWith("Google Drive respondió 404"));

        h.coordinator->retryNow();
        QVERIFY2(h.waitUntil([&] { return h.allDone(); }), qPrintable(h.describe()));
        // The one update is the failed one. The two creates are the original file and its
        // successor.
        QCOMPARE(h.emulator.requestCount("upload.update"), 1);
        QCOMPARE(h.emulator.requestCount("upload.create"), 2);
        QVERIFY(h.job(0).remoteFileID != gone);
        QCOMPARE(h.driveFileWithID(*h.job(0).remoteFileID).value("sha256").toString().toLatin1(), sha256(h.localLog(incident)));
    }

    // A background-events launch: the delivered result is applied and the route log that changed
    // meanwhile is uploaded before the coordinator says it has settled.
    void backgroundEventsSettleAfterTheFollowUpWork()
    {
        START_HARNESS(h);
        const Incident incident = h.recordIncident({10});
        h.background.holdResults = true;
        QSignalSpy carried(&h.background, &InProcessUploads::carried);
        h.coordinator->enqueueLocationLog(incident);
        // Waits until the emulator has the file and the result is held, so the log's change below
        // comes after the first upload's bytes were read.
        QVERIFY(carried.wait(10000));
        QVERIFY(h.waitUntil([&] { return h.job(0).phase == Phase::transferring; }));
        h.incidents->appendLocation(LocationSample{QDateTime::currentDateTimeUtc(), 1, 2, 3, 4, 5, 6, 7}, incident.id);
        h.incidents->waitForPendingWrites();
        h.coordinator->enqueueLocationLog(incident);
        QVERIFY(h.waitUntil([&] { return h.job(0).contentChanged; }));
        QCOMPARE(h.background.held.size(), 1);

        // As launched for the agent's events: not in the foreground, results delivered, then asked.
        h.appIsActive = false;
        h.background.holdResults = false;
        // Takes the result out of the list before running it, so it cannot be delivered twice.
        h.background.held.takeFirst()();
        QEventLoop loop;
        // Stays empty if the callback never runs, which distinguishes settling from the guard
        // timer ending the loop.
        std::optional<QList<UploadJob>> atSettle;
        bool busyAtSettle = true;
        // The state is copied inside the callback because the claim is about that very moment;
        // read after the loop, it could include work finished later. The guard below is 10 seconds
        // longer than the limit given here, so the coordinator's own limit comes first.
        h.coordinator->whenSettled(std::chrono::seconds(20), [&] {
            atSettle = h.jobs();
            busyAtSettle = h.coordinator->isBusy();
            loop.quit();
        });
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec();
        QVERIFY(atSettle.has_value());
        QVERIFY(!busyAtSettle);
        QCOMPARE(atSettle->size(), 1);
        QCOMPARE(atSettle->first().phase, Phase::done);
        QVERIFY(!atSettle->first().contentChanged);
        // The changed log was sent again before the callback, not left for a later launch.
        QCOMPARE(h.emulator.requestCount("upload.update"), 1);
        QCOMPARE(h.driveFile("ubicaciones.csv").value("sha256").toString().toLatin1(), sha256(h.localLog(incident)));
    }

    // The app dies after the agent accepted the route log's task and before the job recorded the
    // task's id. Whatever becomes of that task, Drive ends with one route log holding the newest log.
    void aKillBetweenAcceptanceAndRecordLeavesOneRouteLog_data()
    {
        // The three fates of the orphaned task: its result reaches the new coordinator, its result
        // disappears, or the task has not even begun to send when the app returns.
        QTest::addColumn<QString>("task");
        QTest::newRow("its result arrives after the relaunch") << "delivered";
        QTest::newRow("its result is lost") << "lost";
        QTest::newRow("it still runs at the relaunch") << "running";
    }
    void aKillBetweenAcceptanceAndRecordLeavesOneRouteLog()
    {
        QFETCH(QString, task);
        START_HARNESS(h);
        // No blocks, only the recorded position, so the route log is the sole job and job(0)
        // refers to it throughout.
        const Incident incident = h.recordIncident({});
        // The accepted task keeps its own copy of the body, so neither the relaunch nor the
        // growing log can change what it sends.
        h.background.acceptedDirectory = h.dir.path();
        h.background.holdAcceptance = true;
        h.background.holdResults = true;
        h.background.deferUploads = task == "running";
        QSignalSpy accepted(&h.background, &InProcessUploads::accepted);
        QSignalSpy carried(&h.background, &InProcessUploads::carried);
        h.coordinator->enqueueLocationLog(incident);
        QVERIFY(accepted.wait(20000));
        // The upload may have ended while the test was waiting for the acceptance, and a spy's
        // wait() only notices new signals, so earlier ones are checked first.
        if (task != "running")
            QVERIFY(!carried.isEmpty() || carried.wait(20000));

        // The kill: the coordinator goes with its chain still waiting for the acceptance.
        h.background.holdAcceptance = false;
        h.reachable = false;
        h.makeCoordinator();
        // Confirms the starting point: the queue file holds the job but knows nothing of the task.
        QVERIFY(!h.job(0).backgroundTaskID);
        QSignalSpy idle(h.coordinator.get(), &UploadCoordinator::idle);
        h.coordinator->reconcileAfterLaunch(h.incidents->incidents());
        QVERIFY(idle.wait(5000));
        if (task == "delivered") {
            h.background.holdResults = false;
            // The list is emptied before the results run, so one added during a delivery does not
            // disturb the loop.
            for (const auto &deliver : std::exchange(h.background.held, {}))
                deliver();
            const QString created = h.driveFile("ubicaciones.csv").value("id").toString();
            QVERIFY(!created.isEmpty());
            // The new coordinator accepts a task number that it never recorded, because the
            // completion names the job; from it the job learns which file to update.
            QVERIFY2(h.waitUntil([&] { return h.job(0).remoteFileID == created; }, 5000), qPrintable(h.describe()));
        } else if (task == "lost") {
            // Nothing tells the new coordinator that a file was created, so it has to find that
            // file in Drive before it uploads.
            h.background.held.clear();
        } else {
            QCOMPARE(h.job(0).phase, Phase::transferring);
            QCOMPARE(h.job(0).backgroundTaskID, std::optional<qint64>(1));
        }

        // The recording goes on: the log grows and is asked for again.
        LocationSample sample{QDateTime::currentDateTimeUtc(), 19.5, -99.2, 5, 2241, 3, 1, 91};
        h.incidents->appendLocation(sample, incident.id);
        h.incidents->waitForPendingWrites();
        h.background.holdResults = false;
        h.reachable = true;
        // Asked for before the deferred upload is released below, so in that row the change
        // arrives while the old task is still running with the old body.
        h.coordinator->enqueueLocationLog(incident);
        if (task == "running") {
            h.background.deferUploads = false;
            for (const auto &upload : std::exchange(h.background.deferred, {}))
                upload();
        }
        // Finished jobs alone are not enough: an old task could still write to Drive afterwards,
        // so the second wait also requires that no chain and no task is left.
        QVERIFY2(h.waitUntil([&] { return h.allDone(); }), qPrintable(h.describe()));
        QVERIFY2(h.waitUntil([&] { return !h.coordinator->isBusy() && h.background.active.isEmpty(); }),
                 qPrintable(h.describe()));

        QCOMPARE(h.driveFileCount("ubicaciones.csv"), 1);
        const QJsonObject log = h.driveFile("ubicaciones.csv");
        QCOMPARE(log.value("sha256").toString().toLatin1(), sha256(h.localLog(incident)));
        QCOMPARE(h.job(0).remoteFileID, log.value("id").toString());
        // However the task ended, the newest log went into the file it had created. A second
        // create would mean a duplicate or a replaced file.
        QCOMPARE(h.emulator.requestCount("upload.create"), 1);
    }

    // A session URL in the queue file that the rule refuses for the configured endpoints (someone
    // else wrote it, or another endpoint's session) is never asked or sent to: the job opens a new
    // session with Drive and the block arrives whole, once.
    void aStoredSessionOutsideTheRuleIsNeverUsed_data()
    {
        // Each address has the path and query of a real upload session, so a refusal can only come
        // from its scheme, host, port or user part.
        QTest::addColumn<QString>("session");
        QTest::newRow("plain http off this machine") << "http://192.0.2.1/upload/drive/v3/files?upload_id=stolen";
        QTest::newRow("https to another host") << "https://192.0.2.1/upload/drive/v3/files?upload_id=stolen";
        QTest::newRow("with user info") << "http://someone@127.0.0.1:9/upload/drive/v3/files?upload_id=stolen";
    }

    void aStoredSessionOutsideTheRuleIsNeverUsed()
    {
        QFETCH(QString, session);
        START_HARNESS(h);
        h.reachable = false;
        const Incident incident = h.recordIncident({300000});
        h.coordinator->enqueueChunk(incident, incident.chunks.first());
        QVERIFY(h.waitUntil([&] { return h.jobs().size() == 1 && QFile::exists(h.queuePath()); }));
        h.coordinator.reset();

        QJsonObject queue = QJsonDocument::fromJson(fileBytes(h.queuePath())).object();
        QJsonArray jobs = queue.value("jobs").toArray();
        QJsonObject job = jobs.at(0).toObject();
        job.insert("sessionURL", session);
        // The stored size equals the block's, so the session cannot be dropped for belonging to a
        // file of another length.
        job.insert("sessionSize", 300000);
        job.insert("needsStatusQuery", true);
        jobs.replace(0, job);
        queue.insert("jobs", jobs);
        QFile file(h.queuePath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(queue).toJson());
        file.close();
        // Loading the file alone still yields the address as written, so the refusal checked below
        // happens in the coordinator.
        QCOMPARE(UploadQueueFile(h.dir.path()).loadQueueState().jobs.value(0).sessionURL, QUrl(session));

        h.makeCoordinator();
        QCOMPARE(h.jobs().size(), 1);
        QCOMPARE(h.job(0).sessionURL, std::nullopt);
        // The flag goes with the session; left set, the job would try to ask a session it no
        // longer has.
        QVERIFY(!h.job(0).needsStatusQuery);

        h.reachable = true;
        h.coordinator->kick();
        QVERIFY2(h.waitUntil([&] { return h.allDone(); }), qPrintable(h.describe()));
        QCOMPARE(h.emulator.requestCount("upload.create"), 1);
        // No status query was sent, so the stored session was not even asked about its progress.
        QCOMPARE(h.emulator.requestCount("upload.status"), 0);
        const QString name = incident.chunks.first().remoteName;
        QCOMPARE(h.driveFileCount(name), 1);
        QCOMPARE(h.driveFile(name).value("sha256").toString().toLatin1(), sha256(h.localBytes(incident, 0)));
    }

    // A queue that cannot be written is reported with the platform's reason, after the pass's own
    // reason, until a save succeeds again.
    void aQueueThatCannotBeSavedIsReported()
    {
        START_HARNESS(h);
        h.reachable = false;
        UploadStatus status;
        QObject::connect(h.coordinator.get(), &UploadCoordinator::published, &status, &UploadStatus::apply);
        const Incident incident = h.recordIncident({10, 20});
        // A directory under the queue file's name makes each save fail on any platform and for any
        // user. It has to be created before the first job is queued, while no file of that name
        // exists.
        QVERIFY(QDir(h.dir.path()).mkdir("upload-queue.json"));
        QSignalSpy idle(h.coordinator.get(), &UploadCoordinator::idle);
        h.coordinator->enqueueChunk(incident, incident.chunks.at(0));
        QVERIFY(h.waitUntil([&] { return status.problem(UploadStatus::ProblemSource::queueSave).has_value(); }));
        const QString problem = *status.problem(UploadStatus::ProblemSource::queueSave);
        // Only the beginning is compared, as the rest is the operating system's own wording.
        QVERIFY2(problem.startsWith("No se pudo guardar la cola de subidas: "), qPrintable(problem));
        QVERIFY(!idle.isEmpty() || idle.wait(5000));
        QCOMPARE(status.blockedReasons(), (QStringList{"Sin internet: se subirá en cuanto haya conexión.", problem}));
        QCOMPARE(h.jobs().size(), 1); // the queue goes on in memory

        QVERIFY(QDir(h.dir.path()).rmdir("upload-queue.json"));
        // Enqueuing another job causes a new save, and its success clears the reported problem.
        h.coordinator->enqueueChunk(incident, incident.chunks.at(1));
        QVERIFY(h.waitUntil([&] { return !status.problem(UploadStatus::ProblemSource::queueSave).has_value(); }));
        // Both jobs are on disk, including the one whose own save had failed, because a save
        // writes the whole queue.
        QCOMPARE(UploadQueueFile(h.dir.path()).loadQueueState().jobs.size(), 2);
    }
};

// Runs the tests with a core application, which gives them an event loop without needing a
// display. The moc file is included below because classes with Q_OBJECT are defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(UploadCoordinatorTest)
#include "tst_upload_coordinator.moc"
