#include "ScriptedServices.h"

#include "account/GoogleAuthService.h"
#include "core/AppModel.h"
#include "ui/Symbols.h"
#include "ui/UiSingletons.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <memory>

Q_IMPORT_QML_PLUGIN(Quedra_UiPlugin)

using quedra::AppModel;
using quedra::GoogleAuthService;
using Phase = AppModel::RecorderPhase;
using Access = AppModel::CameraAccess;
using AuthStatus = GoogleAuthService::Status;

class MainCameraViewTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void idleWithoutPermissionAsksForIt();
    void deniedCameraOpensTheSettingsOrSaysHow();
    void failedSessionShowsItsMessageUntilARetryWorks();
    void idleControls();
    void recordingControls();
    void pausedControls_data();
    void pausedControls();
    void finishingAsksFirst();
    void uploadBadgeRows_data();
    void uploadBadgeRows();
    void overlayPreviewLines_data();
    void overlayPreviewLines();
    void alertShowsTheMessageUntilDismissed();
    void lockAndStartHelpCoverTheScreen();

private:
    void show(const QString &screenshotName = {});
    QQuickItem *item(const QString &objectName) const;
    QObject *object(const QString &objectName) const;
    QString textOf(const QString &objectName) const;
    void click(const QString &objectName);
    void screenshot(const QString &name);

    ScriptedModel m_model;
    ScriptedSettings m_settings;
    ScriptedLocation m_location;
    ScriptedUploads m_uploads;
    ScriptedAuth m_auth;
    ScriptedCamera m_camera;
    ScriptedSystem m_system;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
};

void MainCameraViewTest::initTestCase()
{
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    quedra::registerUiTypes();
    const char *uri = quedra::kUiModuleUri;
    qmlRegisterSingletonInstance(uri, 1, 0, "AppModel", &m_model);
    qmlRegisterSingletonInstance(uri, 1, 0, "Settings", &m_settings);
    qmlRegisterSingletonInstance(uri, 1, 0, "Location", &m_location);
    qmlRegisterSingletonInstance(uri, 1, 0, "Uploads", &m_uploads);
    qmlRegisterSingletonInstance(uri, 1, 0, "Auth", &m_auth);
    qmlRegisterSingletonInstance(uri, 1, 0, "CameraScreen", &m_camera);
    qmlRegisterSingletonInstance(uri, 1, 0, "System", &m_system);
    QDir().mkpath(QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots"));
    // Instance singletons belong to the first engine that reads them: one engine for every test.
    m_engine = std::make_unique<QQmlEngine>();
    quedra::addUiImportPath(*m_engine);
}

void MainCameraViewTest::cleanupTestCase()
{
    m_window.reset();
    m_engine.reset();
}

// Every test starts from an onboarded, idle, authorized app with nothing pending.
void MainCameraViewTest::init()
{
    m_model.setHasCompletedOnboarding(true);
    m_model.setPhase(int(Phase::idle));
    m_model.setLocked(false);
    m_model.setShowStartTutorial(false);
    m_model.setActiveIncidentID({});
    m_model.setCameraAccess(int(Access::authorized));
    m_model.setHasFrontCamera(true);
    m_model.setAlertMessage({});
    m_model.calls.clear();
    m_model.elapsed = 0;
    m_settings.setShowTimestamp(true);
    m_settings.setShowCoordinates(true);
    m_location.setLatest({});
    m_uploads.setPendingChunkCount(0);
    m_uploads.setNetworkReachable(true);
    m_auth.setStatus(int(AuthStatus::signedIn));
    m_camera.setFailureMessage({});
    m_camera.setActiveIncidentBlockCount(0);
    m_camera.calls.clear();
    m_system.opened.clear();
    m_system.canOpen = true;
}

void MainCameraViewTest::cleanup()
{
    m_window.reset();
}

void MainCameraViewTest::show(const QString &screenshotName)
{
    QQmlComponent component(m_engine.get());
    component.setData("import QtQuick\nimport Quedra.Ui\n"
                      "AppWindow { MainCameraView { objectName: \"view\"; anchors.fill: parent } }",
                      QUrl(QStringLiteral("qrc:/tst_main_camera_view/Window.qml")));
    QObject *created = component.create();
    QVERIFY2(created, qPrintable(component.errorString()));
    m_window.reset(qobject_cast<QQuickWindow *>(created));
    QVERIFY(m_window);
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    if (!screenshotName.isEmpty())
        screenshot(screenshotName);
}

QObject *MainCameraViewTest::object(const QString &objectName) const
{
    return m_window->findChild<QObject *>(objectName);
}

QQuickItem *MainCameraViewTest::item(const QString &objectName) const
{
    return qobject_cast<QQuickItem *>(object(objectName));
}

QString MainCameraViewTest::textOf(const QString &objectName) const
{
    QObject *found = object(objectName);
    return found ? found->property("text").toString() : QStringLiteral("<no %1>").arg(objectName);
}

// A real click in the middle of the item: a disabled or hidden item does not take it.
void MainCameraViewTest::click(const QString &objectName)
{
    QQuickItem *target = item(objectName);
    QVERIFY2(target, qPrintable(objectName));
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, centre.toPoint());
}

