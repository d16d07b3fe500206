#pragma once
// The stand-ins of fake_bus_services, driven from a test: started as a process of their own on the
// private bus, their calls heard as they happen; and a sysfs tree with backlights for them to set.
// A test that includes this defines QUEDRA_FAKE_BUS_SERVICES as the stand-ins' program.

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>

namespace quedra::test {

inline constexpr int signalPatience = 10000;
inline const QString controlName = QStringLiteral("org.quedra.test.BusServices");
inline const QString recorderPath = QStringLiteral("/recorder");
inline const QString recorderInterface = QStringLiteral("org.quedra.test.Recorder");

// The stand-ins for logind, the screen saver service and feedbackd, as a process of their own on
// the private bus; gone with this object, and with the test process should it crash.
class FakeBusServices : public QObject {
    Q_OBJECT

public:
    explicit FakeBusServices(QDBusConnection bus) : m_bus(std::move(bus)) {}
    ~FakeBusServices() override
    {
        m_process.kill();
        m_process.waitForFinished();
    }

    bool start(const QStringList &arguments)
    {
        QDBusServiceWatcher watcher(controlName, m_bus, QDBusServiceWatcher::WatchForRegistration);
        QSignalSpy registered(&watcher, &QDBusServiceWatcher::serviceRegistered);
        QSignalSpy ended(&m_process, &QProcess::finished);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(QUEDRA_FAKE_BUS_SERVICES), arguments);
        if (!registered.wait(signalPatience) || !ended.isEmpty())
            return false;
        return m_bus.connect(controlName, recorderPath, recorderInterface, QStringLiteral("Called"), this,
                             SLOT(noteCall(QString, QStringList)))
            && m_bus.connect(controlName, recorderPath, recorderInterface, QStringLiteral("Released"), this,
                             SLOT(noteRelease(QString)));
    }

    // Waits until `member` has been called `count` times in all; its latest arguments.
    QStringList waitForCall(const QString &member, int count = 1)
    {
        while (callCount(member) < count) {
            QSignalSpy spy(this, &FakeBusServices::called);
            if (!spy.wait(signalPatience))
                return {QStringLiteral("<no call to %1>").arg(member)};
        }
        QStringList latest;
        for (const auto &[calledMember, arguments] : m_calls) {
            if (calledMember == member)
                latest = arguments;
        }
        return latest;
    }

    bool waitForRelease(const QString &what)
    {
        while (!m_released.removeOne(what)) {
            QSignalSpy spy(this, &FakeBusServices::released);
            if (!spy.wait(signalPatience))
                return false;
        }
        return true;
    }

    // Waits until `member` has been called with arguments `matches` accepts; those arguments.
    template<typename Matches>
    QStringList waitForCallWhere(const QString &member, Matches matches)
    {
        for (;;) {
            for (const auto &[calledMember, arguments] : m_calls) {
                if (calledMember == member && matches(arguments))
                    return arguments;
            }
            QSignalSpy spy(this, &FakeBusServices::called);
            if (!spy.wait(signalPatience))
                return {QStringLiteral("<no such call to %1>").arg(member)};
        }
    }
    // The arguments of every call to `member` heard so far, oldest first.
    QList<QStringList> callsTo(const QString &member) const
    {
        QList<QStringList> found;
        for (const auto &[calledMember, arguments] : m_calls) {
            if (calledMember == member)
                found << arguments;
        }
        return found;
    }

    // Asked on the connection the layers use, so it is answered after everything they sent.
    QStringList calls() { return ask(QStringLiteral("Calls")); }
    QStringList held() { return ask(QStringLiteral("Held")); }

    // The session locked or unlocked: by the screen locker's hint, or by logind's request to it.
    bool setLockedHint(bool locked) { return control(QStringLiteral("SetLockedHint"), locked); }
    bool requestLock(bool lock) { return control(QStringLiteral("EmitLock"), lock); }

    // Returns once the layers have seen logind's signal: it reaches this connection ahead of
    // the answer.
    bool prepareForSleep(bool starting) { return control(QStringLiteral("EmitPrepareForSleep"), starting); }

Q_SIGNALS:
    void called();
    void released();

private Q_SLOTS:
    void noteCall(const QString &member, const QStringList &arguments)
    {
        m_calls.append({member, arguments});
        emit called();
    }
    void noteRelease(const QString &what)
    {
        m_released << what;
        emit released();
    }

private:
    bool control(const QString &member, bool argument)
    {
        QDBusMessage call = recorderCall(member);
        call << argument;
        QDBusPendingCallWatcher answer(m_bus.asyncCall(call));
        QSignalSpy answered(&answer, &QDBusPendingCallWatcher::finished);
        return answered.wait(signalPatience) && !answer.isError();
    }
    QDBusMessage recorderCall(const QString &member) const
    {
        return QDBusMessage::createMethodCall(controlName, recorderPath, recorderInterface, member);
    }
    QStringList ask(const QString &member)
    {
        const QDBusReply<QStringList> reply = m_bus.call(recorderCall(member));
        return reply.isValid() ? reply.value() : QStringList{QStringLiteral("<%1 failed>").arg(member)};
    }
    int callCount(const QString &member) const
    {
        return int(std::count_if(m_calls.cbegin(), m_calls.cend(),
                                 [&](const auto &call) { return call.first == member; }));
    }

    QDBusConnection m_bus;
    QProcess m_process;
    QList<QPair<QString, QStringList>> m_calls;
    QStringList m_released;
};

// A sysfs tree in a temporary directory, laid out as the kernel does: class entries are links
// to the device directories.
class FakeSysfs {
public:
    bool addBacklight(const QString &name, const QString &type, int maximum, int level)
    {
        const QString device = m_root.filePath(QStringLiteral("devices/platform/") + name);
        const QString classDirectory = m_root.filePath(QStringLiteral("class/backlight"));
        return QDir().mkpath(device) && QDir().mkpath(classDirectory) && write(device + "/type", type.toUtf8())
            && write(device + "/max_brightness", QByteArray::number(maximum))
            && write(device + "/brightness", QByteArray::number(level))
            && QFile::link(device, classDirectory + QLatin1Char('/') + name);
    }
    int level(const QString &name) const
    {
        QFile file(m_root.filePath(QStringLiteral("class/backlight/%1/brightness").arg(name)));
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : -1;
    }
    QString root() const { return m_root.path(); }

private:
    static bool write(const QString &path, const QByteArray &content)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(content + '\n') > 0;
    }
    QTemporaryDir m_root;
};

} // namespace quedra::test
