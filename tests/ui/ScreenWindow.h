#pragma once

#include <QCoreApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>

// A screen's window as a test sees it: lookups by objectName, real clicks, screenshots into the
// build dir.
class ScreenWindow {
public:
    std::unique_ptr<QQuickWindow> window;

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
    static void scrollTo(QQuickItem *target)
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
    // A real click in the middle of the item where it is now: a disabled item does not take it, a
    // hidden one is not clicked.
    bool clickInPlace(QQuickItem *target)
    {
        if (!target || !target->isVisible())
            return false;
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
