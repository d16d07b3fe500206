/*
 * Runs the main camera screen against the scripted app objects held by a ScreenHarness and checks
 * what it displays and what it calls. init() puts those objects into a known idle state, a test
 * changes what it needs, show() loads the view, and the test then clicks items found by object
 * name. Calls made by the screen arrive as strings in the shared list scriptedCalls, which show()
 * copies to m_callsOnShow and empties, so later comparisons see just what the test caused. State
 * set after show() has to reach the view through its bindings, since the view is not loaded again.
 * cleanup() drops the window, and the next test builds a new one.
 */
#include "ScreenHarness.h"

#include "account/GoogleAuthService.h"
#include "core/AppModel.h"
#include "ui/Symbols.h"

#include <QQmlExtensionPlugin>
#include <QRegularExpression>

// A statically linked QML plugin has to be referenced from the program, or the linker may drop it
// and the engine then does not find the module's types.
Q_IMPORT_QML_PLUGIN(Quedra_UiPlugin)

using quedra::AppModel;
using quedra::GoogleAuthService;
using Phase = AppModel::RecorderPhase;
using Access = AppModel::CameraAccess;
using AuthStatus = GoogleAuthService::Status;

// Qt Test runs the private slots in the order of their declaration. A slot whose name ends in
// _data fills the table for the test of the same name, and init() and cleanup() then run around
// each row, so rows do not inherit state from one another.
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
    void lockKeepsWhatIsOpenOutOfReach_data();
    void lockKeepsWhatIsOpenOutOfReach();

private:
    // The QVERIFY inside returns from show() alone, not from the test that called it. Callers
    // therefore check QTest::currentTestFailed() right afterwards and leave, because the item
    // lookups that follow need a loaded view.
    void show(const QString &screenshotName = {});
    QQuickItem *item(const QString &objectName) const { return h.item(objectName); }
    QObject *object(const QString &objectName) const { return h.object(objectName); }
    QString textOf(const QString &objectName) const { return h.textOf(objectName); }
    // A failed click is recorded under the object name, but the macro returns just from this
    // helper, so the calling test goes on to its next line.
    void click(const QString &objectName) { QVERIFY2(h.click(objectName), qPrintable(objectName)); }
    void screenshot(const QString &name) { h.screenshot(name); }

    // One harness serves the whole run. Its model, settings and services keep their values between
    // tests, which is why init() has to set them again.
    ScreenHarness h;
    // What the screen called while it was being shown; `scriptedCalls` then starts empty.
    QStringList m_callsOnShow;
};

void MainCameraViewTest::initTestCase()
{
    // Done once for the run. Later tests change the values of the harness objects and do not
    // register them again.
    h.registerSingletons();
}

void MainCameraViewTest::cleanupTestCase()
{
    // The window goes first, because QML objects still shown in it need their engine until they
    // are destroyed.
    h.window.reset();
    h.engine.reset();
}

// Every test starts from an onboarded, idle, authorized app with nothing pending.
void MainCameraViewTest::init()
{
    h.resetConsents();
    h.model.setHasCompletedOnboarding(true);
    h.model.setPhase(int(Phase::idle));
    h.model.setLocked(false);
    h.model.setShowStartTutorial(false);
    h.model.setActiveIncidentID({});
    h.model.setCameraAccess(int(Access::authorized));
    h.model.setHasFrontCamera(true);
    h.model.setAlertMessage({});
    // The list is not a member of this class and keeps its entries until someone clears it. A call
    // left over from the previous test would break the exact list comparisons.
    scriptedCalls.clear();
    // Assigned as a plain member, without a setter like its neighbours. The tests that need
    // another time therefore assign it before show().
    h.model.elapsed = 0;
    h.settings.setShowTimestamp(true);
    h.settings.setShowCoordinates(true);
    h.location.setLatest({});
    h.uploads.setPendingChunkCount(0);
    h.uploads.setNetworkReachable(true);
    h.uploads.setIsStreaming(false);
    h.uploads.setSecondsAtRisk(0);
    h.auth.setStatus(int(AuthStatus::signedIn));
    h.camera.setFailureMessage({});
    h.camera.setActiveIncidentBlockCount(0);
    // Simulates a desktop that can open its settings page. One test turns this off halfway
    // through, so it has to be restored here.
    h.system.canOpen = true;
}

