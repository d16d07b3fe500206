/*
 * Checks the settings screen in both directions: a click has to reach the settings store or leave
 * a request in scriptedCalls, and a change of status has to show in the controls. init() starts
 * each row from a signed-in user with everything granted, so a test writes only what differs from
 * that. The tables for the Drive and permission sections list the controls expected for each
 * state, while the action tests click through one open screen. The last test leaves the screen out
 * and runs DriveActions with its own callbacks, using two signals of the test class to steer the
 * sign-in coroutine.
 */
#include "ScreenHarness.h"

#include "account/GoogleAuthService.h"
#include "core/AppModel.h"
#include "location/LocationProvider.h"
#include "shield/ScreenTimeService.h"

#include "platform/BuildConfiguration.h"
#include "ui/DriveActions.h"

#include <QCoroSignal>
#include <QDesktopServices>
#include <QQmlExtensionPlugin>

// This test is a program of its own and needs its own reference to the statically linked UI
// plugin, or the SettingsView type could not be loaded.
Q_IMPORT_QML_PLUGIN(Quedra_UiPlugin)

using quedra::AppModel;
using quedra::GoogleAuthService;
using quedra::ScreenTimeService;
using Access = AppModel::CameraAccess;
using AuthStatus = GoogleAuthService::Status;
using ScreenTimeStatus = ScreenTimeService::Status;
using LocationStatus = quedra::LocationAuthorizationStatus;
using LocationAccuracy = quedra::LocationAccuracyAuthorization;

// Takes the URLs the screen hands to the system's opener.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // In the order of opening; init() empties it, so an entry belongs to the current row.
    QList<QUrl> opened;
public slots:
    // Called by name through the string given to setUrlHandler(). Renaming it without changing
    // that string compiles but leaves the handler without a slot to call.
    void open(const QUrl &url) { opened << url; }
};

// The class has signals of its own because the sign-in coroutine in the last test waits on one of
// them and reports back with the other.
class SettingsViewTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup() { h.window.reset(); }
    void cleanupTestCase();

    void togglesWriteTheSettings();
    void accuracyPickerAndItsBatteryNote();
    void intervalPicker_data();
    void intervalPicker();
    void driveSection_data();
    void driveSection();
    void driveActions();
    void permissions_data();
    void permissions();
    void openSettingsOrSayHow();
    void locationRefusalIsNotForEver();
    void gesturePreviewAndAbout();
    void doneDismisses();

    void connectingKicksUploadsOnlyWhenConnected_data();
    void connectingKicksUploadsOnlyWhenConnected();

signals:
    // This signal stands for the user finishing in the browser. The second one is sent by the
    // coroutine right after it has resumed, which gives the test a moment to wait for.
    void signInAnswered();
    void signInReturning();

private:
    QStringList shownOf(const QStringList &names) const;
    QString noteText(const QString &note, const QString &part) const;

    ScreenHarness h;
    // Registered as the https handler from initTestCase() to cleanupTestCase(), so it has to exist
    // for all of that time.
    UrlCatcher m_urls;
};

void SettingsViewTest::initTestCase()
{
    h.registerSingletons();
    // An https address opened through QDesktopServices ends up in m_urls and starts no browser.
    // driveActions() uses this to notice a link that goes past the app's own opener.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_urls, "open");
}

void SettingsViewTest::cleanupTestCase()
{
    // The handler is a member of this object, so it is taken out of Qt's global table before the
    // object goes away.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    h.engine.reset();
}

