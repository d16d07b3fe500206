/*
 * Drives the onboarding screen through a ScreenHarness and checks which controls are up, what they
 * say and which requests their clicks leave in scriptedCalls. Most pages have a table of states:
 * init() sets neutral values, the test writes its row over them, showStep() opens the page and
 * shownOf() reduces it to a list of names to compare. The remaining tests keep one page open and
 * change the status under it, or answer the app's own consent questions in their dialogs. The
 * harness and scriptedCalls are shared by all tests, so a value a test changes lasts until init()
 * or another test sets it again.
 */
#include "ScreenHarness.h"

#include "account/GoogleAuthService.h"
#include "core/AppModel.h"
#include "location/LocationProvider.h"
#include "shield/ScreenTimeService.h"

#include <QQmlExtensionPlugin>

// The UI module's plugin is linked in statically, so something has to refer to it by name. Without
// this reference the linker may drop it, and the engine would then not find the module's types.
Q_IMPORT_QML_PLUGIN(Quedra_UiPlugin)

using quedra::AppModel;
using quedra::GoogleAuthService;
using quedra::ScreenTimeService;
using Access = AppModel::CameraAccess;
using AuthStatus = GoogleAuthService::Status;
using ScreenTimeStatus = ScreenTimeService::Status;
using LocationStatus = quedra::LocationAuthorizationStatus;
using LocationAccuracy = quedra::LocationAccuracyAuthorization;

// Qt Test runs the private slots in the order of declaration and takes the rows for a slot from
// the one with the same name plus "_data". init() and cleanup() run around each row, not just
// around each function.
class OnboardingViewTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once for the class, so the tests share what is registered here and rely on init() to
    // set the values back.
    void initTestCase() { h.registerSingletons(); }
    void init();
    // Runs after a failed row as well, so a screen left open half way through a test does not
    // reach the next one.
    void cleanup() { h.window.reset(); }
    // Drops the engine while the rest of the harness still exists, so that no QML object is left
    // bound to harness members when those are destroyed.
    void cleanupTestCase() { h.engine.reset(); }

    void advancingFillsTheCapsulesAndStopsAtTheCamera();
    void drivePage_data();
    void drivePage();
    void driveConnectsAndFollowsTheSignIn();
    void screenTimePage_data();
    void screenTimePage();
    void locationPage_data();
    void locationPage();
    void locationActions();
    void locationQuestionAnsweredOnScreen_data();
    void locationQuestionAnsweredOnScreen();
    void screenTimeQuestionAnsweredOnScreen_data();
    void screenTimeQuestionAnsweredOnScreen();
    void cameraPage_data();
    void cameraPage();

private:
    void showStep(int step);
    // A text of the page on screen (a replaced page may linger until its exit ends).
    QString pageText(const QString &name) const
    {
        // The search starts at the current page because pages reuse names such as stepTitle and
        // stepMessage. With no page or no such item the result is an empty string, so a comparison
        // fails with a readable message instead of a crash.
        auto *page = h.object(QStringLiteral("onboardingPages"))->property("currentItem").value<QQuickItem *>();
        QObject *found = page ? ScreenHarness::findItem(page, name) : nullptr;
        return found ? found->property("text").toString() : QString();
    }
    // Every control a page can show, and which of them are up.
    QStringList shownOf(const QStringList &names) const;

    // Lives as long as the test object. The window in it is dropped after each row, the engine
    // only at the end.
    ScreenHarness h;
};

// The starting point is a first launch: nothing asked yet, signed out, no errors, full accuracy.
// It runs before the view is built, so the first values the page reads are these or the ones the
// test writes over them.
void OnboardingViewTest::init()
{
    h.resetConsents();
    // Several tests compare the entire list and not just its last entry, so a call left from an
    // earlier row would make them fail.
    scriptedCalls.clear();
    h.model.setCameraAccess(int(Access::notDetermined));
    h.model.setMicrophoneAuthorized(false);
    h.auth.setStatus(int(AuthStatus::signedOut));
    h.auth.setEmail({});
    h.auth.setLastError({});
    h.screenTime.setStatus(int(ScreenTimeStatus::notDetermined));
    h.screenTime.setLastError({});
    h.location.setAuthorizationStatus(int(LocationStatus::notDetermined));
    h.location.setAccuracyAuthorization(int(LocationAccuracy::fullAccuracy));
    // locationActions() switches this off to bring up the help text; the other tests count on
    // settings pages that open.
    h.system.canOpen = true;
}

