/*
 * Follows one logind session over the system bus and reduces what it reports to two flags, locked
 * and preparing for sleep. start() subscribes to the sleep signal and asks for the session's
 * object path; the answer leads to followSession(), which subscribes to that object and then reads
 * the lock hint. Signals and replies about the lock all end in setLocked(), which emits changed()
 * only on a real change. Each way through the start-up ends in setReady(), also when logind is
 * unreachable or answers with an error.
 */
#include "platform/LogindSessionState.h"

#include "platform/BusService.h"
#include "platform/Logind.h"

#include <QDBusObjectPath>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace quedra {
namespace {

const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString lockedHint = QStringLiteral("LockedHint");

} // namespace

LogindSessionState::LogindSessionState(QDBusConnection systemBus, QObject *parent)
    : QObject(parent), m_bus(std::move(systemBus))
{
}

LogindSessionState::~LogindSessionState()
{
    if (!m_bus.isConnected())
        return;
    // Each disconnect names the same service, path, interface, signal and slot as its connect,
    // since Qt matches a subscription by these.
    m_bus.disconnect(logind::service, logind::managerPath, logind::managerInterface, QStringLiteral("PrepareForSleep"),
                     this, SLOT(prepareForSleep(bool)));
    // The path is empty until GetSession has been answered, so there are no session subscriptions
    // to undo.
    if (m_sessionPath.isEmpty())
        return;
    m_bus.disconnect(logind::service, m_sessionPath, logind::sessionInterface, QStringLiteral("Lock"), this,
                     SLOT(sessionLocked()));
    m_bus.disconnect(logind::service, m_sessionPath, logind::sessionInterface, QStringLiteral("Unlock"), this,
                     SLOT(sessionUnlocked()));
    m_bus.disconnect(logind::service, m_sessionPath, propertiesInterface, QStringLiteral("PropertiesChanged"), this,
                     SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
}

void LogindSessionState::start()
{
    if (std::exchange(m_started, true))
        return;
    if (!serviceReachable(m_bus, logind::service)) {
        // Here ready() is emitted before start() returns, so a listener has to be connected before
        // calling start().
        setReady();
        return;
    }
    m_bus.connect(logind::service, logind::managerPath, logind::managerInterface, QStringLiteral("PrepareForSleep"),
                  this, SLOT(prepareForSleep(bool)));
    // Signals come from the session's own object, not from the "auto" alias that calls may use.
    QDBusMessage call = QDBusMessage::createMethodCall(logind::service, logind::managerPath, logind::managerInterface,
                                                       QStringLiteral("GetSession"));
    call << QStringLiteral("auto");
    whenAnswered(this, m_bus.asyncCall(call, int(busCallTimeout.count())), [this](const QDBusPendingCall &answer) {
        const QDBusPendingReply<QDBusObjectPath> reply = answer;
        // Outside any session (a service without a seat) there is no lock to follow.
        if (reply.isError()) {
            setReady();
            return;
        }
        followSession(reply.value().path());
    });
}

void LogindSessionState::followSession(const QString &path)
{
    // Stored first because readLockedHint() addresses its call to this path and the destructor
    // needs it to unsubscribe.
    m_sessionPath = path;
    m_bus.connect(logind::service, path, logind::sessionInterface, QStringLiteral("Lock"), this, SLOT(sessionLocked()));
    m_bus.connect(logind::service, path, logind::sessionInterface, QStringLiteral("Unlock"), this,
                  SLOT(sessionUnlocked()));
    m_bus.connect(logind::service, path, propertiesInterface, QStringLiteral("PropertiesChanged"), this,
                  SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
    // Read after subscribing: a change in between arrives as a signal too.
    readLockedHint();
}

void LogindSessionState::readLockedHint()
{
    QDBusMessage call = QDBusMessage::createMethodCall(logind::service, m_sessionPath, propertiesInterface,
                                                       QStringLiteral("Get"));
    call << logind::sessionInterface << lockedHint;
    whenAnswered(this, m_bus.asyncCall(call, int(busCallTimeout.count())), [this](const QDBusPendingCall &answer) {
        const QDBusPendingReply<QDBusVariant> reply = answer;
        // On an error the lock state stays as it was, and readiness is still reported. On success
        // changed() comes before ready(), so a listener to ready() sees the state just read.
        if (!reply.isError())
            setLocked(reply.value().variant().toBool());
        setReady();
    });
}

void LogindSessionState::prepareForSleep(bool starting)
{
    if (m_preparingForSleep == starting)
        return;
    m_preparingForSleep = starting;
    emit changed();
}

void LogindSessionState::sessionLocked()
{
    setLocked(true);
}

void LogindSessionState::sessionUnlocked()
{
    setLocked(false);
}

void LogindSessionState::sessionPropertiesChanged(const QString &interface, const QVariantMap &changedProperties,
                                                  const QStringList &invalidated)
{
    // PropertiesChanged covers every interface of the object; its first argument tells which one
    // changed.
    if (interface != logind::sessionInterface)
        return;
    if (changedProperties.contains(lockedHint))
        setLocked(changedProperties.value(lockedHint).toBool());
    else if (invalidated.contains(lockedHint))
        readLockedHint();
}

// A lock can be reported twice, by the Lock signal and by LockedHint turning true: the first sets
// the flag and emits changed(), the second finds it already true and returns.
void LogindSessionState::setLocked(bool locked)
{
    if (m_locked == locked)
        return;
    m_locked = locked;
    emit changed();
}

// Later re-reads of the hint end here too, so the exchange keeps ready() to a single emission.
void LogindSessionState::setReady()
{
    if (std::exchange(m_ready, true))
        return;
    emit ready();
}

} // namespace quedra
