#pragma once

// Scripted stand-ins for the services the recording model drives.

#include "capture/CaptureAuthorization.h"
#include "capture/CaptureEngine.h"
#include "core/SignInStatus.h"
#include "location/LocationService.h"
#include "shield/ScreenTimeShield.h"
#include "uploads/UploadScheduler.h"

#include <QStringList>

namespace quedra::test {

class FakeCaptureEngine : public CaptureEngine {
public:
    QList<RecordingTarget> targets;
    QStringList calls;
    QList<bool> previewStates;

    void startSession() override { calls << "startSession"; }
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
        if (completion)
            completion();
    }

    // What the pipeline reports when a block closes.
    FinishedSegment finish(const QUuid &incidentID, qint64 index, double duration = 60.0)
    {
        FinishedSegment segment{incidentID,
                                index,
                                QStringLiteral("/tmp/%1/bloque-%2.mov").arg(incidentID.toString()).arg(index, 4, 10, QLatin1Char('0')),
                                QDateTime(QDate(2026, 10, 16), QTime(18, 0), Qt::UTC).addSecs(60 * index),
                                duration,
                                1000 * index};
        emit segmentFinished(segment);
        return segment;
    }
};

class FakeLocationService : public LocationService {
public:
    struct ModeCall {
        LocationMode mode;
        LocationAccuracyOption accuracy;
        LocationUpdateInterval interval;
    };
    QList<ModeCall> modes;
    int immediateRequests = 0;
    std::optional<LocationSample> latestSample;

    void setMode(LocationMode mode, LocationAccuracyOption accuracy, LocationUpdateInterval interval) override
    {
        modes << ModeCall{mode, accuracy, interval};
    }
    void requestImmediateSample() override { ++immediateRequests; }
    std::optional<LocationSample> latest() const override { return latestSample; }

    void publish(const LocationSample &value)
    {
        latestSample = value;
        emit sample(value);
    }
};

class FakeSignInStatus : public SignInStatus {
public:
    int refreshes = 0;
    QCoro::Task<> refreshStatus() override
    {
        ++refreshes;
        co_return;
    }
};

class FakeScreenTime : public ScreenTimeShield {
public:
    bool hasStore = true;
    QStringList calls;
    void refreshStatus() override { calls << "refreshStatus"; }
    void activateShield() override { calls << "activateShield"; }
    void deactivateShield() override { calls << "deactivateShield"; }
    bool hasSettingsStore() const override { return hasStore; }
};

class RecordingScheduler : public UploadScheduler {
public:
    struct Call {
        QString kind;
        Incident incident;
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

} // namespace quedra::test
