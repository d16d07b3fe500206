/*
 * Keeps a window in front while the shield is active and restores it afterwards. follow() compares
 * what is wanted, an active shield and a window, with m_guarding and calls engage() or release()
 * on a difference, so repeated signals do no harm. engage() saves the window's flags, states and
 * visibility and connects the watches; release() undoes both.
 */
#include "shield/ShieldWindowGuard.h"

#include "shield/ScreenTimeService.h"

namespace quedra {

ShieldWindowGuard::ShieldWindowGuard(const ScreenTimeService &shield, QObject *parent)
    : QObject(parent), m_shield(shield)
{
    // Only changes are followed from here; a shield that is already up takes effect when
    // setWindow() calls follow().
    connect(&shield, &ScreenTimeService::isShieldActiveChanged, this, &ShieldWindowGuard::follow);
}

ShieldWindowGuard::~ShieldWindowGuard()
{
    release();
}

void ShieldWindowGuard::setWindow(QWindow *window)
{
    if (window == m_window)
        return;
    // Must come before m_window changes, so that the old window gets its own saved state back.
    release();
    m_window = window;
    follow();
}

void ShieldWindowGuard::follow()
{
    const bool wanted = m_shield.isShieldActive() && m_window;
    if (wanted && !m_guarding)
        engage();
    else if (!wanted && m_guarding)
        release();
}

void ShieldWindowGuard::engage()
{
    QWindow *window = m_window;
    // Saved before the first change below, otherwise release() would restore the guarded state.
    m_flagsBefore = window->flags();
    m_statesBefore = window->windowStates();
    m_visibleBefore = window->isVisible();
    window->setFlags(m_flagsBefore | Qt::WindowStaysOnTopHint);
    window->showFullScreen();
    window->raise();
    window->requestActivate();

    m_watches << connect(window, &QWindow::activeChanged, this, &ShieldWindowGuard::takeTheFocusBack);
    m_watches << connect(window, &QWindow::windowStateChanged, this, &ShieldWindowGuard::keepFullScreen);
    // A window that is not mapped yet cannot hold the keyboard; it tries again once it is shown.
    m_watches << connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
        if (visible && !m_hasKeyboard)
            grabKeyboard();
    });
    m_guarding = true;
    emit isGuardingChanged();
    // Does nothing while the window is hidden; the visibleChanged watch then makes the attempt.
    grabKeyboard();
}

void ShieldWindowGuard::release()
{
    if (!m_guarding)
        return;
    // The watches go first: restoring a normal state would otherwise trigger keepFullScreen(),
    // which would make the window full screen again.
    for (const QMetaObject::Connection &watch : std::as_const(m_watches))
        disconnect(watch);
    m_watches.clear();
    m_guarding = false;
    if (QWindow *window = m_window) {
        if (m_hasKeyboard)
            window->setKeyboardGrabEnabled(false);
        window->setFlags(m_flagsBefore);
        window->setWindowStates(m_statesBefore);
        if (!m_visibleBefore)
            window->hide();
    }
    // Outside the block above, so the property also falls to false when the window has already
    // been destroyed.
    setHasKeyboard(false);
    emit isGuardingChanged();
}

void ShieldWindowGuard::takeTheFocusBack()
{
    QWindow *window = m_window;
    if (!window)
        return;
    // activeChanged fires on gaining and on losing the focus; only the loss needs the window
    // raised.
    if (window->isActive()) {
        // A grab refused earlier (another client held the keyboard) is tried again with the focus.
        if (!m_hasKeyboard)
            grabKeyboard();
        return;
    }
    window->raise();
    window->requestActivate();
}

void ShieldWindowGuard::keepFullScreen(Qt::WindowState state)
{
    // A minimised window, for example, is shown full screen again; the change this causes arrives
    // as WindowFullScreen and stops here.
    if (state != Qt::WindowFullScreen && m_window)
        m_window->showFullScreen();
}

void ShieldWindowGuard::grabKeyboard()
{
    // A refused grab returns false, which leaves m_hasKeyboard unset and later attempts open.
    if (m_window && m_window->isVisible())
        setHasKeyboard(m_window->setKeyboardGrabEnabled(true));
}

void ShieldWindowGuard::setHasKeyboard(bool value)
{
    if (m_hasKeyboard == value)
        return;
    m_hasKeyboard = value;
    emit hasKeyboardChanged();
}

} // namespace quedra
