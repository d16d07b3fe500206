/*
 * Checks how upload state is derived from queue snapshots, and how network path updates turn into
 * kicks and reachability signals. The status tests need no real queue: they build jobs with job(),
 * pass them to UploadStatus::apply() inside a snapshot and read the answers back. The snapshot
 * braces are positional: jobs, block reason, root folder ID, then folder IDs by incident. The
 * monitor tests put ScriptedPathSource in place of a real path source, feed it updates by hand and
 * count kicks through a callback. Each test builds its own objects, so the tests can run in any
 * order.
 */
#include "uploads/NetworkMonitor.h"
#include "uploads/UploadStatus.h"

#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <optional>

using namespace quedra;

namespace {

// Every call makes fresh random IDs, so two jobs share a block only when a test copies one.
UploadJob job(UploadJob::Kind kind, UploadJob::Phase phase, qint64 attempts = 0,
              std::optional<QString> lastError = std::nullopt)
{
    UploadJob result;
    result.id = QUuid::createUuid();
    result.kind = kind;
    result.incidentID = QUuid::createUuid();
    // Only video chunks get a chunkID; tests may dereference it for that kind alone.
    if (kind == UploadJob::Kind::videoChunk)
        result.chunkID = QUuid::createUuid();
    result.phase = phase;
    result.attempts = attempts;
    result.lastError = std::move(lastError);
    return result;
}

class ScriptedPathSource : public NetworkPathSource {
public:
    int starts = 0;
    std::optional<bool> knownAtStart;
    void start() override
    {
        ++starts;
        // Emitted from inside start(), so a receiver has to be connected before it calls start()
        // or this value is lost.
        if (knownAtStart)
            emit pathUpdated(*knownAtStart);
    }
    void update(bool usable) { emit pathUpdated(usable); }
};

} // namespace

class UploadStatusTest : public QObject {
    Q_OBJECT
private slots:
    // The phase alone does not settle the state. A waiting job with 0 attempts stays waiting even
    // though it carries an error text, while the same phase with 2 attempts reads as failed. Enums
    // travel as int and are cast back in the test.
    void chunkStates_data()
    {
        using P = UploadJob::Phase;
        using K = ChunkState::Kind;
        QTest::addColumn<int>("phase");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<QString>("lastError");
        QTest::addColumn<int>("state");
        QTest::newRow("waiting offline, no attempt counted") << int(P::waiting) << 0 << "Sin conexión." << int(K::waiting);
        QTest::newRow("waiting after failures") << int(P::waiting) << 2 << "Google Drive respondió 503." << int(K::failed);
        QTest::newRow("transferring") << int(P::transferring) << 0 << "" << int(K::uploading);
        QTest::newRow("done") << int(P::done) << 0 << "" << int(K::uploaded);
        QTest::newRow("abandoned") << int(P::abandoned) << 0 << "El archivo ya no existe en el teléfono." << int(K::failed);
    }
    void chunkStates()
    {
        QFETCH(int, phase);
        QFETCH(int, attempts);
        QFETCH(QString, lastError);
        QFETCH(int, state);
        UploadStatus status;
        // An empty text in the row stands for no error at all, so it becomes nullopt rather than
        // an empty string.
        const UploadJob block = job(UploadJob::Kind::videoChunk, UploadJob::Phase(phase), attempts,
                                    lastError.isEmpty() ? std::nullopt : std::optional<QString>(lastError));
        status.apply({{block}, std::nullopt, std::nullopt, {}});
        const ChunkState result = status.chunkState(*block.chunkID);
        QCOMPARE(int(result.kind), state);
        if (result.kind == ChunkState::Kind::waiting || result.kind == ChunkState::Kind::failed)
            QCOMPARE(result.lastError.value_or(QString()), lastError);
        // A block that no job mentions gets an answer of its own, not an error.
        QCOMPARE(status.chunkState(QUuid::createUuid()).kind, ChunkState::Kind::notQueued);
    }

    void chunkStatesFollowEachSnapshot()
    {
        UploadStatus status;
        UploadJob first = job(UploadJob::Kind::videoChunk, UploadJob::Phase::done);
        UploadJob second = job(UploadJob::Kind::videoChunk, UploadJob::Phase::waiting);
        // A second job of the same block (a queue repaired by hand, say) does not hide the first.
        UploadJob again = second;
        // Keeps the chunkID of the copied job, so one block now has a waiting job and a done one.
        again.id = QUuid::createUuid();
        again.phase = UploadJob::Phase::done;
        status.apply({{first, second, again}, std::nullopt, std::nullopt, {}});
        QCOMPARE(status.chunkState(*first.chunkID).kind, ChunkState::Kind::uploaded);
        // The done job comes later in the list, yet the block still reads as waiting; a lookup
        // where the last job wins would answer uploaded here.
        QCOMPARE(status.chunkState(*second.chunkID).kind, ChunkState::Kind::waiting);

        // The next snapshot answers alone: jobs gone, moved or changed since the last are not remembered.
        second.phase = UploadJob::Phase::transferring;
        status.apply({{second}, std::nullopt, std::nullopt, {}});
        QCOMPARE(status.chunkState(*second.chunkID).kind, ChunkState::Kind::uploading);
        QCOMPARE(status.chunkState(*first.chunkID).kind, ChunkState::Kind::notQueued);
    }

