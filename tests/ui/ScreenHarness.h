#pragma once

#include "ScriptedServices.h"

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

// One engine for the whole test (instance singletons belong to the first engine that reads them),
// one window per test, lookups by objectName, real clicks and screenshots into the build dir.
class ScreenHarness {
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
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;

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
        window.reset(qobject_cast<QQuickWindow *>(created));
        return window && QTest::qWaitForWindowExposed(window.get());
    }

    // Items made by a Repeater or a view are not QObject children of the screen: the item tree has them.
    static QQuickItem *findItem(QQuickItem *from, const QString &name)
    {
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
        if (QObject *found = window->findChild<QObject *>(name))
            return found;
        return findItem(window->contentItem(), name);
    }
    QQuickItem *item(const QString &name) const { return qobject_cast<QQuickItem *>(object(name)); }
    // Visible on screen: the item and every item above it.
    bool isShown(const QString &name) const
    {
        QQuickItem *found = item(name);
        return found && found->isVisible();
    }
    QString textOf(const QString &name) const
    {
        QObject *found = object(name);
        return found ? found->property("text").toString() : QStringLiteral("<no %1>").arg(name);
    }
    // Scrolls a form so that the item is in the window, as a person would before tapping it.
    void scrollTo(QQuickItem *target)
    {
        for (QQuickItem *up = target->parentItem(); up; up = up->parentItem()) {
            if (!up->inherits("QQuickFlickable"))
                continue;
            auto *content = up->property("contentItem").value<QQuickItem *>();
            const QPointF inContent = target->mapToItem(content, QPointF(0, 0));
            const double maxY = std::max(0.0, up->property("contentHeight").toDouble() - up->height());
            up->setProperty("contentY", std::clamp(inContent.y() - up->height() / 3, 0.0, maxY));
            return;
        }
    }
    // A real click in the middle of the item: a disabled item does not take it, a hidden one is not clicked.
    bool click(const QString &name)
    {
        QQuickItem *target = item(name);
        if (!target || !target->isVisible())
            return false;
        scrollTo(target);
        nextFrame();
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre.toPoint());
        return true;
    }
    // Layouts settle when the scene is drawn: wait for the next frame before looking at positions.
    void nextFrame()
    {
        QSignalSpy swapped(window.get(), &QQuickWindow::frameSwapped);
        window->update();
        swapped.wait(2000);
    }
    void screenshot(const QString &name)
    {
        nextFrame();
        const QImage image = window->grabWindow();
        QVERIFY(!image.isNull());
        QVERIFY(image.save(QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots/%1.png").arg(name)));
    }
};
