#include "AppComposition.h"

#include "AppDelegate.h"
#include "DemoClient.h"
#include "RecordingKeepAwake.h"
#include "UploadEngine.h"

#include "account/BrowserAuthenticator.h"
#include "account/GoogleAuthService.h"
#include "account/GoogleOAuth.h"
#include "account/GoogleTokenStore.h"
#include "account/TokenKeychain.h"
#include "capture/CaptureEngine.h"
#include "core/AppModel.h"
#include "core/SettingsStore.h"
#include "core/SignInStatus.h"
#include "location/LocationClock.h"
#include "location/LocationConsent.h"
#include "location/LocationService.h"
#include "platform/KeyValueStore.h"
#include "platform/LinuxScreen.h"
#include "platform/LogindBackgroundTime.h"
#include "platform/LogindInhibitor.h"
#include "platform/PrivateDirectory.h"
#include "platform/RememberedBrightnessScreen.h"
#include "platform/ScreenControl.h"
#include "platform/SessionIdleInhibitor.h"
#include "shield/ScreenTimeConsent.h"
#include "shield/ScreenTimeService.h"
#include "storage/IncidentStore.h"
#include "uploads/UploadCoordinator.h"
#include "uploads/UploadStatus.h"

#include <QDBusConnection>
#include <QDebug>
#include <QDir>
#include <QNetworkAccessManager>
#include <QtConcurrent/QtConcurrentRun>

