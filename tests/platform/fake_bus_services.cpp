// Stands in for systemd-logind, the desktop's screen saver service and feedbackd on a private
// bus, and records every call made to them. A control object (org.quedra.test.BusServices at
// /recorder) reports the calls as signals, lists the inhibitors still held and emits logind's
// PrepareForSleep, the session's Lock and Unlock and changes of its LockedHint on request. The
// one session is reached as "auto" and by its own object, which is where its signals come from. Inhibitors are real: logind's Inhibit hands out the write end of a
// pipe, and the lock lasts until the caller has closed every copy of it, as with logind.
//
//   fake_bus_services [--logind] [--screensaver] [--feedbackd] [--sysfs <root>]
//                     [--inhibit-delay-usec <n>]
// The control name is taken last, so once it shows on the bus every other name is there too.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QVariantMap>

#include <map>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <csignal>
#include <unistd.h>

namespace {

const QString controlName = QStringLiteral("org.quedra.test.BusServices");
const QString sessionPath = QStringLiteral("/org/freedesktop/login1/session/_31");
const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");

class Recorder : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.quedra.test.Recorder")

public:
    struct Inhibitor {
        QString what;
        QString mode;
        int readEnd;
        std::unique_ptr<QSocketNotifier> notifier;
    };

    // Reported once the call has been answered: a caller on the same connection as the test
    // has its answer before the test hears of the call.
    void record(const QString &member, const QStringList &arguments)
    {
        m_calls << member + QLatin1Char('(') + arguments.join(QLatin1Char(',')) + QLatin1Char(')');
        QMetaObject::invokeMethod(this, [this, member, arguments] { emit Called(member, arguments); },
                                  Qt::QueuedConnection);
    }

    // The write end goes to the caller; this side sees the end of the pipe once the caller has
    // closed every copy of it.
    QDBusUnixFileDescriptor openInhibitor(const QString &what, const QString &mode)
    {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return {};
        QDBusUnixFileDescriptor handedOut(ends[1]);
        ::close(ends[1]);
        const int id = m_nextInhibitor++;
        auto notifier = std::make_unique<QSocketNotifier>(ends[0], QSocketNotifier::Read);
        connect(notifier.get(), &QSocketNotifier::activated, this, [this, id] { closeInhibitor(id); });
        m_inhibitors.emplace(id, Inhibitor{what, mode, ends[0], std::move(notifier)});
        return handedOut;
    }

    std::map<quint32, QString> cookies;
    quint32 nextCookie = 41;
    bool lockedHint = false;

public Q_SLOTS:
    QStringList Calls() const { return m_calls; }

    // "what:mode" for each logind inhibitor and "screensaver:<cookie>" for each cookie still
    // held, looked at now: a descriptor the caller closed before asking is not listed.
    QStringList Held()
    {
        QStringList held;
        std::vector<int> closed;
        for (const auto &[id, inhibitor] : m_inhibitors) {
            pollfd probe{inhibitor.readEnd, POLLIN, 0};
            if (poll(&probe, 1, 0) == 1 && (probe.revents & (POLLHUP | POLLIN)))
                closed.push_back(id);
            else
                held << inhibitor.what + QLatin1Char(':') + inhibitor.mode;
        }
        for (int id : closed)
            closeInhibitor(id);
        for (const auto &[cookie, application] : cookies)
            held << QStringLiteral("screensaver:%1").arg(cookie);
        return held;
    }

    void EmitPrepareForSleep(bool starting)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        signal << starting;
        QDBusConnection::sessionBus().send(signal);
    }

    // As a screen locker does once the screen is locked or unlocked.
    void SetLockedHint(bool locked)
    {
        lockedHint = locked;
        QDBusMessage signal = QDBusMessage::createSignal(sessionPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                         QStringLiteral("PropertiesChanged"));
        signal << sessionInterface << QVariantMap{{QStringLiteral("LockedHint"), locked}} << QStringList();
        QDBusConnection::sessionBus().send(signal);
    }

    // As logind does when asked to lock or unlock the session (loginctl lock-session).
    void EmitLock(bool lock)
    {
        QDBusConnection::sessionBus().send(
            QDBusMessage::createSignal(sessionPath, sessionInterface, lock ? QStringLiteral("Lock") : QStringLiteral("Unlock")));
    }

Q_SIGNALS:
    void Called(const QString &member, const QStringList &arguments);
    void Released(const QString &what);

private:
    void closeInhibitor(int id)
    {
        const auto found = m_inhibitors.find(id);
        if (found == m_inhibitors.end())
            return;
        const QString what = found->second.what;
        ::close(found->second.readEnd);
        m_inhibitors.erase(found);
        emit Released(what);
    }

    QStringList m_calls;
    std::map<int, Inhibitor> m_inhibitors;
    int m_nextInhibitor = 1;
};

class LogindManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
    Q_PROPERTY(qulonglong InhibitDelayMaxUSec READ inhibitDelayMaxUSec)

public:
    LogindManager(Recorder &recorder, qulonglong delay) : m_recorder(recorder), m_delay(delay) {}
    qulonglong inhibitDelayMaxUSec() const { return m_delay; }

public Q_SLOTS:
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why, const QString &mode)
    {
        const QDBusUnixFileDescriptor lock = m_recorder.openInhibitor(what, mode);
        m_recorder.record(QStringLiteral("Inhibit"), {what, who, why, mode});
        return lock;
    }

    QDBusObjectPath GetSession(const QString &id)
    {
        m_recorder.record(QStringLiteral("GetSession"), {id});
        return QDBusObjectPath(sessionPath);
    }

Q_SIGNALS:
    void PrepareForSleep(bool start);

