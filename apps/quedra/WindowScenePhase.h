#pragma once

#include "QuedraApp.h"

#include <QObject>
#include <QPointer>
#include <QWindow>

namespace quedra {

class LogindSessionState;

// The scene phase of the app's window on a Linux desktop, which tells the app only whether it has
// the focus: the phase follows what the user sees. The window minimised, hidden or no longer
// exposed (unmapped, covered whole), the session locked or the machine about to sleep is the
// background; the window shown, exposed and focused again is active; shown without the focus is
// inactive. Until the window has been exposed once the app is still starting: inactive.
class WindowScenePhase : public QObject {
    Q_OBJECT
public:
    struct Facts {
        bool exposedOnce = false;
        bool visible = false;
        bool minimised = false;
        bool exposed = false;
        bool active = false;
        bool sessionHidesTheApp = false;
    };
    static QuedraApp::ScenePhase phaseOf(const Facts &facts);

    WindowScenePhase(QWindow &window, LogindSessionState &session, QObject *parent = nullptr);

    QuedraApp::ScenePhase phase() const { return m_phase; }
    Facts facts() const;

signals:
    // Emitted on a change only.
    void phaseChanged(QuedraApp::ScenePhase phase);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void update();

    QPointer<QWindow> m_window;
    LogindSessionState &m_session;
    bool m_exposedOnce = false;
    QuedraApp::ScenePhase m_phase = QuedraApp::ScenePhase::inactive;
};

} // namespace quedra
