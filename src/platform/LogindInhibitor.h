#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

namespace quedra {

// One inhibitor lock of systemd-logind (`what` "sleep", "idle", ...; `mode` "block" or "delay"),
// held while wanted. logind keeps the lock for as long as any copy of its file descriptor is open;
// this object holds the only one. Without logind it does nothing.
//
//   released --setHeld(true)--> asking --descriptor--> held --setHeld(false)--> released
//                                  |  descriptor while no longer wanted: closed at once
class LogindInhibitor : public QObject {
    Q_OBJECT

public:
    struct Lock {
        QString what;
        QString who;
        QString why;
        QString mode;
    };

    LogindInhibitor(QDBusConnection systemBus, Lock lock, QObject *parent = nullptr);
    ~LogindInhibitor() override;

    void setHeld(bool held);
    bool isHeld() const { return m_descriptor.isValid(); }

private:
    void ask();

    QDBusConnection m_bus;
    Lock m_lock;
    bool m_wanted = false;
    bool m_asking = false;
    QDBusUnixFileDescriptor m_descriptor;
};

} // namespace quedra