// Jumps to a page by writing the view's step, with no clicks on the way. A failing QVERIFY returns
// only from this function, so each caller has to check QTest::currentTestFailed() and return
// itself, or it would go on with a view that may not be there.
void OnboardingViewTest::showStep(int step)
{
    QVERIFY(h.show("OnboardingView"));
    QObject *view = h.object(QStringLiteral("view"));
    view->setProperty("step", step);
    QObject *pages = h.object(QStringLiteral("onboardingPages"));
    // The change of page may still be running, with the old page present. busy is read first
    // because a change that has already ended sends no further signal, and the wait would then run
    // into its timeout.
    if (pages->property("busy").toBool()) {
        QSignalSpy settled(pages, SIGNAL(busyChanged()));
        QVERIFY(settled.wait(2000));
    }
}

// The result keeps the order of names, not the order on screen, so an expected list must follow
// the order of the query. A control that is not asked about goes unnoticed: whoever adds one to a
// page has to add its name to the queries too.
QStringList OnboardingViewTest::shownOf(const QStringList &names) const
{
    QStringList shown;
    for (const QString &name : names) {
        if (h.isShown(name))
            shown << name;
    }
    return shown;
}

// Walks from the welcome page to the camera with real clicks, where the other tests jump. It is
// therefore the test that shows the pages are linked in the right order.
void OnboardingViewTest::advancingFillsTheCapsulesAndStopsAtTheCamera()
{
    // With these two statuses the pages offer driveContinueButton and screenTimeContinueButton,
    // which are clicked below. With the values from init() they would show the connect and allow
    // buttons instead.
    h.auth.setStatus(int(AuthStatus::notConfigured));
    h.screenTime.setStatus(int(ScreenTimeStatus::unavailableInBuild));
    QVERIFY(h.show("OnboardingView"));
    QObject *view = h.object(QStringLiteral("view"));
    QObject *pages = h.object(QStringLiteral("onboardingPages"));
    // Counts the filled capsules among the five, without regard to which ones they are. The
    // expected number is the step plus one: 1 on the welcome page at step 0, 5 at the camera at
    // step 4.
    auto reached = [&] {
        int count = 0;
        for (int i = 0; i < 5; ++i)
            count += h.object(QStringLiteral("capsule%1").arg(i))->property("reached").toBool() ? 1 : 0;
        return count;
    };
    // Waits for the page change a click has started, so that the next button is looked for on a
    // page at rest.
    auto settle = [&] {
        if (pages->property("busy").toBool()) {
            QSignalSpy settled(pages, SIGNAL(busyChanged()));
            QVERIFY(settled.wait(2000));
        }
    };
    QCOMPARE(reached(), 1);
    QCOMPARE(pageText(QStringLiteral("stepTitle")), QStringLiteral("Quedra by Tolvane"));
    h.screenshot(QStringLiteral("onboarding-welcome"));

    // One button for each page that can be left, in page order. The camera page is the last and
    // has no entry.
    const QStringList advances{QStringLiteral("beginButton"), QStringLiteral("driveContinueButton"),
                               QStringLiteral("screenTimeContinueButton"), QStringLiteral("locationNotNowButton")};
    for (int i = 0; i < advances.size(); ++i) {
        QVERIFY2(h.click(advances[i]), qPrintable(advances[i]));
        settle();
        // Click i leads to step i + 1 with i + 2 capsules filled: beginButton (i = 0) gives step 1
        // and two capsules, locationNotNowButton (i = 3) gives step 4 and five.
        QCOMPARE(view->property("step").toInt(), i + 1);
        QCOMPARE(reached(), i + 2);
    }
    QVERIFY(h.isShown(QStringLiteral("page_camera")));
    QCOMPARE(pageText(QStringLiteral("stepTitle")), QStringLiteral("Cámara y micrófono"));
    // Going through by these buttons must ask for nothing. A permission request or a sign-in on
    // the way would have left an entry.
    QVERIFY(scriptedCalls.isEmpty());
    h.screenshot(QStringLiteral("onboarding-camera-not-determined"));
}

