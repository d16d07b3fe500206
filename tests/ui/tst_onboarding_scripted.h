#pragma once

#include "account/GoogleAuthService.h"
#include "core/AppModel.h"
#include "location/LocationProvider.h"
#include "shield/ScreenTimeService.h"
#include "ui/UiSingletons.h"

#include <QCoreApplication>
#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <memory>

// Stand-ins for what the onboarding and settings screens read and call, with the services' own
// property and operation names; every call an operation gets is recorded in `calls`.

#define SETUP_PROPERTY(Type, name, setter)                                                                             \
public:                                                                                                                \
    Type name() const { return m_##name; }                                                                             \
    void setter(const Type &value)                                                                                     \
    {                                                                                                                  \
        m_##name = value;                                                                                              \
        emit name##Changed();                                                                                          \
    }                                                                                                                  \
                                                                                                                       \
private:                                                                                                               \
    Type m_##name{};

inline QStringList setupCalls;

// The properties have no WRITE, so QML can read them but not assign them; the test changes them
// through the C++ setters. Members start value-initialised, here 0 and false. The macro ends in a
// private section, which is why public has to be restated before further members.
class SetupModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(int cameraAccess READ cameraAccess NOTIFY cameraAccessChanged)
    Q_PROPERTY(bool microphoneAuthorized READ microphoneAuthorized NOTIFY microphoneAuthorizedChanged)
    SETUP_PROPERTY(int, cameraAccess, setCameraAccess)
    SETUP_PROPERTY(bool, microphoneAuthorized, setMicrophoneAuthorized)
public:
    // Leaves nothing behind but the entry in the list, so the screen stays as it is after the
    // call.
    Q_INVOKABLE void completeOnboarding() { setupCalls << QStringLiteral("completeOnboarding"); }
signals:
    // The macro emits these signals but does not declare them, so each property needs its own line
    // here. A setter emits even when the value is unchanged.
    void cameraAccessChanged();
    void microphoneAuthorizedChanged();
};

class SetupSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showTimestamp READ showTimestamp WRITE setShowTimestamp NOTIFY showTimestampChanged)
    Q_PROPERTY(bool showCoordinates READ showCoordinates WRITE setShowCoordinates NOTIFY showCoordinatesChanged)
    Q_PROPERTY(QString locationAccuracy READ locationAccuracy WRITE setLocationAccuracy NOTIFY locationAccuracyChanged)
    Q_PROPERTY(int locationInterval READ locationInterval WRITE setLocationInterval NOTIFY locationIntervalChanged)
    SETUP_PROPERTY(bool, showTimestamp, setShowTimestamp)
    SETUP_PROPERTY(bool, showCoordinates, setShowCoordinates)
    SETUP_PROPERTY(QString, locationAccuracy, setLocationAccuracy)
    SETUP_PROPERTY(int, locationInterval, setLocationInterval)
signals:
    void showTimestampChanged();
    void showCoordinatesChanged();
    void locationAccuracyChanged();
    void locationIntervalChanged();
};

// Both values are plain ints, so a test casts the enum value it means before setting it.
class SetupLocation : public QObject {
    Q_OBJECT
    Q_PROPERTY(int authorizationStatus READ authorizationStatus NOTIFY authorizationStatusChanged)
    Q_PROPERTY(int accuracyAuthorization READ accuracyAuthorization NOTIFY accuracyAuthorizationChanged)
    SETUP_PROPERTY(int, authorizationStatus, setAuthorizationStatus)
    SETUP_PROPERTY(int, accuracyAuthorization, setAccuracyAuthorization)
public:
    // The status stays where it was: a test plays the user's answer by calling
    // setAuthorizationStatus itself afterwards.
    Q_INVOKABLE void requestLocationAuthorization() { setupCalls << QStringLiteral("requestLocationAuthorization"); }
signals:
    void authorizationStatusChanged();
    void accuracyAuthorizationChanged();
};

class SetupUploads : public QObject {
    Q_OBJECT
    Q_PROPERTY(int pendingChunkCount READ pendingChunkCount NOTIFY pendingChunkCountChanged)
    Q_PROPERTY(QString blockedReason READ blockedReason NOTIFY blockedReasonChanged)
    Q_PROPERTY(QUrl rootFolderURL READ rootFolderURL NOTIFY rootFolderURLChanged)
    SETUP_PROPERTY(int, pendingChunkCount, setPendingChunkCount)
    SETUP_PROPERTY(QString, blockedReason, setBlockedReason)
    SETUP_PROPERTY(QUrl, rootFolderURL, setRootFolderURL)
signals:
    void pendingChunkCountChanged();
    void blockedReasonChanged();
    void rootFolderURLChanged();
};

