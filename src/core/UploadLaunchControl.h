#pragma once

#include <QCoroTask>

namespace quedra {

// The upload side as the model reaches it when the app comes to the front or leaves it. The app
// implements it over the upload coordinator and the background agent.
class UploadLaunchControl {
public:
    virtual ~UploadLaunchControl() = default;
    // Brings the queue in line with the transfers still running in the background and publishes it.
    virtual QCoro::Task<> reconcileAfterLaunch() = 0;
    // Asks for background time to go on uploading after the app has left the front.
    virtual void scheduleBackgroundProcessing() = 0;
};

} // namespace quedra
