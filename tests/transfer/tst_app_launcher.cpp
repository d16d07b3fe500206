// What the agent hands the app it launches: the variables the app needs and nothing else, Google's
// endpoints only as the emulator's loopback pair, and the data directory the app will use.
#include "AppLauncher.h"

#include "platform/AppPaths.h"
#include "platform/DataDirectoryLock.h"
#include "uploads/TransferEndpoint.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileSystemWatcher>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using quedra::transferd::AppLauncher;

namespace {

// Splits each assignment at its first '=' only, so
// "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus" keeps "unix:path=/run/user/1000/bus" as
// its value. A name given twice ends with the later value, since insert replaces.
QProcessEnvironment environmentOf(const QStringList &assignments)
{
    QProcessEnvironment environment;
    for (const QString &assignment : assignments)
        environment.insert(assignment.section(QLatin1Char('='), 0, 0), assignment.section(QLatin1Char('='), 1));
    return environment;
}

// The socket and state directory are fixed here so that a test can tell the launcher's own values
// from those in the environment it is handed.
AppLauncher launcherWith(const QProcessEnvironment &environment, const QStringList &command = {QStringLiteral("quedra")})
{
    return AppLauncher(command, QStringLiteral("/run/agent.sock"), QStringLiteral("/state/agent"), environment);
}

// Sorted, so that two environments compare by their names alone and not by the order keys()
// happens to return.
QStringList sortedNames(const QProcessEnvironment &environment)
{
    QStringList names = environment.keys();
    names.sort();
    return names;
}

} // namespace