private:
    Recorder &m_recorder;
    qulonglong m_delay;
};

class LogindSession : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
    Q_PROPERTY(bool LockedHint READ lockedHint)

public:
    LogindSession(Recorder &recorder, QString sysfsRoot) : m_recorder(recorder), m_sysfsRoot(std::move(sysfsRoot)) {}
    bool lockedHint() const { return m_recorder.lockedHint; }

public Q_SLOTS:
    // As logind does, the level goes to the device's brightness attribute, and a device that is
    // not there or a level above its maximum is refused.
    void SetBrightness(const QString &subsystem, const QString &name, uint brightness)
    {
        const QString directory = m_sysfsRoot + QStringLiteral("/class/") + subsystem + QLatin1Char('/') + name;
        QFile maximumFile(directory + QStringLiteral("/max_brightness"));
        // Replaced whole, as a sysfs attribute is: a reader never sees it half written.
        QSaveFile levelFile(directory + QStringLiteral("/brightness"));
        if (name.contains(QLatin1Char('/')) || !maximumFile.open(QIODevice::ReadOnly)
            || brightness > maximumFile.readAll().trimmed().toUInt() || !levelFile.open(QIODevice::WriteOnly)
            || levelFile.write(QByteArray::number(brightness) + '\n') < 0 || !levelFile.commit()) {
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No such device or level out of range"));
        }
        m_recorder.record(QStringLiteral("SetBrightness"), {subsystem, name, QString::number(brightness)});
    }

private:
    Recorder &m_recorder;
    QString m_sysfsRoot;
};

class ScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    explicit ScreenSaver(Recorder &recorder) : m_recorder(recorder) {}

public Q_SLOTS:
    uint Inhibit(const QString &application, const QString &reason)
    {
        const quint32 cookie = m_recorder.nextCookie++;
        m_recorder.cookies.emplace(cookie, application);
        m_recorder.record(QStringLiteral("Inhibit"), {application, reason, QString::number(cookie)});
        return cookie;
    }

    void UnInhibit(uint cookie)
    {
        const bool known = m_recorder.cookies.erase(cookie) == 1;
        m_recorder.record(QStringLiteral("UnInhibit"), {QString::number(cookie)});
        if (known)
            emit m_recorder.Released(QStringLiteral("screensaver"));
    }

private:
    Recorder &m_recorder;
};

class Feedback : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.sigxcpu.Feedback")

public:
    explicit Feedback(Recorder &recorder) : m_recorder(recorder) {}

public Q_SLOTS:
    uint TriggerFeedback(const QString &applicationID, const QString &event, const QVariantMap &hints, int timeout)
    {
        QStringList hintTexts;
        for (auto hint = hints.cbegin(); hint != hints.cend(); ++hint)
            hintTexts << hint.key() + QLatin1Char('=') + hint.value().toString();
        m_recorder.record(QStringLiteral("TriggerFeedback"),
                          {applicationID, event, hintTexts.join(QLatin1Char(';')), QString::number(timeout)});
        return ++m_lastEvent;
    }

private:
    Recorder &m_recorder;
    uint m_lastEvent = 0;
};

bool own(QDBusConnection &bus, const QString &name)
{
    return bus.interface()->registerService(name, QDBusConnectionInterface::DontQueueService).value()
        == QDBusConnectionInterface::ServiceRegistered;
}

constexpr auto exported = QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
    | QDBusConnection::ExportAllProperties;

} // namespace

int main(int argc, char **argv)
{
    // Never outlives the test that started it, whatever way the test ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() == 1)
        return 1;

    QCoreApplication app(argc, argv);
    QCommandLineParser options;
    options.addOptions({{QStringLiteral("logind"), QStringLiteral("Serve org.freedesktop.login1.")},
                        {QStringLiteral("screensaver"), QStringLiteral("Serve org.freedesktop.ScreenSaver.")},
                        {QStringLiteral("feedbackd"), QStringLiteral("Serve org.sigxcpu.Feedback.")},
                        {QStringLiteral("sysfs"), QStringLiteral("Where logind writes brightness."), QStringLiteral("root")},
                        {QStringLiteral("inhibit-delay-usec"), QStringLiteral("logind's InhibitDelayMaxUSec."),
                         QStringLiteral("n"), QStringLiteral("5000000")}});
    options.process(app);

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return 1;

    Recorder recorder;
    LogindManager manager(recorder, options.value(QStringLiteral("inhibit-delay-usec")).toULongLong());
    LogindSession session(recorder, options.value(QStringLiteral("sysfs")));
    ScreenSaver screenSaver(recorder);
    Feedback feedback(recorder);
    bool ok = bus.registerObject(QStringLiteral("/recorder"), &recorder, exported);
    if (options.isSet(QStringLiteral("logind"))) {
        ok = ok && bus.registerObject(QStringLiteral("/org/freedesktop/login1"), &manager, exported)
            && bus.registerObject(QStringLiteral("/org/freedesktop/login1/session/auto"), &session, exported)
            && bus.registerObject(sessionPath, &session, exported)
            && own(bus, QStringLiteral("org.freedesktop.login1"));
    }
    if (options.isSet(QStringLiteral("screensaver"))) {
        ok = ok && bus.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &screenSaver, exported)
            && own(bus, QStringLiteral("org.freedesktop.ScreenSaver"));
    }
    if (options.isSet(QStringLiteral("feedbackd"))) {
        ok = ok && bus.registerObject(QStringLiteral("/org/sigxcpu/Feedback"), &feedback, exported)
            && own(bus, QStringLiteral("org.sigxcpu.Feedback"));
    }
    if (!ok || !own(bus, controlName))
        return 1;
    return app.exec();
}

#include "fake_bus_services.moc"