void MainCameraViewTest::cleanup()
{
    // Runs after a failed test too, so a half-finished screen with open dialogs does not reach the
    // next test.
    h.window.reset();
}

void MainCameraViewTest::show(const QString &screenshotName)
{
    QVERIFY(h.show("MainCameraView"));
    // Separates the calls made by loading the screen from those a test triggers. Without it, a
    // check such as "the list holds exactly startRecording(true)" would also see the
    // startSessionIfReady made on showing.
    m_callsOnShow = scriptedCalls;
    scriptedCalls.clear();
    if (!screenshotName.isEmpty())
        screenshot(screenshotName);
}

void MainCameraViewTest::idleWithoutPermissionAsksForIt()
{
    h.model.setCameraAccess(int(Access::notDetermined));
    show(QStringLiteral("camera-not-determined"));
    if (QTest::currentTestFailed())
        return;

    QVERIFY(item(QStringLiteral("accessCard"))->isVisible());
    QCOMPARE(textOf(QStringLiteral("accessCardText")),
             QStringLiteral("Permite el acceso a la cámara y al micrófono para grabar."));
    QCOMPARE(textOf(QStringLiteral("accessCardButton")), QStringLiteral("Permitir"));
    QVERIFY(!item(QStringLiteral("recordButton"))->isEnabled());

    // The button is disabled, yet the click still has to be delivered, since click() fails the
    // test otherwise. The empty list then proves that the press had no effect.
    click(QStringLiteral("recordButton"));
    QVERIFY(scriptedCalls.isEmpty());
    click(QStringLiteral("accessCardButton"));
    // Checks for presence and not for an exact list, so further calls made along with the request
    // do not fail the test.
    QVERIFY(scriptedCalls.contains(QStringLiteral("requestCaptureAccess")));

    // The answer arrives: the card goes and recording is possible.
    h.model.setCameraAccess(int(Access::authorized));
    // The same window is still showing. The card has to disappear through its binding to the
    // access state, without a new show().
    QVERIFY(!item(QStringLiteral("accessCard"))->isVisible());
    QVERIFY(item(QStringLiteral("recordButton"))->isEnabled());
}

void MainCameraViewTest::deniedCameraOpensTheSettingsOrSaysHow()
{
    h.model.setCameraAccess(int(Access::denied));
    show();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(textOf(QStringLiteral("accessCardText")), QStringLiteral("La app no tiene acceso a la cámara."));
    QCOMPARE(textOf(QStringLiteral("accessCardButton")), QStringLiteral("Abrir configuración del sistema"));
    QVERIFY(!item(QStringLiteral("recordButton"))->isEnabled());

    click(QStringLiteral("accessCardButton"));
    // The argument is part of the recorded string, so this also fixes which privacy page is asked
    // for. The exact list rules out a second call.
    QCOMPARE(scriptedCalls, QStringList{QStringLiteral("openPrivacySettings(camera)")});
    QVERIFY(!item(QStringLiteral("accessCardHint"))->isVisible());

    // A desktop without a settings page for it: the card says where the permission is given.
    h.system.canOpen = false;
    // The same button is pressed again, now with opening impossible. The hint was hidden after the
    // first, successful press, so its appearance here comes from the failure.
    click(QStringLiteral("accessCardButton"));
    QVERIFY(item(QStringLiteral("accessCardHint"))->isVisible());
    QCOMPARE(textOf(QStringLiteral("accessCardHint")), h.system.manualHint());
    screenshot(QStringLiteral("camera-denied"));
}

void MainCameraViewTest::failedSessionShowsItsMessageUntilARetryWorks()
{
    const QString failure = QStringLiteral("No se encontró ninguna cámara trasera.");
    // Camera access stays authorized from init(), so the card appears here because of the message
    // and not because a permission is missing.
    h.camera.setFailureMessage(failure);
    show(QStringLiteral("session-failed"));
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(textOf(QStringLiteral("accessCardText")), failure);
    QCOMPARE(textOf(QStringLiteral("accessCardButton")), QStringLiteral("Reintentar"));

    scriptedCalls.clear();
    click(QStringLiteral("accessCardButton"));
    // The retry just asks for a start. The scripted camera does not clear its own message, so the
    // next line plays the successful outcome and the card has to follow it.
    QCOMPARE(scriptedCalls, QStringList{QStringLiteral("startSessionIfReady")});
    h.camera.setFailureMessage({});
    QVERIFY(!item(QStringLiteral("accessCard"))->isVisible());
}