// Every test starts signed in with everything allowed, the settings at their defaults.
void SettingsViewTest::init()
{
    h.resetConsents();
    scriptedCalls.clear();
    // driveActions() expects this list to be empty, so an address caught earlier must not remain.
    m_urls.opened.clear();
    h.settings.setShowTimestamp(true);
    h.settings.setShowCoordinates(true);
    // accuracyPickerAndItsBatteryNote() builds on this value: it expects the high consumption note
    // before it has picked anything.
    h.settings.setLocationAccuracy(QStringLiteral("best"));
    h.settings.setLocationInterval(60);
    h.settings.setUploadWhileRecording(true);
    h.model.setCameraAccess(int(Access::authorized));
    h.model.setMicrophoneAuthorized(true);
    h.auth.setStatus(int(AuthStatus::signedIn));
    h.auth.setEmail(QStringLiteral("ana@example.com"));
    h.auth.setLastError({});
    // With no folder address and no reason set, the Drive section shows neither driveFolderLink
    // nor driveBlockedReason, so a row gets them only by asking for them.
    h.uploads.setPendingChunkCount(0);
    h.uploads.setBlockedReason({});
    h.uploads.setRootFolderURL({});
    h.screenTime.setStatus(int(ScreenTimeStatus::approved));
    h.screenTime.setLastError({});
    h.location.setAuthorizationStatus(int(LocationStatus::authorizedAlways));
    h.location.setAccuracyAuthorization(int(LocationAccuracy::fullAccuracy));
    h.system.canOpen = true;
}

// Expected lists must name the controls in the order of the query, because that order is kept. If
// locationAlways is asked for before captureAllowed, the result lists them that way wherever they
// stand on the screen.
QStringList SettingsViewTest::shownOf(const QStringList &names) const
{
    QStringList shown;
    for (const QString &name : names) {
        if (h.isShown(name))
            shown << name;
    }
    return shown;
}

// Searches below the given note, because the accuracy and the interval note have parts with the
// same names and a search of the whole screen could return the other one. The symbol is read from
// its name property, for instance "battery.25", and the other parts from text. A note or part that
// cannot be found gives an empty string, which fails the comparison.
QString SettingsViewTest::noteText(const QString &note, const QString &part) const
{
    QObject *found = h.object(note);
    QObject *child = found ? found->findChild<QObject *>(part) : nullptr;
    return child ? child->property(part == QLatin1String("batterySymbol") ? "name" : "text").toString() : QString();
}

// Each switch is clicked once and the store read directly afterwards; the end of the test goes the
// other way, from the store to the switch.
void SettingsViewTest::togglesWriteTheSettings()
{
    QVERIFY(h.show("SettingsView"));
    h.screenshot(QStringLiteral("settings-top"));
    // On and off must look different on the dark section: the track is what tells them apart.
    const auto trackColour = [this] {
        // Read anew on each call, since the colour is expected to change. With no indicator the
        // result is an invalid colour.
        auto *indicator = h.object(QStringLiteral("timestampSwitch"))->property("indicator").value<QQuickItem *>();
        return indicator ? indicator->property("color").value<QColor>() : QColor();
    };
    const QColor on = trackColour();
    QVERIFY(h.click(QStringLiteral("timestampSwitch")));
    QCOMPARE(h.settings.showTimestamp(), false);
    // The store is compared at once, but the colour is polled, as the track may take a moment to
    // reach its new colour.
    QTRY_VERIFY(trackColour() != on);
    // Rules out a first colour that is invalid or nearly as dark as the section behind it.
    // Lightness runs from 0 to 255.
    QVERIFY(on.isValid() && on.lightness() > 60);
    QVERIFY(h.click(QStringLiteral("coordinatesSwitch")));
    QCOMPARE(h.settings.showCoordinates(), false);
    // The form scrolls and this switch is further down, so it is brought into view before the
    // click.
    h.scrollTo(h.item(QStringLiteral("uploadWhileRecordingSwitch")));
    // Establishes the starting side, so that the false expected below can only come from the
    // click.
    QCOMPARE(h.object(QStringLiteral("uploadWhileRecordingSwitch"))->property("checked").toBool(), true);
    QVERIFY(h.click(QStringLiteral("uploadWhileRecordingSwitch")));
    QCOMPARE(h.settings.uploadWhileRecording(), false);
    // The first click left this switch off. Writing true is therefore a real change in the store,
    // and the switch has something to follow.
    h.scrollTo(h.item(QStringLiteral("timestampSwitch")));
    // The store changed elsewhere: the switch follows.
    h.settings.setShowTimestamp(true);
    QCOMPARE(h.object(QStringLiteral("timestampSwitch"))->property("checked").toBool(), true);
}

