#include "EmulatorProcess.h"
#include "EmulatorSignIn.h"

#include "storage/IncidentStore.h"
#include "uploads/DirectUpload.h"
#include "uploads/UploadCoordinator.h"

#include <QCryptographicHash>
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

namespace {

class StaticCredentials : public UploadCredentials {
public:
    CredentialState state{true, false};
    QString accessToken;
    QCoro::Task<CredentialState> credentialState() override { co_return state; }
    QCoro::Task<Result<QString>> validAccessToken(bool) override
    {
        // Built before co_return: g++ 12 loses a member converted inside the co_return expression.
        Result<QString> token(accessToken);
        co_return token;
    }
};

// Carries uploads in this process and reports them like the agent does, so the coordinator's
// own rules can be tested without the agent.
class InProcessUploads : public BackgroundUploads {
public:
    UploadCoordinator *coordinator = nullptr;
    QNetworkAccessManager network;
    qint64 nextID = 1;
    QSet<qint64> active;
    QList<qint64> cancelled;
    bool holdResults = false;

    QCoro::Task<Result<qint64>> startUploadTask(PreparedRequest request, QString filePath, QString description) override
    {
        const qint64 id = nextID++;
        active.insert(id);
        carry(id, request, filePath, description);
        Result<qint64> task(id);
        co_return task;
    }
    QCoro::Task<QSet<qint64>> activeTaskIDs() override { co_return active; }
    QCoro::Task<> cancel(QSet<qint64> ids) override
    {
        for (qint64 id : ids)
            cancelled << id;
        co_return;
    }

private:
    QCoro::Task<> carry(qint64 id, PreparedRequest request, QString filePath, QString description)
    {
        const Result<HttpAnswer> answer = co_await uploadFile(network, request, filePath);
        active.remove(id);
        if (holdResults)
            co_return;
        if (answer)
            coordinator->handleTaskCompletion(QUuid::fromString(description), id, answer->status, answer->body,
                                              std::nullopt);
        else
            coordinator->handleTaskCompletion(QUuid::fromString(description), id, std::nullopt, {}, answer.failure());
    }
};

QByteArray pattern(qint64 size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char(seed + i * 7 % 251);
    return bytes;
}

QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

struct Harness {
    EmulatorProcess emulator;
    QTemporaryDir dir;
    std::unique_ptr<IncidentStore> incidents;
    StaticCredentials credentials;
    InProcessUploads background;
    bool reachable = true;
    bool appIsActive = true;
    bool hasClientID = true;
    std::unique_ptr<UploadCoordinator> coordinator;

    bool start()
    {
        if (!emulator.start())
            return false;
        QNetworkAccessManager network;
        GoogleOAuth oauth(network, testInfo(), *GoogleEndpoints::at(emulator.baseUrl()));
        const Result<GoogleTokens> tokens = signInWithEmulator(emulator, oauth);
        if (!tokens)
            return false;
        credentials.accessToken = tokens->accessToken;
        incidents = std::make_unique<IncidentStore>(dir.path());
        makeCoordinator();
        return true;
    }

    void makeCoordinator()
    {
        coordinator = std::make_unique<UploadCoordinator>(UploadCoordinatorServices{
            dir.path(), *incidents, credentials, background, hasClientID, [this] { return reachable; },
            [this] { return appIsActive; }, *GoogleEndpoints::at(emulator.baseUrl())});
        background.coordinator = coordinator.get();
    }

    // An incident with blocks of the given sizes on disk and in the store.
    Incident recordIncident(const QList<qint64> &sizes)
    {
        Incident incident = incidents->createIncident();
        for (int i = 0; i < sizes.size(); ++i) {
            const qint64 index = i + 1;
            IncidentChunk chunk{QUuid::createUuid(), index, chunkFileName(index),
                                chunkRemoteName(index, incident.startedAt.addSecs(60 * i)),
                                incident.startedAt.addSecs(60 * i), 60.0, sizes.at(i)};
            QFile file(incidents->chunkPath(chunk, incident.id));
            file.open(QIODevice::WriteOnly);
            file.write(pattern(sizes.at(i), char('a' + i)));
            incident = *incidents->addChunk(chunk, incident.id);
        }
        LocationSample sample{QDateTime::currentDateTimeUtc(), 19.4, -99.1, 5, 2240, 3, 1, 90};
        incidents->appendLocation(sample, incident.id);
        incidents->waitForPendingWrites();
        return incident;
    }