void MainCameraViewTest::idleControls()
{
    show(QStringLiteral("idle"));
    if (QTest::currentTestFailed())
        return;
    // Shown: the session starts, both previews have their sinks.
    QVERIFY(m_callsOnShow.contains(QStringLiteral("startSessionIfReady")));
    // Both previews must have handed their video sinks to the camera by now, otherwise frames
    // would have nowhere to go.
    QVERIFY(h.camera.sinks[0] && h.camera.sinks[1]);
    QVERIFY(!item(QStringLiteral("accessCard"))->isVisible());
    QVERIFY(item(QStringLiteral("frontInset"))->isVisible());
    QVERIFY(item(QStringLiteral("uploadBadge"))->isVisible());
    QVERIFY(!item(QStringLiteral("runningPill"))->isVisible());
    QCOMPARE(object(QStringLiteral("leftButton"))->property("label").toString(), QStringLiteral("Incidencias"));
    QCOMPARE(object(QStringLiteral("leftButton"))->property("systemName").toString(), QStringLiteral("film.stack"));
    QCOMPARE(object(QStringLiteral("rightButton"))->property("label").toString(), QStringLiteral("Ajustes"));
    QCOMPARE(object(QStringLiteral("recordButton"))->property("mode").toInt(), 0);

    click(QStringLiteral("recordButton"));
    QCOMPARE(scriptedCalls, QStringList{QStringLiteral("startRecording(true)")});

    QObject *view = object(QStringLiteral("view"));
    click(QStringLiteral("rightButton"));
    QVERIFY(view->property("showSettings").toBool());
    QVERIFY(object(QStringLiteral("settingsSheet"))->property("visible").toBool());
    // Closing the sheet takes time, and while it is open it covers the camera controls. The test
    // waits for closed() before it clicks the left button, and the spy exists before the change so
    // the signal cannot be missed.
    QSignalSpy sheetClosed(object(QStringLiteral("settingsSheet")), SIGNAL(closed()));
    view->setProperty("showSettings", false);
    QVERIFY(sheetClosed.wait(2000));

    click(QStringLiteral("leftButton"));
    QVERIFY(view->property("showIncidents").toBool());
    QVERIFY(object(QStringLiteral("incidentsSheet"))->property("visible").toBool());

    // Without a front camera there is no inset.
    h.model.setHasFrontCamera(false);
    // The incidents sheet is still open over the camera at this point. isVisible() reports the
    // item's own visibility and not whether something covers it, so the check still tells the two
    // states apart.
    QVERIFY(!item(QStringLiteral("frontInset"))->isVisible());
}

void MainCameraViewTest::recordingControls()
{
    h.model.setPhase(int(Phase::recording));
    h.model.setActiveIncidentID(QStringLiteral("0F8E0C4A-3B7D-4E0A-9C2B-5D1E6F7A8B9C"));
    // 65.4 seconds are 1 minute and 5.4 seconds, which the pill has to show as 01:05.
    h.model.elapsed = 65.4;
    show(QStringLiteral("recording"));
    if (QTest::currentTestFailed())
        return;

    QVERIFY(!item(QStringLiteral("uploadBadge"))->isVisible());
    QVERIFY(item(QStringLiteral("runningPill"))->isVisible());
    QCOMPARE(textOf(QStringLiteral("runningPillText")), QStringLiteral("REC 01:05"));
    QCOMPARE(object(QStringLiteral("runningPillSymbol"))->property("name").toString(),
             QStringLiteral("record.circle.fill"));
    // While the block streams, the pill adds what Drive does not hold yet.
    h.uploads.setSecondsAtRisk(3.6);
    QCOMPARE(textOf(QStringLiteral("runningPillText")), QStringLiteral("REC 01:05"));
    h.uploads.setIsStreaming(true);
    QCOMPARE(textOf(QStringLiteral("runningPillText")), QStringLiteral("REC 01:05 · 4 s sin respaldo"));
    QCOMPARE(object(QStringLiteral("leftButton"))->property("label").toString(), QStringLiteral("Pantalla negra"));
    QCOMPARE(object(QStringLiteral("rightButton"))->property("label").toString(), QStringLiteral("Ajustes"));
    QVERIFY(item(QStringLiteral("pauseBars"))->isVisible());

    click(QStringLiteral("leftButton"));
    click(QStringLiteral("recordButton"));
    // The list also fixes the order of the two clicks. The extra parentheses are needed because
    // the preprocessor would otherwise split the macro's arguments at the comma inside the braces.
    QCOMPARE(scriptedCalls, (QStringList{QStringLiteral("lockScreen(false)"), QStringLiteral("pauseRecording")}));
}

