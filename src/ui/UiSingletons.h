#pragma once

#include <QUrl>

class QQmlEngine;

namespace quedra {

class AppModel;
class CameraScreen;
class GoogleAuthService;
class LocationConsent;
class LocationService;
class ScreenTimeConsentPrompt;
class ScreenTimeService;
class SystemSettings;
class UploadStatus;

// The QML module of the screens and its first screen.
inline constexpr const char *kUiModuleUri = "Quedra.Ui";
inline const QUrl kMainWindowUrl{QStringLiteral("qrc:/Quedra/Ui/qml/Main.qml")};

// The services the screens read and call, owned by the composition root for the life of the process.
struct UiServices {
    AppModel &model;
    LocationService &location;
    LocationConsent &locationConsent;
    UploadStatus &uploads;
    GoogleAuthService &auth;
    ScreenTimeService &screenTime;
    ScreenTimeConsentPrompt &screenTimeConsent;
    CameraScreen &camera;
    SystemSettings &system;
};

// Lets the engine find the module's qmldir, which Qt 6.4 puts at the root of the resources.
void addUiImportPath(QQmlEngine &engine);

// The types every screen needs whatever feeds them: the enumerations by name (RecorderPhase.paused,
// AuthStatus.signedIn, ...), Symbols and Texts. Call once, before the first QML is loaded.
void registerUiTypes();

// Hands the services to QML as singletons of Quedra.Ui: AppModel, Settings (the model's settings
// store), Location, LocationConsent, Uploads, Auth, ScreenTime, ScreenTimeConsent, CameraScreen, System.
// Also registers the types of registerUiTypes.
void registerUiSingletons(const UiServices &services);

} // namespace quedra
