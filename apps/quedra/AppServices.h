/*
 * Holds the app's services together with the options they are started from. The constructor
 * consumes the options, and the accessors lend out references that are valid only as long as this
 * object lives.
 */
#pragma once

#include "AppConfiguration.h"
#include "AppEnvironment.h"

#include "capture/CaptureEngineFactory.h"
#include "core/AppModel.h"
#include "platform/KeyValueStore.h"
#include "platform/ScreenControl.h"
#include "shield/ScreenTimeService.h"
#include "storage/IncidentStore.h"
#include "uploads/UploadPipeline.h"
#include "uploads/UploadStatus.h"

#include <memory>

namespace quedra {

// Passed by value and partly moved from: the capture engine and its authorization change owner, so
// a set of options serves one launch.
struct LaunchOptions {
    CaptureServices capture;
    QString nmeaFile;
    transfer::LaunchReason launchReason = transfer::LaunchReason::user;
    AppConfiguration configuration;
    AppEnvironment environment;
};

// Every service of the app, created in dependency order and owned for the life of the process.
class AppServices {
public:
    explicit AppServices(LaunchOptions options);
    ~AppServices();

    AppModel &model() { return *m_model; }
    CaptureEngine &capture() { return *m_capture; }
    UploadPipeline &uploads() { return *m_pipeline; }
    UploadStatus &uploadStatus() { return *m_uploadStatus; }
    QString dataDirectory() const { return m_dataDirectory; }
    const AppPaths &paths() const { return m_paths; }
    const InfoDictionary &info() const { return m_info; }
    // Files of the app that others could still read after start-up ("path: reason").
    QStringList privacyProblems() const { return m_privacyProblems; }

private:
    // The order of declaration matters here: the data directory is initialised from the paths, and
    // later services keep references to earlier ones. Moving a member changes both construction
    // and destruction order.
    AppPaths m_paths;
    QString m_dataDirectory;
    QStringList m_privacyProblems;
    InfoDictionary m_info;
    std::unique_ptr<JsonSettingsStore> m_defaults;
    std::unique_ptr<IncidentStore> m_incidents;
    std::unique_ptr<LocationService> m_location;
    std::unique_ptr<ScreenTimeService> m_screenTime;
    std::unique_ptr<UploadStatus> m_uploadStatus;
    // Given the incident store and the upload status by reference, so it has to stay below both.
    std::unique_ptr<UploadPipeline> m_pipeline;
    std::unique_ptr<CaptureEngine> m_capture;
    std::unique_ptr<CaptureAuthorization> m_captureAuthorization;
    std::unique_ptr<ScreenControl> m_screen;
    // Refers to nearly all of the above, the pipeline's scheduler included, and therefore stays
    // last.
    std::unique_ptr<AppModel> m_model;
};

} // namespace quedra