    // The chunk count and hasPendingUploads() differ in scope. Of the five jobs in the first
    // snapshot only the waiting and the transferring chunk count, which gives 2, whatever the
    // block reason says.
    void pendingCountsOnlyBlocksOnTheirWay()
    {
        using K = UploadJob::Kind;
        using P = UploadJob::Phase;
        UploadStatus status;
        QSignalSpy changed(&status, &UploadStatus::changed);
        QVERIFY(!status.hasPendingUploads());
        status.apply({{job(K::videoChunk, P::waiting), job(K::videoChunk, P::transferring), job(K::videoChunk, P::done),
                       job(K::videoChunk, P::abandoned), job(K::locationLog, P::waiting)},
                      UploadBlock::notSignedIn, std::nullopt, {}});
        QCOMPARE(status.pendingChunkCount(), 2);
        QVERIFY(status.hasPendingUploads());
        // One signal for the whole snapshot, not one per job.
        QCOMPARE(changed.count(), 1);

        status.apply({{job(K::locationLog, P::waiting), job(K::videoChunk, P::done)}, std::nullopt, std::nullopt, {}});
        QCOMPARE(status.pendingChunkCount(), 0);
        QVERIFY(status.hasPendingUploads()); // the route log still counts as pending work
    }

    // Background time is asked for only where it could send something: waiting for the network, yes;
    // waiting for the user to connect an account or for a build with Drive, no.
    void backgroundWorkNeedsOnlyTime_data()
    {
        QTest::addColumn<bool>("pending");
        QTest::addColumn<std::optional<UploadBlock>>("block");
        QTest::addColumn<bool>("backgroundWork");
        QTest::newRow("pending, nothing blocks") << true << std::optional<UploadBlock>() << true;
        // std::optional(...) deduces the exact column type; streaming the bare enum value would be
        // a type mismatch for QTest.
        QTest::newRow("pending, offline") << true << std::optional(UploadBlock::offline) << true;
        QTest::newRow("pending, signed out") << true << std::optional(UploadBlock::notSignedIn) << false;
        QTest::newRow("pending, sign in again") << true << std::optional(UploadBlock::reauthorizationNeeded) << false;
        QTest::newRow("pending, no Drive in the build") << true << std::optional(UploadBlock::driveNotConfigured) << false;
        QTest::newRow("nothing pending, offline") << false << std::optional(UploadBlock::offline) << false;
    }
    void backgroundWorkNeedsOnlyTime()
    {
        QFETCH(bool, pending);
        QFETCH(std::optional<UploadBlock>, block);
        QFETCH(bool, backgroundWork);
        UploadStatus status;
        // The case with nothing pending still has a job in the queue, a done one, so it is the
        // phase that decides and not an empty list.
        const auto phase = pending ? UploadJob::Phase::waiting : UploadJob::Phase::done;
        status.apply({{job(UploadJob::Kind::videoChunk, phase)}, block, std::nullopt, {}});
        QCOMPARE(status.hasPendingUploads(), pending);
        QCOMPARE(status.hasPendingBackgroundWork(), backgroundWork);
    }

    void folderLinksFollowTheLatestSnapshot()
    {
        UploadStatus status;
        const QUuid a = QUuid::createUuid();
        const QUuid b = QUuid::createUuid();
        status.apply({{}, std::nullopt, QStringLiteral("root_ID-1"), {{a, QStringLiteral("fa")}, {b, QStringLiteral("fb")}}});
        QCOMPARE(status.rootFolderURL(), QUrl("https://drive.google.com/drive/folders/root_ID-1"));
        QCOMPARE(status.folderURL(a), QUrl("https://drive.google.com/drive/folders/fa"));
        // An incident without a folder ID gives an empty optional, not a link with a blank end.
        QVERIFY(!status.folderURL(QUuid::createUuid()));

        // After the coordinator forgot the root and one incident's folder (Drive said "notFound").
        status.apply({{}, std::nullopt, std::nullopt, {{b, QStringLiteral("fb")}}});
        QVERIFY(!status.rootFolderURL());
        QVERIFY(!status.folderURL(a));
        QCOMPARE(status.folderURL(b), QUrl("https://drive.google.com/drive/folders/fb"));
    }