void SettingsViewTest::accuracyPickerAndItsBatteryNote()
{
    QVERIFY(h.show("SettingsView"));
    const QString note = QStringLiteral("accuracyBatteryNote");
    QCOMPARE(noteText(note, "batteryTitle"), QStringLiteral("Consumo alto"));
    QCOMPARE(noteText(note, "batterySymbol"), QStringLiteral("battery.25"));
    QCOMPARE(h.object("accuracy_best")->property("label").toString(), QStringLiteral("La máxima que permita el equipo"));

    // Title, symbol, text and colour are all read right after this click without waiting, so the
    // note has to follow the setting immediately.
    QVERIFY(h.click(QStringLiteral("accuracy_nearestTenMeters")));
    QCOMPARE(h.settings.locationAccuracy(), QStringLiteral("nearestTenMeters"));
    QCOMPARE(noteText(note, "batteryTitle"), QStringLiteral("Consumo medio"));
    QCOMPARE(noteText(note, "batterySymbol"), QStringLiteral("battery.50"));
    QCOMPARE(noteText(note, "batteryText"),
             QStringLiteral("Usa GPS, Wi‑Fi y antenas celulares hasta lograr unos 10 m. Gasta menos batería."));
    // Compared as a colour value. It belongs to the medium level and is checked together with
    // "battery.50".
    QCOMPARE(h.object(note)->property("impactColor").value<QColor>(), QColor("#ff9500"));
    h.screenshot(QStringLiteral("settings-accuracy-ten-meters"));
}

// The rows cover the three levels of consumption: high at 10 s, medium at 30 s, low at 60 s and
// 150 s. They also cover both forms of the label: seconds below a minute, and minutes from there
// on, where 150 / 60 is written as 2.5 with a point.
void SettingsViewTest::intervalPicker_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<QString>("text");
    QTest::newRow("10 s") << 10 << "Cada 10 s" << "Consumo alto" << "battery.25" << "El GPS queda encendido todo el tiempo.";
    QTest::newRow("30 s") << 30 << "Cada 30 s" << "Consumo medio" << "battery.50" << "El GPS se apaga brevemente entre lecturas.";
    QTest::newRow("1 min") << 60 << "Cada 1 min" << "Consumo bajo" << "battery.100" << "El GPS descansa entre lecturas.";
    QTest::newRow("2.5 min") << 150 << "Cada 2.5 min" << "Consumo bajo" << "battery.100" << "El GPS descansa entre lecturas.";
}

void SettingsViewTest::intervalPicker()
{
    QFETCH(int, seconds);
    QFETCH(QString, label);
    QFETCH(QString, title);
    QFETCH(QString, symbol);
    QFETCH(QString, text);
    // Starts from a value other than the one to be picked, otherwise the comparison would pass
    // without any click: 600 for the 60 s row, 60 for the others.
    h.settings.setLocationInterval(seconds == 60 ? 600 : 60);
    QVERIFY(h.show("SettingsView"));
    QVERIFY(h.click(QStringLiteral("intervalPickerRow")));
    QVERIFY(h.isShown(QStringLiteral("intervalList")));
    // The list takes the place of the form instead of lying on top of it. Choosing an entry has to
    // bring the form back by itself, which is checked after the click.
    QVERIFY(!h.isShown(QStringLiteral("settingsForm")));
    // Taken in one row only, since the rows differ in the entry they pick and not in the list they
    // open.
    if (seconds == 10)
        h.screenshot(QStringLiteral("settings-interval-list"));
    // The entries are named after their value in seconds, so the 2.5 minute row clicks
    // interval_150.
    QVERIFY(h.click(QStringLiteral("interval_%1").arg(seconds)));
    QCOMPARE(h.settings.locationInterval(), seconds);
    QVERIFY(h.isShown(QStringLiteral("settingsForm")));
    QCOMPARE(h.textOf(QStringLiteral("intervalPickerValue")), label);
    const QString note = QStringLiteral("intervalBatteryNote");
    QCOMPARE(noteText(note, "batteryTitle"), title);
    QCOMPARE(noteText(note, "batterySymbol"), symbol);
    QCOMPARE(noteText(note, "batteryText"), text);
}

