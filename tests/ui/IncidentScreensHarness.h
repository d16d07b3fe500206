/*
 * Runs QML screens against live C++ objects, so that a test can click in them and read back what
 * reached the outside. registerSingletons() has to come first: it builds the store, then the
 * objects that work on it, and registers those with QML before it makes the engine. create() or
 * show() then wraps one screen in a window. Clicks pass through the QML into the registered
 * objects, whose callbacks fill the public lists the test reads. tearDown() takes things apart
 * from the window back to the store.
 */
#pragma once

#include "ScreenWindow.h"

#include "storage/IncidentStore.h"
#include "ui/IncidentPlayer.h"
#include "ui/IncidentScreens.h"
#include "ui/UiSingletons.h"
#include "uploads/UploadStatus.h"

#include <QCoreApplication>
#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

// The incident screens over a real incident store and upload status in a temporary directory, with
// scripted stand-ins for what lies outside them: the active incident, the upload pipeline's
// forgetIncident and the desktop (URL opener, file manager, clipboard), each recording its calls.
class IncidentScreensHarness : public ScreenWindow {
public:
    QTemporaryDir dir;
    // Read anew at each call of the hook, so a test can change the active incident while a screen
    // is open.
    std::optional<QUuid> activeIncident;
    QList<QUuid> forgotten;
    QList<QUrl> openedUrls;
    QStringList shownInFolder;
    QStringList copiedTexts;

    std::unique_ptr<quedra::IncidentStore> store;
    quedra::UploadStatus uploads;
    std::unique_ptr<quedra::IncidentScreens> screens;
    std::unique_ptr<quedra::IncidentPlayer> player;
    std::unique_ptr<QQmlEngine> engine;

    QString cacheDirectory() const { return dir.filePath(QStringLiteral("cache")); }
    QString temporaryDirectory() const { return dir.filePath(QStringLiteral("tmp")); }

    void registerSingletons()
    {
        // Has to be set before any QML that imports Qt Quick Controls is loaded; later calls have
        // no effect.
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        QDir().mkpath(temporaryDirectory());
        store = std::make_unique<quedra::IncidentStore>(dir.filePath(QStringLiteral("data")));
        screens = std::make_unique<quedra::IncidentScreens>(
            *store, uploads,
            quedra::IncidentScreens::Hooks{[this] { return activeIncident; }, [this](QUuid id) { forgotten << id; },
                                           [this](const QUrl &url) {
                                               openedUrls << url;
                                               return true;
                                           }});
        player = std::make_unique<quedra::IncidentPlayer>(
            *store, quedra::IncidentPlayer::Places{cacheDirectory(), temporaryDirectory()},
            quedra::IncidentPlayer::Desktop{[this](const QUrl &url) {
                                                openedUrls << url;
                                                return true;
                                            },
                                            [this](const QString &path) {
                                                shownInFolder << path;
                                                return true;
                                            },
                                            [this](const QString &text) { copiedTexts << text; }});
        quedra::registerUiTypes();
        qmlRegisterSingletonInstance(quedra::kUiModuleUri, 1, 0, "Incidents", screens.get());
        qmlRegisterSingletonInstance(quedra::kUiModuleUri, 1, 0, "IncidentPlayer", player.get());
        // screenshot() saves into this folder, and QImage::save() does not create it.
        QDir().mkpath(QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots"));
        engine = std::make_unique<QQmlEngine>();
        quedra::addUiImportPath(*engine);
    }

    void tearDown()
    {
        // Users go before what they use: the window before its engine, the engine before the
        // objects its QML refers to, and those before the store they hold by reference. Pending
        // writes are waited for while the store still exists. Without registerSingletons() the
        // store is null, which the check allows for.
        window.reset();
        engine.reset();
        player.reset();
        screens.reset();
        if (store)
            store->waitForPendingWrites();
        store.reset();
    }

    // Creates the screen and returns before the window is drawn or any event is handled.
    bool create(const QByteArray &screen, const QByteArray &properties = {})
    {
        QQmlComponent component(engine.get());
        // `properties` lands inside the screen's braces, so "enabled: false" becomes one more
        // binding there. The object name lets a test find the screen itself with item("view").
        component.setData("import QtQuick\nimport QtQuick.Controls\nimport Quedra.Ui\n"
                          "ApplicationWindow { width: 420; height: 860; visible: true; color: \"black\"\n"
                          + screen + " { objectName: \"view\"; anchors.fill: parent; " + properties + " } }",
                          QUrl(QStringLiteral("qrc:/tst_incident_screens/Window.qml")));
        QObject *created = component.create();
        if (!created)
            qWarning() << component.errorString();
        // An earlier window is destroyed only here, after the new one was created. If loading
        // failed, the cast gives null, `window` ends up empty and the caller gets false.
        window.reset(qobject_cast<QQuickWindow *>(created));
        return window != nullptr;
    }
    bool show(const QByteArray &screen, const QByteArray &properties = {})
    {
        return create(screen, properties) && QTest::qWaitForWindowExposed(window.get());
    }

    // A named item inside another named item (rows repeat their children's names).
    QQuickItem *itemIn(const QString &outer, const QString &name) const
    {
        QQuickItem *container = item(outer);
        return container ? findItem(container, name) : nullptr;
    }
    QString textIn(const QString &outer, const QString &name) const
    {
        QQuickItem *found = itemIn(outer, name);
        // A missing item gives a text that names it, so a failed comparison tells what was not
        // found: textIn("row", "title") returns "<no title in row>".
        return found ? found->property("text").toString() : QStringLiteral("<no %1 in %2>").arg(name, outer);
    }
    bool click(QQuickItem *target) { return clickInPlace(target); }
    // Does not scroll; an item that is missing or hidden gives false.
    bool click(const QString &name) { return clickInPlace(item(name)); }
};
