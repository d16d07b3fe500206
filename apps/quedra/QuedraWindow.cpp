#include "QuedraWindow.h"

#include "AppComposition.h"
#include "OrderlyExit.h"
#include "QuedraApp.h"
#include "UploadEngine.h"
#include "WindowScenePhase.h"

#include "uploads/UploadCoordinator.h"

#include "capture/DefaultCaptureEngine.h"
#include "core/AppModel.h"
#include "platform/LogindSessionState.h"
#include "platform/TerminationSignals.h"
#include "platform/UserSessionOpener.h"
#include "storage/CompositionBuilder.h"
#include "shield/ShieldWindowGuard.h"
#include "ui/CameraScreen.h"
#include "ui/DesktopShare.h"
#include "ui/DriveActions.h"
#include "ui/IncidentPlayer.h"
#include "ui/IncidentScreens.h"
#include "ui/SystemSettings.h"
#include "ui/UiSingletons.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlExtensionPlugin>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QDir>
#include <QStandardPaths>

#include <cstdio>

// Pulls the statically linked UI module into the program. It stands outside the namespace because
// the macro declares the plugin's entry function, which is a global one.
Q_IMPORT_QML_PLUGIN(Quedra_UiPlugin)

namespace quedra {
namespace {

// The desktop's own settings page for a permission, where the desktop has one that a command opens.
bool openDesktopPrivacyPage(const QString &desktop, const QString &page)
{
    if (desktop.contains(QLatin1String("GNOME"), Qt::CaseInsensitive)) {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("gnome-control-center"));
        return !program.isEmpty() && startInUserSession(program, {page});
    }
    if (desktop.contains(QLatin1String("KDE"), Qt::CaseInsensitive)) {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("systemsettings"));
        return !program.isEmpty() && startInUserSession(program, {});
    }
    return false;
}

} // namespace

QuedraWindow::QuedraWindow(AppComposition &services)
{
    auto *engine = dynamic_cast<DefaultCaptureEngine *>(&services.capture());
    m_camera = std::make_unique<CameraScreen>(services.model(), services.capture(),
                                              [engine](CameraPosition position, QVideoSink *sink) {
                                                  if (engine)
                                                      engine->setPreviewSink(position, sink);
                                              });
    const QString desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    m_system = std::make_unique<SystemSettings>(
        [desktop](const QString &page) { return openDesktopPrivacyPage(desktop, page); }, &openInUserSession);
    registerUiSingletons({services.model(), services.location(), services.locationConsent(), services.uploadStatus(),
                          services.auth(), services.screenTime(), services.screenTimeConsent(), *m_camera, *m_system});
    m_drive = std::make_unique<DriveActions>(DriveActions::operationsFor(services.auth(), services.uploads().coordinator(),
                                                                         services.authenticator()));
    qmlRegisterSingletonInstance(kUiModuleUri, 1, 0, "Drive", m_drive.get());

    AppModel &model = services.model();
    UploadCoordinator &coordinator = services.uploads().coordinator();
    // The joined movies the player plays are rebuilt from the blocks when the cache is cleaned; the
    // exported ones are the user's to take away from the temporary directory.
    const QString joinedMovies =
        QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).filePath(QStringLiteral("joined"));
    m_incidents = std::make_unique<IncidentScreens>(
        services.incidents(), services.uploadStatus(),
        IncidentScreens::Hooks{[&model] { return model.activeIncidentID(); },
                               [&coordinator, joinedMovies](QUuid id) {
                                   coordinator.forgetIncident(id);
                                   CompositionBuilder::removeCachedMovies(joinedMovies, uuidText(id));
                               },
                               &openInUserSession});
    QObject::connect(&model, &AppModel::activeIncidentIDChanged, m_incidents.get(), &IncidentScreens::refresh);
    qmlRegisterSingletonInstance(kUiModuleUri, 1, 0, "Incidents", m_incidents.get());
    m_player = std::make_unique<IncidentPlayer>(
        services.incidents(), IncidentPlayer::Places{joinedMovies, QDir::tempPath()},
        IncidentPlayer::Desktop{&openInUserSession, &DesktopShare::showInFolder, &DesktopShare::copyText});
    qmlRegisterSingletonInstance(kUiModuleUri, 1, 0, "IncidentPlayer", m_player.get());

    // Basic draws the same on every desktop; the colours come from the window's palette.
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    m_engine = std::make_unique<QQmlApplicationEngine>();
    addUiImportPath(*m_engine);
    m_engine->load(kMainWindowUrl);
    if (!m_engine->rootObjects().isEmpty())
        m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().constFirst());
    m_guard = std::make_unique<ShieldWindowGuard>(services.screenTime());
    m_guard->setWindow(m_window);
}

QuedraWindow::~QuedraWindow()
{
    // The sinks belong to the window's items: the cameras let go of them before the items go.
    m_camera->setPreviewSink(false, nullptr);
    m_camera->setPreviewSink(true, nullptr);
    // Items in the engine may still use the player and the incidents, so those two go after it.
    m_guard.reset();
    m_engine.reset();
    m_player.reset();
    m_incidents.reset();
}

int runWindow(AppComposition &services, QuedraApp &quedraApp, const QStringList &urls)
{
    QuedraWindow window(services);
    if (!window.window()) {
        std::fputs("The main window could not be loaded.\n", stderr);
        return 1;
    }
    // Qt tells a desktop app only whether it has the focus; the phase follows what the user sees.
    LogindSessionState session(QDBusConnection::systemBus());
    WindowScenePhase scenePhase(*window.window(), session);
    QObject::connect(&scenePhase, &WindowScenePhase::phaseChanged, &quedraApp, &QuedraApp::setScenePhase);
    session.start();
    // Closing the window or ending the session closes the open block and hands the uploads over
    // first, so that nothing waits for the next start to be recovered.
    OrderlyExit exit(services);
    TerminationSignals terminations;
    const auto leave = [&exit] { exit.begin([] { QCoreApplication::exit(0); }); };
    qApp->setQuitOnLastWindowClosed(false);
    QObject::connect(qApp, &QGuiApplication::lastWindowClosed, &exit, leave);
    QObject::connect(&terminations, &TerminationSignals::received, &exit, leave);
    quedraApp.setScenePhase(scenePhase.phase());
    for (const QString &url : urls)
        quedraApp.openURL(QUrl(url));
    return QCoreApplication::exec();
}

} // namespace quedra