    void enqueueAll(const Incident &incident)
    {
        for (const IncidentChunk &chunk : incident.chunks)
            coordinator->enqueueChunk(incident, chunk);
        coordinator->enqueueLocationLog(incident);
    }

    QList<UploadJob> jobs() const { return coordinator->state().jobs; }
    bool allDone() const
    {
        const auto all = jobs();
        return !all.isEmpty() && std::all_of(all.begin(), all.end(), [](const UploadJob &j) { return j.phase == Phase::done; });
    }
    UploadJob job(int i) const { return jobs().at(i); }
    // What the queue holds, for failure messages.
    QString describe() const
    {
        QStringList lines;
        for (const UploadJob &j : jobs())
            lines << QStringLiteral("%1 %2 attempts=%3 error=%4").arg(j.remoteName, phaseText(j.phase)).arg(j.attempts).arg(j.lastError.value_or("-"));
        return lines.join(QStringLiteral("; "));
    }

    QJsonArray driveFiles() { return emulator.state().value("files").toArray(); }
    QJsonObject driveFile(const QString &name)
    {
        for (const QJsonValue &file : driveFiles()) {
            if (file.toObject().value("name").toString() == name)
                return file.toObject();
        }
        return {};
    }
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
};

#define START_HARNESS(h)                                                                                               \
    Harness h;                                                                                                          \
    if (!h.start())                                                                                                     \
        QFAIL(qPrintable("emulator: " + h.emulator.errorString()));

} // namespace

class UploadCoordinatorTest : public QObject {
    Q_OBJECT
private slots:
    void blocksAndRouteLogArriveWholeInTheirFolders()
    {
        START_HARNESS(h);
        const Incident incident = h.recordIncident({300000, 1000, 70000});
        h.enqueueAll(incident);
        QTRY_VERIFY2_WITH_TIMEOUT(h.allDone(), qPrintable(h.describe()), 20000);

        const QJsonObject root = h.driveFile("Quedra by Tolvane");
        const QJsonObject folder = h.driveFile(incident.driveFolderName);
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
        QCOMPARE(h.job(0).remoteFileID, h.driveFile(incident.chunks.first().remoteName).value("id").toString());

        // A second launch reads the same queue back.
        h.makeCoordinator();
        QCOMPARE(h.coordinator->state().jobs.size(), 4);
        QVERIFY(h.allDone());
    }

    void theSameBlockIsQueuedOnce()
    {
        START_HARNESS(h);
        h.reachable = false;
        const Incident incident = h.recordIncident({10});
        h.coordinator->enqueueChunk(incident, incident.chunks.first());
        h.coordinator->enqueueChunk(incident, incident.chunks.first());
        QTRY_COMPARE(h.jobs().size(), 1);
        QTest::qWait(50);
        QCOMPARE(h.jobs().size(), 1);
        const UploadJob job = h.job(0);
        QCOMPARE(job.relativePath, uuidText(incident.id) + "/bloque-0001.mov");
        QCOMPARE(job.chunkIndex, 1);
        QCOMPARE(job.folderName, incident.driveFolderName);
    }

    void blockedReasonsInTheirOrder_data()
    {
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
        h.makeCoordinator();
        h.credentials.state = {tokens, reauth};
        h.reachable = online;
        QSignalSpy published(h.coordinator.get(), &UploadCoordinator::published);
        const Incident incident = h.recordIncident({100});
        h.enqueueAll(incident);
        QSignalSpy idle(h.coordinator.get(), &UploadCoordinator::idle);
        QVERIFY(idle.wait(5000));
        QCOMPARE(h.coordinator->blockedReason().value_or(QString()), reason);
        QCOMPARE(published.last().at(0).value<UploadSnapshot>().blockedReason.value_or(QString()), reason);
        if (!reason.isEmpty()) {
            QCOMPARE(h.emulator.requestCount("files.list"), 0);
            QCOMPARE(h.job(0).phase, Phase::waiting);
            QCOMPARE(h.job(0).attempts, 0);
        }
    }