void MainCameraViewTest::screenshot(const QString &name)
{
    // Let the scene graph draw the latest state before grabbing it.
    QSignalSpy swapped(m_window.get(), &QQuickWindow::frameSwapped);
    m_window->update();
    swapped.wait(2000);
    const QImage image = m_window->grabWindow();
    QVERIFY(!image.isNull());
    QVERIFY(image.save(QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots/%1.png").arg(name)));
}

void MainCameraViewTest::idleWithoutPermissionAsksForIt()
{
    m_model.setCameraAccess(int(Access::notDetermined));
    show(QStringLiteral("camera-not-determined"));
    if (QTest::currentTestFailed())
        return;

    QVERIFY(item(QStringLiteral("accessCard"))->isVisible());
    QCOMPARE(textOf(QStringLiteral("accessCardText")),
             QStringLiteral("Permite el acceso a la cámara y al micrófono para grabar."));
    QCOMPARE(textOf(QStringLiteral("accessCardButton")), QStringLiteral("Permitir"));
    QVERIFY(!item(QStringLiteral("recordButton"))->isEnabled());

    click(QStringLiteral("recordButton"));
    QVERIFY(m_model.calls.isEmpty());
    click(QStringLiteral("accessCardButton"));
    QVERIFY(m_camera.calls.contains(QStringLiteral("requestCaptureAccess")));

    // The answer arrives: the card goes and recording is possible.
    m_model.setCameraAccess(int(Access::authorized));
    QVERIFY(!item(QStringLiteral("accessCard"))->isVisible());
    QVERIFY(item(QStringLiteral("recordButton"))->isEnabled());
}

void MainCameraViewTest::deniedCameraOpensTheSettingsOrSaysHow()
{
    m_model.setCameraAccess(int(Access::denied));
    show();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(textOf(QStringLiteral("accessCardText")), QStringLiteral("La app no tiene acceso a la cámara."));
    QCOMPARE(textOf(QStringLiteral("accessCardButton")), QStringLiteral("Abrir configuración del sistema"));
    QVERIFY(!item(QStringLiteral("recordButton"))->isEnabled());

    click(QStringLiteral("accessCardButton"));
    QCOMPARE(m_system.opened, QStringList{QStringLiteral("camera")});
    QVERIFY(!item(QStringLiteral("accessCardHint"))->isVisible());

    // A desktop without a settings page for it: the card says where the permission is given.
    m_system.canOpen = false;
    click(QStringLiteral("accessCardButton"));
    QVERIFY(item(QStringLiteral("accessCardHint"))->isVisible());
    QCOMPARE(textOf(QStringLiteral("accessCardHint")), m_system.manualHint());
    screenshot(QStringLiteral("camera-denied"));
}

void MainCameraViewTest::failedSessionShowsItsMessageUntilARetryWorks()
{
    const QString failure = QStringLiteral("No se encontró ninguna cámara trasera.");
    m_camera.setFailureMessage(failure);
    show(QStringLiteral("session-failed"));
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(textOf(QStringLiteral("accessCardText")), failure);
    QCOMPARE(textOf(QStringLiteral("accessCardButton")), QStringLiteral("Reintentar"));

    m_camera.calls.clear();
    click(QStringLiteral("accessCardButton"));
    QCOMPARE(m_camera.calls, QStringList{QStringLiteral("startSessionIfReady")});
    m_camera.setFailureMessage({});
    QVERIFY(!item(QStringLiteral("accessCard"))->isVisible());
}

void MainCameraViewTest::idleControls()
{
    show(QStringLiteral("idle"));
    if (QTest::currentTestFailed())
        return;
    // Shown: the session starts, both previews have their sinks.
    QVERIFY(m_camera.calls.contains(QStringLiteral("startSessionIfReady")));
    QVERIFY(m_camera.sinks[0] && m_camera.sinks[1]);
    QVERIFY(!item(QStringLiteral("accessCard"))->isVisible());
    QVERIFY(item(QStringLiteral("frontInset"))->isVisible());
    QVERIFY(item(QStringLiteral("uploadBadge"))->isVisible());
    QVERIFY(!item(QStringLiteral("runningPill"))->isVisible());
    QCOMPARE(object(QStringLiteral("leftButton"))->property("label").toString(), QStringLiteral("Incidencias"));
    QCOMPARE(object(QStringLiteral("leftButton"))->property("systemName").toString(), QStringLiteral("film.stack"));
    QCOMPARE(object(QStringLiteral("rightButton"))->property("label").toString(), QStringLiteral("Ajustes"));
    QCOMPARE(object(QStringLiteral("recordButton"))->property("mode").toInt(), 0);

    click(QStringLiteral("recordButton"));
    QCOMPARE(m_model.calls, QStringList{QStringLiteral("startRecording(true)")});

    QObject *view = object(QStringLiteral("view"));
    click(QStringLiteral("rightButton"));
    QVERIFY(view->property("showSettings").toBool());
    QVERIFY(object(QStringLiteral("settingsSheet"))->property("visible").toBool());
    QSignalSpy sheetClosed(object(QStringLiteral("settingsSheet")), SIGNAL(closed()));
    view->setProperty("showSettings", false);
    QVERIFY(sheetClosed.wait(2000));

    click(QStringLiteral("leftButton"));
    QVERIFY(view->property("showIncidents").toBool());
    QVERIFY(object(QStringLiteral("incidentsSheet"))->property("visible").toBool());

    // Without a front camera there is no inset.
    m_model.setHasFrontCamera(false);
    QVERIFY(!item(QStringLiteral("frontInset"))->isVisible());
}

void MainCameraViewTest::recordingControls()
{
    m_model.setPhase(int(Phase::recording));
    m_model.setActiveIncidentID(QStringLiteral("0F8E0C4A-3B7D-4E0A-9C2B-5D1E6F7A8B9C"));
    m_model.elapsed = 65.4;
    show(QStringLiteral("recording"));
    if (QTest::currentTestFailed())
        return;

    QVERIFY(!item(QStringLiteral("uploadBadge"))->isVisible());
    QVERIFY(item(QStringLiteral("runningPill"))->isVisible());
    QCOMPARE(textOf(QStringLiteral("runningPillText")), QStringLiteral("REC 01:05"));
    QCOMPARE(object(QStringLiteral("runningPillSymbol"))->property("name").toString(),
             QStringLiteral("record.circle.fill"));
    QCOMPARE(object(QStringLiteral("leftButton"))->property("label").toString(), QStringLiteral("Pantalla negra"));
    QCOMPARE(object(QStringLiteral("rightButton"))->property("label").toString(), QStringLiteral("Ajustes"));
    QVERIFY(item(QStringLiteral("pauseBars"))->isVisible());

    click(QStringLiteral("leftButton"));
    click(QStringLiteral("recordButton"));
    QCOMPARE(m_model.calls, (QStringList{QStringLiteral("lockScreen(false)"), QStringLiteral("pauseRecording")}));
}

void MainCameraViewTest::pausedControls_data()
{
    QTest::addColumn<int>("blocks");
    QTest::addColumn<bool>("canPlay");
    QTest::newRow("no stored block yet") << 0 << false;
    QTest::newRow("one stored block") << 1 << true;
}

void MainCameraViewTest::pausedControls()
{
    QFETCH(int, blocks);
    QFETCH(bool, canPlay);
    const QString incident = QStringLiteral("0F8E0C4A-3B7D-4E0A-9C2B-5D1E6F7A8B9C");
    m_model.setPhase(int(Phase::paused));
    m_model.setActiveIncidentID(incident);
    m_model.elapsed = 120;
    m_camera.setActiveIncidentBlockCount(blocks);
    show(canPlay ? QStringLiteral("paused") : QString());
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(textOf(QStringLiteral("runningPillText")), QStringLiteral("En pausa · 02:00"));
    QCOMPARE(object(QStringLiteral("runningPillSymbol"))->property("name").toString(),
             QStringLiteral("pause.circle.fill"));
    QCOMPARE(object(QStringLiteral("leftButton"))->property("label").toString(), QStringLiteral("Ver video"));
    QCOMPARE(object(QStringLiteral("rightButton"))->property("label").toString(), QStringLiteral("Finalizar"));
    QVERIFY(!item(QStringLiteral("pauseBars"))->isVisible());
    QCOMPARE(item(QStringLiteral("leftButton"))->isEnabled(), canPlay);

    click(QStringLiteral("leftButton"));
    QCOMPARE(object(QStringLiteral("view"))->property("playerIncident").toString(), canPlay ? incident : QString());
    QCOMPARE(object(QStringLiteral("playerPresentation"))->property("visible").toBool(), canPlay);
}

void MainCameraViewTest::finishingAsksFirst()
{
    m_model.setPhase(int(Phase::paused));
    m_model.setActiveIncidentID(QStringLiteral("0F8E0C4A-3B7D-4E0A-9C2B-5D1E6F7A8B9C"));
    show();
    if (QTest::currentTestFailed())
        return;
    QObject *dialog = object(QStringLiteral("finishDialog"));
    click(QStringLiteral("rightButton"));
    QVERIFY(dialog->property("visible").toBool());
    QCOMPARE(dialog->property("title").toString(), QStringLiteral("¿Finalizar la incidencia?"));
    QVERIFY(m_model.calls.isEmpty());
    screenshot(QStringLiteral("finish-confirmation"));

    click(QStringLiteral("finishCancelButton"));
    QVERIFY(m_model.calls.isEmpty());
    QVERIFY(!object(QStringLiteral("view"))->property("confirmFinish").toBool());

    QVERIFY(!dialog->property("visible").toBool());
    click(QStringLiteral("rightButton"));
    QVERIFY(dialog->property("visible").toBool());
    click(QStringLiteral("finishConfirmButton"));
    QCOMPARE(m_model.calls, QStringList{QStringLiteral("endIncident")});
}

void MainCameraViewTest::uploadBadgeRows_data()
{
    QTest::addColumn<AuthStatus>("status");
    QTest::addColumn<int>("pending");
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("symbol");
    QTest::newRow("not configured") << AuthStatus::notConfigured << 2 << true
                                    << "Google Drive no configurado en este build" << "icloud.slash";
    QTest::newRow("signing in") << AuthStatus::signingIn << 0 << true << "Conectando Google Drive…" << "icloud";
    QTest::newRow("all uploaded") << AuthStatus::signedIn << 0 << false << "Todo respaldado en Google Drive"
                                  << "checkmark.icloud";
    QTest::newRow("uploading 3") << AuthStatus::signedIn << 3 << true << "Subiendo a Drive · 3 pendiente(s)"
                                 << "icloud.and.arrow.up";
    QTest::newRow("offline with 3") << AuthStatus::signedIn << 3 << false << "Sin internet · 3 bloque(s) por subir"
                                    << "wifi.slash";
    QTest::newRow("signed out") << AuthStatus::signedOut << 1 << true
                                << "Google Drive sin conectar · se guarda en el equipo" << "icloud.slash";
    QTest::newRow("needs reauthorization") << AuthStatus::needsReauthorization << 0 << true
                                           << "Google Drive sin conectar · se guarda en el equipo" << "icloud.slash";
}

void MainCameraViewTest::uploadBadgeRows()
{
    QFETCH(AuthStatus, status);
    QFETCH(int, pending);
    QFETCH(bool, reachable);
    QFETCH(QString, text);
    QFETCH(QString, symbol);
    m_auth.setStatus(int(status));
    m_uploads.setPendingChunkCount(pending);
    m_uploads.setNetworkReachable(reachable);
    show(QString::fromLatin1(QTest::currentDataTag()) == QLatin1String("offline with 3")
             ? QStringLiteral("upload-badge-offline")
             : QString());
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(textOf(QStringLiteral("uploadBadgeText")), text);
    QCOMPARE(object(QStringLiteral("uploadBadgeSymbol"))->property("name").toString(), symbol);
    QVERIFY(!quedra::Symbols::glyph(symbol).isEmpty());
}

void MainCameraViewTest::overlayPreviewLines_data()
{
    QTest::addColumn<bool>("timestamp");
    QTest::addColumn<bool>("coordinates");
    QTest::addColumn<QVariant>("latest");
    QTest::addColumn<QString>("coordinateLine");
    const QVariant fix = QVariantMap{{QStringLiteral("latitude"), 19.432608}, {QStringLiteral("longitude"), -99.133209}};
    QTest::newRow("both, with a fix") << true << true << fix << "19.432608 N, -99.133209 W";
    QTest::newRow("both, no fix") << true << true << QVariant() << "Ubicación no disponible";
    QTest::newRow("coordinates only") << false << true << fix << "19.432608 N, -99.133209 W";
    QTest::newRow("time only") << true << false << fix << QString();
    QTest::newRow("both off") << false << false << fix << QString();
}

void MainCameraViewTest::overlayPreviewLines()
{
    QFETCH(bool, timestamp);
    QFETCH(bool, coordinates);
    QFETCH(QVariant, latest);
    QFETCH(QString, coordinateLine);
    m_settings.setShowTimestamp(timestamp);
    m_settings.setShowCoordinates(coordinates);
    m_location.setLatest(latest);
    show();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(item(QStringLiteral("overlayPreview"))->isVisible(), timestamp || coordinates);
    QCOMPARE(item(QStringLiteral("overlayTimestamp"))->isVisible(), timestamp);
    QCOMPARE(item(QStringLiteral("overlayCoordinates"))->isVisible(), coordinates);
    if (timestamp) {
        // The current time in the recording's own format, e.g. 2026-10-16T12:00:00-06:00.
        const QRegularExpression format(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$)"));
        QVERIFY2(format.match(textOf(QStringLiteral("overlayTimestamp"))).hasMatch(),
                 qPrintable(textOf(QStringLiteral("overlayTimestamp"))));
    }
    if (coordinates)
        QCOMPARE(textOf(QStringLiteral("overlayCoordinates")), coordinateLine);
}

void MainCameraViewTest::alertShowsTheMessageUntilDismissed()
{
    const QString message = AppModel::kCameraAccessAlert;
    show();
    if (QTest::currentTestFailed())
        return;
    QObject *alert = object(QStringLiteral("alertDialog"));
    QVERIFY(!alert->property("visible").toBool());
    m_model.setAlertMessage(message);
    QVERIFY(alert->property("visible").toBool());
    QCOMPARE(alert->property("title").toString(), QStringLiteral("Aviso"));
    QCOMPARE(textOf(QStringLiteral("alertText")), message);
    screenshot(QStringLiteral("alert"));
    click(QStringLiteral("alertOkButton"));
    QCOMPARE(m_model.alertMessage(), QString());
    QVERIFY(!alert->property("visible").toBool());
}

void MainCameraViewTest::lockAndStartHelpCoverTheScreen()
{
    show();
    if (QTest::currentTestFailed())
        return;
    auto *startHelp = object(QStringLiteral("startTutorialLoader"));
    auto *lock = object(QStringLiteral("lockScreenLoader"));
    QVERIFY(!startHelp->property("active").toBool());
    QVERIFY(!lock->property("active").toBool());

    QSignalSpy helpLoaded(startHelp, SIGNAL(loaded()));
    m_model.setShowStartTutorial(true);
    QVERIFY(helpLoaded.wait(2000));
    auto *help = startHelp->property("item").value<QObject *>();
    QCOMPARE(help->property("headline").toString(), QStringLiteral("Iniciar grabación"));
    QVERIFY(help->property("hasCancel").toBool());
    QMetaObject::invokeMethod(help, "dismiss");
    QVERIFY(!m_model.showStartTutorial());
    QCOMPARE(m_model.calls, QStringList{QStringLiteral("startRecording(false)")});

    QSignalSpy lockLoaded(lock, SIGNAL(loaded()));
    m_model.setLocked(true);
    QVERIFY(lockLoaded.wait(2000));
    // The lock screen lies above the help, which lies above the controls.
    const QList<QQuickItem *> layers = item(QStringLiteral("view"))->childItems();
    QVERIFY(layers.indexOf(qobject_cast<QQuickItem *>(lock)) > layers.indexOf(qobject_cast<QQuickItem *>(startHelp)));
    QVERIFY(layers.indexOf(qobject_cast<QQuickItem *>(startHelp)) > layers.indexOf(item(QStringLiteral("recordButton"))->parentItem()->parentItem()));
}

QTEST_MAIN(MainCameraViewTest)
#include "tst_main_camera_view.moc"
