#pragma once

#include "storage/Incident.h"

namespace quedra {

// The upload queue as the recording model feeds it. Callable from any thread: the work runs on
// the coordinator's own context, in call order, and callers do not wait for it.
class UploadScheduler {
public:
    virtual ~UploadScheduler() = default;
    virtual void enqueueChunk(Incident incident, IncidentChunk chunk) = 0;
    virtual void enqueueLocationLog(Incident incident) = 0;
    virtual void kick() = 0;
};

} // namespace quedra
