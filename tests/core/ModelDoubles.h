/*
 * Records what the model asks for and lets a test play the other side. Requests end up in public
 * lists and counters, which tests read directly or clear between steps. Doubles that share one
 * `journal` also show the order of calls across services. In the other direction a test emits the
 * signals itself or calls `finish`, `publish`, `expire` or `release`. Requests are answered at
 * once, except for block completions and reconciliations that a test chose to hold back.
 */
#pragma once

// Scripted stand-ins for the services the recording model drives.

#include "capture/CaptureAuthorization.h"
#include "capture/CaptureEngine.h"
#include "core/SignInStatus.h"
#include "core/UploadLaunchControl.h"
#include "location/LocationSampling.h"
#include "platform/BackgroundTime.h"
#include "shield/ScreenTimeShield.h"
#include "uploads/UploadScheduler.h"

#include <QCoroSignal>
#include <QStringList>

#include <algorithm>

namespace quedra::test {

// Calls of several doubles in the order they happened, where that order matters.
inline void note(QStringList *journal, const QString &call)
{
    // Without a journal the call is simply not noted, so a double also works alone.
    if (journal)
        *journal << call;
}

// There is no default label, so a compiler that checks enum switches can point out a mode without
// a name. The empty text is for a value outside the enum.
inline QString modeName(LocationMode mode)
{
    switch (mode) {
    case LocationMode::off: return QStringLiteral("off");
    case LocationMode::preview: return QStringLiteral("preview");
    case LocationMode::incident: return QStringLiteral("incident");
    case LocationMode::keepAlive: return QStringLiteral("keepAlive");
    }
    return {};
}

// Does no recording and reports no state on its own: a test emits `stateChanged`, `recordingError`
// and `segmentFailed` on it. A stop delivers no block either; the test calls `finish` when the
// block should arrive, which may be much later.
class FakeCaptureEngine : public CaptureEngine {
public:
    QList<RecordingTarget> targets;
    QStringList calls;
    // Kept apart from `calls`, so a test can compare that list exactly without the preview
    // switches in it.
    QList<bool> previewStates;
    // Not owned; the list must outlive the double.
    QStringList *journal = nullptr;
    // Off: a block closes at once. On: each finishCurrentSegment waits for its block, which `finish`
    // reports; the oldest waiting completion then runs, after the block was delivered.
    bool closeBlocksLater = false;
    QList<Completion> waitingCompletions;

    void startSession() override
    {
        calls << "startSession";
        note(journal, "capture.startSession");
    }
    void setPreviewEnabled(bool enabled) override { previewStates << enabled; }
    void beginRecording(const RecordingTarget &target) override
    {
        calls << "beginRecording";
        targets << target;
    }
    void stopRecording(Completion completion) override
    {
        calls << "stopRecording";
        if (completion)
            completion();
    }
    void finishCurrentSegment(Completion completion) override
    {
        calls << "finishCurrentSegment";
        note(journal, "capture.finishCurrentSegment");
        // An empty completion is put in the list as well. Each waiting close keeps its place, and
        // `finish` can pair blocks with closes one to one.
        if (closeBlocksLater)
            waitingCompletions << completion;
        else if (completion)
            completion();
    }

    // What the pipeline reports when a block closes.
    FinishedSegment finish(const QUuid &incidentID, qint64 index, double duration = 60.0)
    {
        // Everything follows from the index: 3 gives a name ending in `bloque-0003.mov`, a start
        // at 18:03:00 UTC and 3000 bytes. No file is created.
        FinishedSegment segment{incidentID,
                                index,
                                QStringLiteral("/tmp/%1/bloque-%2.mov").arg(incidentID.toString()).arg(index, 4, 10, QLatin1Char('0')),
                                QDateTime(QDate(2026, 10, 16), QTime(18, 0), Qt::UTC).addSecs(60 * index),
                                duration,
                                1000 * index};
        // Emitted before the completion runs, so a directly connected receiver has stored the
        // block by the time the completion tells it that the close is done.
        emit segmentFinished(segment);
        if (!waitingCompletions.isEmpty()) {
            // Taken off the list before it runs, so it cannot run twice, even if it asks for
            // another close.
            const Completion completion = waitingCompletions.takeFirst();
            if (completion)
                completion();
        }
        return segment;
    }
};

class FakeLocationService : public LocationSampling {
public:
    struct ModeCall {
        LocationMode mode;
        LocationAccuracyOption accuracy;
        LocationUpdateInterval interval;
    };
    // Gets an entry for every call, also when the mode stays the same, so its length shows whether
    // the model called at all.
    QList<ModeCall> modes;
    int immediateRequests = 0;
    std::optional<LocationSample> latestSample;
    QStringList *journal = nullptr;

    void setMode(LocationMode mode, LocationAccuracyOption accuracy, LocationUpdateInterval interval) override
    {
        modes << ModeCall{mode, accuracy, interval};
        note(journal, "location." + modeName(mode));
    }
    void requestImmediateSample() override { ++immediateRequests; }
    std::optional<LocationSample> latest() const override { return latestSample; }

