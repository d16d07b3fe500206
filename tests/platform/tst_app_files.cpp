// What the real app leaves on disk, run headless as a new user would: every directory it makes
// and every file it writes is the user's alone, also where an earlier run left them open, and a
// sign-in whose tokens could not be kept anywhere is reported as failed.
#include "platform/BuildConfiguration.h"

#include "EmulatorProcess.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using quedra::test::EmulatorProcess;

namespace {

// Each test builds a Sandbox, which starts an emulator in Google's place and launches the app as a
// child process with its directories, bus address and server redirected by environment variables.
// prepare() has to succeed before signIn() or record(), since both runs use the emulator's address
// and the directories it makes. Either run comes back as a Run, which described() turns into the
// failure message. Runs in one Sandbox share its files on disk, and the first test relies on that:
// it signs in, loosens permissions, records, then walks the tree.
const QString kClientID = QStringLiteral("1234-abcd.apps.googleusercontent.com");

// Uses lstat, so a link is judged itself and not its target. Failure gives mode_t(-1), which no
// real result can equal because those are masked to 07777.
mode_t modeOf(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : mode_t(-1);
}

// An exitCode of -1 also stands for a run that crashed or had to be killed, so comparing with 0 is
// enough to tell success.
struct Run {
    int exitCode = -1;
    QString output;
    QString errors;
};

// One user: a home, every XDG dir and a runtime dir of its own, no session bus (so no keyring),
// and no transfer agent to start.
class Sandbox {
public:
    QTemporaryDir root;
    EmulatorProcess emulator;

    QString dataDirectory() const { return root.filePath(QStringLiteral("xdg-data/quedra")); }
    QString configDirectory() const { return root.filePath(QStringLiteral("xdg-config/quedra")); }
    QString tokenFile() const
    {
        // The emulator is not Google: its tokens have a file of their own, apart from the user's.
        return dataDirectory() + QLatin1Char('/') + quedra::BuildConfiguration::applicationID()
            + QStringLiteral(".other-server.google.oauth-tokens");
    }

    bool prepare()
    {
        if (!root.isValid() || !emulator.start())
            return false;
        const QDir dir(root.path());
        for (const char *name : {"home", "xdg-data", "xdg-config", "xdg-cache", "xdg-state", "runtime"}) {
            if (!dir.mkpath(QLatin1String(name)))
                return false;
        }
        return QFile::setPermissions(root.filePath(QStringLiteral("runtime")),
                                     QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)
            && setOnline(true);
    }

    // The app is given this file's path in QUEDRA_E2E_NETWORK_FILE. The text is flushed when the
    // local QFile closes on return, so the state is on disk before a later startApp().
    bool setOnline(bool online)
    {
        QFile file(root.filePath(QStringLiteral("network")));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(online ? "online\n" : "offline\n") > 0;
    }

