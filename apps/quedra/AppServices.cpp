#include "AppServices.h"

#include "capture/UnavailableCaptureEngine.h"
#include "location/PositionSourceLocationService.h"
#include "platform/AppPaths.h"

#include <QDir>

namespace quedra {

AppServices::AppServices(const LaunchOptions &options) : m_dataDirectory(AppPaths::dataDirectory())
{
    QDir().mkpath(m_dataDirectory);
    QDir().mkpath(AppPaths::configDirectory());
    m_defaults = std::make_unique<JsonSettingsStore>(AppPaths::settingsFilePath());
    m_incidents = std::make_unique<IncidentStore>(m_dataDirectory);
    m_location = PositionSourceLocationService::create(options.nmeaFile);
    m_screenTime = std::make_unique<ScreenTimeService>();
    m_uploads = std::make_unique<UploadStatus>();
    m_capture = std::make_unique<UnavailableCaptureEngine>(
        QStringLiteral("Esta versión todavía no puede usar las cámaras de este equipo."));
    m_captureAuthorization = std::make_unique<FixedCaptureAuthorization>(AuthorizationStatus::denied,
                                                                         AuthorizationStatus::denied);
    m_screen = std::make_unique<InMemoryScreen>(false);
    m_model = std::make_unique<AppModel>(AppModelServices{*m_defaults, *m_incidents, *m_location, nullptr,
                                                          *m_screenTime, *m_uploads, *m_capture,
                                                          *m_captureAuthorization, *m_screen, nullptr});
}

AppServices::~AppServices() = default;

} // namespace quedra