// Each row is an account state together with the folder address and the reason for blocked
// uploads, followed by the controls that have to be up.
void SettingsViewTest::driveSection_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("lastError");
    QTest::addColumn<QUrl>("folder");
    QTest::addColumn<QString>("blocked");
    QTest::addColumn<QStringList>("shown");
    const QUrl folder(QStringLiteral("https://drive.google.com/drive/folders/root-1"));
    const QString offline = QStringLiteral("Sin conexión a internet.");
    QTest::newRow("not configured") << int(AuthStatus::notConfigured) << QString() << QUrl() << QString()
                                    << QStringList{"driveNotConfigured"};
    QTest::newRow("signing in") << int(AuthStatus::signingIn) << QString() << QUrl() << QString()
                                << QStringList{"driveConnecting", "driveCancelButton"};
    // The plain connected state. The next row adds a folder address and a reason and gets exactly
    // two controls more, driveFolderLink and driveBlockedReason.
    QTest::newRow("signed in, no folder yet") << int(AuthStatus::signedIn) << QString() << QUrl() << QString()
        << QStringList{"driveConnected", "pendingBlocksRow", "retryUploadsButton", "disconnectDriveButton"};
    QTest::newRow("signed in, folder, offline") << int(AuthStatus::signedIn) << QString() << folder << offline
        << QStringList{"driveConnected", "driveFolderLink", "pendingBlocksRow", "driveBlockedReason",
                       "retryUploadsButton", "disconnectDriveButton"};
    QTest::newRow("signed out with error") << int(AuthStatus::signedOut) << "Error de Google: access_denied" << QUrl()
        << QString() << QStringList{"connectDriveButton", "driveError"};
    // A sign-in that has to be renewed gets a notice of its own here, next to the connect button.
    // The onboarding page shows just its buttons in that status.
    QTest::newRow("needs reauthorization") << int(AuthStatus::needsReauthorization) << QString() << QUrl() << QString()
        << QStringList{"driveReauthorization", "connectDriveButton"};
}

