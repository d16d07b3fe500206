#pragma once

#include "ScreenWindow.h"
#include "ScriptedServices.h"

#include "location/LocationConsent.h"
#include "platform/KeyValueStore.h"
#include "shield/ScreenTimeConsent.h"
#include "ui/UiSingletons.h"

#include <QCoreApplication>
#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

// One engine for the whole test (instance singletons belong to the first engine that reads them),
// one window per test.
class ScreenHarness : public ScreenWindow {
public:
    ScriptedModel model;
    ScriptedSettings settings;
    ScriptedLocation location;
    ScriptedUploads uploads;
    ScriptedAuth auth;
    ScriptedScreenTime screenTime;
    ScriptedCamera camera;
    ScriptedSystem system;
    ScriptedDrive drive;
    // The app's own questions, real: a question stays open until a screen answers it.
    QTemporaryDir consentDir;
    quedra::JsonSettingsStore consentStore{consentDir.filePath(QStringLiteral("consent.json"))};
    quedra::LocationConsent locationConsent{consentStore};
    quedra::ScreenTimeConsentPrompt screenTimeConsent;
    std::unique_ptr<QQmlEngine> engine;

    // No question open, none answered yet, and the scripted services no longer ask them.
    void resetConsents()
    {
        location.followConsent(nullptr);
        screenTime.prompt = nullptr;
        locationConsent.answer(false);
        locationConsent.give(quedra::LocationAuthorizationStatus::notDetermined);
        screenTimeConsent.cancel();
    }

    void registerSingletons()
    {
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
        qmlRegisterSingletonInstance(uri, 1, 0, "LocationConsent", &locationConsent);
        qmlRegisterSingletonInstance(uri, 1, 0, "ScreenTimeConsent", &screenTimeConsent);
        QDir().mkpath(QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots"));
        engine = std::make_unique<QQmlEngine>();
        quedra::addUiImportPath(*engine);
    }

    // Shows one screen filling the app's own window frame.
    bool show(const QByteArray &screen)
    {
        QQmlComponent component(engine.get());
        component.setData("import QtQuick\nimport Quedra.Ui\nAppWindow { " + screen
                              + " { objectName: \"view\"; anchors.fill: parent } }",
                          QUrl(QStringLiteral("qrc:/screen_harness/Window.qml")));
        QObject *created = component.create();
        if (!created)
            qWarning().noquote() << component.errorString();
        // Replaces the window of the previous test. After a failed load it is null, and show()
        // returns false without waiting.
        window.reset(qobject_cast<QQuickWindow *>(created));
        return window && QTest::qWaitForWindowExposed(window.get());
    }

    // Scrolls the item into the window first, as a person would before tapping it.
    bool click(const QString &name)
    {
        QQuickItem *target = item(name);
        // A missing or hidden item skips the scrolling and goes straight to clickInPlace(), which
        // returns false for both.
        if (target && target->isVisible()) {
            scrollTo(target);
            nextFrame();
        }
        return clickInPlace(target);
    }
};