    void publish(const LocationSample &value)
    {
        // Set before the signal, so a receiver that asks for `latest` sees the sample it is being
        // told about.
        latestSample = value;
        emit sample(value);
    }
};

class FakeSignInStatus : public SignInStatus {
public:
    int refreshes = 0;
    QStringList *journal = nullptr;
    QCoro::Task<> refreshStatus() override
    {
        // A QCoro task starts running when it is called, so the refresh is counted even if nobody
        // awaits it.
        ++refreshes;
        note(journal, "auth.refreshStatus");
        co_return;
    }
};

class FakeScreenTime : public ScreenTimeShield {
public:
    bool hasStore = true;
    QStringList calls;
    QStringList *journal = nullptr;
    void refreshStatus() override
    {
        calls << "refreshStatus";
        note(journal, "screenTime.refreshStatus");
    }
    void activateShield() override
    {
        calls << "activateShield";
        note(journal, "screenTime.activateShield");
    }
    // Noted in `calls` only. A journal comparison does not see the shield being lifted.
    void deactivateShield() override { calls << "deactivateShield"; }
    bool hasSettingsStore() const override { return hasStore; }
};

// Background time that keeps every hold it gave; the test plays the system taking one back.
class RecordingBackgroundTime : public BackgroundTime {
public:
    // Entries are never removed, so a test can still look at holds that are over.
    struct Hold {
        Token token;
        QString name;
        std::function<void()> expired;
        bool ended = false;
        bool expiredBySystem = false;
        // A hold ends once, either through its holder or through the system.
        bool isOpen() const { return !ended && !expiredBySystem; }
    };
    QList<Hold> holds;
    int strayEnds = 0; // ends of a hold that was over already, or never given

    std::optional<Token> beginHold(const QString &name, std::function<void()> expired) override
    {
        // Tokens run 100, 101, 102 and so on. They stay unique because the list only grows, and a
        // default token of 0 matches no hold.
        const Token token = Token(holds.size()) + 100;
        holds << Hold{token, name, std::move(expired)};
        return token;
    }
    void endHold(Token token) override
    {
        Hold *hold = find(token);
        // Wrong ends are counted instead of failing here; the tests compare the count with 0.
        if (!hold || !hold->isOpen()) {
            ++strayEnds;
            return;
        }
        hold->ended = true;
    }

    int openHolds() const
    {
        return int(std::count_if(holds.cbegin(), holds.cend(), [](const Hold &hold) { return hold.isOpen(); }));
    }
    // The system takes the time back before the holder ended it.
    void expire(Token token)
    {
        // The token must be one that `beginHold` gave out. The hold is marked as over before the
        // callback runs, so ending it from within the callback would count as a stray end.
        Hold *hold = find(token);
        hold->expiredBySystem = true;
        hold->expired();
    }

private:
    // The pointer goes into the list and is good only until the next hold is added.
    Hold *find(Token token)
    {
        for (Hold &hold : holds) {
            if (hold.token == token)
                return &hold;
        }
        return nullptr;
    }
};

class RecordingScheduler : public UploadScheduler {
public:
    struct Call {
        QString kind;
        // A copy from the moment of the call, so a test can check that a block was already part of
        // the incident when it was queued.
        Incident incident;
        // Empty for a location log.
        std::optional<IncidentChunk> chunk;
    };
    QList<Call> calls;
    int kicks = 0;

    void enqueueChunk(Incident incident, IncidentChunk chunk) override
    {
        calls << Call{QStringLiteral("chunk"), incident, chunk};
    }
    void enqueueLocationLog(Incident incident) override
    {
        calls << Call{QStringLiteral("log"), incident, std::nullopt};
    }
    void kick() override { ++kicks; }

    QStringList kinds() const
    {
        QStringList result;
        for (const Call &call : calls)
            result << call.kind;
        return result;
    }
};

// Camera and microphone access that the user can change in the system settings meanwhile.
class SettableCaptureAuthorization : public CaptureAuthorization {
public:
    // Tests write these fields directly. No signal goes out, so the model learns of a change when
    // it asks again.
    AuthorizationStatus camera = AuthorizationStatus::authorized;
    AuthorizationStatus microphone = AuthorizationStatus::authorized;

    AuthorizationStatus cameraStatus() const override { return camera; }
    AuthorizationStatus microphoneStatus() const override { return microphone; }
    // Answers from the present status, without a dialog and without changing it.
    QCoro::Task<bool> requestCameraAccess() override { co_return camera == AuthorizationStatus::authorized; }
    QCoro::Task<bool> requestMicrophoneAccess() override { co_return microphone == AuthorizationStatus::authorized; }
};

// The upload side at activation and backgrounding. A held reconciliation stays open until
// `release`, as one waiting on the background agent would.
class FakeUploadLaunch : public QObject, public UploadLaunchControl {
    Q_OBJECT
public:
    int reconcileStarts = 0;
    int reconcileEnds = 0;
    int schedules = 0;
    bool holdReconcile = false;
    QStringList *journal = nullptr;

    QCoro::Task<> reconcileAfterLaunch() override
    {
        // Counted before the wait, while the end is counted after it. Starts ahead of ends means
        // that a reconciliation is still open.
        ++reconcileStarts;
        note(journal, "uploads.reconcileAfterLaunch");
        if (holdReconcile)
            co_await qCoro(this, &FakeUploadLaunch::release);
        ++reconcileEnds;
        emit reconcileEnded();
    }
    void scheduleBackgroundProcessing() override
    {
        ++schedules;
        note(journal, "uploads.scheduleBackgroundProcessing");
    }

signals:
    void release();
    void reconcileEnded();
};

} // namespace quedra::test
