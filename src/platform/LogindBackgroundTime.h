#pragma once

#include "platform/BackgroundTime.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <map>

namespace quedra {

// Background time on a Linux system: while any hold is open, a "sleep" delay inhibitor of
// systemd-logind keeps the machine from suspending under the work. logind waits for delay
// inhibitors at most its InhibitDelayMaxUSec after announcing the suspend; holds still open
// `expiryMargin` before that runs out expire, and the inhibitor is given back so that the
// suspend goes ahead at once. Without logind no time is given.
//
//   no holds --beginHold--> held (inhibitor taken once) --last endHold--> no holds
//                             | PrepareForSleep(true)
//                             v
//                           suspend announced --window over--> holds expire, inhibitor released
//                             | last endHold: released as usual, nothing expires
class LogindBackgroundTime final : public QObject, public BackgroundTime {
    Q_OBJECT

public:
    // `who` is how the system lists the app among the inhibitors.
    LogindBackgroundTime(QDBusConnection systemBus, QString who,
                         std::chrono::milliseconds expiryMargin = std::chrono::milliseconds(500),
                         QObject *parent = nullptr);
    ~LogindBackgroundTime() override;

    std::optional<Token> beginHold(const QString &name, std::function<void()> expired) override;
    void endHold(Token token) override;

private Q_SLOTS:
    void prepareForSleep(bool starting);

private:
    void takeInhibitor(const QString &why);
    void startExpiryWindow();
    void expireHolds();
    void releaseInhibitor();

    QDBusConnection m_bus;
    QString m_who;
    std::chrono::milliseconds m_expiryMargin;
    std::map<Token, std::function<void()>> m_holds;
    Token m_nextToken = 1;
    bool m_asking = false;
    bool m_suspendAnnounced = false;
    QDBusUnixFileDescriptor m_inhibitor;
    QTimer m_expiry;
};

} // namespace quedra
