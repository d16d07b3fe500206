#pragma once

#include <QStringList>

#include <memory>

class QQmlApplicationEngine;
class QQuickWindow;

namespace quedra {

class AppComposition;
class CameraScreen;
class DriveActions;
class IncidentPlayer;
class IncidentScreens;
class QuedraApp;
class ShieldWindowGuard;
class SystemSettings;

// The app's window: hands the services to the screens, loads the main window and lets the shield
// guard it. One per process (the screens' singletons are registered once).
class QuedraWindow {
public:
    QuedraWindow(AppComposition &services);
    ~QuedraWindow();

    // Nothing when the main window could not be loaded.
    QQuickWindow *window() const { return m_window; }

private:
    std::unique_ptr<CameraScreen> m_camera;
    std::unique_ptr<SystemSettings> m_system;
    std::unique_ptr<DriveActions> m_drive;
    std::unique_ptr<IncidentScreens> m_incidents;
    std::unique_ptr<IncidentPlayer> m_player;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    std::unique_ptr<ShieldWindowGuard> m_guard;
    QQuickWindow *m_window = nullptr;
};

// The app with its window, routing the application state to the model; returns the exit code.
int runWindow(AppComposition &services, QuedraApp &quedraApp, const QStringList &urls);

} // namespace quedra
