#include "platform/SessionIdleInhibitor.h"

#include "platform/BusService.h"
#include "platform/Logind.h"

#include <QDBusPendingReply>

namespace quedra {
namespace {

const QString screenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString screenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString screenSaverInterface = QStringLiteral("org.freedesktop.ScreenSaver");

} // namespace

SessionIdleInhibitor::SessionIdleInhibitor(QDBusConnection sessionBus, QDBusConnection systemBus, QString application,
                                           QString reason, QObject *parent)
    : QObject(parent)
    , m_session(std::move(sessionBus))
    , m_system(std::move(systemBus))
    , m_application(std::move(application))
    , m_reason(std::move(reason))
{
}

SessionIdleInhibitor::~SessionIdleInhibitor()
{
    // A cookie still on its way would never be given back: the app's connection, to which the
    // screen saver ties it, outlives this object. It is waited for (bounded by the call's timeout).
    if (m_screenSaverAnswer) {
        m_screenSaverAnswer->waitForFinished();
        const QDBusPendingReply<quint32> reply = *m_screenSaverAnswer;
        if (!reply.isError())
            m_cookie = reply.value();
    }
    release();
}

bool SessionIdleInhibitor::isAvailable() const
{
    return serviceReachable(m_session, screenSaverService) || serviceReachable(m_system, logind::service);
}

void SessionIdleInhibitor::setInhibited(bool inhibited)
{
    m_wanted = inhibited;
    if (!inhibited) {
        // An answer still on its way is given back when it arrives.
        release();
        return;
    }
    if (m_asking || m_cookie || m_logindLock.isValid())
        return;
    if (serviceReachable(m_session, screenSaverService))
        askScreenSaver();
    else
        askLogind();
}

void SessionIdleInhibitor::askScreenSaver()
{
    QDBusMessage call = QDBusMessage::createMethodCall(screenSaverService, screenSaverPath, screenSaverInterface,
                                                       QStringLiteral("Inhibit"));
    call << m_application << m_reason;
    m_asking = true;
    m_screenSaverAnswer = m_session.asyncCall(call, int(busCallTimeout.count()));
    whenAnswered(this, *m_screenSaverAnswer, [this](const QDBusPendingCall &answer) {
        m_screenSaverAnswer.reset();
        const QDBusPendingReply<quint32> reply = answer;
        if (reply.isError()) {
            // A screen saver that refuses is as good as none.
            askLogind();
            return;
        }
        m_asking = false;
        m_cookie = reply.value();
        if (!m_wanted)
            release();
    });
}

void SessionIdleInhibitor::askLogind()
{
    if (!serviceReachable(m_system, logind::service)) {
        m_asking = false;
        return;
    }
    m_asking = true;
    const QDBusMessage call = logind::inhibitCall(QStringLiteral("idle"), m_application, m_reason, QStringLiteral("block"));
    whenAnswered(this, m_system.asyncCall(call, int(busCallTimeout.count())), [this](const QDBusPendingCall &answer) {
        m_asking = false;
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = answer;
        if (reply.isError() || !m_wanted)
            return;
        m_logindLock = reply.value();
    });
}

void SessionIdleInhibitor::release()
{
    if (m_cookie) {
        QDBusMessage call = QDBusMessage::createMethodCall(screenSaverService, screenSaverPath, screenSaverInterface,
                                                           QStringLiteral("UnInhibit"));
        call << *m_cookie;
        m_session.send(call);
        m_cookie.reset();
    }
    // logind drops the lock when the last copy of its descriptor is closed.
    m_logindLock = QDBusUnixFileDescriptor();
}

} // namespace quedra
