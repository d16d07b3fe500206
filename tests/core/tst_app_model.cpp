#include "ModelDoubles.h"
#include "WriterHarness.h"

#include "core/AppModel.h"
#include "storage/BlockNames.h"
#include "storage/DisplayTexts.h"
#include "storage/LocationLog.h"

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
    QTemporaryDir dir;
    JsonSettingsStore defaults{dir.filePath("settings.json")};
    IncidentStore incidents{dir.path()};
    FakeLocationService location;
    FakeSignInStatus auth;
    FakeScreenTime screenTime;
    UploadStatus uploads;
    FakeCaptureEngine capture;
    FixedCaptureAuthorization authorization{AuthorizationStatus::authorized, AuthorizationStatus::authorized};
    InMemoryScreen screen{true, 0.7};
    RecordingScheduler scheduler;
    std::unique_ptr<AppModel> model;

    explicit Fixture(bool onboarded = true)
    {
        if (onboarded)
            defaults.setValue(AppModel::kOnboardingKey, true);
    }

    AppModel &make(CaptureAuthorization *otherAuthorization = nullptr)
    {
        model = std::make_unique<AppModel>(AppModelServices{defaults, incidents, location, &auth, screenTime, uploads,
                                                            capture, otherAuthorization ? *otherAuthorization : authorization,
                                                            screen, &scheduler});
        return *model;
    }

    QJsonObject persisted() const
    {
        return QJsonDocument::fromJson(defaults.value(AppModel::kRecorderStateKey).toByteArray()).object();
    }

    void storeState(const QByteArray &json) { defaults.setValue(AppModel::kRecorderStateKey, json); }
};

QByteArray stateJson(const QUuid &id, const char *phase, bool locked)
{
    return QStringLiteral(R"({"incidentID":"%1","phase":"%2","isLocked":%3})")
        .arg(uuidText(id), QLatin1String(phase), locked ? QStringLiteral("true") : QStringLiteral("false"))
        .toUtf8();
}

IncidentChunk storedChunk(qint64 index, double duration)
{
    const QDateTime start(QDate(2026, 10, 16), QTime(18, index, 0), Qt::UTC);
    return IncidentChunk{QUuid::createUuid(), index, chunkFileName(index), chunkRemoteName(index, start), start,
                         duration, 100};
}

} // namespace

class AppModelTest : public QObject {
    Q_OBJECT
private slots:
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

        const QJsonObject state = f.persisted();
        QCOMPARE(state.value("incidentID").toString(), uuidText(incident.id));
        QCOMPARE(state.value("phase").toString(), QStringLiteral("recording"));
        QCOMPARE(state.value("isLocked").toBool(), true);

