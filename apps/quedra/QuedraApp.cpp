/*
 * Passes window phases and incoming URLs on to the services: a phase change becomes at most one
 * model call, and a URL is offered to the authenticator before the link handler.
 */
#include "QuedraApp.h"

#include "AppComposition.h"

#include "account/BrowserAuthenticator.h"
#include "core/AppModel.h"
#include "platform/SingleInstance.h"

namespace quedra {

QuedraApp::QuedraApp(AppComposition &services, QObject *parent) : QObject(parent), m_services(services)
{
    m_linkHandler = [this](const QUrl &url) { m_services.model().handleOpenURL(url); };
}

QuedraApp::ScenePhase QuedraApp::scenePhase(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationActive:
        return ScenePhase::active;
    case Qt::ApplicationInactive:
        return ScenePhase::inactive;
    case Qt::ApplicationHidden:
    case Qt::ApplicationSuspended:
        return ScenePhase::background;
    }
    // Reached only by a value outside the four cases; inactive makes no model call.
    return ScenePhase::inactive;
}

void QuedraApp::setScenePhase(ScenePhase phase)
{
    if (phase == m_phase)
        return;
    m_phase = phase;
    switch (phase) {
    case ScenePhase::active:
        m_services.model().sceneDidBecomeActive();
        break;
    case ScenePhase::background:
        m_services.model().sceneDidEnterBackground();
        break;
    // Nothing is sent, but the phase is stored: active, inactive, active calls
    // sceneDidBecomeActive twice with no background call between.
    case ScenePhase::inactive:
        break;
    }
}

void QuedraApp::takeURLsFrom(SingleInstance &instance)
{
    connect(&instance, &SingleInstance::urlsReceived, this, [this](const QStringList &urls) {
        for (const QString &url : urls)
            openURL(QUrl(url));
    });
}

void QuedraApp::openURL(const QUrl &url)
{
    // A URL taken as a sign-in answer stops here, so the link handler never sees it.
    if (m_services.authenticator().deliverCallback(url))
        return;
    if (m_linkHandler)
        m_linkHandler(url);
}

} // namespace quedra
