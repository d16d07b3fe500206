/*
 * Builds the services one after another, each from those already made, and links them by
 * reference. Directories come first, then settings and incidents, then the upload status and
 * pipeline, and last the model that ties them together. Problems saving incidents flow from the
 * store into the upload status, where they are kept under their own source.
 */
#include "AppServices.h"

#include "location/PositionSourceLocationService.h"
#include "platform/PrivateDirectory.h"

#include <QDir>

namespace quedra {

AppServices::AppServices(LaunchOptions options)
    : m_paths(options.environment.paths), m_dataDirectory(m_paths.dataDirectory), m_info(options.configuration.info)
{
    const QString configDirectory = m_paths.configDirectory;
    QDir().mkpath(m_dataDirectory);
    QDir().mkpath(configDirectory);
    // Evidence and tokens are the user's alone. What an earlier run (or a wider umask) left
    // readable by others is narrowed before anything is read or written.
    m_privacyProblems = makePrivate(m_dataDirectory);
    // Both roles can share one directory; narrowing it twice would list the same problem twice.
    if (configDirectory != m_dataDirectory)
        m_privacyProblems += makePrivate(configDirectory);
    m_defaults = std::make_unique<JsonSettingsStore>(m_paths.settingsFilePath());
    m_incidents = std::make_unique<IncidentStore>(m_dataDirectory);
    m_location = PositionSourceLocationService::create(options.nmeaFile);
    m_screenTime = std::make_unique<ScreenTimeService>(m_info);
    m_uploadStatus = std::make_unique<UploadStatus>();
    // The status is the context object, so the connection ends with it; it is destroyed before the
    // store that sends the signal.
    QObject::connect(m_incidents.get(), &IncidentStore::lastWriteErrorChanged, m_uploadStatus.get(), [this] {
        m_uploadStatus->setProblemText(UploadStatus::ProblemSource::incidentSave, m_incidents->lastWriteError());
    });
    // Reading the store may have failed or written in its constructor, before the connection
    // existed, so the current value is copied over once by hand.
    m_uploadStatus->setProblemText(UploadStatus::ProblemSource::incidentSave, m_incidents->lastWriteError());
    m_pipeline = std::make_unique<UploadPipeline>(UploadPipelineOptions{m_dataDirectory, options.launchReason, m_info,
                                                                        options.configuration.networkPathSource,
                                                                        options.environment.google,
                                                                        options.environment.agentEndpoint,
                                                                        options.environment.agentProgram},
                                                  *m_incidents, *m_uploadStatus);
    // Both must be in place before the model is built, since it is given references obtained by
    // dereferencing these pointers; neither may be null.
    m_capture = std::move(options.capture.engine);
    m_captureAuthorization = std::move(options.capture.authorization);
    m_screen = std::make_unique<InMemoryScreen>(false);
    m_model = std::make_unique<AppModel>(AppModelServices{*m_defaults, *m_incidents, *m_location, nullptr,
                                                          *m_screenTime, *m_uploadStatus, *m_capture,
                                                          *m_captureAuthorization, *m_screen, &m_pipeline->scheduler()});
}

// Members go in reverse order of declaration, so the model is destroyed first, while everything it
// refers to still exists.
AppServices::~AppServices() = default;

} // namespace quedra
