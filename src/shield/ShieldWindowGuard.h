#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QWindow>

namespace quedra {

class ScreenTimeService;

// What the shield does to the lock window while it is up: the window is kept full screen, asks to
// stay above every other window, takes the focus back whenever it loses it, and grabs the keyboard,
// so that leaving the black screen takes the corner gesture. When the shield is lifted the window
// gets its flags and state back and the keyboard is let go.
//
// How far that reaches is the window system's call. On X11 the keyboard grab keeps every key,
// the window manager's shortcuts included, from anyone else; the X server's own keys (switching
// virtual terminals) and the power button are beyond a client. A Wayland compositor lets no
// client grab the keyboard or stack itself on top: there the window only stays full screen and
// asks for the focus back, and the compositor's shortcuts and edge gestures stay with the user.
class ShieldWindowGuard : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isGuarding READ isGuarding NOTIFY isGuardingChanged)
    // The window system granted the keyboard grab (false where it has none for clients).
    Q_PROPERTY(bool hasKeyboard READ hasKeyboard NOTIFY hasKeyboardChanged)
public:
    explicit ShieldWindowGuard(const ScreenTimeService &shield, QObject *parent = nullptr);
    ~ShieldWindowGuard() override;

    // The window that shows the lock screen; it may arrive after the shield went up.
    void setWindow(QWindow *window);

    bool isGuarding() const { return m_guarding; }
    bool hasKeyboard() const { return m_hasKeyboard; }

signals:
    void isGuardingChanged();
    void hasKeyboardChanged();

private:
    void follow();
    void engage();
    void release();
    void takeTheFocusBack();
    void keepFullScreen(Qt::WindowState state);
    void grabKeyboard();
    void setHasKeyboard(bool value);

    const ScreenTimeService &m_shield;
    QPointer<QWindow> m_window;
    bool m_guarding = false;
    bool m_hasKeyboard = false;
    Qt::WindowFlags m_flagsBefore;
    Qt::WindowStates m_statesBefore;
    bool m_visibleBefore = false;
    QList<QMetaObject::Connection> m_watches;
};

} // namespace quedra
