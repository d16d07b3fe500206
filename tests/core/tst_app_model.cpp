/*
 * Drives an AppModel through recording, locking, uploading, relaunching and moving between front
 * and background, with test doubles around it and real settings and incident stores on disk. Each
 * test prepares a Fixture, constructs the model, then calls its methods or emits the signals of
 * the camera and location doubles. Results are read from three sides: the model's getters, what
 * the doubles recorded, and the recorder state written to the settings. Stored state, permissions
 * and the choice of services have to be in place before the model is constructed, because it
 * restores itself in its constructor.
 */
#include "ModelDoubles.h"
#include "WriterHarness.h"

#include "core/AppModel.h"
#include "shield/ScreenTimeService.h"
#include "storage/BlockNames.h"
#include "storage/DisplayTexts.h"
#include "storage/LocationLog.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quedra;
using namespace quedra::test;
using Phase = AppModel::RecorderPhase;

namespace {

// Everything the model needs, on a throwaway data dir. The model is built on demand so that
// tests can prepare stored state first.
struct Fixture {
    // Declared first because members are initialised in declaration order: the settings and
    // incident stores take their paths from it. It is also destroyed last, so the directory
    // outlives the stores that write into it.
    QTemporaryDir dir;
    JsonSettingsStore defaults{dir.filePath("settings.json")};
    IncidentStore incidents{dir.path()};
    FakeLocationService location;
    FakeSignInStatus auth;
    FakeScreenTime screenTime;
    UploadStatus uploads;
    FakeCaptureEngine capture;
    SettableCaptureAuthorization authorization;
    InMemoryScreen screen{true, 0.7};
    RecordingScheduler scheduler;
    FakeUploadLaunch uploadLaunch;
    RecordingBackgroundTime backgroundTime;
    // Read only by make(), so a test has to clear it before the model is built. When false the
    // model gets a null upload launcher and has to work without one.
    bool withUploadSide = true;
    // Shared by five of the doubles, so calls made on different services land in one list and
    // their relative order can be compared. The lists inside a single double cannot show that.
    QStringList journal;
    // The last member, so it is destroyed first, while the services handed to it still exist.
    std::unique_ptr<AppModel> model;

    // The default is a user who is past onboarding, since the camera and the location preview
    // depend on it. Passing false leaves the key unset rather than storing false, which is the
    // state of a first start.
    explicit Fixture(bool onboarded = true)
    {
        if (onboarded)
            defaults.setValue(AppModel::kOnboardingKey, true);
        capture.journal = &journal;
        location.journal = &journal;
        auth.journal = &journal;
        screenTime.journal = &journal;
        uploadLaunch.journal = &journal;
    }

    // Returns a reference into the fixture, valid until the model is reset or replaced. The
    // optional argument swaps the settable permissions for another source; leaving it out lets a
    // test change f.authorization while the model is alive.
    AppModel &make(CaptureAuthorization *otherAuthorization = nullptr)
    {
        model = std::make_unique<AppModel>(AppModelServices{defaults, incidents, location, &auth, screenTime, uploads,
                                                            capture, otherAuthorization ? *otherAuthorization : authorization,
                                                            screen, &scheduler, withUploadSide ? &uploadLaunch : nullptr,
                                                            &backgroundTime});
        return *model;
    }

    // The coordinator's snapshot with one block waiting, or with nothing left to upload.
    void setPendingUploads(bool pending, std::optional<UploadBlock> blocked = std::nullopt)
    {
        // A fresh snapshot is applied as a whole, so an earlier job does not linger when the next
        // call passes false. The block reason is set independently of the job, which lets a test
        // have work waiting that cannot go out.
        UploadSnapshot snapshot;
        snapshot.blockedReason = blocked;
        if (pending) {
            UploadJob job;
            job.id = QUuid::createUuid();
            job.phase = UploadJob::Phase::waiting;
            snapshot.jobs << job;
        }
        uploads.apply(snapshot);
    }

    // Parses the stored bytes anew on each call, so it shows what was written and not what the
    // model holds. An absent or malformed value yields an empty object, whose fields read as empty
    // text or false.
    QJsonObject persisted() const
    {
        return QJsonDocument::fromJson(defaults.value(AppModel::kRecorderStateKey).toByteArray()).object();
    }