// Each row is an account state with the controls it puts up and, where labelName is set, the text
// of one of them.
void OnboardingViewTest::drivePage_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("lastError");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("labelName");
    QTest::addColumn<QString>("labelText");

    // Used both as the state and as the expected text, since the page has to show the error
    // unchanged.
    const QString error = QStringLiteral("Error de Google: access_denied");
    QTest::newRow("not configured") << int(AuthStatus::notConfigured) << QString() << QString()
        << QStringList{"driveNotConfigured", "driveContinueButton"} << "driveNotConfigured"
        << "Este build no tiene configurado Google Drive (falta GOOGLE_IOS_CLIENT_ID, ver README). Puedes grabar "
           "igualmente: los videos se guardan en el equipo.";
    // The empty label name makes drivePage() skip the text comparison for this row.
    QTest::newRow("signing in") << int(AuthStatus::signingIn) << QString() << QString()
                                << QStringList{"driveConnecting"} << QString() << QString();
    QTest::newRow("signed in with e-mail") << int(AuthStatus::signedIn) << "ana@example.com" << QString()
        << QStringList{"driveConnected", "driveContinueButton"} << "driveConnected" << "Conectado como ana@example.com";
    // Without an address the label falls back to a general text rather than ending in an empty
    // name.
    QTest::newRow("signed in, e-mail unknown") << int(AuthStatus::signedIn) << QString() << QString()
        << QStringList{"driveConnected", "driveContinueButton"} << "driveConnected" << "Google Drive conectado";
    QTest::newRow("signed out") << int(AuthStatus::signedOut) << QString() << QString()
        << QStringList{"connectDriveButton", "driveNotNowButton"} << "connectDriveButton" << "Conectar Google Drive";
    // A failed sign-in has the same status as never having signed in; only lastError tells them
    // apart and adds driveError to the two buttons.
    QTest::newRow("failed sign-in") << int(AuthStatus::signedOut) << QString() << error
        << QStringList{"driveError", "connectDriveButton", "driveNotNowButton"} << "driveError" << error;
    // The page treats this like signed out and adds no notice of its own. The text checked here is
    // that of the second button, which the other rows leave out.
    QTest::newRow("needs reauthorization") << int(AuthStatus::needsReauthorization) << QString() << QString()
        << QStringList{"connectDriveButton", "driveNotNowButton"} << "driveNotNowButton" << "Ahora no";
}