class SetupAuth : public QObject {
    Q_OBJECT
    Q_PROPERTY(int status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString email READ email NOTIFY emailChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)
    SETUP_PROPERTY(int, status, setStatus)
    SETUP_PROPERTY(QString, email, setEmail)
    SETUP_PROPERTY(QString, lastError, setLastError)
signals:
    void statusChanged();
    void emailChanged();
    void lastErrorChanged();
};

class SetupScreenTime : public QObject {
    Q_OBJECT
    Q_PROPERTY(int status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)
    SETUP_PROPERTY(int, status, setStatus)
    SETUP_PROPERTY(QString, lastError, setLastError)
public:
    // Recorded under a longer name than the method has, which tells it apart from the location
    // request in the shared list.
    Q_INVOKABLE void requestAuthorization() { setupCalls << QStringLiteral("requestScreenTimeAuthorization"); }
signals:
    void statusChanged();
    void lastErrorChanged();
};

class SetupCamera : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void requestCaptureAccess() { setupCalls << QStringLiteral("requestCaptureAccess"); }
};

class SetupSystem : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString manualHint READ manualHint CONSTANT)
public:
    // A plain member without a change signal: no binding reacts to it, and it takes effect at the
    // next openPrivacySettings call.
    bool canOpen = true;
    // Constant for the life of the object, so a test can compare the help text on screen with this
    // same getter.
    QString manualHint() const { return QStringLiteral("Concede el permiso en la configuración."); }
    Q_INVOKABLE bool openPrivacySettings(const QString &page)
    {
        // The page goes into the entry, so "camera" is recorded as openPrivacySettings(camera).
        // The entry is made before the result is known, so an attempt that returns false is
        // recorded too.
        setupCalls << QStringLiteral("openPrivacySettings(%1)").arg(page);
        return canOpen;
    }
};

class SetupDrive : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString rootFolderName READ rootFolderName CONSTANT)
public:
    QString rootFolderName() const { return QStringLiteral("Quedra by Tolvane"); }
    Q_INVOKABLE void connectGoogleDrive() { setupCalls << QStringLiteral("connectGoogleDrive"); }
    Q_INVOKABLE void disconnectGoogleDrive() { setupCalls << QStringLiteral("disconnectGoogleDrive"); }
    Q_INVOKABLE void retryUploads() { setupCalls << QStringLiteral("retryUploads"); }
};

// One engine for the whole test (instance singletons belong to the first engine that reads them),
// one window per test, lookups by objectName, real clicks and screenshots into the build dir.
class SetupScreenHarness {
public:
    SetupModel model;
    SetupSettings settings;
    SetupLocation location;
    SetupUploads uploads;
    SetupAuth auth;
    SetupScreenTime screenTime;
    SetupCamera camera;
    SetupSystem system;
    SetupDrive drive;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;