void MainCameraViewTest::pausedControls_data()
{
    QTest::addColumn<int>("blocks");
    QTest::addColumn<bool>("canPlay");
    // Zero and one are the two sides of the limit: playback becomes available with the first
    // stored block.
    QTest::newRow("no stored block yet") << 0 << false;
    QTest::newRow("one stored block") << 1 << true;
}

void MainCameraViewTest::pausedControls()
{
    QFETCH(int, blocks);
    QFETCH(bool, canPlay);
    const QString incident = QStringLiteral("0F8E0C4A-3B7D-4E0A-9C2B-5D1E6F7A8B9C");
    h.model.setPhase(int(Phase::paused));
    h.model.setActiveIncidentID(incident);
    h.model.elapsed = 120;
    h.camera.setActiveIncidentBlockCount(blocks);
    // One row takes the picture, so the two rows do not both produce a screenshot called "paused".
    show(canPlay ? QStringLiteral("paused") : QString());
    if (QTest::currentTestFailed())
        return;

    // Streaming is switched on to show that the paused pill leaves out the part about missing
    // backup: 120 seconds give just "En pausa · 02:00".
    h.uploads.setIsStreaming(true);
    QCOMPARE(textOf(QStringLiteral("runningPillText")), QStringLiteral("En pausa · 02:00"));
    QCOMPARE(object(QStringLiteral("runningPillSymbol"))->property("name").toString(),
             QStringLiteral("pause.circle.fill"));
    QCOMPARE(object(QStringLiteral("leftButton"))->property("label").toString(), QStringLiteral("Ver video"));
    QCOMPARE(object(QStringLiteral("rightButton"))->property("label").toString(), QStringLiteral("Finalizar"));
    QVERIFY(!item(QStringLiteral("pauseBars"))->isVisible());
    QCOMPARE(item(QStringLiteral("leftButton"))->isEnabled(), canPlay);

    // Clicked in both rows. With no stored block the button is disabled, so the incident stays
    // empty and the player stays closed; with one block the view takes over the active incident's
    // ID.
    click(QStringLiteral("leftButton"));
    QCOMPARE(object(QStringLiteral("view"))->property("playerIncident").toString(), canPlay ? incident : QString());
    QCOMPARE(object(QStringLiteral("playerPresentation"))->property("visible").toBool(), canPlay);
}

void MainCameraViewTest::finishingAsksFirst()
{
    h.model.setPhase(int(Phase::paused));
    h.model.setActiveIncidentID(QStringLiteral("0F8E0C4A-3B7D-4E0A-9C2B-5D1E6F7A8B9C"));
    show();
    if (QTest::currentTestFailed())
        return;
    // The dialog object exists before it is opened, so one pointer serves for both rounds below.
    QObject *dialog = object(QStringLiteral("finishDialog"));
    click(QStringLiteral("rightButton"));
    QVERIFY(dialog->property("visible").toBool());
    QCOMPARE(dialog->property("title").toString(), QStringLiteral("¿Finalizar la incidencia?"));
    // Opening the question must not end anything yet; endIncident may appear only after the
    // confirm button.
    QVERIFY(scriptedCalls.isEmpty());
    screenshot(QStringLiteral("finish-confirmation"));

    click(QStringLiteral("finishCancelButton"));
    QVERIFY(scriptedCalls.isEmpty());
    // Cancelling has to reset the flag as well as hide the dialog. The second round then proves
    // that the question can be asked again after a cancel.
    QVERIFY(!object(QStringLiteral("view"))->property("confirmFinish").toBool());

    QVERIFY(!dialog->property("visible").toBool());
    click(QStringLiteral("rightButton"));
    QVERIFY(dialog->property("visible").toBool());
    click(QStringLiteral("finishConfirmButton"));
    QCOMPARE(scriptedCalls, QStringList{QStringLiteral("endIncident")});
}

