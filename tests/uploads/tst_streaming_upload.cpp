// Blocks uploaded while they are written: a session of unknown length fed with the final bytes,
// finished with the rest when the block closes, against the emulator with its faults.
#include "EmulatorProcess.h"
#include "EmulatorSignIn.h"
#include "StaticCredentials.h"

#include "storage/BlockNames.h"
#include "storage/IncidentStore.h"
#include "uploads/DirectUpload.h"
#include "uploads/UploadCoordinator.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quedra;
using namespace quedra::test;
using Phase = UploadJob::Phase;

namespace {

constexpr qint64 kGranularity = 256 * 1024;

// Carries handed-over uploads in this process and reports them as the agent does.
class InProcessUploads : public BackgroundUploads {
public:
    UploadCoordinator *coordinator = nullptr;
    QNetworkAccessManager network;
    qint64 nextID = 1;

    QCoro::Task<Result<qint64>> startUploadTask(PreparedRequest request, QString filePath, QString description) override
    {
        const qint64 id = nextID++;
        carry(id, request, filePath, QUuid::fromString(description));
        Result<qint64> task(id);
        co_return task;
    }
    QCoro::Task<QHash<qint64, QString>> activeTasks() override { co_return QHash<qint64, QString>{}; }
    QCoro::Task<> cancel(QSet<qint64>) override { co_return; }

private:
    QCoro::Task<> carry(qint64 id, PreparedRequest request, QString filePath, QUuid job)
    {
        const Result<HttpAnswer> answer = co_await uploadFile(network, request, filePath);
        if (answer)
            coordinator->handleTaskCompletion(job, id, answer->status, answer->body, std::nullopt);
        else
            coordinator->handleTaskCompletion(job, id, std::nullopt, {}, answer.failure());
    }
};

QByteArray pattern(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + i / 4093) % 251);
    return bytes;
}

QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// One block written step by step the way the capture pipeline does: bytes appended to the file,
// then reported final with the seconds they hold.
struct WrittenBlock {
    Incident incident;
    StreamedBlock block;
    QByteArray content;

    void append(qint64 bytes, double seconds)
    {
        QFile file(block.filePath);
        QVERIFY(file.open(QIODevice::Append));
        QCOMPARE(file.write(content.mid(block.finalBytes, bytes)), bytes);
        file.close();
        block.finalBytes += bytes;
        block.finalSeconds = seconds;
    }
    QByteArray written() const { return content.left(block.finalBytes); }
};

struct Harness {
    EmulatorProcess emulator;
    QTemporaryDir dir;
    std::unique_ptr<IncidentStore> incidents;
    StaticCredentials credentials;
    InProcessUploads background;
    bool reachable = true;
    std::unique_ptr<UploadCoordinator> coordinator;
    UploadSnapshot last;

    bool start()
    {
        if (!emulator.start() || !credentials.signIn(emulator))
            return false;
        incidents = std::make_unique<IncidentStore>(dir.path());
        makeCoordinator();
        return true;
    }

    void makeCoordinator()
    {
        UploadCoordinatorServices services{dir.path(), *incidents, credentials, background, true,
                                           [this] { return reachable; }, [] { return true; },
                                           *GoogleEndpoints::at(emulator.baseUrl())};
        services.streamRetryDelay = std::chrono::milliseconds(50);
        coordinator = std::make_unique<UploadCoordinator>(services);
        background.coordinator = coordinator.get();
        QObject::connect(coordinator.get(), &UploadCoordinator::published, coordinator.get(),
                         [this](const UploadSnapshot &snapshot) { last = snapshot; });
    }

    WrittenBlock openBlock(qint64 size)
    {
        WrittenBlock written;
        written.incident = incidents->createIncident();
        const QString directory = incidents->incidentDirectory(written.incident.id);
        QDir().mkpath(directory);
        written.block = StreamedBlock{written.incident.id, 1, directory + QStringLiteral("/") + chunkFileName(1),
                                      written.incident.startedAt, 0, 0};
        written.content = pattern(size);
        QFile(written.block.filePath).open(QIODevice::WriteOnly);
        coordinator->blockOpened(written.incident, written.block);
        return written;
    }