    // Takes raw bytes so that damaged state can be stored as well as valid state. It has an effect
    // on the model only when called before construction.
    void storeState(const QByteArray &json) { defaults.setValue(AppModel::kRecorderStateKey, json); }
};

// The lock flag goes in without quotes so that it becomes a JSON boolean. As quoted text it would
// make the model refuse the whole state, as the row "isLocked as text" shows.
QByteArray stateJson(const QUuid &id, const char *phase, bool locked)
{
    return QStringLiteral(R"({"incidentID":"%1","phase":"%2","isLocked":%3})")
        .arg(uuidText(id), QLatin1String(phase), locked ? QStringLiteral("true") : QStringLiteral("false"))
        .toUtf8();
}

// What the recorder is doing when the widget's link or a change of the app's state arrives.
enum class Situation { notOnboarded, noCameraAccess, idle, paused, recordingUnlocked, recordingLocked, recordingAccessTakenBack };

// Builds the model and brings it into the given situation. For the first two situations the camera
// is denied before make(), so the model starts without access. The onboarding flag is not touched
// here: for notOnboarded the caller must have built the Fixture with false.
void enter(Fixture &f, Situation situation)
{
    if (situation == Situation::notOnboarded || situation == Situation::noCameraAccess)
        f.authorization.camera = AuthorizationStatus::denied;
    AppModel &model = f.make();
    switch (situation) {
    case Situation::notOnboarded:
    case Situation::noCameraAccess:
    case Situation::idle: break;
    case Situation::paused:
        model.startRecording(false);
        model.pauseRecording();
        break;
    case Situation::recordingUnlocked:
        model.startRecording(false);
        // startRecording(false) goes straight into the lock mode, so an unlocked recording needs
        // this extra step.
        model.unlockScreen();
        break;
    case Situation::recordingLocked: model.startRecording(false); break;
    case Situation::recordingAccessTakenBack:
        model.startRecording(false);
        // Denied only after the start, because a start without camera access is refused.
        // refreshPermissions() makes the model read the new status; the recording already under
        // way goes on, still locked.
        f.authorization.camera = AuthorizationStatus::denied;
        model.refreshPermissions();
        break;
    }
}

// A tap inside each corner of a 390 × 844 lock screen.
void tap(AppModel &model, ScreenCorner corner)
{
    // The points lie 10 in from the edges: 390 − 10 = 380 across and 844 − 10 = 834 down.
    // bottomRight, for example, becomes (380, 834), with y growing downwards.
    const double x = corner == ScreenCorner::bottomLeft || corner == ScreenCorner::topLeft ? 10 : 380;
    const double y = corner == ScreenCorner::topLeft || corner == ScreenCorner::topRight ? 10 : 834;
    model.handleUnlockTap(x, y, 390, 844);
}

// Follows kUnlockOrder itself, so the tests using it adapt when the order changes. The gesture
// test further down spells out its first three corners by hand and would have to be changed along
// with it.
void tapTheGesture(AppModel &model)
{
    for (ScreenCorner corner : kUnlockOrder)
        tap(model, corner);
}

// The index doubles as the minute of the start time: block 1 starts at 18:01 and block 2 at 18:02.
// It therefore has to stay below 60, or QTime is invalid. The file and remote names come from the
// same helpers as real blocks, so they agree with the index.
IncidentChunk storedChunk(qint64 index, double duration)
{
    const QDateTime start(QDate(2026, 10, 16), QTime(18, index, 0), Qt::UTC);
    return IncidentChunk{QUuid::createUuid(), index, chunkFileName(index), chunkRemoteName(index, start), start,
                         duration, 100};
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data fills the table for the
// slot of the same name, which then runs once per row. The fixtures are local to the slots, so no
// state passes from one test or row to the next.
class AppModelTest : public QObject {
    Q_OBJECT
private slots:
    // Starting with true asks for the gesture help. The lock is on from the first moment, but
    // darkening waits until the help is dismissed, which is why isLocked() and a brightness of 0.7
    // hold together.
    void firstRecordingCreatesAnIncidentAndWritesBlockOne()
    {
        Fixture f;
        AppModel &model = f.make();
        model.startRecording(true);

        QCOMPARE(model.phase(), Phase::recording);
        QCOMPARE(f.incidents.incidents().size(), 1);
        const Incident incident = f.incidents.incidents().first();
        QCOMPARE(model.activeIncidentID(), incident.id);
        QCOMPARE(f.capture.targets.size(), 1);
        // Block numbers start at 1, not 0: with nothing stored, the next number is one above zero.
        QCOMPARE(f.capture.targets.first().nextIndex, 1);
        QCOMPARE(f.capture.targets.first().directory, f.incidents.incidentDirectory(incident.id));
        QVERIFY(model.runStartedAt().has_value());
        QVERIFY(model.isLocked());
        QVERIFY(model.showGestureTutorial());
        QVERIFY(f.screen.idleTimerDisabled());
        QCOMPARE(f.location.modes.last().mode, LocationMode::incident);
        QCOMPARE(f.location.immediateRequests, 1);
        // With the help shown the screen keeps its brightness.
        QCOMPARE(f.screen.brightness(), 0.7);

        // The state is on disk as soon as startRecording() returns. A process killed right
        // afterwards can find its incident again at the next start.
        const QJsonObject state = f.persisted();
        QCOMPARE(state.value("incidentID").toString(), uuidText(incident.id));
        QCOMPARE(state.value("phase").toString(), QStringLiteral("recording"));
        QCOMPARE(state.value("isLocked").toBool(), true);

        model.startRecording(true); // already recording: nothing happens
        QCOMPARE(f.capture.targets.size(), 1);
    }

    // The check for camera access comes before any side effect. A refused start sets the alert and
    // leaves no empty incident behind, and the capture engine is never given a target.
    void withoutCameraAccessNothingStarts()
    {
        Fixture f;
        FixedCaptureAuthorization denied(AuthorizationStatus::denied, AuthorizationStatus::authorized);
        AppModel &model = f.make(&denied);
        QCOMPARE(model.cameraAccess(), AppModel::CameraAccess::denied);
        model.startRecording(true);
        QCOMPARE(model.alertMessage(), QStringLiteral("Permite el acceso a la cámara en la configuración del sistema para grabar."));
        QCOMPARE(model.phase(), Phase::idle);
        QVERIFY(f.incidents.incidents().isEmpty());
        QVERIFY(f.capture.targets.isEmpty());
    }

    // The next number is taken from the highest block and not from the count. Blocks 1 and 3 are
    // two blocks, so counting would give 3 again and collide with an existing file; the highest
    // plus one gives 4.
    void numberingContinuesAboveTheHighestStoredBlock()
    {
        Fixture f;
        AppModel &model = f.make();
        model.startRecording(false);
        const QUuid id = *model.activeIncidentID();
        f.capture.finish(id, 1, 60.0);
        f.capture.finish(id, 3, 42.5); // block 2 was lost
        // A pause ends the run but not the incident: the lock, the run's start time and the hold
        // on the idle timer all go, while the id stays for the next start.
        model.pauseRecording();
        QCOMPARE(model.phase(), Phase::paused);
        QVERIFY(!model.isLocked());
        QVERIFY(!model.runStartedAt().has_value());
        QVERIFY(!f.screen.idleTimerDisabled());

        model.startRecording(false);
        QCOMPARE(f.capture.targets.last().incidentID, id);
        QCOMPARE(f.capture.targets.last().nextIndex, 4);
        // The sum of the stored blocks, 60.0 + 42.5 = 102.5. The lost block 2 adds nothing.
        QCOMPARE(model.accumulatedBeforeRun(), 102.5);
        QCOMPARE(f.incidents.incidents().size(), 1);
    }

    // The capture engine closes a block asynchronously, so its report can come in while the next
    // run is already going. At the resume nothing is stored yet, hence the number 1 and an
    // accumulated time of 0.0.
    void aBlockClosedByThePauseMayArriveAfterTheResume()
    {
        Fixture f;
        AppModel &model = f.make();
        model.startRecording(false);
        const QUuid id = *model.activeIncidentID();
        model.pauseRecording();
        model.startRecording(false);
        QCOMPARE(f.capture.targets.last().nextIndex, 1);
        QCOMPARE(model.accumulatedBeforeRun(), 0.0);

        // The late block finds its place through the incident id it carries, whichever run is
        // active by then.
        f.capture.finish(id, 1, 7.0);
        QCOMPARE(f.incidents.incident(id)->chunks.size(), 1);
        QCOMPARE(f.scheduler.kinds(), (QStringList{"chunk", "log"}));
        QCOMPARE(f.scheduler.calls.first().chunk->index, 1);
        // The incident handed to the scheduler already contains the new block, so the store has to
        // be updated before the upload is scheduled. In the other order the scheduler would work
        // from an incident without it.
        QCOMPARE(f.scheduler.calls.first().incident.chunks.size(), 1);
    }

    void finishedSegmentBecomesAChunkWithItsRemoteName()
    {
        Fixture f;
        AppModel &model = f.make();
        model.startRecording(false);
        const QUuid id = *model.activeIncidentID();
        // Number 3 arrives with no 1 or 2 before it. The block keeps the number the segment
        // carries and is not renumbered by its position in the list.
        const FinishedSegment segment = f.capture.finish(id, 3, 59.9);
        const IncidentChunk chunk = f.incidents.incident(id)->chunks.first();
        QCOMPARE(chunk.index, 3);
        QCOMPARE(chunk.fileName, QStringLiteral("bloque-0003.mov"));
        QCOMPARE(chunk.remoteName, "bloque-0003_" + DisplayTexts::folderStampString(segment.startedAt) + ".mov");
        // Checks the form independently of the helper used in the line above. A name such as
        // bloque-0003_2026-10-16T18-02-00+0200.mov matches: the time is separated by hyphens, not
        // colons, and the offset has four digits.
        QVERIFY(QRegularExpression(R"(^bloque-0003_\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d[+-]\d{4}\.mov$)").match(chunk.remoteName).hasMatch());
        QCOMPARE(chunk.startedAt, segment.startedAt);
        QCOMPARE(chunk.duration, 59.9);
        QCOMPARE(chunk.byteCount, 3000);
        QVERIFY(!chunk.id.isNull());
    }

    // The model is recording another incident at this point, so the test also shows that a stray
    // segment is not attached to whichever incident happens to be active.
    void aSegmentForAnUnknownIncidentIsDropped()
    {
        Fixture f;
        AppModel &model = f.make();
        model.startRecording(false);
        f.capture.finish(QUuid::createUuid(), 1);
        QVERIFY(f.scheduler.calls.isEmpty());
        QVERIFY(f.incidents.incidents().first().chunks.isEmpty());
    }

    // Ending returns before the last block is closed. The incident is finished and its log
    // scheduled at once; the block follows later and is still added to the finished incident,
    // which brings a second log upload after it.
    void endingWhileRecordingStillKeepsTheLastBlock()
    {
        Fixture f;
        AppModel &model = f.make();
        model.startRecording(false);
        const QUuid id = *model.activeIncidentID();
        model.endIncident();

        QCOMPARE(f.capture.calls.last(), QStringLiteral("stopRecording"));
        QCOMPARE(model.phase(), Phase::idle);
        QVERIFY(!model.activeIncidentID());
        QVERIFY(!model.isLocked());
        QCOMPARE(model.accumulatedBeforeRun(), 0.0);
        QVERIFY(!f.incidents.incident(id)->isOpen());
        QCOMPARE(f.scheduler.kinds(), (QStringList{"log"}));
        // The id is removed from the stored state, not just the phase changed, so the next start
        // has no incident to go back to.
        QVERIFY(!f.persisted().contains("incidentID"));
        QCOMPARE(f.persisted().value("phase").toString(), QStringLiteral("idle"));

        f.capture.finish(id, 1, 30.0); // the block closed by the end arrives afterwards
        QCOMPARE(f.incidents.incident(id)->chunks.size(), 1);
        QCOMPARE(f.scheduler.kinds(), (QStringList{"log", "chunk", "log"}));

        model.endIncident(); // harmless while idle
        QCOMPARE(model.phase(), Phase::idle);
    }

    // The rows hold complete stored states, with placeholders for ids that exist only once the
    // test has created its incidents. A state that cannot be used in full leads to idle; no part
    // of it is salvaged.
    void restoresOnlyAnOpenIncident_data()
    {
        QTest::addColumn<QString>("stored"); // %1 = an open incident, %2 = a finished one
        QTest::addColumn<int>("phase");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("resumes");
        // The model comes back paused, because no camera session is running while it is
        // constructed. The last column is the note that recording should go on once one is.
        QTest::newRow("recording resumes paused") << R"({"incidentID":"%1","phase":"recording","isLocked":true})"
                                                  << int(Phase::paused) << true << true << true;
        QTest::newRow("paused stays paused") << R"({"incidentID":"%1","phase":"paused","isLocked":false})"
                                             << int(Phase::paused) << true << false << false;
        QTest::newRow("finished incident") << R"({"incidentID":"%2","phase":"recording","isLocked":true})"
                                           << int(Phase::idle) << false << false << false;
        // The stored phase decides: an idle recorder does not pick up an incident merely because
        // it is still open.
        QTest::newRow("idle naming an open incident") << R"({"incidentID":"%1","phase":"idle","isLocked":true})"
                                                      << int(Phase::idle) << false << false << false;
        QTest::newRow("unknown incident") << R"({"incidentID":"6F9619FF-8B86-D011-B42D-00C04FC964FF","phase":"paused","isLocked":false})"
                                          << int(Phase::idle) << false << false << false;
        QTest::newRow("no incident") << R"({"phase":"recording","isLocked":true})" << int(Phase::idle) << false
                                     << false << false;
        QTest::newRow("not json") << R"({"incidentID":)" << int(Phase::idle) << false << false << false;
        // Text is not converted to a boolean. The state as a whole is refused, so the model ends
        // up idle and not paused and unlocked.
        QTest::newRow("isLocked as text") << R"({"incidentID":"%1","phase":"paused","isLocked":"yes"})"
                                          << int(Phase::idle) << false << false << false;
        QTest::newRow("unknown phase") << R"({"incidentID":"%1","phase":"stopped","isLocked":false})"
                                       << int(Phase::idle) << false << false << false;
        QTest::newRow("missing isLocked") << R"({"incidentID":"%1","phase":"paused"})" << int(Phase::idle) << false
                                          << false << false;
    }
    void restoresOnlyAnOpenIncident()
    {
        QFETCH(QString, stored);
        Fixture f;
        // Both incidents exist in the store for every row, so a row that ends idle does so because
        // of its stored state and not because the store was empty.
        const Incident open = f.incidents.createIncident();
        f.incidents.addChunk(storedChunk(1, 60.0), open.id);
        f.incidents.addChunk(storedChunk(2, 15.5), open.id);
        const Incident finished = f.incidents.createIncident();
        f.incidents.finishIncident(finished.id);
        // The replacement works on a copy and leaves rows without a placeholder as they are, so
        // the truncated and incomplete states reach the model unchanged.
        const QByteArray bytes =
            QString(stored).replace("%1", uuidText(open.id)).replace("%2", uuidText(finished.id)).toUtf8();
        f.storeState(bytes);

        AppModel &model = f.make();
        QTEST(int(model.phase()), "phase");
        QFETCH(bool, active);
        QCOMPARE(model.activeIncidentID().has_value(), active);
        if (active) {
            QCOMPARE(*model.activeIncidentID(), open.id);
            // 60.0 + 15.5 from the two stored blocks; the time is not part of the stored state but
            // added up again.
            QCOMPARE(model.accumulatedBeforeRun(), 75.5);
        }
        QTEST(model.isLocked(), "locked");
        QTEST(model.resumeRecordingWhenReady(), "resumes");
        // Restoring writes nothing back, and a leftover shield is removed unless the lock is restored.
        QCOMPARE(f.defaults.value(AppModel::kRecorderStateKey).toByteArray(), bytes);
        QCOMPARE(f.screenTime.calls.contains("deactivateShield"), !model.isLocked());
    }

    // A number in place of the JSON bytes counts as no state. It is left where it is, since
    // starting idle writes nothing.
    void aStoredValueThatIsNotDataStartsIdle()
    {
        Fixture f;
        f.defaults.setValue(AppModel::kRecorderStateKey, 42);
        AppModel &model = f.make();
        QCOMPARE(model.phase(), Phase::idle);
        QCOMPARE(f.defaults.value(AppModel::kRecorderStateKey).toInt(), 42);
    }

    // Restoring alone gives the capture engine no target, and neither does a session that reports
    // an interruption. Only a running session triggers the start, because blocks cannot be written
    // before the camera delivers pictures.
    void anInterruptedRecordingRestartsWhenTheCameraRuns()
    {
        Fixture f;
        const Incident open = f.incidents.createIncident();
        f.incidents.addChunk(storedChunk(1, 60.0), open.id);
        f.incidents.addChunk(storedChunk(2, 60.0), open.id);
        f.storeState(stateJson(open.id, "recording", true));

        AppModel &model = f.make();
        QVERIFY(f.capture.targets.isEmpty());
        emit f.capture.stateChanged(SessionState::interrupted(), false);
        QVERIFY(f.capture.targets.isEmpty());

        // The model reacts within the emit, so the result can be checked on the next line without
        // waiting.
        emit f.capture.stateChanged(SessionState::running(), true);
        QCOMPARE(model.sessionState(), SessionState::running());
        QVERIFY(model.hasFrontCamera());
        QCOMPARE(f.capture.previewStates.first(), false); // locked: no preview
        QCOMPARE(model.phase(), Phase::recording);
        QCOMPARE(f.capture.targets.size(), 1);
        QCOMPARE(f.capture.targets.first().incidentID, open.id);
        // Blocks 1 and 2 are stored from before the interruption, so the new run starts with 3.
        QCOMPARE(f.capture.targets.first().nextIndex, 3);
        QVERIFY(model.showGestureTutorial());
        // The flag is used up by the start. If it stayed set, each further report of a running
        // session would ask for another start.
        QVERIFY(!model.resumeRecordingWhenReady());

        emit f.capture.stateChanged(SessionState::running(), true); // a second report does not restart
        QCOMPARE(f.capture.targets.size(), 1);
    }

    // A write error is only noted; the phase stays at recording. The pause before the next start
    // matters, because startRecording() does nothing while a recording is running and the old text
    // would remain.
    void recordingErrorsAreKeptUntilTheNextStart()
    {
        Fixture f;
        AppModel &model = f.make();
        model.startRecording(false);
        emit f.capture.recordingError(QStringLiteral("No se pudo escribir el video."));
        QCOMPARE(model.lastRecordingError(), QStringLiteral("No se pudo escribir el video."));
        QCOMPARE(model.phase(), Phase::recording);
        model.pauseRecording();
        model.startRecording(false);
        QVERIFY(!model.lastRecordingError());
    }

    // The engine reports a failure through two signals: recordingError sets the text to show,
    // segmentFailed names the file. On the second one the model looks into the file and turns it
    // into a normal block if something playable is in it.
    void aFailedBlockKeepsWhatReachedTheDisk()
    {
        Fixture f;
        AppModel &model = f.make();
        model.startRecording(false);
        const QUuid id = *model.activeIncidentID();
        const QString directory = f.incidents.incidentDirectory(id);
        const QDateTime start(QDate(2026, 10, 16), QTime(18, 2, 0), Qt::UTC);
        // Three seconds in two fragments reached the disk before the writer failed.
        QVERIFY(writeBlockFile(directory + "/bloque-0001.mov", 90, start));
        // Block 2 failed before a whole fragment was on disk.
        QFile cut(directory + "/bloque-0002.mov");
        QVERIFY(cut.open(QIODevice::WriteOnly));
        cut.write(QByteArray(40, '\0'));
        cut.close();

        emit f.capture.recordingError(QStringLiteral("File too large"));
        emit f.capture.segmentFailed({id, 1, directory + "/bloque-0001.mov", QStringLiteral("File too large")});
        QCOMPARE(model.lastRecordingError(), QStringLiteral("File too large"));
        QCOMPARE(model.phase(), Phase::recording);
        const QList<IncidentChunk> chunks = f.incidents.incident(id)->chunks;
        QCOMPARE(chunks.size(), 1);
        QCOMPARE(chunks.first().index, 1);
        // The failure report carries only the incident, number, path and reason. Duration, start
        // time and size therefore have to come from the file itself, here 3.0 seconds and the
        // start written into it.
        QCOMPARE(chunks.first().duration, 3.0);
        QCOMPARE(chunks.first().startedAt, start);
        QCOMPARE(chunks.first().byteCount, QFileInfo(directory + "/bloque-0001.mov").size());
        QCOMPARE(f.scheduler.kinds(), (QStringList{"chunk", "log"}));
        QCOMPARE(*f.scheduler.calls.first().chunk, chunks.first());

        emit f.capture.recordingError(QStringLiteral("No space left on device"));
        emit f.capture.segmentFailed({id, 2, directory + "/bloque-0002.mov", QStringLiteral("No space left on device")});
        QCOMPARE(model.lastRecordingError(), QStringLiteral("No space left on device"));
        // Nothing could be recovered from block 2, so neither the list of blocks nor the uploads
        // change: the two calls are still those of block 1. The file stays on disk and is not
        // deleted.
        QCOMPARE(f.incidents.incident(id)->chunks, chunks);
        QCOMPARE(f.scheduler.calls.size(), 2);
        QVERIFY(QFileInfo::exists(directory + "/bloque-0002.mov"));
    }

    // Stands for a start after a kill: block files lie in the incident's directory that the stored
    // incident does not list. The usable one has to be adopted and uploaded, and the numbers of
    // both have to be respected.
    void blocksAdoptedAtStartAreQueuedAndTheirNumbersKept()
    {
        Fixture f;
        const Incident incident = f.incidents.createIncident();
        // The store writes in the background. Without this wait the second store could read the
        // directory before the incident is in it.
        f.incidents.waitForPendingWrites();
        const QString directory = f.incidents.incidentDirectory(incident.id);
        QVERIFY(writeBlockFile(directory + "/bloque-0002.mov", 60, QDateTime(QDate(2026, 10, 16), QTime(18, 0), Qt::UTC)));
        // A block that died before its first fragment: not a chunk, but its number is taken.
        QFile cut(directory + "/bloque-0005.mov");
        QVERIFY(cut.open(QIODevice::WriteOnly));
        cut.write(QByteArray(40, '\0'));
        cut.close();
        f.storeState(stateJson(incident.id, "recording", false));

        // A second store on the same directory plays the part of the next process, which knows
        // only what is on disk. The model is built by hand because make() would give it the
        // fixture's own store.
        IncidentStore reloaded(f.dir.path());
        AppModel model(AppModelServices{f.defaults, reloaded, f.location, &f.auth, f.screenTime, f.uploads, f.capture,
                                        f.authorization, f.screen, &f.scheduler});
        // The adopted block is not queued by the time the constructor returns, so the check is
        // repeated while the event loop runs.
        QTRY_COMPARE(f.scheduler.kinds(), (QStringList{"chunk", "log"}));
        QCOMPARE(f.scheduler.calls.first().chunk->index, 2);
        QCOMPARE(f.scheduler.calls.first().incident.chunks, reloaded.incident(incident.id)->chunks);
        QCOMPARE(model.accumulatedBeforeRun(), 2.0);

        emit f.capture.stateChanged(SessionState::running(), true);
        QCOMPARE(model.phase(), Phase::recording);
        // The highest number in the directory is 5, although block 5 is no chunk, so the next is
        // 6. Counting from the adopted block 2 would give 3 and later run into the file that is
        // already there.
        QCOMPARE(f.capture.targets.last().nextIndex, 6);
    }

    // A run that only uploads after a kill mid-recording: the incident is neither resumed nor
    // logged into, its adopted block is still queued, and the stored state waits for the next recorder.
    void anUploaderLeavesAnInterruptedRecordingAlone()
    {
        // The fixture only supplies services and the directory; its own model is never made.
        Fixture f;
        const Incident incident = f.incidents.createIncident();
        f.incidents.waitForPendingWrites();
        const QString directory = f.incidents.incidentDirectory(incident.id);
        QVERIFY(writeBlockFile(directory + "/bloque-0001.mov", 60, QDateTime(QDate(2026, 10, 16), QTime(18, 0), Qt::UTC)));
        const QByteArray stored = stateJson(incident.id, "recording", true);
        f.storeState(stored);

        // As in the test before, a fresh store stands for the new process. Only the role passed to
        // the model differs, and with it everything that concerns the recorder.
        IncidentStore reloaded(f.dir.path());
        AppModel model(AppModelServices{f.defaults, reloaded, f.location, &f.auth, f.screenTime, f.uploads, f.capture,
                                        f.authorization, f.screen, &f.scheduler},
                       AppModel::Role::uploader);
        QTRY_COMPARE(f.scheduler.kinds(), (QStringList{"chunk", "log"}));
        QCOMPARE(model.phase(), Phase::idle);
        QVERIFY(!model.activeIncidentID());
        QVERIFY(!model.isLocked());
        QCOMPARE(f.location.modes.last().mode, LocationMode::off);

        // The three events that would bring a recorder back to life: coming to the front, a
        // running camera and a new position. For an uploader none of them may start a recording,
        // switch on location or add a row to the log.
        model.sceneDidBecomeActive();
        emit f.capture.stateChanged(SessionState::running(), true);
        f.location.publish(LocationSample{QDateTime::currentDateTimeUtc(), 1, 2, 3, 4, 5, 6, 7});
        // Lets any row that had been queued reach the file first. Otherwise the log could look
        // untouched merely because the write was still under way.
        reloaded.waitForPendingWrites();
        QCOMPARE(model.phase(), Phase::idle);
        QVERIFY(f.capture.targets.isEmpty());
        QCOMPARE(f.location.modes.last().mode, LocationMode::off);
        QFile log(reloaded.locationLogPath(incident.id));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(log.readAll(), LocationLog::headerLine());
        QCOMPARE(f.defaults.value(AppModel::kRecorderStateKey).toByteArray(), stored);
    }

    // While idle in the front, the mode depends on onboarding and on whether coordinates are
    // shown. While an incident is open, recording or paused, it is the incident mode whatever the
    // display setting says.
    void locationModeFollowsOnboardingPhaseAndSettings()
    {
        Fixture notOnboarded(false);
        notOnboarded.make();
        QCOMPARE(notOnboarded.location.modes.last().mode, LocationMode::off);

        Fixture f;
        AppModel &model = f.make();
        QCOMPARE(f.location.modes.last().mode, LocationMode::preview);
        // Changed settings reach the location service at once; no restart and no change of phase
        // is needed.
        model.settings()->setShowCoordinates(false);
        QCOMPARE(f.location.modes.last().mode, LocationMode::off);
        model.settings()->setShowCoordinates(true);
        QCOMPARE(f.location.modes.last().mode, LocationMode::preview);
        model.settings()->setLocationInterval(LocationUpdateInterval::seconds5);
        QCOMPARE(f.location.modes.last().interval, LocationUpdateInterval::seconds5);
        QCOMPARE(f.location.modes.last().accuracy, LocationAccuracyOption::best);

        model.startRecording(false);
        model.settings()->setShowCoordinates(false);
        QCOMPARE(f.location.modes.last().mode, LocationMode::incident);
        model.pauseRecording();
        QCOMPARE(f.location.modes.last().mode, LocationMode::incident);
        model.endIncident();
        // Coordinates were switched off during the recording. That had no effect then, but it
        // decides the mode as soon as the incident is over: off, not preview.
        QCOMPARE(f.location.modes.last().mode, LocationMode::off);
    }

    // Completing onboarding does in one step what a later start finds already done: it stores the
    // flag, starts the camera session and gives the upload scheduler one kick.
    void onboardingIsStoredAndStartsTheCamera()
    {
        Fixture f(false);
        AppModel &model = f.make();
        QVERIFY(!model.hasCompletedOnboarding());
        model.completeOnboarding();
        QVERIFY(model.hasCompletedOnboarding());
        QCOMPARE(f.defaults.value(AppModel::kOnboardingKey), QVariant(true));
        QVERIFY(f.capture.calls.contains("startSession"));
        QCOMPARE(f.scheduler.kicks, 1);
    }

    void overlayFollowsSettingsAndTheLatestFix()
    {
        Fixture f;
        AppModel &model = f.make();
        // Before the first position the overlay has no coordinate text at all, although showing
        // coordinates is switched on.
        QCOMPARE(f.capture.overlay().load(), (OverlayConfiguration{true, true, std::nullopt}));

        f.location.publish(LocationSample{QDateTime::currentDateTimeUtc(), 19.432608, -99.133209, 5, 2240, 3, 0, 0});
        // Six decimals for both values. The western longitude keeps its minus sign beside the
        // letter W, and the saved text has to match that exactly.
        QCOMPARE(f.capture.overlay().load().coordinateText, QStringLiteral("19.432608 N, -99.133209 W"));
        model.settings()->setShowTimestamp(false);
        QCOMPARE(f.capture.overlay().load().showTimestamp, false);
        // Changing one setting rebuilds the overlay from the latest position, so the coordinates
        // do not vanish until the next one arrives.
        QCOMPARE(f.capture.overlay().load().coordinateText, QStringLiteral("19.432608 N, -99.133209 W"));
    }

    // The same position is published four times: idle, recording, paused and after the end. Only
    // the middle two may reach the log, so the file must hold the header and exactly two rows.
    void samplesAreLoggedWhileRecordingOrPausedOnly()
    {
        Fixture f;
        AppModel &model = f.make();
        const LocationSample fix{QDateTime::currentDateTimeUtc(), 1, 2, 3, 4, 5, 6, 7};
        f.location.publish(fix); // idle: nothing to log into
        model.startRecording(false);
        const QUuid id = *model.activeIncidentID();
        f.location.publish(fix);
        model.pauseRecording();
        f.location.publish(fix);
        model.endIncident();
        f.location.publish(fix);
        f.incidents.waitForPendingWrites();
        QFile log(f.incidents.locationLogPath(id));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(log.readAll(), LocationLog::headerLine() + LocationLog::row(fix) + LocationLog::row(fix));
    }

    // The time shown is what had accumulated before the run plus the stretch since runStartedAt().
    // The caller passes in the current time, so the test can choose it: 1500 ms after the start
    // gives 1.5.
    void elapsedTimeAddsTheRunningStretch()
    {
        Fixture f;
        AppModel &model = f.make();
        QCOMPARE(model.elapsedRecordingTime(QDateTime::currentDateTimeUtc()), 0.0);
        model.startRecording(false);
        const QDateTime start = *model.runStartedAt();
        QCOMPARE(model.elapsedRecordingTime(start.addMSecs(1500)), 1.5);
        QCOMPARE(model.elapsedRecordingTime(start.addSecs(-10)), 0.0); // clock went back: clamped
        f.capture.finish(*model.activeIncidentID(), 1, 20.0);
        model.pauseRecording();
        // At the pause the model adds the measured stretch and not the block's 20 seconds. The
        // test takes only an instant, so the value lies near zero; the limit of 5 leaves room for
        // a slow machine.
        const double paused = model.accumulatedBeforeRun();
        QVERIFY(paused >= 0.0 && paused < 5.0);
        model.startRecording(false);
        // A new run starts from what the stored blocks add up to.
        QCOMPARE(model.accumulatedBeforeRun(), 20.0);
    }

    // Darkening saves the user's brightness first and sets 0.0 afterwards. If a second darkening
    // saved again, it would store the 0.0 already in place and unlocking would leave the screen
    // black.
    void lockModeDarkensOnceAndRestoresTheUsersBrightness()
    {
        Fixture f;
        AppModel &model = f.make();
        model.startRecording(false);
        QCOMPARE(f.screen.brightness(), 0.0);
        QVERIFY(f.capture.previewStates.contains(false));
        QVERIFY(f.screenTime.calls.contains("activateShield"));
        model.lockScreen(false); // second darkening keeps the first saved value
        QCOMPARE(model.savedBrightness(), 0.7);
        model.unlockScreen();
        QCOMPARE(f.screen.brightness(), 0.7);
        QVERIFY(!model.savedBrightness());
        QCOMPARE(f.capture.previewStates.last(), true);
        QCOMPARE(f.persisted().value("isLocked").toBool(), false);
        QCOMPARE(model.phase(), Phase::recording); // unlocking does not stop the recording
    }

    // The refresh belongs to construction, so it is counted before any other call. Later tests
    // compare against this count and not against zero.
    void startUpRefreshesTheSignInStatusOnce()
    {
        Fixture f;
        f.make();
        QCOMPARE(f.auth.refreshes, 1);
    }
    void theWidgetLinkActsOnWhatTheRecorderIsDoing_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("situation");
        QTest::addColumn<bool>("startHelp"); // the help before a recording started from the widget
        QTest::addColumn<bool>("alert");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("gestureHelp");
        QTest::addColumn<bool>("stores"); // the recorder state is written
        const QString link = QStringLiteral("quedra://qd");
        QTest::newRow("another scheme") << "https://qd" << int(Situation::idle) << false << false << false << false << false;
        QTest::newRow("another host") << "quedra://widget" << int(Situation::idle) << false << false << false << false << false;
        // Without the two slashes QUrl reads qd as a path, so the host is empty and the link does
        // not match.
        QTest::newRow("no host") << "quedra:qd" << int(Situation::idle) << false << false << false << false << false;
        QTest::newRow("host as a sub-domain") << "quedra://qd.example" << int(Situation::idle) << false << false << false << false << false;
        // QUrl turns scheme and host into lower case while parsing, so this link equals the plain
        // one.
        QTest::newRow("capitals, as the address normalises them") << "QUEDRA://QD" << int(Situation::idle) << true << false << false << false << false;
        QTest::newRow("path, query and fragment ignored") << "quedra://qd/grabar?desde=widget#ya" << int(Situation::idle) << true << false << false << false << false;
        // Before onboarding the link is ignored without even the alert about the camera;
        // onboarding is checked ahead of access.
        QTest::newRow("before onboarding, even without camera access") << link << int(Situation::notOnboarded) << false << false << false << false << false;
        QTest::newRow("no camera access") << link << int(Situation::noCameraAccess) << false << true << false << false << false;
        QTest::newRow("idle") << link << int(Situation::idle) << true << false << false << false << false;
        QTest::newRow("paused") << link << int(Situation::paused) << true << false << false << false << false;
        // The link puts an unlocked recording back into the lock mode, which changes isLocked and
        // is therefore stored. The next row is locked already, so only the help appears and
        // nothing is written.
        QTest::newRow("recording unlocked") << link << int(Situation::recordingUnlocked) << false << false << true << true << true;
        QTest::newRow("recording locked") << link << int(Situation::recordingLocked) << false << false << true << true << false;
        // Missing camera access is checked before the recording is considered: the alert appears,
        // the help does not, and the lock stays as it was.
        QTest::newRow("recording, camera access taken back") << link << int(Situation::recordingAccessTakenBack) << false << true << true << false << false;
    }
    // Takes a picture of phase, incident, stored state, brightness and capture calls before the
    // link arrives and compares afterwards. That way one body serves all situations, and a row
    // needs to name only what the link may change.
    void theWidgetLinkActsOnWhatTheRecorderIsDoing()
    {
        QFETCH(QString, url);
        QFETCH(int, situation);
        QFETCH(bool, startHelp);
        QFETCH(bool, alert);
        QFETCH(bool, gestureHelp);
        QFETCH(bool, stores);
        Fixture f(Situation(situation) != Situation::notOnboarded);
        enter(f, Situation(situation));
        AppModel &model = *f.model;
        const Phase phase = model.phase();
        const std::optional<QUuid> incident = model.activeIncidentID();
        const QByteArray stored = f.defaults.value(AppModel::kRecorderStateKey).toByteArray();
        const double brightness = *f.screen.brightness();
        const QStringList captureCalls = f.capture.calls;

        model.handleOpenURL(QUrl(url));

        QCOMPARE(model.showStartTutorial(), startHelp);
        QCOMPARE(model.alertMessage(), alert ? std::optional<QString>(QStringLiteral("Permite el acceso a la cámara en la configuración del sistema para grabar."))
                                             : std::nullopt);
        QTEST(model.isLocked(), "locked");
        QCOMPARE(model.showGestureTutorial(), gestureHelp);
        // The link itself never starts, stops or cuts a recording.
        QCOMPARE(model.phase(), phase);
        QCOMPARE(model.activeIncidentID(), incident);
        QCOMPARE(f.capture.calls, captureCalls);
        // The help over the lock mode is read at the user's brightness; otherwise the screen stays as it was.
        QCOMPARE(*f.screen.brightness(), gestureHelp ? 0.7 : brightness);
        if (gestureHelp)
            QVERIFY(!model.savedBrightness());
        QCOMPARE(f.defaults.value(AppModel::kRecorderStateKey).toByteArray() != stored, stores);
        if (stores)
            QCOMPARE(f.persisted().value("isLocked").toBool(), true);
        // The rest concerns only the rows where the link offered to start a recording.
        if (!startHelp)
            return;

        // Closing the help, as the camera screen does, starts straight into the dark lock mode.
        model.setShowStartTutorial(false);
        model.startRecording(false);
        QCOMPARE(model.phase(), Phase::recording);
        QCOMPARE(f.incidents.incidents().size(), 1);
        if (incident) // the paused incident goes on
            QCOMPARE(f.capture.targets.last().incidentID, *incident);
        QVERIFY(model.isLocked());
        QVERIFY(!model.showGestureTutorial());
        QCOMPARE(f.screen.brightness(), 0.0);
    }

    // Guards the order of the steps taken on return to the front, which run across four services
    // and the upload side. The upload reconciliation comes last, after the camera and the shield
    // are back.
    void comingToTheFrontRunsItsStepsInOrder()
    {
        Fixture f;
        AppModel &model = f.make();
        model.startRecording(false);
        // Going away first gives the return something to do: it restores the user's 0.7, so the
        // later 0.0 can only come from coming back.
        model.sceneDidEnterBackground();
        QCOMPARE(f.screen.brightness(), 0.7);
        // Drops the calls from construction, the start and the background, so the list compared
        // below holds the return alone.
        f.journal.clear();
        // Keeps the reconciliation suspended until release() is emitted. This makes it visible
        // whether the model waits for it.
        f.uploadLaunch.holdReconcile = true;

        model.sceneDidBecomeActive();

        QVERIFY(model.isInForeground());
        QCOMPARE(f.journal, (QStringList{"screenTime.refreshStatus", "capture.startSession", "screenTime.activateShield",
                                         "location.incident", "auth.refreshStatus", "uploads.reconcileAfterLaunch"}));
        QCOMPARE(f.screen.brightness(), 0.0);
        QCOMPARE(model.phase(), Phase::recording);
        // The reconciliation goes on after the model has returned.
        QCOMPARE(f.uploadLaunch.reconcileEnds, 0);
        // Set up before the release, so the end of the reconciliation cannot slip by unseen.
        // wait() runs the event loop until the signal comes and gives false if it does not come in
        // time.
        QSignalSpy ended(&f.uploadLaunch, &FakeUploadLaunch::reconcileEnded);
        emit f.uploadLaunch.release();
        QVERIFY(ended.wait());
        QCOMPARE(f.uploadLaunch.reconcileEnds, 1);
    }

    void theCameraStartsOnReturnOnlyWhenOnboardedAndAllowed_data()
    {
        QTest::addColumn<bool>("onboarded");
        QTest::addColumn<int>("atStart"); // AuthorizationStatus
        QTest::addColumn<int>("onReturn");
        QTest::addColumn<bool>("starts");
        using S = AuthorizationStatus;
        QTest::newRow("allowed") << true << int(S::authorized) << int(S::authorized) << true;
        QTest::newRow("not onboarded") << false << int(S::authorized) << int(S::authorized) << false;
        QTest::newRow("denied") << true << int(S::denied) << int(S::denied) << false;
        QTest::newRow("restricted") << true << int(S::restricted) << int(S::restricted) << false;
        QTest::newRow("not asked yet") << true << int(S::notDetermined) << int(S::notDetermined) << false;
        // This row and the next change the permission while the app is away. They fail if the
        // model relies on the status it read at construction and does not ask again.
        QTest::newRow("allowed in the settings meanwhile") << true << int(S::denied) << int(S::authorized) << true;
        QTest::newRow("taken back in the settings meanwhile") << true << int(S::authorized) << int(S::denied) << false;
    }
    void theCameraStartsOnReturnOnlyWhenOnboardedAndAllowed()
    {
        QFETCH(bool, onboarded);
        QFETCH(int, atStart);
        QFETCH(int, onReturn);
        QFETCH(bool, starts);
        Fixture f(onboarded);
        f.authorization.camera = AuthorizationStatus(atStart);
        AppModel &model = f.make();
        model.sceneDidEnterBackground();
        f.authorization.camera = AuthorizationStatus(onReturn);
        // Construction has already refreshed the sign-in status, so the test counts from here and
        // expects exactly one more.
        const int refreshes = f.auth.refreshes;

        model.sceneDidBecomeActive();

        // Covers all calls since construction, not only those on return. The row with access taken
        // back therefore also shows that building the model does not start the session by itself.
        QCOMPARE(f.capture.calls.contains("startSession"), starts);
        QCOMPARE(model.cameraAccess() == AppModel::CameraAccess::authorized, AuthorizationStatus(onReturn) == AuthorizationStatus::authorized);
        // The sign-in status and the upload queue are brought up to date whatever the camera does.
        QCOMPARE(f.auth.refreshes, refreshes + 1);
        QCOMPARE(f.uploadLaunch.reconcileStarts, 1);
    }

    // Three separate decisions are tabulated. A block is closed only while recording. The location
    // mode is incident while one is open, otherwise keepAlive with uploads pending and off
    // without. Background time is requested only for pending uploads that can proceed without the
    // user, and only if there is an upload launcher.
    void leavingTheFront_data()
    {
        QTest::addColumn<int>("situation");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<bool>("uploadSide");
        QTest::addColumn<bool>("closesBlock");
        QTest::addColumn<int>("mode"); // LocationMode
        QTest::addColumn<bool>("schedules");
        QTest::addColumn<std::optional<UploadBlock>>("blocked");
        QTest::newRow("idle, nothing to upload") << int(Situation::idle) << false << true << false << int(LocationMode::off) << false << std::optional<UploadBlock>();
        QTest::newRow("idle, uploads pending") << int(Situation::idle) << true << true << false << int(LocationMode::keepAlive) << true << std::optional<UploadBlock>();
        // Without an upload launcher the app still stays alive for the pending uploads, but there
        // is nothing to schedule background time with.
        QTest::newRow("idle, pending, no upload side") << int(Situation::idle) << true << false << false << int(LocationMode::keepAlive) << false << std::optional<UploadBlock>();
        QTest::newRow("paused, uploads pending") << int(Situation::paused) << true << true << false << int(LocationMode::incident) << true << std::optional<UploadBlock>();
        QTest::newRow("recording, nothing to upload") << int(Situation::recordingLocked) << false << true << true << int(LocationMode::incident) << false << std::optional<UploadBlock>();
        QTest::newRow("recording, uploads pending") << int(Situation::recordingLocked) << true << true << true << int(LocationMode::incident) << true << std::optional<UploadBlock>();
        // Only the user can connect the account: background time would wake the agent for nothing.
        QTest::newRow("idle, pending, signed out") << int(Situation::idle) << true << true << false << int(LocationMode::keepAlive) << false
                                                   << std::optional(UploadBlock::notSignedIn);
        QTest::newRow("recording, pending, sign in again") << int(Situation::recordingLocked) << true << true << true << int(LocationMode::incident) << false
                                                           << std::optional(UploadBlock::reauthorizationNeeded);
        // Offline is a block that can end by itself, so background time is still requested, unlike
        // the two rows where the user has to sign in.
        QTest::newRow("idle, pending, offline") << int(Situation::idle) << true << true << false << int(LocationMode::keepAlive) << true
                                                << std::optional(UploadBlock::offline);
    }
    void leavingTheFront()
    {
        QFETCH(int, situation);
        QFETCH(bool, pending);
        QFETCH(bool, closesBlock);
        QFETCH(bool, schedules);
        Fixture f;
        QFETCH(bool, uploadSide);
        // Has to come before enter(), which builds the model and thereby settles whether it gets
        // the launcher.
        f.withUploadSide = uploadSide;
        enter(f, Situation(situation));
        AppModel &model = *f.model;
        QFETCH(std::optional<UploadBlock>, blocked);
        f.setPendingUploads(pending, blocked);
        const Phase phase = model.phase();
        const std::optional<QDateTime> runStartedAt = model.runStartedAt();
        // Clears the calls that led into the situation, so the comparison below sees only what
        // leaving the front caused.
        f.capture.calls.clear();

        model.sceneDidEnterBackground();

        QVERIFY(!model.isInForeground());
        // The open block is closed, the recording itself goes on.
        QCOMPARE(f.capture.calls, closesBlock ? QStringList{"finishCurrentSegment"} : QStringList{});
        QCOMPARE(model.phase(), phase);
        // The start of the run stays the same, so the elapsed time keeps counting across the
        // closed block.
        QCOMPARE(model.runStartedAt(), runStartedAt);
        QTEST(int(f.location.modes.last().mode), "mode");
        QCOMPARE(f.uploadLaunch.schedules, schedules ? 1 : 0);
        // Reconciling belongs to the return to the front; leaving only schedules.
        QCOMPARE(f.uploadLaunch.reconcileStarts, 0);
    }

    // In the front the mode depends on what is displayed, in the background on whether uploads are
    // pending. Counting the calls shows that an upload change in the front does not even set the
    // same mode again.
    void idleLocationFollowsTheFrontAndThePendingUploads()
    {
        Fixture f;
        AppModel &model = f.make();
        QCOMPARE(f.location.modes.last().mode, LocationMode::preview);
        const qsizetype calls = f.location.modes.size();
        f.setPendingUploads(true); // in the front the upload status does not choose the mode
        QCOMPARE(f.location.modes.size(), calls);

        model.sceneDidEnterBackground();
        QCOMPARE(f.location.modes.last().mode, LocationMode::keepAlive);
        // In the background the model follows each change of the upload status: once nothing is
        // left, location goes off and no longer keeps the app alive.
        f.setPendingUploads(false);
        QCOMPARE(f.location.modes.last().mode, LocationMode::off);
        f.setPendingUploads(true);
        QCOMPARE(f.location.modes.last().mode, LocationMode::keepAlive);

        model.sceneDidBecomeActive();
        QCOMPARE(f.location.modes.last().mode, LocationMode::preview);
        model.settings()->setShowCoordinates(false);
        QCOMPARE(f.location.modes.last().mode, LocationMode::off);
    }

    // Going to the background gives the screen back to the user and forgets the saved value. On
    // return the brightness found then is saved anew, so a change made in between is the one that
    // comes back: 0.4, not the original 0.7.
    void theUsersBrightnessOutsideTheAppAndDarkInsideWhileLocked()
    {
        Fixture f;
        AppModel &model = f.make();
        model.startRecording(false);
        QCOMPARE(f.screen.brightness(), 0.0);

        model.sceneDidEnterBackground();
        QCOMPARE(f.screen.brightness(), 0.7);
        QVERIFY(!model.savedBrightness());
        f.screen.setBrightness(0.4); // the user changes it while away
        // The start has already shielded once, so the following checks count from this number.
        // Each return while locked adds one: one for the first, two after the second.
        const qsizetype shields = f.screenTime.calls.count("activateShield");
        model.sceneDidBecomeActive();
        QCOMPARE(f.screen.brightness(), 0.0);
        QCOMPARE(model.savedBrightness(), 0.4);
        QCOMPARE(f.screenTime.calls.count("activateShield"), shields + 1);

        // With the help shown the screen stays readable on return; the shield is applied again all the same.
        model.handleLinkWhileRecording();
        QCOMPARE(f.screen.brightness(), 0.4);
        model.sceneDidEnterBackground();
        model.sceneDidBecomeActive();
        QCOMPARE(f.screen.brightness(), 0.4);
        QCOMPARE(f.screenTime.calls.count("activateShield"), shields + 2);

        // Unlocked, coming back neither darkens nor shields.
        model.unlockScreen();
        model.sceneDidEnterBackground();
        model.sceneDidBecomeActive();
        QCOMPARE(f.screen.brightness(), 0.4);
        QCOMPARE(f.screenTime.calls.count("activateShield"), shields + 2);
        QCOMPARE(model.phase(), Phase::recording);
    }

    // Walks through the ways a gesture can fail before completing it once: taps without a lock, a
    // lock in the middle, a tap outside the corners. A recording must survive all of them, and the
    // unlocking too.
    void theCornerGestureLeavesTheLockAndOnlyTheLock()
    {
        Fixture f;
        AppModel &model = f.make();
        tapTheGesture(model); // not locked: taps mean nothing
        QCOMPARE(f.screen.hapticCount(), 0);
        QCOMPARE(model.unlockSequence().progress(), 0);

        model.startRecording(false);
        tap(model, ScreenCorner::bottomLeft);
        tap(model, ScreenCorner::topLeft);
        tap(model, ScreenCorner::topRight);
        QVERIFY(model.isLocked());
        QCOMPARE(model.unlockSequence().progress(), 3);
        // Locking again (the lock button) starts the gesture from the beginning.
        model.lockScreen(false);
        QCOMPARE(model.unlockSequence().progress(), 0);
        // The one corner not tapped yet. Had the three taps before the new lock still counted,
        // this could have completed the gesture.
        tap(model, ScreenCorner::bottomRight);
        QVERIFY(model.isLocked());
        // Half of 390 and half of 844. Such a tap hits no corner and puts the progress at 0, yet
        // it is kept as the last tap.
        model.handleUnlockTap(195, 422, 390, 844); // the middle of the screen
        QCOMPARE(model.unlockSequence().progress(), 0);
        QVERIFY(model.unlockSequence().lastTap().has_value());

        tapTheGesture(model);
        QVERIFY(!model.isLocked());
        // One haptic signal for the whole gesture, given when it completes; the correct taps
        // before it, and the failed attempts, gave none.
        QCOMPARE(f.screen.hapticCount(), 1);
        QCOMPARE(f.screen.brightness(), 0.7);
        QCOMPARE(f.screenTime.calls.last(), QStringLiteral("deactivateShield"));
        QCOMPARE(f.persisted().value("isLocked").toBool(), false);
        QCOMPARE(model.phase(), Phase::recording); // the recording goes on
        // Unlocking also clears the last tap, so the next lock starts without a trace of this
        // gesture.
        QVERIFY(!model.unlockSequence().lastTap());

        tapTheGesture(model); // unlocked again: nothing more
        QCOMPARE(f.screen.hapticCount(), 1);
    }

    // Whatever darkens and restores in between, the gesture brings back the brightness the user had
    // before the first darkening, to the last bit.
    void brightnessComesBackExactlyAfterSeveralCycles()
    {
        Fixture f;
        // Different from the fixture's 0.7, so the value that comes back must have been read from
        // the screen.
        const double users = 0.6180339887498949;
        f.screen.setBrightness(users);
        AppModel &model = f.make();

        model.startRecording(true); // the help first, at the user's brightness
        QCOMPARE(*f.screen.brightness(), users);
        // As long as the help is shown nothing has been darkened, so there is nothing to save
        // either.
        QVERIFY(!model.savedBrightness());
        model.dismissGestureTutorial();
        QCOMPARE(*f.screen.brightness(), 0.0);
        model.dismissGestureTutorial(); // no help shown: nothing
        model.lockScreen(false);        // the lock button while locked: dark again, first value kept
        model.sceneDidBecomeActive();   // darkens once more
        QCOMPARE(model.savedBrightness(), users);
        model.handleLinkWhileRecording(); // the help over the lock, readable
        QCOMPARE(*f.screen.brightness(), users);
        model.dismissGestureTutorial();
        // Saves and restores once more in the middle of the lock. The later darkening starts from
        // the user's value again, not from 0.0.
        model.sceneDidEnterBackground();
        QCOMPARE(*f.screen.brightness(), users);
        model.sceneDidBecomeActive();
        model.lockScreen(false);
        QCOMPARE(*f.screen.brightness(), 0.0);

        tapTheGesture(model);
        QVERIFY(!model.isLocked());
        QCOMPARE(*f.screen.brightness(), users);
        QVERIFY(!model.savedBrightness());
    }

    // Dismissing the help darkens only if the model is locked and in the front. In the background
    // the help is merely marked as gone, and the darkening follows on return.
    void dismissingTheHelpDarkensOnlyInTheFrontWhileLocked()
    {
        Fixture f;
        AppModel &model = f.make();
        model.startRecording(true);
        model.sceneDidEnterBackground();
        model.dismissGestureTutorial();
        QVERIFY(!model.showGestureTutorial());
        QCOMPARE(f.screen.brightness(), 0.7); // in the background the user's brightness stays
        model.sceneDidBecomeActive();
        QCOMPARE(f.screen.brightness(), 0.0);

        // A screen without a brightness value. The second model also gets a null sign-in service
        // and none of the optional upload services, so it covers running with the bare minimum.
        InMemoryScreen none(false);
        Fixture headless;
        AppModel headlessModel(AppModelServices{headless.defaults, headless.incidents, headless.location, nullptr,
                                                headless.screenTime, headless.uploads, headless.capture,
                                                headless.authorization, none});
        headlessModel.startRecording(true);
        headlessModel.dismissGestureTutorial(); // no screen: the brightness steps are skipped
        QVERIFY(!headlessModel.savedBrightness());
        QVERIFY(headlessModel.isLocked());
        // The lock itself does not depend on the brightness: the gesture still works and leaves
        // it.
        tapTheGesture(headlessModel);
        QVERIFY(!headlessModel.isLocked());
    }

    // Closing a block takes time, and the system may suspend the app before it is done. The model
    // therefore asks for background time on leaving and gives it back once the block is stored;
    // each hold must be ended exactly once.
    void backgroundingWhileRecordingHoldsOneBackgroundTimeUntilTheBlockCloses()
    {
        Fixture f;
        // Makes the double keep the completions until finish() is called, so the test decides when
        // a block counts as closed.
        f.capture.closeBlocksLater = true;
        AppModel &model = f.make();
        model.sceneDidEnterBackground(); // idle: nothing to close, no time asked
        model.sceneDidBecomeActive();
        QVERIFY(f.backgroundTime.holds.isEmpty());

        model.startRecording(false);
        const QUuid id = *model.activeIncidentID();
        model.sceneDidEnterBackground();
        QCOMPARE(f.backgroundTime.holds.size(), 1);
        QCOMPARE(f.backgroundTime.holds.first().name, QStringLiteral("finish-segment"));
        QCOMPARE(f.backgroundTime.openHolds(), 1);
        // Back and away again before the block closed: still the one hold.
        model.sceneDidBecomeActive();
        model.sceneDidEnterBackground();
        QCOMPARE(f.backgroundTime.holds.size(), 1);
        // Both departures asked for the open block to be closed, so two completions are waiting,
        // but they share the single hold.
        QCOMPARE(f.capture.waitingCompletions.size(), 2);

        f.capture.finish(id, 1, 31.0);
        QCOMPARE(f.backgroundTime.openHolds(), 0);
        QCOMPARE(f.incidents.incident(id)->chunks.size(), 1); // stored before the time was given back
        QCOMPARE(f.scheduler.kinds(), (QStringList{"chunk", "log"}));
        // The hold was already given back with the first block. Ending it again would show up as a
        // stray end.
        f.capture.finish(id, 2, 1.0); // the second close ends nothing more
        QCOMPARE(f.backgroundTime.strayEnds, 0);
        QCOMPARE(model.phase(), Phase::recording);

        // The next time away takes a new hold.
        model.sceneDidBecomeActive();
        model.sceneDidEnterBackground();
        QCOMPARE(f.backgroundTime.holds.size(), 2);
        QCOMPARE(f.backgroundTime.openHolds(), 1);
        // Destroys the model while a hold is open; its destructor has to end it. The reference
        // model is dangling from here on and must not be used any more.
        f.model.reset(); // a model that goes away holds the system no longer
        QCOMPARE(f.backgroundTime.openHolds(), 0);
        QCOMPARE(f.backgroundTime.strayEnds, 0);
    }

    // When the time expires, the system has already ended the hold. The model has to forget its
    // token at that moment, or the closing block would end it a second time.
    void backgroundTimeTakenBackByTheSystemIsNotEndedAgain()
    {
        Fixture f;
        f.capture.closeBlocksLater = true;
        AppModel &model = f.make();
        model.startRecording(false);
        const QUuid id = *model.activeIncidentID();
        model.sceneDidEnterBackground();
        f.backgroundTime.expire(f.backgroundTime.holds.first().token);
        QCOMPARE(f.backgroundTime.openHolds(), 0);

        // Away again while the first block is still closing: the expired hold is gone, so a new one is taken.
        model.sceneDidBecomeActive();
        model.sceneDidEnterBackground();
        QCOMPARE(f.backgroundTime.holds.size(), 2);
        // The first block closes: its hold was the expired one, the new one covers the second block.
        f.capture.finish(id, 1);
        // The completion may end only the hold it was taken for. Ending whichever is open would
        // leave the second block without background time.
        QCOMPARE(f.backgroundTime.strayEnds, 0);
        QCOMPARE(f.backgroundTime.openHolds(), 1);
        f.capture.finish(id, 2);
        QCOMPARE(f.backgroundTime.openHolds(), 0);
        QCOMPARE(f.backgroundTime.strayEnds, 0);
    }

    // Follows a relaunch from the stored state to the unlocking. The lock is back as soon as the
    // model exists, while the recording waits for the camera, and the help appears only when the
    // recording really resumes.
    void aRelaunchDuringALockedRecordingReturnsToTheLock()
    {
        Fixture f;
        const Incident open = f.incidents.createIncident();
        f.incidents.addChunk(storedChunk(1, 60.0), open.id);
        f.storeState(stateJson(open.id, "recording", true));

        AppModel &model = f.make();
        QVERIFY(model.isLocked());
        QVERIFY(!model.showGestureTutorial());
        QVERIFY(!f.screenTime.calls.contains("deactivateShield")); // the killed process's shield stays
        // Darkens and shields although the recorder is still paused: the restored lock decides,
        // not the phase.
        model.sceneDidBecomeActive();
        QCOMPARE(f.screen.brightness(), 0.0);
        QCOMPARE(f.screenTime.calls.count("activateShield"), 1);

        emit f.capture.stateChanged(SessionState::running(), true);
        QCOMPARE(model.phase(), Phase::recording);
        QCOMPARE(f.capture.previewStates.first(), false);
        QCOMPARE(f.capture.targets.last().nextIndex, 2);
        // The recording resumes with the help, which is read at the user's brightness.
        QVERIFY(model.isLocked());
        QVERIFY(model.showGestureTutorial());
        // The screen had just been darkened on return. Showing the help has to undo that, and
        // dismissing it darkens again.
        QCOMPARE(f.screen.brightness(), 0.7);
        QCOMPARE(f.persisted().value("isLocked").toBool(), true);
        model.dismissGestureTutorial();
        QCOMPARE(f.screen.brightness(), 0.0);

        tapTheGesture(model);
        QVERIFY(!model.isLocked());
        QCOMPARE(f.screen.brightness(), 0.7);
        QCOMPARE(f.persisted().value("phase").toString(), QStringLiteral("recording"));
    }

    // The shield outlives a killed process in the named store. The next start lifts it, unless it
    // returns to the locked recording the shield belongs to.
    void aShieldLeftByAKilledProcessIsLiftedAtStartUpUnlessTheLockComesBack_data()
    {
        // The text encodes both phase and lock: the beginning gives the phase, the ending "locked"
        // the flag. The empty row stores no state at all, although an open incident exists.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("keeps");
        QTest::newRow("locked recording") << "recording-locked" << true;
        QTest::newRow("recording, unlocked") << "recording" << false;
        QTest::newRow("paused") << "paused" << false;
        QTest::newRow("nothing stored") << "" << false;
    }
    void aShieldLeftByAKilledProcessIsLiftedAtStartUpUnlessTheLockComesBack()
    {
        QFETCH(QString, stored);
        QFETCH(bool, keeps);
        Fixture f;
        const InfoDictionary info{{QStringLiteral("QDFamilyControlsEnabled"), QStringLiteral("YES")}};
        const QString screenTimeDirectory = f.dir.filePath("ScreenTime");
        // The approval has to be on disk before the service is created, so that it is allowed to
        // put up the shield.
        QVERIFY(!ScreenTimeAuthorizationCenter(QDir(screenTimeDirectory).filePath("authorization.json"))
                     .record(ScreenTimeAuthorizationCenter::Status::approved));
        {
            // Lives only in this block. It stands for the process that was killed: the object is
            // gone, while the shield it set remains in the store, as the check after the block
            // confirms.
            ScreenTimeService killed(info, f.dir.path(), nullptr);
            killed.activateShield();
        }
        // Opens the store anew on each call, so it reads what is on disk and not what a service
        // object remembers.
        const auto storeShields = [&] {
            return ManagedSettingsStore(screenTimeDirectory, ScreenTimeService::kStoreName).shieldsAllApplicationCategories();
        };
        QVERIFY(storeShields());
        const Incident open = f.incidents.createIncident();
        if (!stored.isEmpty())
            f.storeState(stateJson(open.id, stored.startsWith("recording") ? "recording" : "paused", stored.endsWith("locked")));

        ScreenTimeService screenTime(info, f.dir.path(), nullptr);
        AppModel model(AppModelServices{f.defaults, f.incidents, f.location, &f.auth, screenTime, f.uploads, f.capture,
                                        f.authorization, f.screen});
        QCOMPARE(model.isLocked(), keeps);
        QCOMPARE(storeShields(), keeps);
        // The new service has not put up a shield itself, so it reports none even in the row where
        // the stored one is kept. Only the return to the front activates it again in this process.
        QVERIFY(!screenTime.isShieldActive());
        if (!keeps)
            return;

        model.sceneDidBecomeActive();
        QVERIFY(screenTime.isShieldActive());
        // Leaving the lock has to clear both the service's own state and the stored shield, or the
        // next start would find it again.
        tapTheGesture(model);
        QVERIFY(!screenTime.isShieldActive());
        QVERIFY(!storeShields());
    }
};

// Creates an application without a user interface but with an event loop, which the repeated
// checks and the signal spy depend on. The moc file is included because the test class is declared
// in this source file and not in a header.
QTEST_GUILESS_MAIN(AppModelTest)
#include "tst_app_model.moc"
