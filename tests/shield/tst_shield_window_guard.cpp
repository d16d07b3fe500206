#include "Await.h"

#include "shield/ScreenTimeService.h"
#include "shield/ShieldWindowGuard.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

using namespace quedra;
using namespace quedra::test;

namespace {

// The offscreen platform has no keyboard to grab and no stacking, and says so each time a grab
// or a raise is asked for: the messages show what the guard asked of the window system.
const char *const kNoGrab = "This plugin does not support grabbing the keyboard";
const char *const kNoRaise = "This plugin does not support raise()";

// The Screen Time service of a build with the capability, on a throwaway data dir.
struct Shield {
    QTemporaryDir dir;
    ScreenTimeConsentPrompt prompt;
    ScreenTimeService service{InfoDictionary{{QStringLiteral("QDFamilyControlsEnabled"), QStringLiteral("YES")}}, dir.path(), &prompt};

    void approve()
    {
        QObject::connect(&prompt, &ScreenTimeConsentPrompt::askingChanged, &prompt, [this] {
            if (prompt.isAsking())
                QMetaObject::invokeMethod(&prompt, &ScreenTimeConsentPrompt::approve, Qt::QueuedConnection);
        });
        await(service.requestScreenTimeAuthorization());
    }
};

// Runs the event loop until the focus has gone to these windows in this order (or a generous
// bound passes).
bool focusGoesTo(QSignalSpy &focus, const QList<QWindow *> &windows)
{
    const auto happened = [&] {
        QList<QWindow *> seen;
        for (const QList<QVariant> &change : std::as_const(focus))
            seen << change.first().value<QWindow *>();
        return seen.size() >= windows.size() && seen.mid(seen.size() - windows.size()) == windows;
    };
    while (!happened()) {
        if (!focus.wait(10000))
            return false;
    }
    return true;
}

bool becomesActive(QWindow &window)
{
    QSignalSpy focus(qGuiApp, &QGuiApplication::focusWindowChanged);
    return window.isActive() || focusGoesTo(focus, {&window});
}

} // namespace

class ShieldWindowGuardTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        // Anything else the window system complains about is a fault here.
        QTest::failOnWarning(QRegularExpression(".*"));
    }

    void theLockWindowIsHeldWhileTheShieldIsUp()
    {
        Shield shield;
        shield.approve();
        QWindow window;
        window.setFlags(Qt::Window | Qt::WindowTitleHint);
        window.resize(390, 844);
        window.show();
        QVERIFY(becomesActive(window));
        ShieldWindowGuard guard(shield.service);
        guard.setWindow(&window);
        QVERIFY(!guard.isGuarding());

        // Raised once and the grab asked for once.
        QTest::ignoreMessage(QtWarningMsg, kNoRaise);
        QTest::ignoreMessage(QtWarningMsg, kNoGrab);
        shield.service.activateShield();

        QVERIFY(guard.isGuarding());
        QCOMPARE(window.windowStates(), Qt::WindowStates(Qt::WindowFullScreen));
        QVERIFY(window.flags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(window.flags().testFlag(Qt::WindowTitleHint));
        QVERIFY(window.isVisible());
        QVERIFY(!guard.hasKeyboard()); // nothing granted it here

        // Another window that takes the focus loses it again to the lock window. (Before anything
        // shows the window full screen again, which asks for the focus by itself.)
        QWindow other;
        other.resize(100, 100);
        QSignalSpy focus(qGuiApp, &QGuiApplication::focusWindowChanged);
        QTest::ignoreMessage(QtWarningMsg, kNoRaise);
        other.show();
        other.requestActivate();
        QTest::ignoreMessage(QtWarningMsg, kNoGrab); // asked again with the focus back
        QVERIFY(focusGoesTo(focus, {&other, &window}));
        QVERIFY(window.isActive());

        // Whatever takes it out of full screen (the window manager, a shortcut) is undone.
        window.showNormal();
        QCOMPARE(window.windowStates(), Qt::WindowStates(Qt::WindowFullScreen));
        window.showMinimized();
        QCOMPARE(window.windowStates(), Qt::WindowStates(Qt::WindowFullScreen));

        shield.service.deactivateShield();
        QVERIFY(!guard.isGuarding());
        QCOMPARE(window.flags(), Qt::WindowFlags(Qt::Window | Qt::WindowTitleHint));
        QCOMPARE(window.windowStates(), Qt::WindowStates(Qt::WindowNoState));
        QVERIFY(window.isVisible());

        // Lifted: the window no longer takes anything back.
        other.requestActivate();
        QVERIFY(focusGoesTo(focus, {&window, &other}));
        QVERIFY(!window.isActive());
        window.showNormal();
        QCOMPARE(window.windowStates(), Qt::WindowStates(Qt::WindowNoState));
    }

    void withoutTheConsentTheWindowIsLeftAlone()
    {
        Shield shield;
        QWindow window;
        window.show();
        ShieldWindowGuard guard(shield.service);
        guard.setWindow(&window);
        shield.service.activateShield(); // nothing happens without approval
        QVERIFY(!guard.isGuarding());
        QCOMPARE(window.windowStates(), Qt::WindowStates(Qt::WindowNoState));
        QVERIFY(!window.flags().testFlag(Qt::WindowStaysOnTopHint));
    }

    // The lock window may be created after the shield went up (a relaunch into a locked
    // recording); a window the shield had to show is hidden again when it is lifted.
    void aWindowThatArrivesLaterIsHeldAndGivenBackAsItWas()
    {
        Shield shield;
        shield.approve();
        ShieldWindowGuard guard(shield.service);
        shield.service.activateShield();
        QVERIFY(!guard.isGuarding());

        QWindow window;
        window.setFlags(Qt::Window);
        QTest::ignoreMessage(QtWarningMsg, kNoRaise);
        QTest::ignoreMessage(QtWarningMsg, kNoGrab);
        guard.setWindow(&window);
        QVERIFY(guard.isGuarding());
        QVERIFY(window.isVisible());
        QCOMPARE(window.windowStates(), Qt::WindowStates(Qt::WindowFullScreen));

        // Handing over another window gives the first one back.
        QWindow replacement;
        replacement.setFlags(Qt::Window);
        replacement.showMaximized();
        QTest::ignoreMessage(QtWarningMsg, kNoRaise);
        QTest::ignoreMessage(QtWarningMsg, kNoGrab);
        guard.setWindow(&replacement);
        QVERIFY(!window.isVisible());
        QCOMPARE(window.flags(), Qt::WindowFlags(Qt::Window));
        QCOMPARE(replacement.windowStates(), Qt::WindowStates(Qt::WindowFullScreen));

        shield.service.deactivateShield();
        QCOMPARE(replacement.windowStates(), Qt::WindowStates(Qt::WindowMaximized));
        QVERIFY(replacement.isVisible());
        QCOMPARE(replacement.flags(), Qt::WindowFlags(Qt::Window));
    }
};

QTEST_MAIN(ShieldWindowGuardTest)
#include "tst_shield_window_guard.moc"
