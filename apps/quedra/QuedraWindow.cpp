#include "QuedraWindow.h"

#include "AppComposition.h"
#include "QuedraApp.h"

#include "capture/DefaultCaptureEngine.h"
#include "shield/ShieldWindowGuard.h"
#include "ui/CameraScreen.h"
#include "ui/SystemSettings.h"
#include "ui/UiSingletons.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlExtensionPlugin>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStandardPaths>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(Quedra_UiPlugin)

namespace quedra {
namespace {

// The desktop's own settings page for a permission, where the desktop has one that a command opens.
bool openDesktopPrivacyPage(const QString &desktop, const QString &page)
{
    if (desktop.contains(QLatin1String("GNOME"), Qt::CaseInsensitive)) {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("gnome-control-center"));
        return !program.isEmpty() && QProcess::startDetached(program, {page});
    }
    if (desktop.contains(QLatin1String("KDE"), Qt::CaseInsensitive)) {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("systemsettings"));
        return !program.isEmpty() && QProcess::startDetached(program, {});
    }
    return false;
}

} // namespace

int runWindow(AppComposition &services, QuedraApp &quedraApp, const QStringList &urls)
{
    auto *engine = dynamic_cast<DefaultCaptureEngine *>(&services.capture());
    CameraScreen camera(services.model(), services.capture(), [engine](CameraPosition position, QVideoSink *sink) {
        if (engine)
            engine->setPreviewSink(position, sink);
    });
    const QString desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    SystemSettings system([desktop](const QString &page) { return openDesktopPrivacyPage(desktop, page); },
                          &QDesktopServices::openUrl);
    registerUiSingletons({services.model(), services.location(), services.locationConsent(), services.uploadStatus(),
                          services.auth(), services.screenTime(), services.screenTimeConsent(), camera, system});

    // Basic draws the same on every desktop; the colours come from the window's palette.
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QQmlApplicationEngine qml;
    addUiImportPath(qml);
    qml.load(kMainWindowUrl);
    auto *window = qml.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(qml.rootObjects().constFirst());
    if (!window) {
        std::fputs("The main window could not be loaded.\n", stderr);
        return 1;
    }
    ShieldWindowGuard guard(services.screenTime());
    guard.setWindow(window);

    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, &quedraApp, &QuedraApp::applicationStateChanged);
    quedraApp.applicationStateChanged(qApp->applicationState());
    for (const QString &url : urls)
        quedraApp.openURL(QUrl(url));
    const int code = QCoreApplication::exec();
    // The sinks belong to the window's items, which go before the engine does.
    camera.setPreviewSink(false, nullptr);
    camera.setPreviewSink(true, nullptr);
    return code;
}

} // namespace quedra
