#pragma once

#include <QObject>
#include <QUrl>

#include <functional>

namespace quedra {

class AppComposition;
class SingleInstance;

// The app's entry object: routes the scene phase and the URLs the app is opened with to the model.
// Lives for the whole process. The window's phase comes from WindowScenePhase; without a window the
// app is always active.
class QuedraApp : public QObject {
    Q_OBJECT
public:
    enum class ScenePhase { inactive, active, background };
    Q_ENUM(ScenePhase)

    explicit QuedraApp(AppComposition &services, QObject *parent = nullptr);

    static ScenePhase scenePhase(Qt::ApplicationState state);
    ScenePhase currentScenePhase() const { return m_phase; }

    // Where links other than a sign-in answer go; the model's handleOpenURL unless replaced (the
    // headless run, which has no help to show, starts recording at once).
    void setLinkHandler(std::function<void(const QUrl &)> handler) { m_linkHandler = std::move(handler); }

    // URLs handed over by later starts of the app (the URL handler, `quedra --open`) are opened here.
    void takeURLsFrom(SingleInstance &instance);

public slots:
    // Only changes reach the model; the first phase counts as a change from inactive.
    void setScenePhase(quedra::QuedraApp::ScenePhase phase);
    // Qt's application state: active, inactive, or hidden/suspended (= background).
    void applicationStateChanged(Qt::ApplicationState state) { setScenePhase(scenePhase(state)); }
    // A URL the app was opened with (command line, or handed over by a second instance): the
    // answer of a sign-in in progress, else a link.
    void openURL(const QUrl &url);

private:
    AppComposition &m_services;
    ScenePhase m_phase = ScenePhase::inactive;
    std::function<void(const QUrl &)> m_linkHandler;
};

} // namespace quedra