    // The block is closed: the store records it, and the recording model queues it.
    IncidentChunk storeBlock(const WrittenBlock &written)
    {
        const IncidentChunk chunk{QUuid::createUuid(), 1, chunkFileName(1),
                                  chunkRemoteName(1, written.block.startedAt), written.block.startedAt,
                                  written.block.finalSeconds, written.block.finalBytes};
        incidents->addChunk(chunk, written.incident.id);
        return chunk;
    }
    Incident storedIncident(const WrittenBlock &written) { return *incidents->incident(written.incident.id); }

    std::optional<UploadJob> streamJob() const
    {
        for (const UploadJob &job : coordinator->state().jobs) {
            if (job.kind == UploadJob::Kind::videoChunk)
                return job;
        }
        return std::nullopt;
    }
    qint64 confirmed() const
    {
        const auto job = streamJob();
        return job ? job->confirmedBytes.value_or(0) : 0;
    }

    // Runs the event loop until `done` holds, checking after each publication of the coordinator.
    bool waitUntil(const std::function<bool()> &done, int ms = 20000)
    {
        QDeadlineTimer deadline(ms);
        while (!done()) {
            QSignalSpy published(coordinator.get(), &UploadCoordinator::published);
            if (done())
                return true;
            if (!published.wait(int(std::max<qint64>(deadline.remainingTime(), 1))))
                return done();
        }
        return true;
    }
    // Returns once everything posted so far is applied and no pass, job or stream is under way.
    void settle()
    {
        QEventLoop loop;
        coordinator->whenSettled(std::chrono::seconds(20), [&loop] { loop.quit(); });
        loop.exec();
    }

    QJsonArray sessions() { return emulator.state().value("sessions").toArray(); }
    QList<QJsonObject> driveFilesNamed(const QString &name)
    {
        QList<QJsonObject> found;
        for (const QJsonValue &file : emulator.state().value("files").toArray()) {
            if (file.toObject().value("name").toString() == name)
                found << file.toObject();
        }
        return found;
    }
    QString describe() const
    {
        const auto job = streamJob();
        if (!job)
            return QStringLiteral("no job");
        return QStringLiteral("%1 open=%2 confirmed=%3 error=%4")
            .arg(phaseText(job->phase))
            .arg(job->blockIsOpen)
            .arg(job->confirmedBytes.value_or(-1))
            .arg(job->lastError.value_or("-"));
    }
};

#define START_HARNESS(h)                                                                                               \
    Harness h;                                                                                                          \
    if (!h.start())                                                                                                     \
        QFAIL(qPrintable("emulator: " + h.emulator.errorString()));

bool isDone(const Harness &h)
{
    const auto job = h.streamJob();
    return job && job->phase == Phase::done;
}

} // namespace