void MainCameraViewTest::uploadBadgeRows_data()
{
    QTest::addColumn<AuthStatus>("status");
    QTest::addColumn<int>("pending");
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("symbol");
    // The account state comes before the queue: two pending blocks and a working network do not
    // change the text while Drive is not configured.
    QTest::newRow("not configured") << AuthStatus::notConfigured << 2 << true
                                    << "Google Drive no configurado en este build" << "icloud.slash";
    QTest::newRow("signing in") << AuthStatus::signingIn << 0 << true << "Conectando Google Drive…" << "icloud";
    // Reachable is false on purpose. With nothing pending the network does not matter, so the
    // badge still reports that everything is backed up.
    QTest::newRow("all uploaded") << AuthStatus::signedIn << 0 << false << "Todo respaldado en Google Drive"
                                  << "checkmark.icloud";
    QTest::newRow("uploading 3") << AuthStatus::signedIn << 3 << true << "Subiendo a Drive · 3 pendiente(s)"
                                 << "icloud.and.arrow.up";
    // Differs from the row before it just in the network flag, which turns the same 3 pending
    // blocks from uploading into waiting.
    QTest::newRow("offline with 3") << AuthStatus::signedIn << 3 << false << "Sin internet · 3 bloque(s) por subir"
                                    << "wifi.slash";
    QTest::newRow("signed out") << AuthStatus::signedOut << 1 << true
                                << "Google Drive sin conectar · se guarda en el equipo" << "icloud.slash";
    // Shares text and symbol with the signed-out row, although nothing is pending here and one
    // block is pending there, so neither the count nor the exact reason shows.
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
    h.auth.setStatus(int(status));
    h.uploads.setPendingChunkCount(pending);
    h.uploads.setNetworkReachable(reachable);
    // The picture depends on the row's tag. Renaming that row without changing this string would
    // drop the screenshot and no check would fail.
    show(QString::fromLatin1(QTest::currentDataTag()) == QLatin1String("offline with 3")
             ? QStringLiteral("upload-badge-offline")
             : QString());
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(textOf(QStringLiteral("uploadBadgeText")), text);
    QCOMPARE(object(QStringLiteral("uploadBadgeSymbol"))->property("name").toString(), symbol);
    // Matching names do not prove that anything can be drawn. This catches a symbol name for which
    // the symbol table has no glyph.
    QVERIFY(!quedra::Symbols::glyph(symbol).isEmpty());
}

void MainCameraViewTest::overlayPreviewLines_data()
{
    QTest::addColumn<bool>("timestamp");
    QTest::addColumn<bool>("coordinates");
    QTest::addColumn<QVariant>("latest");
    QTest::addColumn<QString>("coordinateLine");
    // Six decimals, as in the expected line. The row without a fix passes an invalid QVariant
    // instead of a map with zeros, since 0, 0 would be a real position.
    const QVariant fix = QVariantMap{{QStringLiteral("latitude"), 19.432608}, {QStringLiteral("longitude"), -99.133209}};
    // The longitude keeps its minus sign and also gets the letter W, so both are part of the
    // expected text.
    QTest::newRow("both, with a fix") << true << true << fix << "19.432608 N, -99.133209 W";
    QTest::newRow("both, no fix") << true << true << QVariant() << "Ubicación no disponible";
    QTest::newRow("coordinates only") << false << true << fix << "19.432608 N, -99.133209 W";
    // The empty expected line is not compared with anything: the test checks the coordinate text
    // just when coordinates are on.
    QTest::newRow("time only") << true << false << fix << QString();
    QTest::newRow("both off") << false << false << fix << QString();
}

