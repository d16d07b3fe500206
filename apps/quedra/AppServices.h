#pragma once

#include "capture/CaptureAuthorization.h"
#include "capture/CaptureEngine.h"
#include "core/AppModel.h"
#include "location/LocationService.h"
#include "platform/KeyValueStore.h"
#include "platform/ScreenControl.h"
#include "shield/ScreenTimeService.h"
#include "storage/IncidentStore.h"
#include "uploads/UploadStatus.h"

#include <memory>

namespace quedra {

struct LaunchOptions {
    QString cameraBackend;
    QString nmeaFile;
};

// Every service of the app, created in dependency order and owned for the life of the process.
class AppServices {
public:
    explicit AppServices(const LaunchOptions &options);
    ~AppServices();

    AppModel &model() { return *m_model; }
    QString dataDirectory() const { return m_dataDirectory; }

private:
    QString m_dataDirectory;
    std::unique_ptr<JsonSettingsStore> m_defaults;
    std::unique_ptr<IncidentStore> m_incidents;
    std::unique_ptr<LocationService> m_location;
    std::unique_ptr<ScreenTimeService> m_screenTime;
    std::unique_ptr<UploadStatus> m_uploads;
    std::unique_ptr<CaptureEngine> m_capture;
    std::unique_ptr<CaptureAuthorization> m_captureAuthorization;
    std::unique_ptr<ScreenControl> m_screen;
    std::unique_ptr<AppModel> m_model;
};

} // namespace quedra