    void atMostThreeChainsVideoFirst()
    {
        START_HARNESS(h);
        QVERIFY(h.emulator.delay("files.list", 1500, 1));
        const Incident incident = h.recordIncident({10, 10, 10, 10});
        h.coordinator->enqueueLocationLog(incident);
        for (const IncidentChunk &chunk : incident.chunks)
            h.coordinator->enqueueChunk(incident, chunk);
        QTRY_COMPARE(h.coordinator->runningJobCount(), 3);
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
        const qint64 size = 1000000;
        const Incident incident = h.recordIncident({size});
        // Qt sends an interrupted PUT once more by itself; cutting twice makes the cut visible.
        QVERIFY(h.emulator.cutUploads(400000, 2));
        h.coordinator->enqueueChunk(incident, incident.chunks.first());
        QTRY_VERIFY2_WITH_TIMEOUT(h.jobs().size() == 1 && h.job(0).lastError == QStringLiteral("Sin conexión."),
                                  qPrintable(h.describe()), 10000);
        QVERIFY(h.job(0).needsStatusQuery);
        QVERIFY(h.job(0).sessionURL.has_value());
        QCOMPARE(h.job(0).attempts, 0);
        QTRY_VERIFY2_WITH_TIMEOUT(h.allDone(), qPrintable(h.describe()), 20000);

        QCOMPARE(h.emulator.requestCount("upload.create"), 1);
        QVERIFY(h.emulator.requestCount("upload.status") >= 1);
        const QJsonObject file = h.driveFile(incident.chunks.first().remoteName);
        QCOMPARE(file.value("sha256").toString().toLatin1(), sha256(h.localBytes(incident, 0)));
        qint64 received = 0;
        for (const QJsonValue &session : h.emulator.state().value("sessions").toArray())
            received += session.toObject().value("received").toInteger();
        QCOMPARE(received, size);
    }

