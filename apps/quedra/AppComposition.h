#pragma once

#include "AppConfiguration.h"
#include "AppEnvironment.h"

#include "capture/CaptureEngineFactory.h"
#include "location/LocationBackend.h"
#include "uploads/TransferProtocol.h"

#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace quedra {

class AppDelegate;
class AppModel;
class BrowserAuthenticator;
class GoogleAuthService;
class GoogleOAuth;
class IncidentStore;
class JsonSettingsStore;
class LocationClock;
class LocationConsent;
class LocationProvider;
class LocationService;
class BackgroundTime;
class RecordingKeepAwake;
class RememberedBrightnessScreen;
class ScreenControl;
class ScreenTimeConsentPrompt;
class ScreenTimeService;
class SignInStatus;
class UploadEngine;
class UploadStatus;

// What one launch is made of: the cameras chosen on the command line, the position source, why the
// process was started, the build's configuration, the environment read once at start, and how the
// sign-in page is shown (the system browser, or printed for a terminal).
struct LaunchOptions {
    CaptureServices capture;
    PreparedLocation location;
    transfer::LaunchReason launchReason = transfer::LaunchReason::user;
    AppConfiguration configuration;
    AppEnvironment environment;
    std::function<bool(const QUrl &)> presentSignInPage;
    std::chrono::milliseconds signInPatience = std::chrono::minutes(10);
    // A window of its own: the lock mode then dims the device's backlight and keeps it awake.
    bool hasWindow = false;
    // The process records nothing (it lets uploads finish, signs in or out, or does the agent's
    // background work): an interrupted recording waits for the next process that records.
    bool onlyUploads = false;
};

// The composition root: every service of the app, created here in dependency order, handed to the
// objects that use them and owned for the life of the process.
//
//   settings → incidents → location (clock, consent, position source, sampling) → upload status → upload engine (its thread: network, token
//   store, agent client, coordinator) → app delegate → sign-in (browser, OAuth, GoogleAuthService)
//   → Screen Time (its consent prompt) → capture → screen (giving back a brightness an earlier run kept) and background time → AppModel
//   (restores an interrupted recording, refreshes the sign-in status) → without a window, the device kept awake while it records. The launch steps (AppDelegate::didFinishLaunching) run after this.
class AppComposition {
public:
    explicit AppComposition(LaunchOptions options);
    ~AppComposition();

    AppModel &model() { return *m_model; }
    CaptureEngine &capture() { return *m_capture; }
    IncidentStore &incidents() { return *m_incidents; }
    LocationService &location() { return *m_location; }
    LocationConsent &locationConsent() { return *m_locationConsent; }
    ScreenTimeService &screenTime() { return *m_screenTime; }
    ScreenTimeConsentPrompt &screenTimeConsent() { return *m_screenTimeConsent; }
    UploadEngine &uploads() { return *m_uploads; }
    AppDelegate &delegate() { return *m_delegate; }
    UploadStatus &uploadStatus() { return *m_uploadStatus; }
    GoogleAuthService &auth() { return *m_auth; }
    BrowserAuthenticator &authenticator() { return *m_authenticator; }
    const AppEnvironment &environment() const { return m_environment; }
    const InfoDictionary &info() const { return m_info; }
    transfer::LaunchReason launchReason() const { return m_launchReason; }
    // Leaving the app: puts the user's brightness back when the app has the display at a level of
    // its own, and leaves the display alone from then on (nothing without a window).
    void giveBackBrightness();
    const PositionOrigin &positionOrigin() const { return m_positionOrigin; }
    // Files of the app that others could still read after start-up ("path: reason").
    QStringList privacyProblems() const { return m_privacyProblems; }

private:
    // The capture engine's open blocks reach the upload coordinator, as the setting allows.
    void streamOpenBlocks();

    AppEnvironment m_environment;
    InfoDictionary m_info;
    transfer::LaunchReason m_launchReason;
    QStringList m_privacyProblems;
    PositionOrigin m_positionOrigin;
    std::unique_ptr<JsonSettingsStore> m_defaults;
    std::unique_ptr<IncidentStore> m_incidents;
    std::unique_ptr<LocationClock> m_locationClock;
    std::unique_ptr<LocationConsent> m_locationConsent;
    std::unique_ptr<LocationProvider> m_locationProvider;
    std::unique_ptr<LocationService> m_location;
    std::unique_ptr<UploadStatus> m_uploadStatus;
    // Outlives the upload engine: the agent's client on the upload thread calls into it until the
    // engine is gone.
    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<UploadEngine> m_uploads;
    std::unique_ptr<QNetworkAccessManager> m_signInNetwork;
    std::unique_ptr<GoogleOAuth> m_signInOAuth;
    std::unique_ptr<BrowserAuthenticator> m_authenticator;
    std::unique_ptr<GoogleAuthService> m_auth;
    std::unique_ptr<SignInStatus> m_authStatus;
    std::unique_ptr<ScreenTimeConsentPrompt> m_screenTimeConsent;
    std::unique_ptr<ScreenTimeService> m_screenTime;
    std::unique_ptr<CaptureEngine> m_capture;
    std::unique_ptr<CaptureAuthorization> m_captureAuthorization;
    std::unique_ptr<ScreenControl> m_screen;
    RememberedBrightnessScreen *m_windowScreen = nullptr; // m_screen, with a window
    std::unique_ptr<BackgroundTime> m_backgroundTime;
    std::unique_ptr<AppModel> m_model;
    std::unique_ptr<RecordingKeepAwake> m_keepAwake; // without a window
};

} // namespace quedra
