// The scene phase of the app's window: what the user sees of the window and what logind says of
// the session, made one phase.
#include "WindowScenePhase.h"

#include "platform/LogindSessionState.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

using namespace quedra;

using Phase = QuedraApp::ScenePhase;
using Facts = WindowScenePhase::Facts;
// Checks how facts about a window and its login session become one of three phases. One test gives
// hand-made `Facts` to the static `phaseOf()`; the other lets a `WindowScenePhase` follow a real
// window and records what it signals. The declaration here lets QTest carry `Facts` as a column
// type.
Q_DECLARE_METATYPE(WindowScenePhase::Facts)

namespace {

// The starting point for most rows: a window on screen, with or without the focus. The rows then
// change single facts.
Facts seen(bool active)
{
    Facts facts;
    facts.exposedOnce = facts.visible = facts.exposed = true;
    facts.active = active;
    return facts;
}

// Works on a copy and returns it, so a row can state its difference in one expression.
template<typename Change>
Facts with(Facts facts, Change change)
{
    change(facts);
    return facts;
}

} // namespace

class WindowScenePhaseTest : public QObject {
    Q_OBJECT

private slots:
    void whatTheUserSeesIsThePhase_data()
    {
        QTest::addColumn<Facts>("facts");
        QTest::addColumn<Phase>("phase");
        // `exposedOnce` decides here: a window that is not exposed yet is inactive, while "covered
        // whole" below, exposed earlier, is background.
        QTest::newRow("starting, not yet exposed") << with(seen(true), [](Facts &f) { f.exposedOnce = f.exposed = false; })
                                                   << Phase::inactive;
        QTest::newRow("shown with the focus") << seen(true) << Phase::active;
        QTest::newRow("shown, focus elsewhere") << seen(false) << Phase::inactive;
        QTest::newRow("minimised") << with(seen(false), [](Facts &f) { f.minimised = true; }) << Phase::background;
        QTest::newRow("minimised, still mapped") << with(seen(true), [](Facts &f) { f.minimised = true; })
                                                 << Phase::background;
        QTest::newRow("hidden") << with(seen(false), [](Facts &f) { f.visible = f.exposed = false; }) << Phase::background;
        QTest::newRow("covered whole") << with(seen(true), [](Facts &f) { f.exposed = false; }) << Phase::background;
        QTest::newRow("session locked or asleep") << with(seen(true), [](Facts &f) { f.sessionHidesTheApp = true; })
                                                  << Phase::background;
        // Even a locked session does not make it background before the first exposure.
        QTest::newRow("locked before it was ever shown")
            << with(Facts{}, [](Facts &f) { f.sessionHidesTheApp = true; }) << Phase::inactive;
    }
    void whatTheUserSeesIsThePhase()
    {
        QFETCH(Facts, facts);
        QFETCH(Phase, phase);
        QCOMPARE(WindowScenePhase::phaseOf(facts), phase);
    }

    // A real window (on the offscreen platform): shown, minimised, shown again, hidden; each change
    // told once.
    void aWindowsChangesAreToldOnce()
    {
        QWindow window;
        window.resize(200, 300);
        // No connection of this name was opened, so nothing arrives from logind and only the
        // window drives the phase.
        LogindSessionState noSession(QDBusConnection(QStringLiteral("quedra-no-bus")));
        noSession.start();
        WindowScenePhase scene(window, noSession);
        // Attached before `show()`, so the first change is recorded too.
        QSignalSpy changes(&scene, &WindowScenePhase::phaseChanged);
        QCOMPARE(scene.phase(), Phase::inactive);

        window.show();
        window.requestActivate();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QCOMPARE(scene.phase(), Phase::active);

        // Each step ends with the phase it leads to, told by the signal.
        const auto reaches = [&](Phase phase) {
            // The phase is checked before waiting, since the change may already have happened. A
            // passing inactive phase just goes round again; 5 s without any signal is a failure.
            while (scene.phase() != phase) {
                if (!changes.wait(5000))
                    return false;
            }
            return true;
        };
        window.showMinimized();
        QVERIFY(reaches(Phase::background));
        window.showNormal();
        window.requestActivate();
        QVERIFY(reaches(Phase::active));
        window.hide();
        QVERIFY(reaches(Phase::background));

        QList<Phase> told;
        for (const QList<QVariant> &change : std::as_const(changes))
            told << change.value(0).value<Phase>();
        told.removeAll(Phase::inactive); // passing through without the focus is allowed
        // Repeats are not merged, so a phase told twice in a row, such as two backgrounds for one
        // minimise, fails here.
        QCOMPARE(told, (QList<Phase>{Phase::active, Phase::background, Phase::active, Phase::background}));
    }
};

QTEST_MAIN(WindowScenePhaseTest)
#include "tst_window_scene_phase.moc"