    // Returns without waiting for the process. The caller owns the QProcess and has to keep it
    // alive until finish() has collected it.
    void startApp(QProcess &app, const QStringList &arguments)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The rest of the environment is inherited, so these are dropped to keep the developer's
        // own settings from reaching the app.
        for (const char *name : {"QUEDRA_DATA_DIR", "QUEDRA_CONFIG_DIR", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS"})
            env.remove(QLatin1String(name));
        env.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("xdg-data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("xdg-config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), root.filePath(QStringLiteral("xdg-cache")));
        env.insert(QStringLiteral("XDG_STATE_HOME"), root.filePath(QStringLiteral("xdg-state")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("runtime")));
        // Nothing in the sandbox creates this socket, so a connection to the session bus fails
        // instead of reaching the real one.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + root.filePath(QStringLiteral("no-bus")));
        env.insert(QStringLiteral("QUEDRA_GOOGLE_API_BASE"), emulator.baseUrl().toString());
        env.insert(QStringLiteral("QUEDRA_E2E_CLIENT_ID"), kClientID);
        env.insert(QStringLiteral("QUEDRA_E2E_NETWORK_FILE"), root.filePath(QStringLiteral("network")));
        env.insert(QStringLiteral("QUEDRA_TRANSFERD"), root.filePath(QStringLiteral("no-agent")));
        env.insert(QStringLiteral("QUEDRA_TRANSFERD_SOCKET"), root.filePath(QStringLiteral("runtime/agent.sock")));
        env.insert(QStringLiteral("QUEDRA_TRANSFERD_STATE_DIR"), root.filePath(QStringLiteral("xdg-state/agent")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        app.setProcessEnvironment(env);
        app.start(QStringLiteral(QUEDRA_TEST_APP), arguments);
    }

    // Waits up to three minutes, then kills the app and reaps it. The exit code only has meaning
    // after a normal exit, hence -1 otherwise. Only output not yet read from the process is
    // returned.
    static Run finish(QProcess &app)
    {
        Run run;
        if (!app.waitForFinished(180000)) {
            app.kill();
            app.waitForFinished();
        }
        run.exitCode = app.exitStatus() == QProcess::NormalExit ? app.exitCode() : -1;
        run.output += QString::fromUtf8(app.readAllStandardOutput());
        run.errors = QString::fromUtf8(app.readAllStandardError());
        return run;
    }

    // `quedra --headless --sign-in`, answered through the emulator's consent page.
    Run signIn()
    {
        QProcess app;
        startApp(app, {QStringLiteral("--headless"), QStringLiteral("--sign-in")});
        Run run;
        run.output = emulator.answerSignIn(app).printed;
        const Run rest = finish(app);
        run.exitCode = rest.exitCode;
        // Appended, not assigned: what was printed while the consent page was being answered comes
        // first, then whatever finish() still found.
        run.output += rest.output;
        run.errors = rest.errors;
        return run;
    }

    Run record(int seconds)
    {
        QProcess app;
        startApp(app, {QStringLiteral("--headless"), QStringLiteral("--camera-backend"), QStringLiteral("synthetic"),
                       QStringLiteral("--record-for"), QString::number(seconds), QStringLiteral("--nmea"),
                       QStringLiteral(QUEDRA_TEST_ROUTE), QStringLiteral("--upload-wait"), QStringLiteral("20")});
        return finish(app);
    }
};

QString described(const Run &run)
{
    // Both texts go into one arg() call because it fills %2 and %3 in a single pass. Chained calls
    // would replace a "%3" that happened to be in the app's own output.
    return QStringLiteral("exit %1\n--- stdout\n%2--- stderr\n%3").arg(run.exitCode).arg(run.output, run.errors);
}

} // namespace

class AppFilesTest : public QObject {
    Q_OBJECT
private slots:
    void everythingTheAppWritesIsPrivate()
    {
        Sandbox sandbox;
        QVERIFY2(sandbox.prepare(), qPrintable(sandbox.emulator.errorString()));
        const Run signIn = sandbox.signIn();
        QVERIFY2(signIn.exitCode == 0, qPrintable(described(signIn)));
        QVERIFY(QFile::exists(sandbox.tokenFile()));

        // Left open by an older version: the next start must close it again.
        QVERIFY(QFile::setPermissions(sandbox.dataDirectory(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                          | QFileDevice::ExeOwner | QFileDevice::ReadOther | QFileDevice::ExeOther));
        // The directory is now 0705 and the token file 0604, so both fail the walk below unless
        // the next run tightens them.
        QVERIFY(QFile::setPermissions(sandbox.tokenFile(),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));

        QVERIFY(sandbox.setOnline(false)); // what is written, not what is sent
        const Run recorded = sandbox.record(3);
        QVERIFY2(recorded.exitCode == 0, qPrintable(described(recorded)));
        // Makes sure the app used the sandbox's directory; otherwise the walk would be looking at
        // the wrong tree.
        QVERIFY2(recorded.output.contains(QStringLiteral("data directory: ") + sandbox.dataDirectory()),
                 qPrintable(described(recorded)));

        QStringList seen;
        QStringList open;
        for (const QString &top : {sandbox.dataDirectory(), sandbox.configDirectory()}) {
            QDirIterator it(top, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            // The iterator yields only what lies below top, so top is added by hand.
            QStringList paths{top};
            while (it.hasNext())
                paths << it.next();
            for (const QString &path : paths) {
                const QFileInfo info(path);
                // Links are asked about first because isDir() follows them. A link wants
                // mode_t(-1), which modeOf() never returns for an existing path, so any link is
                // reported. Special bits count too: a directory at 02700 is not 0700.
                const mode_t wanted = info.isSymLink() ? mode_t(-1) : info.isDir() ? 0700 : 0600;
                seen << QDir(sandbox.root.path()).relativeFilePath(path);
                // Printed in octal, so a directory left at 0705 reads "is 705". Offenders are
                // gathered so that one failure names them all.
                if (modeOf(path) != wanted)
                    open << QStringLiteral("%1 is %2").arg(path, QString::number(modeOf(path), 8));
            }
        }
        QVERIFY2(open.isEmpty(), qPrintable(open.join(QLatin1Char('\n'))));

        // The check above covers only what exists: make sure every kind of file was written.
        const auto present = [&seen](const QString &pattern) {
            // Anchored at both ends against paths relative to the sandbox, such as
            // xdg-data/quedra/upload-queue.json. Either root will do, and [^/]+ spans exactly one
            // path component.
            return !seen.filter(QRegularExpression(QStringLiteral("^xdg-(data|config)/quedra/") + pattern + QLatin1Char('$'))).isEmpty();
        };
        for (const QString &pattern : {QStringLiteral("Incidents/[^/]+/bloque-0001\\.mov"), QStringLiteral("Incidents/[^/]+/ubicaciones\\.csv"),
                                       QStringLiteral("Incidents/[^/]+/incident\\.json"), QStringLiteral("upload-queue\\.json"),
                                       QStringLiteral("[^/]+\\.google\\.oauth-tokens"), QStringLiteral("settings\\.json")})
            QVERIFY2(present(pattern), qPrintable(pattern + QStringLiteral(" not written; saw:\n") + seen.join(QLatin1Char('\n'))));
    }

    void signInWhoseTokensAreKeptNowhereFails()
    {
        Sandbox sandbox;
        QVERIFY2(sandbox.prepare(), qPrintable(sandbox.emulator.errorString()));
        // No secret store, and a directory stands where the fallback file must go.
        QVERIFY(QDir().mkpath(sandbox.tokenFile() + QStringLiteral("/occupied")));

        const Run signIn = sandbox.signIn();
        // A crash or a timeout gives -1 and would pass here as well; the message checks below are
        // what show that the app itself reported the failure.
        QVERIFY2(signIn.exitCode != 0, qPrintable(described(signIn)));
        // A plain substring test, so "disconnected" on standard output would fail it too.
        QVERIFY2(!signIn.output.contains(QStringLiteral("connected")), qPrintable(described(signIn)));
        // The reason, in Spanish, with what the keychain and the file system said.
        QVERIFY2(signIn.errors.contains(QStringLiteral("No se pudo guardar la sesión de Google en este equipo")),
                 qPrintable(described(signIn)));
        QVERIFY2(signIn.errors.contains(QStringLiteral("llavero del sistema: ")) && signIn.errors.contains(sandbox.tokenFile()),
                 qPrintable(described(signIn)));
    }
};

// A QCoreApplication is enough for the test process; the app runs separately on the offscreen
// platform, so no display is needed.
QTEST_GUILESS_MAIN(AppFilesTest)
#include "tst_app_files.moc"