    // Call it once per process and before the first show. The harness must stay alive as long as
    // the engine, because the registrations hold the addresses of its members and do not own them.
    void registerSingletons()
    {
        // The style has to be chosen before the first Qt Quick Controls type is loaded; later
        // calls have no effect.
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        quedra::registerUiTypes();
        const char *uri = quedra::kUiModuleUri;
        qmlRegisterSingletonInstance(uri, 1, 0, "AppModel", &model);
        qmlRegisterSingletonInstance(uri, 1, 0, "Settings", &settings);
        qmlRegisterSingletonInstance(uri, 1, 0, "Location", &location);
        qmlRegisterSingletonInstance(uri, 1, 0, "Uploads", &uploads);
        qmlRegisterSingletonInstance(uri, 1, 0, "Auth", &auth);
        qmlRegisterSingletonInstance(uri, 1, 0, "ScreenTime", &screenTime);
        qmlRegisterSingletonInstance(uri, 1, 0, "CameraScreen", &camera);
        qmlRegisterSingletonInstance(uri, 1, 0, "System", &system);
        qmlRegisterSingletonInstance(uri, 1, 0, "Drive", &drive);
        // QImage::save does not create folders, so the target must exist before the first
        // screenshot. An existing folder is fine.
        QDir().mkpath(QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots"));
        engine = std::make_unique<QQmlEngine>();
        // Has to come before show, whose document imports Quedra.Ui through this engine.
        quedra::addUiImportPath(*engine);
    }

    // Wraps the named type in a small window document. "OnboardingView" becomes an OnboardingView
    // that fills the window and has the objectName "view", which is how tests find the screen
    // itself. Returns false when the document does not load, when the root is not a window, or
    // when the window is not exposed in time; callers must stop then, since the other helpers need
    // the window.
    bool show(const QByteArray &screen)
    {
        QQmlComponent component(engine.get());
        // The text is compiled from memory. The URL is only its base address and the name that
        // error messages carry, so no such resource has to exist.
        component.setData("import QtQuick\nimport QtQuick.Controls\nimport Quedra.Ui\n"
                          "ApplicationWindow { width: 420; height: 860; visible: true; color: \"black\"\n"
                          + screen + " { objectName: \"view\"; anchors.fill: parent } }",
                          QUrl(QStringLiteral("qrc:/tst_setup_screens/Window.qml")));
        QObject *created = component.create();
        if (!created)
            qWarning() << component.errorString();
        // The caller owns what create returns, so it goes into the unique_ptr, and the window of
        // an earlier show is destroyed here. After a failed load this stores null, and the test
        // below stops before it waits.
        window.reset(qobject_cast<QQuickWindow *>(created));
        return window && QTest::qWaitForWindowExposed(window.get());
    }

    // Items made by a Repeater or a view are not QObject children of the screen: the item tree has them.
    static QQuickItem *findItem(QQuickItem *from, const QString &name)
    {
        // Depth first, with each child tested before its own children, so the first match in that
        // order wins when a name occurs twice. The starting item itself is not tested.
        for (QQuickItem *child : from->childItems()) {
            if (child->objectName() == name)
                return child;
            if (QQuickItem *found = findItem(child, name))
                return found;
        }
        return nullptr;
    }
    QObject *object(const QString &name) const
    {
        // The QObject tree is searched first because it also holds objects that are not items.
        // Only when that finds nothing is the item tree walked, which covers delegates.
        if (QObject *found = window->findChild<QObject *>(name))
            return found;
        return findItem(window->contentItem(), name);
    }
    // Null when the name is unknown and also when the object is not an item, since qobject_cast
    // passes null through.
    QQuickItem *item(const QString &name) const { return qobject_cast<QQuickItem *>(object(name)); }
    // Visible on screen: the item and every item above it.
    bool isShown(const QString &name) const
    {
        // isVisible already takes hidden ancestors into account. It does not look at the scroll
        // position, so an item below the fold still counts as shown.
        QQuickItem *found = item(name);
        return found && found->isVisible();
    }
    QString textOf(const QString &name) const
    {
        QObject *found = object(name);
        // A missing object yields a text such as <no driveError>, so a comparison fails with the
        // name in its message instead of dereferencing null. An object without a text property
        // gives an empty string.
        return found ? found->property("text").toString() : QStringLiteral("<no %1>").arg(name);
    }
    // Scrolls the form so that the item is in the window, as a person would before tapping it.
    void scrollTo(QQuickItem *target)
    {
        // The nearest flickable ancestor is scrolled and outer ones are left alone. Without such
        // an ancestor nothing happens. The target must not be null.
        for (QQuickItem *up = target->parentItem(); up; up = up->parentItem()) {
            // Compared by class name, which also matches derived types such as ListView and needs
            // no private Qt header.
            if (!up->inherits("QQuickFlickable"))
                continue;
            auto *content = up->property("contentItem").value<QQuickItem *>();
            // Measured against the content item, so the result does not depend on how far the form
            // is scrolled already.
            const QPointF inContent = target->mapToItem(content, QPointF(0, 0));
            // Content shorter than the viewport would make this negative, and std::clamp needs its
            // upper bound to be no less than its lower one, hence the floor of 0.
            const double maxY = std::max(0.0, up->property("contentHeight").toDouble() - up->height());
            // Puts the item about a third of the way down. With a height of 860 and content of
            // 2000, maxY is 1140: an item at 1000 gives about 713, one at 100 would give a
            // negative offset and becomes 0, and one at 1900 would give about 1613 and becomes
            // 1140.
            up->setProperty("contentY", std::clamp(inContent.y() - up->height() / 3, 0.0, maxY));
            return;
        }
    }
    // False means there was no visible item to click. True only means that the click was sent, so
    // the caller still has to check its effect.
    bool click(const QString &name)
    {
        QQuickItem *target = item(name);
        if (!target || !target->isVisible())
            return false;
        scrollTo(target);
        // The centre below is taken from the item's position, so the scroll and any pending layout
        // must have settled first, or the click lands where the item used to be.
        nextFrame();
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre.toPoint());
        return true;
    }
    // Layouts settle when the scene is drawn: wait for the next frame before looking at positions.
    void nextFrame()
    {
        // The spy exists before the update is requested, so a frame that comes quickly is not
        // missed.
        QSignalSpy swapped(window.get(), &QQuickWindow::frameSwapped);
        // An idle scene draws nothing, so without this request the wait could run to its limit.
        window->update();
        // The result is not checked: if no frame arrives within 2 seconds, the caller goes on with
        // the positions as they are.
        swapped.wait(2000);
    }
    // The name becomes the file name, so callers replace spaces in row names first, and a repeated
    // name overwrites the earlier picture. A failed QVERIFY here marks the test as failed but
    // returns only from this method.
    void screenshot(const QString &name)
    {
        nextFrame();
        const QImage image = window->grabWindow();
        QVERIFY(!image.isNull());
        QVERIFY(image.save(QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots/%1.png").arg(name)));
    }
};