void MainCameraViewTest::overlayPreviewLines()
{
    QFETCH(bool, timestamp);
    QFETCH(bool, coordinates);
    QFETCH(QVariant, latest);
    QFETCH(QString, coordinateLine);
    h.settings.setShowTimestamp(timestamp);
    h.settings.setShowCoordinates(coordinates);
    h.location.setLatest(latest);
    show();
    if (QTest::currentTestFailed())
        return;
    // The surrounding box disappears when both lines are off; with a single line on, it stays and
    // the other line is hidden by itself.
    QCOMPARE(item(QStringLiteral("overlayPreview"))->isVisible(), timestamp || coordinates);
    QCOMPARE(item(QStringLiteral("overlayTimestamp"))->isVisible(), timestamp);
    QCOMPARE(item(QStringLiteral("overlayCoordinates"))->isVisible(), coordinates);
    if (timestamp) {
        // The current time in the recording's own format, e.g. 2026-10-16T12:00:00-06:00.
        const QRegularExpression format(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$)"));
        // The clock moves on during the test, so the shape of the text is checked and not its
        // value. The offset must be written as hours and minutes with a sign, so a trailing Z
        // would not match.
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
    // Setting the message is all it takes to open the dialog, and it has to count as visible at
    // once, as there is no wait before the check.
    h.model.setAlertMessage(message);
    QVERIFY(alert->property("visible").toBool());
    QCOMPARE(alert->property("title").toString(), QStringLiteral("Aviso"));
    QCOMPARE(textOf(QStringLiteral("alertText")), message);
    screenshot(QStringLiteral("alert"));
    click(QStringLiteral("alertOkButton"));
    // The button has to empty the model's message and not merely hide the dialog, because the
    // message is what decides whether the alert is shown.
    QCOMPARE(h.model.alertMessage(), QString());
    QVERIFY(!alert->property("visible").toBool());
}

void MainCameraViewTest::lockAndStartHelpCoverTheScreen()
{
    show();
    if (QTest::currentTestFailed())
        return;
    auto *startHelp = object(QStringLiteral("startTutorialLoader"));
    auto *lock = object(QStringLiteral("lockScreenLoader"));
    // Both layers are loaded on demand, so nothing of them exists while their flags are false.
    QVERIFY(!startHelp->property("active").toBool());
    QVERIFY(!lock->property("active").toBool());

    // The link arrives while the settings are open: the help comes over them, and answers.
    click(QStringLiteral("rightButton"));
    QVERIFY(object(QStringLiteral("settingsSheet"))->property("visible").toBool());
    // Created before the flag is set, because a load that finishes inside the setter would
    // otherwise go uncounted and the wait would time out.
    QSignalSpy helpLoaded(startHelp, SIGNAL(loaded()));
    h.model.setShowStartTutorial(true);
    // Loaded as the layer opens, or once the scene runs.
    QVERIFY(helpLoaded.count() == 1 || helpLoaded.wait(2000));
    auto *help = startHelp->property("item").value<QQuickItem *>();
    QCOMPARE(help->property("headline").toString(), QStringLiteral("Iniciar grabación"));
    QVERIFY(help->property("hasCancel").toBool());
    // clickInPlace presses at the item's position, so whatever lies on top there receives the tap.
    // Its effect shows that the help lies above the open settings sheet.
    QVERIFY(h.clickInPlace(ScreenHarness::findItem(help, QStringLiteral("understood"))));
    QVERIFY(!h.model.showStartTutorial());
    // Starting from the help passes false, whereas the record button on the screen passes true.
    QCOMPARE(scriptedCalls, QStringList{QStringLiteral("startRecording(false)")});
    // The flag has already fallen, but the loader stays active until the help has gone. The test
    // waits for that, so that the second opening below is a fresh load.
    QSignalSpy helpGone(startHelp, SIGNAL(activeChanged()));
    QVERIFY(helpGone.wait(2000));

    // The lock screen lies above the help: a tap where the help's button is is a tap of the gesture.
    QSignalSpy lockLoaded(lock, SIGNAL(loaded()));
    h.model.setLocked(true);
    QVERIFY(lockLoaded.count() == 1 || lockLoaded.wait(2000));
    QSignalSpy helpLoadedAgain(startHelp, SIGNAL(loaded()));
    h.model.setShowStartTutorial(true);
    QVERIFY(helpLoadedAgain.count() == 1 || helpLoadedAgain.wait(2000));
    // The earlier pointer belonged to the instance that was unloaded, so the item has to be
    // fetched again before it is searched.
    help = startHelp->property("item").value<QQuickItem *>();
    scriptedCalls.clear();
    QVERIFY(h.clickInPlace(ScreenHarness::findItem(help, QStringLiteral("understood"))));
    QCOMPARE(scriptedCalls, QStringList{QStringLiteral("handleUnlockTap")});
    // The flag is still set, which proves that the help's own button did not receive the tap.
    QVERIFY(h.model.showStartTutorial());
}

void MainCameraViewTest::lockKeepsWhatIsOpenOutOfReach_data()
{
    // The first column selects how the popup is opened and how its state is read; the second names
    // the button that is tapped while locked and again after unlocking.
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("button"); // one of its buttons
    QTest::newRow("settings sheet") << "settings" << "doneButton";
    QTest::newRow("finish confirmation") << "finish" << "finishConfirmButton";
    QTest::newRow("location question") << "location" << "locationConsentAlways";
    QTest::newRow("alert raised while locked") << "alert" << "alertOkButton";
}

// Whatever is open when the app locks (the widget link, the black-screen button) stays open
// beneath the lock screen, out of reach: taps at its buttons are taps of the unlock gesture and
// keys do not reach it. After the gesture it is there again, as it was.
void MainCameraViewTest::lockKeepsWhatIsOpenOutOfReach()
{
    QFETCH(QString, what);
    QFETCH(QString, button);
    // The right button opens the finish question when paused and the settings while recording, so
    // the phase decides what the same click below brings up.
    h.model.setPhase(int(what == QLatin1String("finish") ? Phase::paused : Phase::recording));
    h.model.setActiveIncidentID(QStringLiteral("0F8E0C4A-3B7D-4E0A-9C2B-5D1E6F7A8B9C"));
    show();
    if (QTest::currentTestFailed())
        return;
    QObject *view = object(QStringLiteral("view"));
    // Reads the live state at each call, so one check serves before, during and after the lock.
    // For the finish question the dialog must be open and endIncident must not have been called,
    // since a confirmed question no longer counts as open.
    const auto stillOpen = [&] {
        if (what == QLatin1String("settings"))
            return view->property("showSettings").toBool();
        if (what == QLatin1String("finish"))
            return view->property("confirmFinish").toBool() && !scriptedCalls.contains(QStringLiteral("endIncident"));
        if (what == QLatin1String("location"))
            return h.locationConsent.pendingRequest() == quedra::LocationConsent::Request::whenInUse;
        return !h.model.alertMessage().isEmpty();
    };
    // The alert has no branch here because it is raised after locking, which covers a popup that
    // appears while the lock screen is already up.
    if (what == QLatin1String("settings") || what == QLatin1String("finish"))
        click(QStringLiteral("rightButton"));
    else if (what == QLatin1String("location"))
        h.locationConsent.ask(quedra::LocationConsent::Request::whenInUse);
    auto *lock = object(QStringLiteral("lockScreenLoader"));
    QSignalSpy lockLoaded(lock, SIGNAL(loaded()));
    QObject *lockLayer = object(QStringLiteral("lockLayer"));
    QVERIFY2(lockLayer, "the lock screen is no layer above the popups");
    QSignalSpy lockFadedIn(lockLayer, SIGNAL(opened()));
    h.model.setLocked(true);
    QVERIFY(lockLoaded.count() == 1 || lockLoaded.wait(2000));
    // Loaded does not yet mean covering the screen. The layer reports opened() after its entry
    // transition, and the taps below are sent after that.
    QVERIFY(lockFadedIn.wait(2000));
    if (what == QLatin1String("alert"))
        h.model.setAlertMessage(AppModel::kCameraAccessAlert);
    QVERIFY(stillOpen());
    QQuickItem *target = item(button);
    // The button still counts as visible beneath the lock screen, so a later failure to reach it
    // comes from the layer above and not from a hidden popup.
    QVERIFY(target && target->isVisible());
    screenshot(QStringLiteral("locked-over-%1").arg(what));

    // Drops calls made while opening the popup and locking, so the comparison below sees the
    // result of one tap alone.
    scriptedCalls.clear();
    QVERIFY(h.clickInPlace(target));
    QCOMPARE(scriptedCalls, QStringList{QStringLiteral("handleUnlockTap")});
    // Escape would normally close a popup, and Space or Return would press a focused button. The
    // state check afterwards shows that none of the three got through.
    QTest::keyClick(h.window.get(), Qt::Key_Escape);
    QTest::keyClick(h.window.get(), Qt::Key_Space);
    QTest::keyClick(h.window.get(), Qt::Key_Return);
    QVERIFY(stillOpen());

    // Created after the lock layer was loaded, so the change it waits for is the loader switching
    // off once the lock has gone.
    QSignalSpy lockGone(lock, SIGNAL(activeChanged()));
    h.model.setLocked(false);
    QVERIFY(lockGone.wait(2000));
    QVERIFY(stillOpen());
    // The same pointer is used without a new lookup, so the popup must have survived the lock and
    // not been rebuilt. That this tap closes it also shows that the target was a working button
    // all along.
    QVERIFY(h.clickInPlace(target));
    QVERIFY(!stillOpen());
}

// Provides main() with the application object the window needs, and runs the slots of the test
// class.
QTEST_MAIN(MainCameraViewTest)
#include "tst_main_camera_view.moc"