class StreamingUploadTest : public QObject {
    Q_OBJECT
private slots:
    // Whatever happens to the session while the block is written, the block ends as one Drive
    // file, byte for byte the local one, and the bytes that were final went before the close.
    void theOpenBlockEndsAsOneVerifiedFile_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("sessions");        // Drive sessions the block needed
        QTest::addColumn<bool>("onlyResends");    // no byte sent twice but those resent after a cut
        QTest::newRow("nothing goes wrong") << "" << 1 << true;
        QTest::newRow("a cut chunk") << "cut" << 1 << false;
        QTest::newRow("a 503 on a chunk") << "503" << 1 << true;
        QTest::newRow("the session expired") << "expired" << 2 << false;
        QTest::newRow("offline mid-block and back") << "offline" << 1 << true;
    }
    void theOpenBlockEndsAsOneVerifiedFile()
    {
        QFETCH(QString, fault);
        QFETCH(int, sessions);
        QFETCH(bool, onlyResends);
        START_HARNESS(h);
        const qint64 size = 6 * 300 * 1024 + 12345;
        WrittenBlock written = h.openBlock(size);

        // Two fragments: one whole chunk goes, the rest waits for more.
        written.append(300 * 1024, 2);
        h.coordinator->blockGrew(written.block);
        written.append(300 * 1024, 4);
        h.coordinator->blockGrew(written.block);
        QVERIFY2(h.waitUntil([&] { return h.confirmed() == 2 * kGranularity; }), qPrintable(h.describe()));
        QCOMPARE(h.streamJob()->blockIsOpen, true);
        QVERIFY(h.last.isStreaming);
        // Drive holds 2 s of the 4 written, plus the fragment under way.
        QVERIFY2(h.last.secondsAtRisk >= 2 && h.last.secondsAtRisk <= 4, qPrintable(QString::number(h.last.secondsAtRisk)));
        QCOMPARE(h.last.bytesAtRisk, written.block.finalBytes - 2 * kGranularity);

        if (fault == "cut")
            QVERIFY(h.emulator.cutUploads(100000, 2));
        else if (fault == "503")
            QVERIFY(h.emulator.fault("upload.put", 503, {}));
        else if (fault == "expired")
            QVERIFY(h.emulator.expireSessions());
        else if (fault == "offline") {
            h.reachable = false;
            h.settle();
            QVERIFY(!h.last.isStreaming);
        }
        for (int fragment = 3; fragment <= 6; ++fragment) {
            written.append(300 * 1024, 2 * fragment);
            h.coordinator->blockGrew(written.block);
        }
        if (fault == "offline") {
            h.settle();
            QCOMPARE(h.confirmed(), 2 * kGranularity);
            QCOMPARE(h.sessions().first().toObject().value("received").toInteger(), 2 * kGranularity);
            h.reachable = true;
            h.coordinator->kick();
        }
        // Less than a chunk is left once every whole chunk went (after a cut Drive may hold any length).
        QVERIFY2(h.waitUntil([&] { return written.block.finalBytes - h.confirmed() < kGranularity; }),
                 qPrintable(h.describe()));
        const qint64 streamed = h.confirmed();
        const qint64 closedAt = QDateTime::currentMSecsSinceEpoch();

        // The close appends the last bytes, and the block goes the way of every block.
        written.append(size - written.block.finalBytes, 12.5);
        h.coordinator->blockGrew(written.block);
        const IncidentChunk chunk = h.storeBlock(written);
        h.coordinator->enqueueChunk(h.storedIncident(written), chunk);
        QVERIFY2(h.waitUntil([&] { return isDone(h); }), qPrintable(h.describe()));

        const UploadJob job = *h.streamJob();
        QCOMPARE(job.chunkID, chunk.id);
        QCOMPARE(job.blockIsOpen, false);
        QCOMPARE(h.coordinator->state().jobs.size(), 1);
        const QList<QJsonObject> files = h.driveFilesNamed(chunk.remoteName);
        QCOMPARE(files.size(), 1);
        QCOMPARE(files.first().value("sha256").toString().toLatin1(), sha256(written.content));
        QCOMPARE(job.remoteFileID, files.first().value("id").toString());
        QCOMPARE(h.emulator.requestCount("upload.create"), sessions);
        QVERIFY(h.emulator.requestCount("upload.status") >= 1); // the hand-over asks first

        const QJsonArray all = h.sessions();
        QCOMPARE(all.size(), sessions);
        const QJsonObject finished = all.last().toObject();
        QCOMPARE(finished.value("completed").toBool(), true);
        QCOMPARE(finished.value("total").toInteger(), size);
        if (onlyResends) {
            QCOMPARE(finished.value("bodyBytes").toInteger(), size);
        }
        // What was final went while the block was open.
        for (const QJsonValue &arrival : finished.value("arrivals").toArray()) {
            const QJsonArray range = arrival.toArray();
            if (range.at(1).toInteger() <= streamed)
                QVERIFY(range.at(2).toInteger() <= closedAt);
        }
        QVERIFY(h.waitUntil([&] { return h.last.bytesAtRisk == 0 && h.last.secondsAtRisk == 0; }));
        QVERIFY(!h.last.isStreaming);
    }

    // Streaming turned off, or no account: the open block sends nothing and is uploaded once
    // closed, as before.
    void withoutStreamingTheBlockWaitsForItsClose()
    {
        START_HARNESS(h);
        h.coordinator->setStreamingEnabled(false);
        WrittenBlock written = h.openBlock(900 * 1024);
        written.append(600 * 1024, 4);
        h.coordinator->blockGrew(written.block);
        h.settle();
        QVERIFY(!h.streamJob());
        QCOMPARE(h.emulator.requestCount("upload.create"), 0);
        QVERIFY(h.last.secondsAtRisk >= 4);
        QCOMPARE(h.last.bytesAtRisk, 600 * 1024);

        written.append(300 * 1024, 6);
        h.coordinator->blockGrew(written.block);
        const IncidentChunk chunk = h.storeBlock(written);
        h.coordinator->enqueueChunk(h.storedIncident(written), chunk);
        QVERIFY2(h.waitUntil([&] { return isDone(h); }), qPrintable(h.describe()));
        QCOMPARE(h.driveFilesNamed(chunk.remoteName).size(), 1);
        QCOMPARE(h.emulator.requestCount("upload.create"), 1);
        QCOMPARE(h.sessions().first().toObject().value("bodyBytes").toInteger(), 900 * 1024);
    }

    // A block that was offline when it opened streams from its first byte once Drive is reachable.
    void aBlockThatOpenedOfflineStreamsFromByteZero()
    {
        START_HARNESS(h);
        h.reachable = false;
        h.settle();
        WrittenBlock written = h.openBlock(700 * 1024);
        written.append(600 * 1024, 4);
        h.coordinator->blockGrew(written.block);
        h.settle();
        QCOMPARE(h.emulator.requestCount("upload.create"), 0);

        h.reachable = true;
        h.coordinator->kick();
        QVERIFY2(h.waitUntil([&] { return h.confirmed() == 2 * kGranularity; }), qPrintable(h.describe()));
        const QJsonArray arrivals = h.sessions().first().toObject().value("arrivals").toArray();
        QCOMPARE(arrivals.first().toArray().at(0).toInteger(), 0);
    }

    // The app dies while its block streams: at the next launch the block the store adopted
    // finishes the session it had; one the store did not adopt leaves no job behind.
    void aBlockLeftByAKilledAppFinishesItsSession_data()
    {
        QTest::addColumn<bool>("adopted");
        QTest::newRow("adopted by the store") << true;
        QTest::newRow("nothing whole to adopt") << false;
    }
    void aBlockLeftByAKilledAppFinishesItsSession()
    {
        QFETCH(bool, adopted);
        START_HARNESS(h);
        WrittenBlock written = h.openBlock(1500 * 1024);
        written.append(800 * 1024, 4);
        h.coordinator->blockGrew(written.block);
        QVERIFY2(h.waitUntil([&] { return h.confirmed() == 3 * kGranularity; }), qPrintable(h.describe()));
        h.settle();
        const QUrl session = *h.streamJob()->sessionURL;

        // Killed: what the writer had flushed stays on disk, and the queue file holds the session.
        h.coordinator.reset();
        written.append(200 * 1024, 5);
        h.makeCoordinator();
        QCOMPARE(h.streamJob()->sessionURL, session);
        QCOMPARE(h.streamJob()->confirmedBytes, 3 * kGranularity);

        QList<Incident> stored{h.storedIncident(written)};
        IncidentChunk chunk;
        if (adopted) {
            chunk = h.storeBlock(written);
            stored = {h.storedIncident(written)};
        }
        h.coordinator->reconcileAfterLaunch(stored);
        if (adopted)
            h.coordinator->enqueueChunk(stored.first(), chunk);
        if (!adopted) {
            QVERIFY(h.waitUntil([&] { return h.coordinator->state().jobs.isEmpty(); }));
            return;
        }
        QVERIFY2(h.waitUntil([&] { return isDone(h); }), qPrintable(h.describe()));
        // One job for the block (the launch also queues the incident's route log).
        const QList<UploadJob> jobs = h.coordinator->state().jobs;
        QCOMPARE(std::count_if(jobs.begin(), jobs.end(), [](const UploadJob &j) { return j.kind == UploadJob::Kind::videoChunk; }), 1);
        QCOMPARE(h.streamJob()->chunkID, chunk.id);
        QCOMPARE(h.emulator.requestCount("upload.status"), 1);
        const QList<QJsonObject> files = h.driveFilesNamed(chunk.remoteName);
        QCOMPARE(files.size(), 1);
        QCOMPARE(files.first().value("sha256").toString().toLatin1(), sha256(written.written()));
        // The block's one session got each byte once: the launch resumed it, it did not start over.
        QList<QJsonObject> blockSessions;
        for (const QJsonValue &session : h.sessions()) {
            if (session.toObject().value("total").toInteger() == written.block.finalBytes)
                blockSessions << session.toObject();
        }
        QCOMPARE(blockSessions.size(), 1);
        QCOMPARE(blockSessions.first().value("bodyBytes").toInteger(), written.block.finalBytes);
        QCOMPARE(h.emulator.requestCount("upload.create"), 2); // the block's, and the route log's
    }
};

QTEST_GUILESS_MAIN(StreamingUploadTest)
#include "tst_streaming_upload.moc"
