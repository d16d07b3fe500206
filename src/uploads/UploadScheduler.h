#pragma once

#include "storage/Incident.h"

#include <QCoroTask>

namespace quedra {

// The upload queue as the recording model feeds it. Work runs on the coordinator's own context;
// callers start it and do not wait for it.
class UploadScheduler {
public:
    virtual ~UploadScheduler() = default;
    virtual QCoro::Task<> enqueueChunk(Incident incident, IncidentChunk chunk) = 0;
    virtual QCoro::Task<> enqueueLocationLog(Incident incident) = 0;
    virtual void kick() = 0;
};

} // namespace quedra
