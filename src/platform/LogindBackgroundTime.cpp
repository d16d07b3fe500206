#include "platform/LogindBackgroundTime.h"

#include "platform/BusService.h"
#include "platform/Logind.h"

#include <QDBusPendingReply>
#include <QDBusVariant>

#include <algorithm>
#include <limits>
#include <utility>

namespace quedra {
namespace {

constexpr quint64 longestWindow = quint64(std::numeric_limits<int>::max()) * 1000;

} // namespace

LogindBackgroundTime::LogindBackgroundTime(QDBusConnection systemBus, QString who,
                                           std::chrono::milliseconds expiryMargin, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(systemBus))
    , m_who(std::move(who))
    , m_expiryMargin(expiryMargin)
{
    m_expiry.setSingleShot(true);
    connect(&m_expiry, &QTimer::timeout, this, &LogindBackgroundTime::expireHolds);
    if (m_bus.isConnected())
        m_bus.connect(logind::service, logind::managerPath, logind::managerInterface, QStringLiteral("PrepareForSleep"),
                      this, SLOT(prepareForSleep(bool)));
}

LogindBackgroundTime::~LogindBackgroundTime()
{
    if (m_bus.isConnected())
        m_bus.disconnect(logind::service, logind::managerPath, logind::managerInterface,
                         QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
}

std::optional<BackgroundTime::Token> LogindBackgroundTime::beginHold(const QString &name, std::function<void()> expired)
{
    if (!serviceReachable(m_bus, logind::service))
        return std::nullopt;
    const Token token = m_nextToken++;
    const bool first = m_holds.empty();
    m_holds.emplace(token, std::move(expired));
    takeInhibitor(name);
    // Begun while a suspend is under way: it gets the rest of that window too.
    if (first && m_suspendAnnounced)
        startExpiryWindow();
    return token;
}

void LogindBackgroundTime::endHold(Token token)
{
    if (m_holds.erase(token) == 0 || !m_holds.empty())
        return;
    m_expiry.stop();
    releaseInhibitor();
}

void LogindBackgroundTime::takeInhibitor(const QString &why)
{
    if (m_asking || m_inhibitor.isValid())
        return;
    m_asking = true;
    const QDBusMessage call = logind::inhibitCall(QStringLiteral("sleep"), m_who, why, QStringLiteral("delay"));
    whenAnswered(this, m_bus.asyncCall(call, int(busCallTimeout.count())), [this](const QDBusPendingCall &answer) {
        m_asking = false;
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = answer;
        // Holds that ended meanwhile need no lock; the watcher's copy closes with it.
        if (!reply.isError() && !m_holds.empty())
            m_inhibitor = reply.value();
    });
}

void LogindBackgroundTime::prepareForSleep(bool starting)
{
    m_suspendAnnounced = starting;
    if (!starting) {
        // Resumed (or the suspend was called off): the holds run on as before.
        m_expiry.stop();
        return;
    }
    if (!m_holds.empty())
        startExpiryWindow();
}

// The window is read when the suspend is announced, so that a changed logind setting counts.
void LogindBackgroundTime::startExpiryWindow()
{
    QDBusMessage call = QDBusMessage::createMethodCall(logind::service, logind::managerPath,
                                                       QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << logind::managerInterface << QStringLiteral("InhibitDelayMaxUSec");
    whenAnswered(this, m_bus.asyncCall(call, int(busCallTimeout.count())), [this](const QDBusPendingCall &answer) {
        if (!m_suspendAnnounced || m_holds.empty())
            return;
        const QDBusPendingReply<QDBusVariant> reply = answer;
        if (reply.isError()) {
            // Not knowing how long logind waits, nothing is promised beyond now.
            expireHolds();
            return;
        }
        // logind's "infinity" and other windows beyond a timer's reach are cut to what it can wait.
        const quint64 microseconds = std::min(reply.value().variant().toULongLong(), longestWindow);
        const auto window = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::microseconds(microseconds));
        m_expiry.start(std::max(window - m_expiryMargin, std::chrono::milliseconds::zero()));
    });
}

void LogindBackgroundTime::expireHolds()
{
    m_expiry.stop();
    const auto holds = std::exchange(m_holds, {});
    // Given back first: a hold begun from an expiry handler takes a lock of its own.
    releaseInhibitor();
    for (const auto &[token, expired] : holds) {
        if (expired)
            expired();
    }
}

void LogindBackgroundTime::releaseInhibitor()
{
    // logind lets the suspend go on once the last copy of the descriptor is closed.
    m_inhibitor = QDBusUnixFileDescriptor();
}

} // namespace quedra