    void monitorKicksOnEveryUsablePathAndReportsChangesOnly()
    {
        auto source = std::make_unique<ScriptedPathSource>();
        // Taken before the move, because the test still has to drive the source once the monitor
        // holds it.
        ScriptedPathSource *script = source.get();
        // Atomic, so the count holds whichever thread the callback runs on.
        std::atomic<int> kicks{0};
        NetworkMonitor monitor(std::move(source), [&kicks] { ++kicks; });
        QSignalSpy changes(&monitor, &NetworkMonitor::reachabilityChanged);
        // Reachable is assumed until an update says otherwise, which is why the first usable path
        // below is not a change.
        QVERIFY(monitor.reachable());
        monitor.start();
        // A second start must not start the source again.
        monitor.start();
        QCOMPARE(script->starts, 1);

        // The updates run true, true, false, true. Each true kicks, giving 3 kicks; only true to
        // false and false to true are changes, giving 2 signals.
        script->update(true);
        script->update(true);
        script->update(false);
        // QTRY_COMPARE keeps the event loop running until the value matches, so the signal may
        // arrive after update() returns.
        QTRY_COMPARE(changes.count(), 1);
        QCOMPARE(changes.at(0).at(0).toBool(), false);
        QVERIFY(!monitor.reachable());
        script->update(true);
        QTRY_COMPARE(changes.count(), 2);
        QCOMPARE(changes.at(1).at(0).toBool(), true);
        QCOMPARE(kicks.load(), 3);
    }

    void pathKnownAtStartIsAppliedBeforeStartReturns()
    {
        auto source = std::make_unique<ScriptedPathSource>();
        source->knownAtStart = false;
        std::atomic<int> kicks{0};
        NetworkMonitor monitor(std::move(source), [&kicks] { ++kicks; });
        QSignalSpy changes(&monitor, &NetworkMonitor::reachabilityChanged);
        monitor.start();
        // Read with no event loop in between: the state must already be right when start()
        // returns.
        QVERIFY(!monitor.reachable());
        // wait() succeeds only if a signal arrives while it is waiting, so the change has to be
        // delivered after start() returns, not during it.
        QVERIFY(changes.wait(5000));
        QCOMPARE(changes.at(0).at(0).toBool(), false);
        QCOMPARE(kicks.load(), 0);
    }

    // The pass's own reason comes first; every other problem follows in a fixed order, and a
    // snapshot touches only the queue's own problem.
    void problemsOfSeveralSources()
    {
        using Source = UploadStatus::ProblemSource;
        UploadStatus status;
        QSignalSpy changes(&status, &UploadStatus::blockedReasonChanged);
        // Set in the opposite order to the one expected below, which shows that the list does not
        // follow the order of the calls.
        status.setProblem(Source::transferAgent, QStringLiteral("agent unreachable"));
        status.setProblem(Source::incidentSave, QStringLiteral("incident.json: disk full"));
        UploadSnapshot snapshot;
        snapshot.blockedReason = UploadBlock::offline;
        snapshot.queueSaveProblem = QStringLiteral("No se pudo guardar la cola de subidas: disk full");
        status.apply(snapshot);
        QCOMPARE(status.blockedReasons(),
                 (QStringList{"Sin internet: se subirá en cuanto haya conexión.", "No se pudo guardar la cola de subidas: disk full",
                              "incident.json: disk full", "agent unreachable"}));
        // Three against four reasons above: the block reason of the pass is not among the
        // problems.
        QCOMPARE(status.problems().size(), 3);
        // Reads through the meta-object as well, so the property has to keep its name and agree
        // with the getter.
        QCOMPARE(status.property("blockedReasons").toStringList(), status.blockedReasons());

        // Clearing both fields removes just the two entries that came from the snapshot; those set
        // through setProblem() survive the apply.
        snapshot.blockedReason.reset();
        snapshot.queueSaveProblem.reset();
        status.apply(snapshot);
        QCOMPARE(status.blockedReasons(), (QStringList{"incident.json: disk full", "agent unreachable"}));
        status.setProblem(Source::incidentSave, std::nullopt);
        QCOMPARE(status.problem(Source::incidentSave), std::nullopt);
        QCOMPARE(status.blockedReasons(), QStringList{"agent unreachable"});
        const int before = changes.size();
        status.setProblem(Source::transferAgent, QStringLiteral("agent unreachable"));
        QCOMPARE(changes.size(), before); // the same text again is no change
        // The agent problem still stands, but blockedReason() speaks for the snapshot's block
        // alone.
        QCOMPARE(status.blockedReason(), std::nullopt);
    }
};

// Runs on a QCoreApplication, which supplies the event loop the monitor tests wait on without
// needing a display.
QTEST_GUILESS_MAIN(UploadStatusTest)
#include "tst_upload_status.moc"