    void answersOfTheTransfer_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("keepsSession");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<QString>("lastError");
        QTest::addColumn<int>("retrySeconds");
        QTest::newRow("503 keeps the session") << 503 << QByteArray("busy") << true << 1
                                               << "Google Drive respondió 503." << 10;
        QTest::newRow("403 drops it") << 403
                                      << QByteArray(R"({"error":{"code":403,"message":"Quota","errors":[{"reason":"storageQuotaExceeded"}]}})")
                                      << false << 1 << "Google Drive respondió 403: storageQuotaExceeded: Quota" << 10;
        QTest::newRow("410 session gone") << 410 << QByteArray() << false << 1
                                          << "La sesión de subida expiró; se volverá a empezar." << 10;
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
        const QDateTime before = QDateTime::currentDateTimeUtc();
        h.coordinator->enqueueChunk(incident, incident.chunks.first());
        QTRY_VERIFY_WITH_TIMEOUT(h.jobs().size() == 1 && h.job(0).notBefore.has_value(), 10000);
        const UploadJob job = h.job(0);
        QCOMPARE(job.phase, Phase::waiting);
        QCOMPARE(job.sessionURL.has_value(), keepsSession);
        QCOMPARE(job.needsStatusQuery, keepsSession);
        QTEST(int(job.attempts), "attempts");
        QTEST(job.lastError.value_or(QString()), "lastError");
        const qint64 wait = before.secsTo(*job.notBefore);
        QVERIFY2(wait >= retrySeconds - 1 && wait <= retrySeconds + 1, qPrintable(QString::number(wait)));
    }

    // Drive said the upload is complete: an answer that cannot be read does not undo that.
    void aCompletedUploadWithAnUnreadableAnswerIsDone_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("truncated JSON") << QByteArray("{\"kind\":\"drive#file\",\"id\":\"1ab");
        QTest::newRow("not JSON") << QByteArray("<html>ok</html>");
    }
    void aCompletedUploadWithAnUnreadableAnswerIsDone()
    {
        QFETCH(QByteArray, body);
        START_HARNESS(h);
        const Incident incident = h.recordIncident({5000});
        QVERIFY(h.emulator.fault("upload.put", 200, body));
        h.coordinator->enqueueChunk(incident, incident.chunks.first());
        QTRY_VERIFY2_WITH_TIMEOUT(h.allDone(), qPrintable(h.describe()), 10000);
        QVERIFY(!h.job(0).remoteFileID.has_value());
        QVERIFY(!h.job(0).lastError.has_value());
    }
    void aForgottenFolderIsFoundAgain()
    {
        START_HARNESS(h);
        const Incident first = h.recordIncident({10});
        h.coordinator->enqueueChunk(first, first.chunks.first());
        QTRY_VERIFY2_WITH_TIMEOUT(h.allDone(), qPrintable(h.describe()), 10000);
        QVERIFY(h.coordinator->state().rootFolderID.has_value());

        const Incident second = h.recordIncident({20});
        QVERIFY(h.emulator.fault("upload.create", 404,
                                 R"({"error":{"code":404,"message":"File not found: x.","errors":[{"reason":"notFound"}]}})"));
        h.coordinator->enqueueChunk(second, second.chunks.first());
        QTRY_VERIFY_WITH_TIMEOUT(h.jobs().size() == 2 && h.job(1).attempts == 1, 10000);
        QVERIFY(!h.coordinator->state().rootFolderID.has_value());
        QVERIFY(!h.coordinator->state().incidentFolders.contains(second.id));
        QVERIFY(h.coordinator->state().incidentFolders.contains(first.id)); // other incidents keep theirs
        QVERIFY(h.job(1).lastError->startsWith("Google Drive respondió 404: notFound"));
    }

    void missingOrEscapingFilesAreAbandoned()
    {
        START_HARNESS(h);
        h.reachable = false;
        Incident incident = h.recordIncident({10, 10});
        QFile::remove(h.incidents->chunkPath(incident.chunks.at(0), incident.id));
        h.enqueueAll(incident);
        QTRY_COMPARE(h.jobs().size(), 3);
        // The queue file as someone else might leave it: a path that leaves the incidents root.
        UploadQueueState state = h.coordinator->state();
        QFile secret(h.dir.filePath("secret.txt"));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.write("not evidence");
        secret.close();
        state.jobs[1].relativePath = "../secret.txt";
        UploadQueueFile(h.dir.path()).save(state);
        h.makeCoordinator();
        h.reachable = true;
        h.coordinator->kick();
        QTRY_VERIFY2_WITH_TIMEOUT(h.job(0).phase == Phase::abandoned && h.job(1).phase == Phase::abandoned,
                                  qPrintable(h.describe()), 10000);
        QCOMPARE(h.job(1).lastError, QStringLiteral("El archivo ya no existe en el teléfono."));
        QCOMPARE(h.driveFileCount("secret.txt"), 0);
        QCOMPARE(h.emulator.requestCount("upload.create"), 1); // only the route log
    }

    void theRouteLogIsReplacedInPlace()
    {
        START_HARNESS(h);
        const Incident incident = h.recordIncident({10});
        h.background.holdResults = true;
        h.coordinator->enqueueLocationLog(incident);
        QTRY_VERIFY_WITH_TIMEOUT(h.jobs().size() == 1 && h.job(0).phase == Phase::transferring, 10000);
        // The log grows while its upload is under way.
        h.incidents->appendLocation(LocationSample{QDateTime::currentDateTimeUtc(), 1, 2, 3, 4, 5, 6, 7}, incident.id);
        h.incidents->waitForPendingWrites();
        h.coordinator->enqueueLocationLog(incident);
        QTRY_VERIFY(h.job(0).contentChanged);
        QCOMPARE(h.job(0).phase, Phase::transferring);

        h.background.holdResults = false;
        // Deliver the held result as the agent would after its task ended.
        QTRY_VERIFY(h.background.active.isEmpty());
        const QString fileName = "ubicaciones.csv";
        QTRY_COMPARE(h.driveFileCount(fileName), 1);
        h.coordinator->handleTaskCompletion(h.job(0).id, *h.job(0).backgroundTaskID, 200,
                                            QJsonDocument(QJsonObject{{"id", h.driveFile(fileName).value("id")}}).toJson(),
                                            std::nullopt);
        QTRY_VERIFY2_WITH_TIMEOUT(h.allDone(), qPrintable(h.describe()), 10000);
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
        h.coordinator->handleTaskCompletion(first.id, *first.backgroundTaskID + 100, 200, "{}", std::nullopt);
        QTest::qWait(100);
        QCOMPARE(h.job(0).phase, Phase::transferring);

        // Relaunch: the agent still lists the first task, not the second.
        QTRY_VERIFY(h.background.active.isEmpty());
        h.background.active = {*first.backgroundTaskID};
        h.makeCoordinator();
        h.reachable = false; // keep the reconciled job from starting again at once
        h.coordinator->reconcileAfterLaunch();
        QTRY_VERIFY(h.job(1).phase == Phase::waiting);
        QCOMPARE(h.job(0).phase, Phase::transferring);
        QVERIFY(h.job(1).needsStatusQuery);
        QVERIFY(!h.job(1).backgroundTaskID);

        h.coordinator->forgetIncident(incident.id);
        QTRY_VERIFY(h.jobs().isEmpty());
        QCOMPARE(h.background.cancelled, QList<qint64>{*first.backgroundTaskID});
        QVERIFY(h.coordinator->state().rootFolderID.has_value());
    }
};

QTEST_GUILESS_MAIN(UploadCoordinatorTest)
#include "tst_upload_coordinator.moc"
