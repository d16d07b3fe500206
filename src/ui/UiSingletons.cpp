/*
 * Publishes the C++ side to QML under the Quedra.Ui module. Enumerations become singleton maps
 * from key name to number, built from their metaobjects when QML first asks, while Symbols and
 * Texts are created by callbacks the engine runs. The services are existing objects registered by
 * address, so QML calls reach the very instances held in UiServices. Registration has to be
 * finished before QML that imports the module is loaded.
 */
#include "ui/UiSingletons.h"

#include "account/GoogleAuthService.h"
#include "core/AppModel.h"
#include "location/LocationConsent.h"
#include "location/LocationProvider.h"
#include "location/LocationSampling.h"
#include "location/LocationService.h"
#include "shield/ScreenTimeConsent.h"
#include "shield/ScreenTimeService.h"
#include "ui/CameraScreen.h"
#include "ui/Symbols.h"
#include "ui/SystemSettings.h"
#include "ui/UiTexts.h"
#include "uploads/UploadStatus.h"

#include <QMetaEnum>
#include <QQmlEngine>
#include <QQmlPropertyMap>

namespace quedra {
namespace {

// QML reaches an enumeration's values through its type only when they start with an upper-case
// letter; ours are lower case (they are also stored by name). A map per enumeration makes
// `RecorderPhase.recording` work and stays in step with the C++ declaration.
template <typename Enum>
void registerEnumMap(const char *qmlName)
{
    // The engine calls the lambda on first use and owns the map it returns.
    qmlRegisterSingletonType<QQmlPropertyMap>(kUiModuleUri, 1, 0, qmlName, [](QQmlEngine *, QJSEngine *) {
        auto *map = new QQmlPropertyMap;
        const QMetaEnum meta = QMetaEnum::fromType<Enum>();
        for (int i = 0; i < meta.keyCount(); ++i)
            map->insert(QString::fromLatin1(meta.key(i)), meta.value(i));
        // Freezing refuses further keys, so it has to follow the loop.
        map->freeze();
        return map;
    });
}

} // namespace

void addUiImportPath(QQmlEngine &engine)
{
    // With this root the engine resolves Quedra.Ui to qrc:/Quedra/Ui, the directory above the qml
    // folder of the first screen.
    engine.addImportPath(QStringLiteral("qrc:/"));
}

void registerUiTypes()
{
    registerEnumMap<AppModel::RecorderPhase>("RecorderPhase");
    registerEnumMap<AppModel::CameraAccess>("CameraAccess");
    // Two services name their enumeration Status, so each needs its own QML name within the
    // module.
    registerEnumMap<GoogleAuthService::Status>("AuthStatus");
    registerEnumMap<ScreenTimeService::Status>("ScreenTimeStatus");
    registerEnumMap<LocationAuthorizationStatus>("LocationAuthorization");
    registerEnumMap<LocationAccuracyAuthorization>("LocationAccuracy");
    registerEnumMap<LocationMode>("LocationMode");
    registerEnumMap<LocationConsent::Request>("LocationRequest");
    qmlRegisterUncreatableMetaObject(LocationPermission::staticMetaObject, kUiModuleUri, 1, 0, "LocationPermission",
                                     QStringLiteral("Only enumerations"));
    qmlRegisterUncreatableMetaObject(LocationModes::staticMetaObject, kUiModuleUri, 1, 0, "LocationModes",
                                     QStringLiteral("Only enumerations"));
    qmlRegisterSingletonType<Symbols>(kUiModuleUri, 1, 0, "Symbols",
                                      [](QQmlEngine *, QJSEngine *) { return new Symbols; });
    qmlRegisterSingletonType<UiTexts>(kUiModuleUri, 1, 0, "Texts",
                                      [](QQmlEngine *, QJSEngine *) { return new UiTexts; });
}

void registerUiSingletons(const UiServices &services)
{
    // Covers the types too, so a caller of this function does not call registerUiTypes as well.
    registerUiTypes();
    // The engine does not take ownership of these instances: each must outlive it, and each can
    // serve only one engine.
    qmlRegisterSingletonInstance(kUiModuleUri, 1, 0, "AppModel", &services.model);
    // The settings pointer is read once, here; QML keeps using that object afterwards.
    qmlRegisterSingletonInstance(kUiModuleUri, 1, 0, "Settings", services.model.settings());
    qmlRegisterSingletonInstance(kUiModuleUri, 1, 0, "Location", &services.location);
    qmlRegisterSingletonInstance(kUiModuleUri, 1, 0, "LocationConsent", &services.locationConsent);
    qmlRegisterSingletonInstance(kUiModuleUri, 1, 0, "Uploads", &services.uploads);
    qmlRegisterSingletonInstance(kUiModuleUri, 1, 0, "Auth", &services.auth);
    qmlRegisterSingletonInstance(kUiModuleUri, 1, 0, "ScreenTime", &services.screenTime);
    qmlRegisterSingletonInstance(kUiModuleUri, 1, 0, "ScreenTimeConsent", &services.screenTimeConsent);
    qmlRegisterSingletonInstance(kUiModuleUri, 1, 0, "CameraScreen", &services.camera);
    qmlRegisterSingletonInstance(kUiModuleUri, 1, 0, "System", &services.system);
}

} // namespace quedra
