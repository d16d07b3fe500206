/*
 * Window signals, filtered events and session changes all end in update(), which gathers fresh
 * facts and lets phaseOf() reduce them to one phase. Between calls only the last phase and the
 * exposed-once latch are kept, so a signal's own arguments are not needed.
 */
#include "WindowScenePhase.h"

#include "platform/LogindSessionState.h"

#include <QEvent>

namespace quedra {

QuedraApp::ScenePhase WindowScenePhase::phaseOf(const Facts &facts)
{
    // Tested first: a window still waiting for its first exposure is also not exposed, which the
    // next test would call background.
    if (!facts.exposedOnce)
        return QuedraApp::ScenePhase::inactive;
    if (facts.sessionHidesTheApp || !facts.visible || facts.minimised || !facts.exposed)
        return QuedraApp::ScenePhase::background;
    return facts.active ? QuedraApp::ScenePhase::active : QuedraApp::ScenePhase::inactive;
}

WindowScenePhase::WindowScenePhase(QWindow &window, LogindSessionState &session, QObject *parent)
    : QObject(parent), m_window(&window), m_session(session)
{
    // Exposure has no signal of its own: the window's expose events tell it, and the flag they
    // carry is already the window's when they pass here.
    window.installEventFilter(this);
    connect(&window, &QWindow::visibilityChanged, this, &WindowScenePhase::update);
    connect(&window, &QWindow::windowStateChanged, this, &WindowScenePhase::update);
    connect(&window, &QWindow::activeChanged, this, &WindowScenePhase::update);
    connect(&session, &LogindSessionState::changed, this, &WindowScenePhase::update);
    // The window may have been exposed before the filter was installed.
    m_exposedOnce = window.isExposed();
    // Set without a signal, since nothing can be connected yet; runWindow reads phase() for the
    // starting value.
    m_phase = phaseOf(facts());
}

WindowScenePhase::Facts WindowScenePhase::facts() const
{
    Facts facts;
    facts.exposedOnce = m_exposedOnce;
    facts.sessionHidesTheApp = m_session.hidesTheApp();
    // Once the window is destroyed the defaults stay, so visible is false.
    if (const QWindow *window = m_window) {
        facts.visible = window->isVisible();
        facts.minimised = window->windowStates().testFlag(Qt::WindowMinimized)
            || window->visibility() == QWindow::Minimized;
        facts.exposed = window->isExposed();
        facts.active = window->isActive();
    }
    return facts;
}

bool WindowScenePhase::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && (event->type() == QEvent::Expose || event->type() == QEvent::Show
                                || event->type() == QEvent::Hide)) {
        // Never cleared, so hiding the window later gives background, not inactive.
        if (m_window->isExposed())
            m_exposedOnce = true;
        update();
    }
    return QObject::eventFilter(watched, event);
}

void WindowScenePhase::update()
{
    const QuedraApp::ScenePhase phase = phaseOf(facts());
    if (phase == m_phase)
        return;
    // Stored before emitting, so a slot that calls phase() gets the new value.
    m_phase = phase;
    emit phaseChanged(phase);
}

} // namespace quedra