void SettingsViewTest::driveSection()
{
    QFETCH(int, status);
    QFETCH(QString, lastError);
    QFETCH(QUrl, folder);
    QFETCH(QString, blocked);
    QFETCH(QStringList, shown);
    h.auth.setStatus(status);
    h.auth.setLastError(lastError);
    h.uploads.setRootFolderURL(folder);
    h.uploads.setBlockedReason(blocked);
    // Set in every row. Where pendingBlocksRow is absent, that is due to the status and not to a
    // count of zero.
    h.uploads.setPendingChunkCount(3);
    QVERIFY(h.show("SettingsView"));
    QCOMPARE(shownOf({"driveNotConfigured", "driveConnecting", "driveCancelButton", "driveConnected", "driveFolderLink", "pendingBlocksRow",
                      "driveBlockedReason", "retryUploadsButton", "disconnectDriveButton", "driveReauthorization",
                      "connectDriveButton", "driveError"}),
             shown);
    // Reached by the offline row only. The reason appears word for word and is marked as
    // information, not as an error, and the count of 3 is shown as text.
    if (shown.contains(QStringLiteral("driveBlockedReason"))) {
        QCOMPARE(h.textOf(QStringLiteral("driveBlockedReason")), blocked);
        QCOMPARE(h.object(QStringLiteral("driveBlockedReason"))->property("kind").toInt(), 3); // StatusLabel.Info
        QCOMPARE(h.textOf(QStringLiteral("pendingBlocksValue")), QStringLiteral("3"));
    }
    // The message of the service has to arrive on screen unchanged.
    if (shown.contains(QStringLiteral("driveError")))
        QCOMPARE(h.textOf(QStringLiteral("driveError")), lastError);

    if (status == int(AuthStatus::notConfigured))
        QCOMPARE(h.textOf(QStringLiteral("driveNotConfigured")),
                 QStringLiteral("Este build no tiene el client ID de Google (GOOGLE_IOS_CLIENT_ID). Los videos se "
                                "guardan solo en el equipo."));
    // The retry button serves as a fixed point for scrolling to the section, also in the rows
    // where it is not shown.
    h.scrollTo(h.item(QStringLiteral("retryUploadsButton")));
    h.screenshot(QStringLiteral("settings-drive-%1").arg(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-').remove(',')));
}

// Clicks through the connected state first, then sets the status by hand to reach the buttons of
// the other states on the same screen.
void SettingsViewTest::driveActions()
{
    const QUrl folder(QStringLiteral("https://drive.google.com/drive/folders/root-1"));
    // Has to be set, because the link that is clicked first is not shown while the address is
    // empty.
    h.uploads.setRootFolderURL(folder);
    QVERIFY(h.show("SettingsView"));
    QCOMPARE(h.textOf(QStringLiteral("driveConnected")), QStringLiteral("Conectado como ana@example.com"));
    QVERIFY(h.click(QStringLiteral("driveFolderLink")));
    // Through the app's opener, which gives the browser the session's umask; Qt's own would hand it
    // the app's private one.
    QCOMPARE(m_urls.opened, QList<QUrl>{});
    QVERIFY(h.click(QStringLiteral("retryUploadsButton")));
    QVERIFY(h.click(QStringLiteral("disconnectDriveButton")));
    // The whole log in the order of the clicks. It proves that the link went to the app's opener
    // exactly once and that the uploads and the account each got their own call.
    QCOMPARE(scriptedCalls, (QStringList{"openUrl(" + folder.toString() + ")", "retryUploads", "disconnectGoogleDrive"}));

    // The status is set here because the connect button belongs to the signed-out state and the
    // click on disconnect has only been checked as a call.
    h.auth.setStatus(int(AuthStatus::signedOut));
    QVERIFY(h.click(QStringLiteral("connectDriveButton")));
    QCOMPARE(scriptedCalls.last(), QStringLiteral("connectGoogleDrive"));
    // A sign-in whose browser tab was closed is given up here.
    h.auth.setStatus(int(AuthStatus::signingIn));
    QCOMPARE(h.textOf(QStringLiteral("driveCancelButton")), QStringLiteral("Cancelar"));
    QVERIFY(h.click(QStringLiteral("driveCancelButton")));
    QCOMPARE(scriptedCalls.last(), QStringLiteral("cancelSignIn"));
}

void SettingsViewTest::permissions_data()
{
    QTest::addColumn<int>("screenTime");
    QTest::addColumn<int>("location");
    QTest::addColumn<int>("accuracy");
    QTest::addColumn<int>("camera");
    QTest::addColumn<bool>("microphone");
    QTest::addColumn<QStringList>("shown");
    const int full = int(LocationAccuracy::fullAccuracy);
    const int reduced = int(LocationAccuracy::reducedAccuracy);
    const int always = int(LocationStatus::authorizedAlways);
    const int authorized = int(Access::authorized);
    QTest::newRow("all granted") << int(ScreenTimeStatus::approved) << always << full << authorized << true
                                 << QStringList{"screenTimeApproved", "locationAlways", "captureAllowed"};
    // The approximate notice stands beside the "always" label, as an addition to it.
    QTest::newRow("always but approximate, no Screen Time in build") << int(ScreenTimeStatus::unavailableInBuild) << always
        << reduced << authorized << true
        << QStringList{"screenTimeUnavailable", "locationAlways", "locationApproximate", "captureAllowed"};
    // Camera and microphone share one line. With neither granted it shows captureMissing and leads
    // to the system settings.
    QTest::newRow("nothing asked yet") << int(ScreenTimeStatus::notDetermined) << int(LocationStatus::notDetermined)
        << full << int(Access::notDetermined) << false
        << QStringList{"allowScreenTimeButton", "allowLocationButton", "captureMissing", "captureOpenSettingsButton"};
    // captureMissing appears although the camera is authorized: the line counts as allowed only
    // with the microphone as well. Screen Time was denied without a message here, so the request
    // button stands alone.
    QTest::newRow("when in use, approximate, no microphone") << int(ScreenTimeStatus::denied)
        << int(LocationStatus::authorizedWhenInUse) << reduced << authorized << false
        << QStringList{"allowScreenTimeButton", "locationWhenInUse", "allowAlwaysButton", "locationOpenSettingsButton",
                       "locationApproximate",
                       "captureMissing", "captureOpenSettingsButton"};
    // Accuracy is reduced in this row too, but with the location denied the approximate notice
    // stays away.
    QTest::newRow("location denied") << int(ScreenTimeStatus::approved) << int(LocationStatus::denied) << reduced
        << authorized << true << QStringList{"screenTimeApproved", "locationDenied", "locationOpenSettingsButton", "captureAllowed"};
}

void SettingsViewTest::permissions()
{
    QFETCH(int, screenTime);
    QFETCH(int, location);
    QFETCH(int, accuracy);
    QFETCH(int, camera);
    QFETCH(bool, microphone);
    QFETCH(QStringList, shown);
    h.screenTime.setStatus(screenTime);
    h.location.setAuthorizationStatus(location);
    h.location.setAccuracyAuthorization(accuracy);
    h.model.setCameraAccess(camera);
    h.model.setMicrophoneAuthorized(microphone);
    QVERIFY(h.show("SettingsView"));
    // screenTimeError, locationReconsiderButton and settingsHelp are asked about although no row
    // expects them, so each row also proves that they stay hidden.
    QCOMPARE(shownOf({"screenTimeApproved", "screenTimeUnavailable", "allowScreenTimeButton", "screenTimeError",
                      "allowLocationButton", "locationWhenInUse", "locationAlways", "locationDenied",
                      "allowAlwaysButton", "locationReconsiderButton", "locationOpenSettingsButton", "locationApproximate", "captureAllowed", "captureMissing",
                      "captureOpenSettingsButton", "settingsHelp"}),
             shown);
    h.scrollTo(h.item(QStringLiteral("captureOpenSettingsButton")));
    h.screenshot(QStringLiteral("settings-permissions-%1").arg(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-').remove(',')));
}

// The first half covers a system that can open its settings, the second half one that cannot.
void SettingsViewTest::openSettingsOrSayHow()
{
    // Chosen so that Screen Time, location and capture each offer a button at the same time and
    // can be clicked in turn on one screen.
    h.screenTime.setStatus(int(ScreenTimeStatus::denied));
    h.screenTime.setLastError(QStringLiteral("Cancelaste la solicitud."));
    h.location.setAuthorizationStatus(int(LocationStatus::notDetermined));
    h.model.setMicrophoneAuthorized(false);
    QVERIFY(h.show("SettingsView"));
    QCOMPARE(h.textOf(QStringLiteral("screenTimeError")), QStringLiteral("Cancelaste la solicitud."));
    QVERIFY(h.click(QStringLiteral("allowScreenTimeButton")));
    QVERIFY(h.click(QStringLiteral("allowLocationButton")));
    QVERIFY(h.click(QStringLiteral("captureOpenSettingsButton")));
    // Only the capture button leads to the system's settings. The other two permissions can still
    // be requested directly, so their buttons do that.
    QCOMPARE(scriptedCalls, (QStringList{"requestScreenTimeAuthorization", "requestLocationAuthorization",
                                      "openPrivacySettings(camera)"}));
    QVERIFY(!h.isShown(QStringLiteral("settingsHelp")));

    h.system.canOpen = false;
    // The same button as before, now with nothing to open: the help appears and carries the text
    // of manualHint(). init() sets canOpen back for the next test.
    QVERIFY(h.click(QStringLiteral("captureOpenSettingsButton")));
    QVERIFY(h.isShown(QStringLiteral("settingsHelp")));
    QCOMPARE(h.textOf(QStringLiteral("settingsHelp")), h.system.manualHint());
    h.screenshot(QStringLiteral("settings-permissions-help"));
}

// A refusal given in the app's own question is not for ever: the settings ask again, and a
// refused upgrade to "always" can be asked for again as well. A refusal by the system is changed
// only in the system's settings.
void SettingsViewTest::locationRefusalIsNotForEver()
{
    using Request = quedra::LocationConsent::Request;
    // init() has set the status to always allowed. From here on it comes from the consent, which
    // has just been reset, and the click on allowLocationButton below depends on the question
    // being unanswered.
    h.location.followConsent(&h.locationConsent);
    QVERIFY(h.show("SettingsView"));
    QObject *dialog = h.object(QStringLiteral("locationConsentDialog"));
    QVERIFY2(dialog, "no screen shows the location question");
    // One list for every stage, so that each comparison also proves the other controls are gone,
    // not only that the new ones have come.
    const QStringList controls{"allowLocationButton", "locationWhenInUse", "locationAlways", "locationDenied",
                               "allowAlwaysButton", "locationReconsiderButton", "locationOpenSettingsButton"};

    QVERIFY(h.click(QStringLiteral("allowLocationButton")));
    QVERIFY(dialog->property("visible").toBool());
    QVERIFY(h.click(QStringLiteral("locationConsentRefuse")));
    QCOMPARE(h.location.authorizationStatus(), int(LocationStatus::denied));
    // After a refusal given in the app's own question the way back is the reconsider button, and
    // the one for the system's settings stays hidden.
    QCOMPARE(shownOf(controls), (QStringList{"locationDenied", "locationReconsiderButton"}));
    h.scrollTo(h.item(QStringLiteral("locationReconsiderButton")));
    h.screenshot(QStringLiteral("settings-location-refused-here"));

    QVERIFY(h.click(QStringLiteral("locationReconsiderButton")));
    // Asking again begins with the first question and not with the upgrade.
    QCOMPARE(h.locationConsent.pendingRequest(), Request::whenInUse);
    QVERIFY(dialog->property("visible").toBool());
    QVERIFY(h.click(QStringLiteral("locationConsentWhenInUse")));
    // The upgrade follows, as after a first answer; kept at "while in use" this time.
    QCOMPARE(h.locationConsent.pendingRequest(), Request::always);
    // The same button as in the first refusal, but it now answers the upgrade, so "while in use"
    // is kept and the status does not fall back to denied.
    QVERIFY(h.click(QStringLiteral("locationConsentRefuse")));
    QCOMPARE(h.location.authorizationStatus(), int(LocationStatus::authorizedWhenInUse));
    QCOMPARE(shownOf(controls), (QStringList{"locationWhenInUse", "allowAlwaysButton", "locationOpenSettingsButton"}));

    QVERIFY(h.click(QStringLiteral("allowAlwaysButton")));
    // With "while in use" already granted the first question is skipped and the upgrade is asked
    // straight away.
    QCOMPARE(h.locationConsent.pendingRequest(), Request::always);
    QVERIFY(h.click(QStringLiteral("locationConsentAlways")));
    QCOMPARE(h.location.authorizationStatus(), int(LocationStatus::authorizedAlways));
    QCOMPARE(shownOf(controls), QStringList{"locationAlways"});
    QVERIFY(!dialog->property("visible").toBool());

    // Refused by the system while the app's own answer stands: only the system's settings help.
    h.location.followConsent(nullptr);
    // The status is set directly, with the consent detached. The consent's last answer was
    // "always", so this denial cannot come from it, and the settings button takes the place of the
    // reconsider button.
    h.location.setAuthorizationStatus(int(LocationStatus::denied));
    QCOMPARE(shownOf(controls), (QStringList{"locationDenied", "locationOpenSettingsButton"}));
}

void SettingsViewTest::gesturePreviewAndAbout()
{
    QVERIFY(h.show("SettingsView"));
    using namespace quedra::BuildConfiguration;
    // Each row holds a child named "value", so the search has to start at the row itself.
    auto value = [&](const char *row) { return h.object(row)->findChild<QObject *>("value")->property("text").toString(); };
    // The expected text is put together from the same build information the app uses, as the
    // version followed by the build number in brackets, so the test needs no change for a new
    // release.
    QCOMPARE(value("versionRow"), appVersion() + QStringLiteral(" (") + buildNumber() + QStringLiteral(")"));
    QCOMPARE(value("buildRow"), buildTag());
    // Either text can be right, depending on how this test was built.
    QCOMPARE(value("screenTimeBuildRow"),
             isFamilyControlsEnabled() ? QStringLiteral("Incluido") : QStringLiteral("No incluido en este build"));
    h.scrollTo(h.item(QStringLiteral("screenTimeBuildRow")));
    h.screenshot(QStringLiteral("settings-about"));

    auto *tutorial = h.object(QStringLiteral("gestureTutorial"));
    // The card is not created with the screen; item stays null until the preview is requested.
    QVERIFY(!tutorial->property("item").value<QObject *>());
    QVERIFY(h.click(QStringLiteral("gesturePreviewButton")));
    auto *card = tutorial->property("item").value<QObject *>();
    // Stops here when no card was created, since the lines below read from it.
    QVERIFY(card);
    QCOMPARE(card->property("headline").toString(), QStringLiteral("Grabando"));
    QCOMPARE(card->property("intro").toString(),
             QStringLiteral("La pantalla se verá apagada. Para volver a la app toca las 4 esquinas en este orden:"));
    QCOMPARE(card->property("hasCancel").toBool(), false);
    h.screenshot(QStringLiteral("settings-gesture-preview"));
    // Called by name because the card is known here only as a QObject. Afterwards item is read
    // again and the old pointer is left alone, as the card may already be gone.
    QMetaObject::invokeMethod(card, "dismiss");
    QVERIFY(!tutorial->property("item").value<QObject *>());
}

void SettingsViewTest::doneDismisses()
{
    QVERIFY(h.show("SettingsView"));
    // The string form of the signal is needed because the view comes from QML and offers no C++
    // member to point to.
    QSignalSpy dismissed(h.object(QStringLiteral("view")), SIGNAL(dismiss()));
    QVERIFY(h.click(QStringLiteral("doneButton")));
    QCOMPARE(dismissed.count(), 1);
}

// Cancelling and failing share one row, since the sign-in reports both as false.
void SettingsViewTest::connectingKicksUploadsOnlyWhenConnected_data()
{
    QTest::addColumn<bool>("connected");
    QTest::newRow("connected") << true;
    QTest::newRow("cancelled or failed") << false;
}

void SettingsViewTest::connectingKicksUploadsOnlyWhenConnected()
{
    QFETCH(bool, connected);
    QStringList calls;
    // The callbacks only write their names into calls, which is declared earlier and therefore
    // outlives this object. The captures of a coroutine lambda stay in the lambda and are not
    // copied into the coroutine, so the callbacks must exist until the sign-in has ended.
    quedra::DriveActions actions({
        .signIn = [&]() -> QCoro::Task<bool> {
            calls << QStringLiteral("signIn");
            // The sign-in waits for the user, like the browser flow does.
            co_await qCoro(this, &SettingsViewTest::signInAnswered);
            // Sent just before the result is handed back, so the test knows that the wait for the
            // user is over.
            emit signInReturning();
            co_return connected;
        },
        .signOut = [&]() -> QCoro::Task<> { calls << QStringLiteral("signOut"); co_return; },
        .kickUploads = [&] { calls << QStringLiteral("kick"); },
        .retryUploads = [&] { calls << QStringLiteral("retryNow"); },
    });
    actions.connectGoogleDrive();
    // The call returns as soon as the sign-in waits for the user. By then signIn is noted, and
    // kick must not be.
    QCOMPARE(calls, QStringList{QStringLiteral("signIn")});
    // Has to exist before the answer is sent, because the coroutine may resume within that very
    // call.
    QSignalSpy returning(this, &SettingsViewTest::signInReturning);
    emit signInAnswered();
    // The actions continue when the sign-in returns, before the event loop runs again.
    QVERIFY(returning.count() == 1 || returning.wait(2000));
    // Connected gives signIn followed by kick. A sign-in that returned false must leave the list
    // at signIn alone.
    QCOMPARE(calls, connected ? (QStringList{"signIn", "kick"}) : QStringList{"signIn"});
    actions.retryUploads();
    actions.disconnectGoogleDrive();
    // Looks at the last two entries only, because the list has four entries after a successful
    // sign-in and three after one that failed.
    QCOMPARE(calls.mid(calls.size() - 2), (QStringList{"retryNow", "signOut"}));
    QCOMPARE(actions.rootFolderName(), QStringLiteral("Quedra by Tolvane"));
}

// Creates the application object and runs the slots. The class is declared in a source file, so
// its generated code has to be included below for the signals and slots to link.
QTEST_MAIN(SettingsViewTest)
#include "tst_settings_view.moc"