        model.startRecording(true); // already recording: nothing happens
        QCOMPARE(f.capture.targets.size(), 1);
    }

    void withoutCameraAccessNothingStarts()
    {
        Fixture f;
        FixedCaptureAuthorization denied(AuthorizationStatus::denied, AuthorizationStatus::authorized);
        AppModel &model = f.make(&denied);
        QCOMPARE(model.cameraAccess(), AppModel::CameraAccess::denied);
        model.startRecording(true);
        QCOMPARE(model.alertMessage(), QStringLiteral("Permite el acceso a la cámara en Ajustes para grabar."));
        QCOMPARE(model.phase(), Phase::idle);
        QVERIFY(f.incidents.incidents().isEmpty());
        QVERIFY(f.capture.targets.isEmpty());
    }

    void numberingContinuesAboveTheHighestStoredBlock()
    {
        Fixture f;
        AppModel &model = f.make();
        model.startRecording(false);
        const QUuid id = *model.activeIncidentID();
        f.capture.finish(id, 1, 60.0);
        f.capture.finish(id, 3, 42.5); // block 2 was lost
        model.pauseRecording();
        QCOMPARE(model.phase(), Phase::paused);
        QVERIFY(!model.isLocked());
        QVERIFY(!model.runStartedAt().has_value());
        QVERIFY(!f.screen.idleTimerDisabled());

        model.startRecording(false);
        QCOMPARE(f.capture.targets.last().incidentID, id);
        QCOMPARE(f.capture.targets.last().nextIndex, 4);
        QCOMPARE(model.accumulatedBeforeRun(), 102.5);
        QCOMPARE(f.incidents.incidents().size(), 1);
    }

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

        f.capture.finish(id, 1, 7.0);
        QCOMPARE(f.incidents.incident(id)->chunks.size(), 1);
        QCOMPARE(f.scheduler.kinds(), (QStringList{"chunk", "log"}));
        QCOMPARE(f.scheduler.calls.first().chunk->index, 1);
        QCOMPARE(f.scheduler.calls.first().incident.chunks.size(), 1);
    }

    void finishedSegmentBecomesAChunkWithItsRemoteName()
    {
        Fixture f;
        AppModel &model = f.make();
        model.startRecording(false);
        const QUuid id = *model.activeIncidentID();
        const FinishedSegment segment = f.capture.finish(id, 3, 59.9);
        const IncidentChunk chunk = f.incidents.incident(id)->chunks.first();
        QCOMPARE(chunk.index, 3);
        QCOMPARE(chunk.fileName, QStringLiteral("bloque-0003.mov"));
        QCOMPARE(chunk.remoteName, "bloque-0003_" + DisplayTexts::folderStampString(segment.startedAt) + ".mov");
        QVERIFY(QRegularExpression(R"(^bloque-0003_\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d[+-]\d{4}\.mov$)").match(chunk.remoteName).hasMatch());
        QCOMPARE(chunk.startedAt, segment.startedAt);
        QCOMPARE(chunk.duration, 59.9);
        QCOMPARE(chunk.byteCount, 3000);
        QVERIFY(!chunk.id.isNull());
    }

    void aSegmentForAnUnknownIncidentIsDropped()
    {
        Fixture f;
        AppModel &model = f.make();
        model.startRecording(false);
        f.capture.finish(QUuid::createUuid(), 1);
        QVERIFY(f.scheduler.calls.isEmpty());
        QVERIFY(f.incidents.incidents().first().chunks.isEmpty());
    }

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
        QVERIFY(!f.persisted().contains("incidentID"));
        QCOMPARE(f.persisted().value("phase").toString(), QStringLiteral("idle"));

        f.capture.finish(id, 1, 30.0); // the block closed by the end arrives afterwards
        QCOMPARE(f.incidents.incident(id)->chunks.size(), 1);
        QCOMPARE(f.scheduler.kinds(), (QStringList{"log", "chunk", "log"}));

        model.endIncident(); // harmless while idle
        QCOMPARE(model.phase(), Phase::idle);
    }

    void restoresOnlyAnOpenIncident_data()
    {
        QTest::addColumn<QString>("stored"); // %1 = an open incident, %2 = a finished one
        QTest::addColumn<int>("phase");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("resumes");
        QTest::newRow("recording resumes paused") << R"({"incidentID":"%1","phase":"recording","isLocked":true})"
                                                  << int(Phase::paused) << true << true << true;
        QTest::newRow("paused stays paused") << R"({"incidentID":"%1","phase":"paused","isLocked":false})"
                                             << int(Phase::paused) << true << false << false;
        QTest::newRow("finished incident") << R"({"incidentID":"%2","phase":"recording","isLocked":true})"
                                           << int(Phase::idle) << false << false << false;
        QTest::newRow("idle naming an open incident") << R"({"incidentID":"%1","phase":"idle","isLocked":true})"
                                                      << int(Phase::idle) << false << false << false;
        QTest::newRow("unknown incident") << R"({"incidentID":"6F9619FF-8B86-D011-B42D-00C04FC964FF","phase":"paused","isLocked":false})"
                                          << int(Phase::idle) << false << false << false;
        QTest::newRow("no incident") << R"({"phase":"recording","isLocked":true})" << int(Phase::idle) << false
                                     << false << false;
        QTest::newRow("not json") << R"({"incidentID":)" << int(Phase::idle) << false << false << false;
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
        const Incident open = f.incidents.createIncident();
        f.incidents.addChunk(storedChunk(1, 60.0), open.id);
        f.incidents.addChunk(storedChunk(2, 15.5), open.id);
        const Incident finished = f.incidents.createIncident();
        f.incidents.finishIncident(finished.id);
        const QByteArray bytes =
            QString(stored).replace("%1", uuidText(open.id)).replace("%2", uuidText(finished.id)).toUtf8();
        f.storeState(bytes);

        AppModel &model = f.make();
        QTEST(int(model.phase()), "phase");
        QFETCH(bool, active);
        QCOMPARE(model.activeIncidentID().has_value(), active);
        if (active) {
            QCOMPARE(*model.activeIncidentID(), open.id);
            QCOMPARE(model.accumulatedBeforeRun(), 75.5);
        }
        QTEST(model.isLocked(), "locked");
        QTEST(model.resumeRecordingWhenReady(), "resumes");
        // Restoring writes nothing back, and a leftover shield is removed unless the lock is restored.
        QCOMPARE(f.defaults.value(AppModel::kRecorderStateKey).toByteArray(), bytes);
        QCOMPARE(f.screenTime.calls.contains("deactivateShield"), !model.isLocked());
    }

    void aStoredValueThatIsNotDataStartsIdle()
    {
        Fixture f;
        f.defaults.setValue(AppModel::kRecorderStateKey, 42);
        AppModel &model = f.make();
        QCOMPARE(model.phase(), Phase::idle);
        QCOMPARE(f.defaults.value(AppModel::kRecorderStateKey).toInt(), 42);
    }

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

        emit f.capture.stateChanged(SessionState::running(), true);
        QCOMPARE(model.sessionState(), SessionState::running());
        QVERIFY(model.hasFrontCamera());
        QCOMPARE(f.capture.previewStates.first(), false); // locked: no preview
        QCOMPARE(model.phase(), Phase::recording);
        QCOMPARE(f.capture.targets.size(), 1);
        QCOMPARE(f.capture.targets.first().incidentID, open.id);
        QCOMPARE(f.capture.targets.first().nextIndex, 3);
        QVERIFY(model.showGestureTutorial());
        QVERIFY(!model.resumeRecordingWhenReady());

        emit f.capture.stateChanged(SessionState::running(), true); // a second report does not restart
        QCOMPARE(f.capture.targets.size(), 1);
    }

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
        QCOMPARE(chunks.first().duration, 3.0);
        QCOMPARE(chunks.first().startedAt, start);
        QCOMPARE(chunks.first().byteCount, QFileInfo(directory + "/bloque-0001.mov").size());
        QCOMPARE(f.scheduler.kinds(), (QStringList{"chunk", "log"}));
        QCOMPARE(*f.scheduler.calls.first().chunk, chunks.first());

        emit f.capture.recordingError(QStringLiteral("No space left on device"));
        emit f.capture.segmentFailed({id, 2, directory + "/bloque-0002.mov", QStringLiteral("No space left on device")});
        QCOMPARE(model.lastRecordingError(), QStringLiteral("No space left on device"));
        QCOMPARE(f.incidents.incident(id)->chunks, chunks);
        QCOMPARE(f.scheduler.calls.size(), 2);
        QVERIFY(QFileInfo::exists(directory + "/bloque-0002.mov"));
    }

    void blocksAdoptedAtStartAreQueuedAndTheirNumbersKept()
    {
        Fixture f;
        const Incident incident = f.incidents.createIncident();
        f.incidents.waitForPendingWrites();
        const QString directory = f.incidents.incidentDirectory(incident.id);
        QVERIFY(writeBlockFile(directory + "/bloque-0002.mov", 60, QDateTime(QDate(2026, 10, 16), QTime(18, 0), Qt::UTC)));
        // A block that died before its first fragment: not a chunk, but its number is taken.
        QFile cut(directory + "/bloque-0005.mov");
        QVERIFY(cut.open(QIODevice::WriteOnly));
        cut.write(QByteArray(40, '\0'));
        cut.close();
        f.storeState(stateJson(incident.id, "recording", false));

        IncidentStore reloaded(f.dir.path());
        AppModel model(AppModelServices{f.defaults, reloaded, f.location, &f.auth, f.screenTime, f.uploads, f.capture,
                                        f.authorization, f.screen, &f.scheduler});
        QTRY_COMPARE(f.scheduler.kinds(), (QStringList{"chunk", "log"}));
        QCOMPARE(f.scheduler.calls.first().chunk->index, 2);
        QCOMPARE(f.scheduler.calls.first().incident.chunks, reloaded.incident(incident.id)->chunks);
        QCOMPARE(model.accumulatedBeforeRun(), 2.0);

        emit f.capture.stateChanged(SessionState::running(), true);
        QCOMPARE(model.phase(), Phase::recording);
        QCOMPARE(f.capture.targets.last().nextIndex, 6);
    }

    void locationModeFollowsOnboardingPhaseAndSettings()
    {
        Fixture notOnboarded(false);
        notOnboarded.make();
        QCOMPARE(notOnboarded.location.modes.last().mode, LocationMode::off);

        Fixture f;
        AppModel &model = f.make();
        QCOMPARE(f.location.modes.last().mode, LocationMode::preview);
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
        QCOMPARE(f.location.modes.last().mode, LocationMode::off);
    }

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
        QCOMPARE(f.capture.overlay().load(), (OverlayConfiguration{true, true, std::nullopt}));

        f.location.publish(LocationSample{QDateTime::currentDateTimeUtc(), 19.432608, -99.133209, 5, 2240, 3, 0, 0});
        QCOMPARE(f.capture.overlay().load().coordinateText, QStringLiteral("19.432608 N, -99.133209 W"));
        model.settings()->setShowTimestamp(false);
        QCOMPARE(f.capture.overlay().load().showTimestamp, false);
        QCOMPARE(f.capture.overlay().load().coordinateText, QStringLiteral("19.432608 N, -99.133209 W"));
    }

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
        const double paused = model.accumulatedBeforeRun();
        QVERIFY(paused >= 0.0 && paused < 5.0);
        model.startRecording(false);
        // A new run starts from what the stored blocks add up to.
        QCOMPARE(model.accumulatedBeforeRun(), 20.0);
    }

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

    void startUpRefreshesTheSignInStatusOnce()
    {
        Fixture f;
        f.make();
        QCOMPARE(f.auth.refreshes, 1);
    }
};

QTEST_GUILESS_MAIN(AppModelTest)
#include "tst_app_model.moc"