void OnboardingViewTest::drivePage()
{
    QFETCH(int, status);
    QFETCH(QString, email);
    QFETCH(QString, lastError);
    QFETCH(QStringList, shown);
    QFETCH(QString, labelName);
    QFETCH(QString, labelText);
    // The state is in place before the view exists, so this test covers the first evaluation of
    // the bindings. Changes under an open page are covered by driveConnectsAndFollowsTheSignIn().
    h.auth.setStatus(status);
    h.auth.setEmail(email);
    h.auth.setLastError(lastError);
    showStep(1);
    if (QTest::currentTestFailed())
        return;
    // driveCancelButton is not part of this query, which is why the "signing in" row expects
    // driveConnecting alone. driveConnectsAndFollowsTheSignIn() checks that button.
    const QStringList all{"driveNotConfigured", "driveConnecting", "driveConnected", "driveError",
                          "connectDriveButton", "driveNotNowButton", "driveContinueButton"};
    QCOMPARE(shownOf(all), shown);
    if (!labelName.isEmpty())
        QCOMPARE(h.textOf(labelName), labelText);
    // Only the start of the message is fixed, and it has to be there in every status, with Drive
    // configured or not.
    QVERIFY(pageText(QStringLiteral("stepMessage")).startsWith(
        QStringLiteral("Cada bloque de 1 minuto se sube a la carpeta «Quedra by Tolvane» de tu Drive en cuanto se guarda en el equipo.")));
    // Each row gets its own picture name: "signed in, e-mail unknown" becomes
    // "onboarding-drive-signed-in-e-mail-unknown".
    h.screenshot(QStringLiteral("onboarding-drive-%1").arg(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-').remove(',')));
}

// Keeps one page open through a whole sign-in. After each click the test sets the status itself
// and so plays the part of the service, and the page has to follow without being rebuilt.
void OnboardingViewTest::driveConnectsAndFollowsTheSignIn()
{
    showStep(1);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(h.click(QStringLiteral("connectDriveButton")));
    // Comparing the full list also proves that one click asks once.
    QCOMPARE(scriptedCalls, QStringList{QStringLiteral("connectGoogleDrive")});

    // The browser is open: the progress shows, and the way out of a wait for a closed tab.
    h.auth.setStatus(int(AuthStatus::signingIn));
    QCOMPARE(shownOf({"driveConnecting", "driveCancelButton", "connectDriveButton", "driveNotNowButton",
                      "driveContinueButton"}),
             (QStringList{"driveConnecting", "driveCancelButton"}));
    QCOMPARE(h.textOf(QStringLiteral("driveCancelButton")), QStringLiteral("Cancelar"));
    QVERIFY(h.click(QStringLiteral("driveCancelButton")));
    QCOMPARE(scriptedCalls.last(), QStringLiteral("cancelSignIn"));
    // Cancelled: back to the button, with no error.
    h.auth.setStatus(int(AuthStatus::signedOut));
    QCOMPARE(shownOf({"driveConnecting", "driveCancelButton", "driveError", "connectDriveButton"}),
             QStringList{"connectDriveButton"});
    // "Ahora no" moves on without connecting.
    QVERIFY(h.click(QStringLiteral("driveNotNowButton")));
    QCOMPARE(h.object(QStringLiteral("view"))->property("step").toInt(), 2);
    // Still just connectGoogleDrive and cancelSignIn from above: moving on adds no call.
    QCOMPARE(scriptedCalls.size(), 2);
}

// Each row here names a label, so screenTimePage() compares the text without a condition.
void OnboardingViewTest::screenTimePage_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("lastError");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("labelName");
    QTest::addColumn<QString>("labelText");
    QTest::newRow("approved") << int(ScreenTimeStatus::approved) << QString()
        << QStringList{"screenTimeApproved", "screenTimeContinueButton"} << "screenTimeApproved" << "Permiso concedido.";
    QTest::newRow("unavailable in build") << int(ScreenTimeStatus::unavailableInBuild) << QString()
        << QStringList{"screenTimeUnavailable", "screenTimeContinueButton"} << "screenTimeUnavailable"
        << "Este build todavía no incluye Tiempo en pantalla: se incluye al compilar con QDFamilyControlsEnabled=YES "
           "(ver README). Mientras tanto la pantalla negra funciona dentro de la app.";
    QTest::newRow("not determined") << int(ScreenTimeStatus::notDetermined) << QString()
        << QStringList{"allowScreenTimeButton", "screenTimeNotNowButton"} << "allowScreenTimeButton"
        << "Permitir Tiempo en pantalla";
    // The error line depends on lastError and not on the status:
    // screenTimeQuestionAnsweredOnScreen() has a row that ends in denied and shows none.
    QTest::newRow("denied with error") << int(ScreenTimeStatus::denied) << "Cancelaste la solicitud."
        << QStringList{"screenTimeError", "allowScreenTimeButton", "screenTimeNotNowButton"} << "screenTimeError"
        << "Cancelaste la solicitud.";
}

void OnboardingViewTest::screenTimePage()
{
    QFETCH(int, status);
    QFETCH(QString, lastError);
    QFETCH(QStringList, shown);
    QFETCH(QString, labelName);
    QFETCH(QString, labelText);
    h.screenTime.setStatus(status);
    h.screenTime.setLastError(lastError);
    showStep(2);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(shownOf({"screenTimeApproved", "screenTimeUnavailable", "screenTimeError", "allowScreenTimeButton",
                      "screenTimeNotNowButton", "screenTimeContinueButton"}),
             shown);
    QCOMPARE(h.textOf(labelName), labelText);
    // Applies to the "not determined" and "denied with error" rows. A refusal does not take the
    // button away, so the request can be made again from the same page.
    if (h.isShown(QStringLiteral("allowScreenTimeButton"))) {
        QVERIFY(h.click(QStringLiteral("allowScreenTimeButton")));
        QCOMPARE(scriptedCalls, QStringList{QStringLiteral("requestScreenTimeAuthorization")});
    }
    h.screenshot(QStringLiteral("onboarding-screentime-%1").arg(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-')));
}

// Accuracy is full except in the one row that is about approximate positions.
void OnboardingViewTest::locationPage_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("accuracy");
    QTest::addColumn<QStringList>("shown");
    const int full = int(LocationAccuracy::fullAccuracy);
    QTest::newRow("not determined") << int(LocationStatus::notDetermined) << full
                                    << QStringList{"allowLocationButton", "locationNotNowButton"};
    // The settings button shown while in use has another name than the one on a refused page. The
    // query asks for both, so the wrong one appearing fails the row.
    QTest::newRow("when in use") << int(LocationStatus::authorizedWhenInUse) << full
        << QStringList{"locationWhenInUse", "allowAlwaysButton", "locationPlainOpenSettingsButton", "locationKeepButton"};
    QTest::newRow("always") << int(LocationStatus::authorizedAlways) << full
                            << QStringList{"locationAlways", "locationContinueButton"};
    // The approximate notice comes on top of locationAlways and does not replace it or hold up the
    // continue button.
    QTest::newRow("always, approximate") << int(LocationStatus::authorizedAlways) << int(LocationAccuracy::reducedAccuracy)
        << QStringList{"locationAlways", "locationApproximate", "locationContinueButton"};
    QTest::newRow("denied") << int(LocationStatus::denied) << full
        << QStringList{"locationDenied", "locationOpenSettingsButton", "locationSkipButton"};
    // The page makes no difference between a restricted and a denied location, so both rows expect
    // the same three controls.
    QTest::newRow("restricted") << int(LocationStatus::restricted) << full
        << QStringList{"locationDenied", "locationOpenSettingsButton", "locationSkipButton"};
}

void OnboardingViewTest::locationPage()
{
    QFETCH(int, status);
    QFETCH(int, accuracy);
    QFETCH(QStringList, shown);
    h.location.setAuthorizationStatus(status);
    h.location.setAccuracyAuthorization(accuracy);
    showStep(3);
    if (QTest::currentTestFailed())
        return;
    // settingsHelp is in the query but in no row: the help has to stay hidden while nobody has
    // tried to open the settings.
    QCOMPARE(shownOf({"locationWhenInUse", "locationAlways", "locationApproximate", "locationDenied",
                      "allowLocationButton", "allowAlwaysButton", "locationOpenSettingsButton",
                      "locationPlainOpenSettingsButton", "locationNotNowButton", "locationKeepButton",
                      "locationContinueButton", "locationSkipButton", "settingsHelp"}),
             shown);
    h.screenshot(QStringLiteral("onboarding-location-%1").arg(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-').remove(',')));
}

// Goes from the request through a refusal to the settings help on one open page, then leaves it.
void OnboardingViewTest::locationActions()
{
    showStep(3);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(h.click(QStringLiteral("allowLocationButton")));
    QCOMPARE(scriptedCalls, QStringList{QStringLiteral("requestLocationAuthorization")});

    // The user declines: the page follows at once.
    h.location.setAuthorizationStatus(int(LocationStatus::denied));
    QCOMPARE(h.textOf(QStringLiteral("locationDenied")), QStringLiteral("La ubicación está desactivada para esta app."));
    QCOMPARE(h.textOf(QStringLiteral("locationOpenSettingsButton")), QStringLiteral("Abrir configuración del sistema"));
    QCOMPARE(h.textOf(QStringLiteral("locationSkipButton")), QStringLiteral("Continuar sin ubicación"));

    // A desktop without a settings page says where to grant it.
    h.system.canOpen = false;
    QVERIFY(h.click(QStringLiteral("locationOpenSettingsButton")));
    // The attempt is logged even though nothing can be opened, and the help text comes up as a
    // result of it.
    QCOMPARE(scriptedCalls.last(), QStringLiteral("openPrivacySettings(location)"));
    QVERIFY(h.isShown(QStringLiteral("settingsHelp")));
    QCOMPARE(h.textOf(QStringLiteral("settingsHelp")), h.system.manualHint());
    h.screenshot(QStringLiteral("onboarding-location-denied-help"));

    // Neither the refusal nor the help blocks the way: skipping leads from step 3 to the camera at
    // step 4.
    QVERIFY(h.click(QStringLiteral("locationSkipButton")));
    QCOMPARE(h.object(QStringLiteral("view"))->property("step").toInt(), 4);
}

void OnboardingViewTest::locationQuestionAnsweredOnScreen_data()
{
    // The buttons of the app's question, one per question asked; the status and the page's
    // controls afterwards.
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<LocationStatus>("after");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("always at once") << QStringList{"locationConsentAlways"} << LocationStatus::authorizedAlways
                                    << QStringList{"locationAlways", "locationContinueButton"};
    // Two answers, because accepting "while in use" settles the first question and at once brings
    // up the second, the upgrade to always.
    QTest::newRow("while in use, then always") << QStringList{"locationConsentWhenInUse", "locationConsentAlways"}
                                               << LocationStatus::authorizedAlways
                                               << QStringList{"locationAlways", "locationContinueButton"};
    // Refusing the upgrade keeps what the first answer granted. In the row below the same button
    // answers the first question and gives denied.
    QTest::newRow("while in use only") << QStringList{"locationConsentWhenInUse", "locationConsentRefuse"}
                                       << LocationStatus::authorizedWhenInUse
                                       << QStringList{"locationWhenInUse", "allowAlwaysButton", "locationKeepButton"};
    QTest::newRow("refused") << QStringList{"locationConsentRefuse"} << LocationStatus::denied
                             << QStringList{"locationDenied", "locationReconsiderButton", "locationSkipButton"};
}

// With the system's position source the question is the app's own: "Permitir ubicación" waits
// until the user answers it on screen, and every answer it offers ends the wait.
void OnboardingViewTest::locationQuestionAnsweredOnScreen()
{
    QFETCH(QStringList, answers);
    QFETCH(LocationStatus, after);
    QFETCH(QStringList, shown);
    using Request = quedra::LocationConsent::Request;
    // Ties the location status to the consent object, so that an answer clicked in the dialog
    // becomes the authorization the page shows.
    h.location.followConsent(&h.locationConsent);
    showStep(3);
    if (QTest::currentTestFailed())
        return;
    QObject *dialog = h.object(QStringLiteral("locationConsentDialog"));
    QVERIFY2(dialog, "no screen shows the location question");
    // Opening the page must not ask by itself; the question waits for the button.
    QVERIFY(!dialog->property("visible").toBool());

    QVERIFY(h.click(QStringLiteral("allowLocationButton")));
    QCOMPARE(h.locationConsent.pendingRequest(), Request::whenInUse);
    for (const QString &answer : answers) {
        // Open until answered.
        QVERIFY(dialog->property("visible").toBool());
        // The status stays undetermined exactly as long as the first question is open. In "while
        // in use, then always" both sides are true in the first round and false in the second,
        // where the upgrade is pending and the status is already settled.
        QCOMPARE(h.location.authorizationStatus() == int(LocationStatus::notDetermined),
                 h.locationConsent.pendingRequest() == Request::whenInUse);
        const bool upgrade = h.locationConsent.pendingRequest() == Request::always;
        QCOMPARE(dialog->property("title").toString(),
                 upgrade ? QStringLiteral("¿Permitir que Quedra use tu ubicación también en segundo plano?")
                         : QStringLiteral("¿Permitir que Quedra use tu ubicación?"));
        // The upgrade no longer offers "while in use" as a button of its own, since that is what
        // refusing it amounts to; the label checked next says so.
        QCOMPARE(shownOf({"locationConsentAlways", "locationConsentWhenInUse", "locationConsentRefuse"}),
                 (upgrade ? QStringList{"locationConsentAlways", "locationConsentRefuse"}
                          : QStringList{"locationConsentAlways", "locationConsentWhenInUse", "locationConsentRefuse"}));
        QCOMPARE(h.textOf(QStringLiteral("locationConsentRefuse")),
                 upgrade ? QStringLiteral("Solo al usar la app") : QStringLiteral("No permitir"));
        // The name follows the question and not the row, so rows that show the same question write
        // the same picture name.
        h.screenshot(QStringLiteral("onboarding-location-question-%1").arg(upgrade ? "always" : "first"));
        QVERIFY(h.click(answer));
    }
    // A row has to hold exactly one answer per question. One too few leaves a request pending
    // here, one too many fails the visibility check in the loop.
    QCOMPARE(h.locationConsent.pendingRequest(), Request::none);
    QVERIFY(!dialog->property("visible").toBool());
    QCOMPARE(h.location.authorizationStatus(), int(after));
    // locationPlainOpenSettingsButton is not asked about, so the "while in use only" row does not
    // list it although locationPage() expects it in that status.
    QCOMPARE(shownOf({"locationWhenInUse", "locationAlways", "locationDenied", "allowLocationButton",
                      "allowAlwaysButton", "locationReconsiderButton", "locationOpenSettingsButton",
                      "locationNotNowButton", "locationKeepButton", "locationContinueButton", "locationSkipButton"}),
             shown);
    // The page names the buttons the user actually sees.
    QVERIFY(pageText(QStringLiteral("stepMessage")).contains(QStringLiteral("«Permitir siempre»")));

    if (after == LocationStatus::denied) {
        // A refusal given here is asked again on request.
        QVERIFY(h.click(QStringLiteral("locationReconsiderButton")));
        QVERIFY(dialog->property("visible").toBool());
        // Asking again starts from the first question. This click grants "while in use" and the
        // next one declines only the upgrade, so the status ends at authorizedWhenInUse and not at
        // denied.
        QVERIFY(h.click(QStringLiteral("locationConsentWhenInUse")));
        QVERIFY(h.click(QStringLiteral("locationConsentRefuse")));
        QCOMPARE(h.location.authorizationStatus(), int(LocationStatus::authorizedWhenInUse));
        QVERIFY(!dialog->property("visible").toBool());
    }
}

void OnboardingViewTest::screenTimeQuestionAnsweredOnScreen_data()
{
    QTest::addColumn<QString>("answer"); // a button of the question, or "Escape"
    QTest::addColumn<ScreenTimeStatus>("after");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("allowed") << "screenTimeConsentAllow" << ScreenTimeStatus::approved
                             << QStringList{"screenTimeApproved", "screenTimeContinueButton"};
    QTest::newRow("refused") << "screenTimeConsentDeny" << ScreenTimeStatus::denied
                             << QStringList{"allowScreenTimeButton", "screenTimeNotNowButton"};
    // Closing the question is not an answer: the status stays undetermined and an error line
    // appears, whereas a refusal gives denied with no error line.
    QTest::newRow("closed with Escape") << "Escape" << ScreenTimeStatus::notDetermined
                                        << QStringList{"screenTimeError", "allowScreenTimeButton", "screenTimeNotNowButton"};
}

// In a build with the shield, "Permitir Tiempo en pantalla" asks the app's own consent question,
// which the screen shows and answers.
void OnboardingViewTest::screenTimeQuestionAnsweredOnScreen()
{
    QFETCH(QString, answer);
    QFETCH(ScreenTimeStatus, after);
    QFETCH(QStringList, shown);
    // Makes the service put its request to this prompt. The pointer refers to a member of the
    // harness, so there is nothing to free.
    h.screenTime.prompt = &h.screenTimeConsent;
    showStep(2);
    if (QTest::currentTestFailed())
        return;
    QObject *dialog = h.object(QStringLiteral("screenTimeConsentDialog"));
    QVERIFY2(dialog, "no screen shows the Screen Time question");
    QVERIFY(h.click(QStringLiteral("allowScreenTimeButton")));
    QVERIFY(h.screenTimeConsent.isAsking());
    QVERIFY(dialog->property("visible").toBool());
    QCOMPARE(dialog->property("title").toString(),
             QStringLiteral("¿Permitir que Quedra bloquee las demás apps mientras grabas?"));
    QCOMPARE(h.textOf(QStringLiteral("screenTimeConsentAllow")), QStringLiteral("Permitir"));
    QCOMPARE(h.textOf(QStringLiteral("screenTimeConsentDeny")), QStringLiteral("No permitir"));
    h.screenshot(QStringLiteral("onboarding-screentime-question"));

    // Set up before the answer is given, so that a change made during the click or key press
    // itself is counted.
    QSignalSpy settled(&h.screenTimeConsent, &quedra::ScreenTimeConsentPrompt::askingChanged);
    // Escape is a key and not a control, so it goes to the window, where the open dialog has to
    // pick it up.
    if (answer == QLatin1String("Escape"))
        QTest::keyClick(h.window.get(), Qt::Key_Escape);
    else
        QVERIFY(h.click(answer));
    // wait() sees only signals that arrive after it starts. If the answer has already been taken,
    // the count is above zero and waiting would end in the timeout.
    QVERIFY(settled.count() > 0 || settled.wait(2000));
    QVERIFY(!h.screenTimeConsent.isAsking());
    QVERIFY(!dialog->property("visible").toBool());
    QCOMPARE(h.screenTime.status(), int(after));
    QCOMPARE(shownOf({"screenTimeApproved", "screenTimeError", "allowScreenTimeButton", "screenTimeNotNowButton",
                      "screenTimeContinueButton"}),
             shown);
}

// action is the button clicked at the end of a row, and call is the one entry that click must
// leave in scriptedCalls.
void OnboardingViewTest::cameraPage_data()
{
    QTest::addColumn<int>("access");
    QTest::addColumn<bool>("microphone");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("labelText");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("call");
    QTest::newRow("not determined") << int(Access::notDetermined) << false << QStringList{"allowCameraButton"}
                                    << QString() << "allowCameraButton" << "requestCaptureAccess";
    // Onboarding can be completed without a camera: the continue button makes the same call as
    // startButton does with access granted.
    QTest::newRow("denied") << int(Access::denied) << false
        << QStringList{"cameraDenied", "cameraOpenSettingsButton", "cameraContinueButton"}
        << "Sin acceso a la cámara no se puede grabar." << "cameraContinueButton" << "completeOnboarding";
    QTest::newRow("camera and microphone") << int(Access::authorized) << true
        << QStringList{"cameraAuthorized", "startButton"} << "Cámara y micrófono permitidos." << "startButton"
        << "completeOnboarding";
    // The microphone changes the text and the kind of the label but not the controls, so recording
    // without sound stays possible.
    QTest::newRow("camera without microphone") << int(Access::authorized) << false
        << QStringList{"cameraAuthorized", "startButton"} << "Cámara permitida; sin micrófono el video no tendrá audio."
        << "startButton" << "completeOnboarding";
}

void OnboardingViewTest::cameraPage()
{
    QFETCH(int, access);
    QFETCH(bool, microphone);
    QFETCH(QStringList, shown);
    QFETCH(QString, labelText);
    QFETCH(QString, action);
    QFETCH(QString, call);
    h.model.setCameraAccess(access);
    h.model.setMicrophoneAuthorized(microphone);
    showStep(4);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(shownOf({"cameraDenied", "cameraAuthorized", "allowCameraButton", "cameraOpenSettingsButton",
                      "settingsHelp", "cameraContinueButton", "startButton"}),
             shown);
    // Relies on the rows that have a text listing their label first in shown. Reordering such a
    // list would read the text of a button.
    if (!labelText.isEmpty()) {
        const QString label = shown.first();
        QCOMPARE(h.textOf(label), labelText);
        const int kind = h.object(label)->property("kind").toInt();
        // Denied gives 2 whatever the microphone says. With the camera authorized the microphone
        // decides: 0 with it, 1 without.
        QCOMPARE(kind, access == int(Access::denied) ? 2 : microphone ? 0 : 1); // StatusLabel.Error, Ok, Warning
    }
    h.screenshot(QStringLiteral("onboarding-camera-%1").arg(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-')));
    QVERIFY(h.click(action));
    QCOMPARE(scriptedCalls, QStringList{call});
    // The last page never advances past itself.
    QCOMPARE(h.object(QStringLiteral("view"))->property("step").toInt(), 4);
}

// Supplies main() with the application object the window needs. The include after it is required
// because the class with Q_OBJECT is defined in a source file and its generated code has to be
// compiled along with it.
QTEST_MAIN(OnboardingViewTest)
#include "tst_onboarding_view.moc"