// Most tests build an agent environment by hand and look at what appEnvironment() makes of it. One
// starts a real child to confirm the result, and one checks the data directory and its lock.
// QtTest runs a slot once for each row of the matching _data slot.
class AppLauncherTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void passesOnlyWhatTheAppNeeds()
    {
        const QProcessEnvironment agent = environmentOf({
            // What the app needs.
            "HOME=/home/u", "PATH=/usr/bin", "LANG=es_ES.UTF-8", "LC_TIME=C", "TZ=Europe/Madrid",
            "DISPLAY=:0", "WAYLAND_DISPLAY=wayland-0", "XAUTHORITY=/home/u/.Xauthority",
            "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus", "XDG_RUNTIME_DIR=/run/user/1000",
            "XDG_DATA_HOME=/home/u/data", "XDG_CURRENT_DESKTOP=GNOME", "QT_QPA_PLATFORM=offscreen",
            "QUEDRA_DATA_DIR=/srv/quedra", "QUEDRA_CONFIG_DIR=/srv/quedra-config",
            "QUEDRA_TRANSFERD_QUIET_PERIOD=2", "QUEDRA_APP_COMMAND=/opt/quedra",
            // What it does not.
            "SSH_AUTH_SOCK=/tmp/ssh-x/agent.1", "AWS_SECRET_ACCESS_KEY=k", "LD_PRELOAD=/tmp/x.so",
            "QUEDRA_E2E_CLIENT_ID=1-a.apps.googleusercontent.com", "QUEDRA_DEMO_RUN=/tmp/demo",
            // This agent's own places win over what it was started with.
            "QUEDRA_TRANSFERD_SOCKET=/elsewhere.sock", "QUEDRA_TRANSFERD_STATE_DIR=/elsewhere",
            "QUEDRA_TRANSFERD=/elsewhere/quedra-transferd",
        });
        const QProcessEnvironment app = launcherWith(agent).appEnvironment();
        // This is the complete list in sorted order. A variable newly passed on by the launcher
        // has to be added at its sorted place, or the comparison fails.
        const QStringList expected{"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "HOME", "LANG", "LC_TIME", "PATH",
                                   "QT_QPA_PLATFORM", "QUEDRA_APP_COMMAND", "QUEDRA_CONFIG_DIR", "QUEDRA_DATA_DIR",
                                   "QUEDRA_TRANSFERD", "QUEDRA_TRANSFERD_QUIET_PERIOD", "QUEDRA_TRANSFERD_SOCKET",
                                   "QUEDRA_TRANSFERD_STATE_DIR", "TZ", "WAYLAND_DISPLAY", "XAUTHORITY",
                                   "XDG_CURRENT_DESKTOP", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"};
        // Comparing whole lists catches a needed variable that was lost as well as an unwanted one
        // that slipped through.
        QCOMPARE(sortedNames(app), expected);
        for (const QString &name : {"HOME", "LANG", "QUEDRA_DATA_DIR", "XDG_RUNTIME_DIR"})
            QCOMPARE(app.value(name), agent.value(name));
        // The agent's environment says /elsewhere.sock, so this value can only come from the
        // launcher's constructor arguments.
        QCOMPARE(app.value(QString::fromLatin1(quedra::transfer::kSocketEnv)), QStringLiteral("/run/agent.sock"));
        QCOMPARE(app.value(QString::fromLatin1(quedra::transfer::kStateDirEnv)), QStringLiteral("/state/agent"));
        // The agent program is the running executable, which in this process is the test binary
        // itself.
        QCOMPARE(app.value(QString::fromLatin1(quedra::transfer::kAgentProgramEnv)),
                 QCoreApplication::applicationFilePath());
    }

    // A test's hooks or a run's marker are asked for by name.
    void passesTheNamesAskedFor()
    {
        // Two spaces separate the first two names, so an empty piece between separators must do no
        // harm. NOT_SET is listed but has no value in this environment.
        const QProcessEnvironment agent = environmentOf({
            "QUEDRA_TRANSFERD_APP_ENV=QUEDRA_E2E_CLIENT_ID  QUEDRA_DEMO_RUN NOT_SET",
            "QUEDRA_E2E_CLIENT_ID=1-a.apps.googleusercontent.com", "QUEDRA_DEMO_RUN=/tmp/demo",
            "QUEDRA_E2E_NETWORK_FILE=/tmp/network",
        });
        const QProcessEnvironment app = launcherWith(agent).appEnvironment();
        QCOMPARE(app.value("QUEDRA_E2E_CLIENT_ID"), QStringLiteral("1-a.apps.googleusercontent.com"));
        QCOMPARE(app.value("QUEDRA_DEMO_RUN"), QStringLiteral("/tmp/demo"));
        // Set in the agent's environment but missing from the list, so it stays behind.
        QVERIFY(!app.contains("QUEDRA_E2E_NETWORK_FILE"));
        // A listed name without a value must be absent, not present and empty.
        QVERIFY(!app.contains("NOT_SET"));
        // The list itself goes on, for the agent the app may start again.
        QVERIFY(app.contains("QUEDRA_TRANSFERD_APP_ENV"));
    }

    void passesGoogleEndpointsOnlyAsTheLoopbackPair_data()
    {
        QTest::addColumn<QString>("base");     // empty: unset
        QTest::addColumn<QString>("demoID");   // empty: unset
        QTest::addColumn<QString>("askedFor"); // QUEDRA_TRANSFERD_APP_ENV
        QTest::addColumn<bool>("basePassed");
        QTest::addColumn<bool>("demoPassed");

        const QString demo = QStringLiteral("123-demo.apps.googleusercontent.com");
        // In the three loopback rows with an ID, both variables pass, whether the host is written
        // as an IPv4 address, a name or an IPv6 address.
        QTest::newRow("emulator and demo ID") << "http://127.0.0.1:8123" << demo << "" << true << true;
        QTest::newRow("emulator on localhost") << "http://localhost:8123/" << demo << "" << true << true;
        QTest::newRow("emulator on IPv6 loopback") << "http://[::1]:8123" << demo << "" << true << true;
        // The base needs no ID beside it, while the row "demo ID alone" shows that the ID does
        // need an accepted base.
        QTest::newRow("emulator, the build's client") << "http://127.0.0.1:8123" << "" << "" << true << false;
        QTest::newRow("https elsewhere") << "https://drive.example.com" << demo << "" << false << false;
        QTest::newRow("http on the network") << "http://192.168.1.5:8123" << demo << "" << false << false;
        // The host only starts with 127.0.0.1. A check on the text's prefix would let it through,
        // so the whole host has to be compared.
        QTest::newRow("loopback lookalike") << "http://127.0.0.1.example.com" << demo << "" << false << false;
        QTest::newRow("not a URL") << "::not a url" << demo << "" << false << false;
        QTest::newRow("demo ID alone") << "" << demo << "" << false << false;
        // Listing the two names does not get round the loopback rule: the same base is dropped
        // whether it is asked for or not.
        QTest::newRow("asked for by name, elsewhere") << "https://drive.example.com" << demo
                                                      << "QUEDRA_GOOGLE_API_BASE QUEDRA_DEMO_CLIENT_ID" << false << false;
    }

    void passesGoogleEndpointsOnlyAsTheLoopbackPair()
    {
        QFETCH(QString, base);
        QFETCH(QString, demoID);
        QFETCH(QString, askedFor);
        QFETCH(bool, basePassed);
        QFETCH(bool, demoPassed);
        // Starts empty, so nothing from the machine running the test can influence a row.
        QProcessEnvironment agent;
        if (!base.isEmpty())
            agent.insert("QUEDRA_GOOGLE_API_BASE", base);
        if (!demoID.isEmpty())
            agent.insert("QUEDRA_DEMO_CLIENT_ID", demoID);
        if (!askedFor.isEmpty())
            agent.insert(QString::fromLatin1(AppLauncher::kExtraNamesEnv), askedFor);
        const QProcessEnvironment app = launcherWith(agent).appEnvironment();
        QCOMPARE(app.contains("QUEDRA_GOOGLE_API_BASE"), basePassed);
        QCOMPARE(app.contains("QUEDRA_DEMO_CLIENT_ID"), demoPassed);
        if (basePassed)
            QCOMPARE(app.value("QUEDRA_GOOGLE_API_BASE"), base);
        if (demoPassed)
            QCOMPARE(app.value("QUEDRA_DEMO_CLIENT_ID"), demoID);
    }

    // What a launched process really gets, not only what the launcher computes.
    void theLaunchedProcessGetsThatEnvironment()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString written = dir.filePath(QStringLiteral("environment"));
        // The real environment is the starting point, because the shell needs a usable PATH to
        // find env and mv.
        QProcessEnvironment agent = QProcessEnvironment::systemEnvironment();
        agent.insert("QUEDRA_GOOGLE_API_BASE", "https://drive.example.com");
        agent.insert("AWS_SECRET_ACCESS_KEY", "k");
        // With sh -c, the first argument after the script becomes $0. The path given to launch()
        // is appended there, so the script writes to it. The rename from .part makes the final
        // name appear only once the content is complete.
        const AppLauncher launcher = launcherWith(
            agent, {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("env > \"$0.part\" && mv \"$0.part\" \"$0\"")});

        // Watching begins before the launch, so the child cannot finish unnoticed.
        QFileSystemWatcher watcher({dir.path()});
        QSignalSpy changed(&watcher, &QFileSystemWatcher::directoryChanged);
        QVERIFY(launcher.launch({written}));
        while (!QFile::exists(written))
            QVERIFY(changed.wait(30000));
        QFile file(written);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QStringList names;
        // Lines without '=' are skipped, such as the empty piece after the last newline.
        for (const QByteArray &line : file.readAll().split('\n'))
            if (line.contains('='))
                names << QString::fromLocal8Bit(line.left(line.indexOf('=')));
        names.removeAll(QStringLiteral("PWD")); // the shell's own
        names.removeAll(QStringLiteral("SHLVL"));
        names.removeAll(QStringLiteral("_"));
        names.sort();
        // The child's names are compared with what the same launcher computes, which ties the
        // other tests' results to a real process.
        QCOMPARE(names, sortedNames(launcher.appEnvironment()));
        QVERIFY(!names.contains("AWS_SECRET_ACCESS_KEY"));
        QVERIFY(!names.contains("QUEDRA_GOOGLE_API_BASE"));
    }

    // The agent tests the lock of the directory the launched app will take, so it must resolve it
    // as the app does from the same variables, in the home directory the app is started in.
    void findsTheDataDirectoryTheAppWillUse_data()
    {
        // An '@' in a row stands for the temporary root, which is known only when the row runs.
        QTest::addColumn<QString>("dataDir");  // QUEDRA_DATA_DIR, "" unset
        QTest::addColumn<QString>("dataHome"); // XDG_DATA_HOME, "" unset
        QTest::newRow("nothing set") << "" << "";
        QTest::newRow("XDG data home") << "" << "@/xdg-data";
        // The expected result is not written down: the launcher has to treat a relative value just
        // as the app's own resolution does.
        QTest::newRow("XDG data home, relative") << "" << "xdg-data";
        QTest::newRow("own data dir") << "@/srv/quedra" << "@/xdg-data";
        QTest::newRow("own data dir, relative") << "devices/cam-1" << "";
    }

    void findsTheDataDirectoryTheAppWillUse()
    {
        QFETCH(QString, dataDir);
        QFETCH(QString, dataHome);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        dataDir.replace(QLatin1Char('@'), root.path());
        dataHome.replace(QLatin1Char('@'), root.path());
        // The directory must exist, since the test makes it the working directory below.
        const QString home = root.filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(home));

        QProcessEnvironment agent;
        agent.insert("HOME", home);
        if (!dataDir.isEmpty())
            agent.insert("QUEDRA_DATA_DIR", dataDir);
        if (!dataHome.isEmpty())
            agent.insert("XDG_DATA_HOME", dataHome);
        const AppLauncher launcher = launcherWith(agent);

        // The app's own resolution, in this process set up as the launched app would be (a relative
        // path taken from its working directory, the home).
        const QString savedHome = qEnvironmentVariable("HOME");
        // The environment, application name and working directory belong to the whole process, so
        // each is saved before it is changed.
        const QString savedDataHome = qEnvironmentVariable("XDG_DATA_HOME");
        const QString savedName = QCoreApplication::applicationName();
        const QString savedDirectory = QDir::currentPath();
        qputenv("HOME", QFile::encodeName(home));
        dataHome.isEmpty() ? qunsetenv("XDG_DATA_HOME") : qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome));
        // Qt's standard data location contains the application name, and the test binary has
        // another one than the app.
        QCoreApplication::setApplicationName(QStringLiteral("quedra"));
        QDir::setCurrent(home);
        // Made absolute against the home, so "devices/cam-1" becomes <home>/devices/cam-1, and
        // cleaned so that both sides are spelled alike.
        const QString appsOwn = QDir::cleanPath(QDir(home).absoluteFilePath(quedra::AppPaths::resolve(dataDir, {}).dataDirectory));
        // Everything is put back before the first comparison. A failed check leaves the function
        // at once and would otherwise carry these settings into the next row.
        QDir::setCurrent(savedDirectory);
        QCoreApplication::setApplicationName(savedName);
        qputenv("HOME", QFile::encodeName(savedHome));
        savedDataHome.isEmpty() ? qunsetenv("XDG_DATA_HOME") : qputenv("XDG_DATA_HOME", QFile::encodeName(savedDataHome));

        QCOMPARE(launcher.appDataDirectory(), appsOwn);

        // Asked before, during and after the lock is held, so the launcher must look anew each
        // time and must not keep the lock it tests.
        QVERIFY(!launcher.isDataDirectoryHeld());
        quedra::DataDirectoryLock app(appsOwn, QStringLiteral("user"));
        QVERIFY2(app.tryLock(), qPrintable(app.errorString()));
        QVERIFY(launcher.isDataDirectoryHeld());
        app.unlock();
        QVERIFY(!launcher.isDataDirectoryHeld());
    }
};

// Creates a QCoreApplication without a GUI, which applicationFilePath() and the file watcher's
// event loop rely on.
QTEST_GUILESS_MAIN(AppLauncherTest)
#include "tst_app_launcher.moc"