namespace quedra {
namespace {

// How the session lists the app among those that keep it awake, and why.
const QString applicationName = QStringLiteral("Quedra");
const QString recordingReason = QStringLiteral("Grabación en curso");

// The model refreshes the sign-in status it shows through this narrow view of the service.
class AuthRefresh final : public SignInStatus {
public:
    explicit AuthRefresh(GoogleAuthService &auth) : m_auth(auth) {}
    QCoro::Task<> refreshStatus() override { co_await m_auth.refreshStatus(); }

private:
    GoogleAuthService &m_auth;
};

} // namespace

AppComposition::AppComposition(LaunchOptions options)
    : m_environment(std::move(options.environment))
    , m_info(std::move(options.configuration.info))
    , m_launchReason(options.launchReason)
{
    const QString dataDirectory = m_environment.paths.dataDirectory;
    const QString configDirectory = m_environment.paths.configDirectory;
    QDir().mkpath(dataDirectory);
    QDir().mkpath(configDirectory);
    // Evidence and tokens are the user's alone. What an earlier run (or a wider umask) left
    // readable by others is narrowed before anything is written; until then the services only read.
    // The narrowing, the reading of the incidents and the upload thread's reading of its queue run
    // side by side: with a long history each takes a while.
    QFuture<QStringList> narrowing = QtConcurrent::run([dataDirectory, configDirectory] {
        QStringList problems = makePrivate(dataDirectory);
        if (configDirectory != dataDirectory)
            problems += makePrivate(configDirectory);
        return problems;
    });
    QFuture<StoredIncidents> storedIncidents =
        QtConcurrent::run(&IncidentStore::readStored, IncidentStore::incidentsRootOf(dataDirectory));

    m_defaults = std::make_unique<JsonSettingsStore>(m_environment.paths.settingsFilePath());
    // Settings are no upload problem: logged, and kept by the store for a screen to show.
    QObject::connect(m_defaults.get(), &JsonSettingsStore::lastWriteErrorChanged, m_defaults.get(), [this] {
        if (!m_defaults->lastWriteError().isEmpty())
            qWarning().noquote() << m_defaults->lastWriteError();
    });
    m_incidents = std::make_unique<IncidentStore>(dataDirectory, IncidentStore::ReadLater{});
    m_locationClock = std::make_unique<SystemLocationClock>();
    m_locationConsent = std::make_unique<LocationConsent>(*m_defaults);
    m_positionOrigin = quedra::positionOrigin(options.location);
    m_locationProvider = makeLocationProvider(std::move(options.location), *m_locationClock, *m_locationConsent);
    m_location = std::make_unique<LocationService>(*m_locationProvider, *m_locationClock);

    m_uploadStatus = std::make_unique<UploadStatus>();
    QObject::connect(m_incidents.get(), &IncidentStore::lastWriteErrorChanged, m_uploadStatus.get(), [this] {
        m_uploadStatus->setProblemText(UploadStatus::ProblemSource::incidentSave, m_incidents->lastWriteError());
    });
    m_uploadStatus->setProblemText(UploadStatus::ProblemSource::incidentSave, m_incidents->lastWriteError());

    auto transfer = BackgroundTransfer::Options::forAgent(m_environment.agentEndpoint, m_environment.agentProgram,
                                                          options.launchReason);
    // The agent is started only when there is an upload to hand it or a result to fetch from it.
    transfer.startAgentOnDemand = true;
    auto pathSource = options.configuration.networkPathSource ? options.configuration.networkPathSource()
                                                              : std::make_unique<SystemNetworkPathSource>();
    m_uploads = std::make_unique<UploadEngine>(
        UploadEngineParts{dataDirectory, m_info, m_environment.google, transfer,
                          [dataDirectory, made = tokenKeychainFor(m_environment.google, options.configuration.tokenKeychain)] {
                              return made(dataDirectory);
                          },
                          std::move(pathSource)},
        *m_incidents, *m_uploadStatus);

    // A revocation that an offline sign-out kept is tried again as soon as the network is back (the
    // store tries once by itself after it has read the keychain).
    QObject::connect(&m_uploads->networkMonitor(), &NetworkMonitor::reachabilityChanged, m_uploads.get(), [this](bool reachable) {
        if (reachable)
            m_uploads->post([store = &m_uploads->tokenStore()] { store->retryPendingRevocations(); });
    });

    // Taking the incidents saves the blocks they adopted: the first write.
    m_privacyProblems = narrowing.result();
    m_incidents->takeStored(storedIncidents.result());

    m_delegate = std::make_unique<AppDelegate>(*m_uploads, *m_incidents, BuildConfiguration::applicationID(m_info));

    // The sign-in runs on this thread with its own network manager; the tokens it gets go to the
    // token store on the upload thread.
    m_signInNetwork = std::make_unique<QNetworkAccessManager>();
    m_signInOAuth = std::make_unique<GoogleOAuth>(*m_signInNetwork, m_info, m_environment.google);
    m_authenticator = std::make_unique<BrowserAuthenticator>(options.presentSignInPage, options.signInPatience);
    m_auth = std::make_unique<GoogleAuthService>(BuildConfiguration::readGoogleClientID(m_info), *m_signInOAuth,
                                                 m_uploads->tokenStore(), *m_authenticator);
    m_authStatus = std::make_unique<AuthRefresh>(*m_auth);
    // A connected account starts an upload pass at once.
    QObject::connect(m_auth.get(), &GoogleAuthService::statusChanged, m_auth.get(), [this] {
        if (m_auth->status() == GoogleAuthService::Status::signedIn)
            m_uploads->coordinator().kick();
    });

    m_screenTimeConsent = std::make_unique<ScreenTimeConsentPrompt>();
    m_screenTime = std::make_unique<ScreenTimeService>(m_info, dataDirectory, m_screenTimeConsent.get());
    m_capture = std::move(options.capture.engine);
    m_capture->overlay().setSimulatedPosition(m_positionOrigin.simulated);
    m_captureAuthorization = std::move(options.capture.authorization);
    // Without a window the app has no screen of its own: a run from a terminal must not darken
    // the desktop it was started from.
    if (options.hasWindow) {
        auto remembered = std::make_unique<RememberedBrightnessScreen>(
            LinuxScreen::create({QDBusConnection::systemBus(), QDBusConnection::sessionBus(),
                                 options.configuration.sysfsRoot, BuildConfiguration::applicationID(m_info),
                                 applicationName}),
            *m_defaults);
        m_windowScreen = remembered.get();
        m_screen = std::move(remembered);
    } else {
        m_screen = std::make_unique<InMemoryScreen>(false);
    }
    m_backgroundTime = std::make_unique<LogindBackgroundTime>(QDBusConnection::systemBus(), applicationName);
    m_model = std::make_unique<AppModel>(AppModelServices{*m_defaults, *m_incidents, *m_location, m_authStatus.get(),
                                                          *m_screenTime, *m_uploadStatus, *m_capture,
                                                          *m_captureAuthorization, *m_screen,
                                                          &m_uploads->coordinator(), m_delegate.get(),
                                                          m_backgroundTime.get()},
                                         options.onlyUploads ? AppModel::Role::uploader : AppModel::Role::recorder);
    streamOpenBlocks();
    // Without a window nothing else keeps the device from idling into suspend while it records (a
    // body-cam): the session's idle inhibitor, the layer the window's screen uses too, and a logind
    // sleep lock, both held while the model records.
    if (!options.hasWindow)
        m_keepAwake = std::make_unique<RecordingKeepAwake>(
            *m_model,
            std::make_unique<SessionIdleInhibitor>(QDBusConnection::sessionBus(), QDBusConnection::systemBus(),
                                                   applicationName, recordingReason),
            std::make_unique<LogindInhibitor>(
                QDBusConnection::systemBus(),
                LogindInhibitor::Lock{QStringLiteral("sleep"), applicationName, recordingReason, QStringLiteral("block")}));
}

void AppComposition::giveBackBrightness()
{
    if (m_windowScreen)
        m_windowScreen->giveBackForGood();
}

void AppComposition::streamOpenBlocks()
{
    const auto streamed = [](const BlockProgress &block) {
        return StreamedBlock{block.incidentID, block.index,      block.filePath,
                             block.startedAt,  block.finalBytes, block.finalSeconds};
    };
    QObject::connect(m_capture.get(), &CaptureEngine::blockOpened, m_model.get(), [this, streamed](const BlockProgress &block) {
        if (const auto incident = m_incidents->incident(block.incidentID))
            m_uploads->coordinator().blockOpened(*incident, streamed(block));
    });
    QObject::connect(m_capture.get(), &CaptureEngine::blockGrew, m_model.get(), [this, streamed](const BlockProgress &block) {
        m_uploads->coordinator().blockGrew(streamed(block));
    });
    SettingsStore *settings = m_model->settings();
    m_uploads->coordinator().setStreamingEnabled(settings->uploadWhileRecording());
    QObject::connect(settings, &SettingsStore::uploadWhileRecordingChanged, m_model.get(), [this, settings] {
        m_uploads->coordinator().setStreamingEnabled(settings->uploadWhileRecording());
    });
}

AppComposition::~AppComposition() = default;

} // namespace quedra
