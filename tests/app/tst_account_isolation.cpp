// The user's own Google tokens, in the Secret Service and in the fallback file, against runs of the
// real program that talk to another server: the demo with its client ID and the emulator, and the
// emulator's address given without it. None of them may read, replace, delete or send the user's.
// ctest runs this inside dbus-run-session with an unlocked gnome-keyring and a throwaway HOME (see
// CMakeLists.txt), which sets QUEDRA_KEYRING_SANDBOX; anywhere else it skips rather than touch the
// user's own keyring.
#include "account/FileSecretBackend.h"
#include "account/GoogleTokens.h"
#include "account/SecretServiceBackend.h"
#include "platform/BuildConfiguration.h"

#include "Await.h"
#include "EmulatorProcess.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace quedra;
using quedra::test::await;
using quedra::test::EmulatorProcess;

namespace {

constexpr auto kDemoID = "123-demo.apps.googleusercontent.com";

struct Run {
    int exitCode = -1;
    QString output;
};

} // namespace

class AccountIsolationTest : public QObject {
    Q_OBJECT

    QTemporaryDir root;
    EmulatorProcess emulator;
    QByteArray userItem;
    QByteArray userFile;

    QString dataDirectory() const { return root.filePath(QStringLiteral("data")); }
    static QString userService() { return BuildConfiguration::applicationID() + QStringLiteral(".google"); }
    QString userFilePath() const { return dataDirectory() + QLatin1Char('/') + userService() + QStringLiteral(".oauth-tokens"); }

    void startApp(QProcess &app, const QStringList &arguments, bool demo)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUEDRA_DATA_DIR"), dataDirectory());
        env.insert(QStringLiteral("QUEDRA_CONFIG_DIR"), root.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("QUEDRA_GOOGLE_API_BASE"), emulator.baseUrl().toString());
        env.remove(QStringLiteral("QUEDRA_DEMO_CLIENT_ID"));
        if (demo)
            env.insert(QStringLiteral("QUEDRA_DEMO_CLIENT_ID"), QString::fromLatin1(kDemoID));
        env.insert(QStringLiteral("QUEDRA_TRANSFERD"), root.filePath(QStringLiteral("no-agent")));
        env.insert(QStringLiteral("QUEDRA_TRANSFERD_SOCKET"), root.filePath(QStringLiteral("agent.sock")));
        env.insert(QStringLiteral("QUEDRA_TRANSFERD_STATE_DIR"), root.filePath(QStringLiteral("agent-state")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(QStringLiteral(QUEDRA_BINARY), arguments);
    }

    static Run finish(QProcess &app, Run run = {})
    {
        if (!app.waitForFinished(120000)) {
            app.kill();
            app.waitForFinished();
        }
        run.exitCode = app.exitStatus() == QProcess::NormalExit ? app.exitCode() : -1;
        run.output += QString::fromUtf8(app.readAll());
        return run;
    }

    // `quedra --headless --sign-in`, answered through the emulator's consent page.
    Run signIn(bool demo)
    {
        QProcess app;
        startApp(app, {QStringLiteral("--headless"), QStringLiteral("--sign-in")}, demo);
        Run run;
        run.output = emulator.answerSignIn(app).printed;
        return finish(app, run);
    }

    Run signOut(bool demo)
    {
        QProcess app;
        startApp(app, {QStringLiteral("--headless"), QStringLiteral("--sign-out")}, demo);
        app.closeWriteChannel();
        return finish(app);
    }

    QByteArray fileBytes(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // Both copies of the user's tokens are what they were, byte for byte.
    void verifyUsersTokensUntouched()
    {
        const SecretRead stored = await(SecretServiceBackend(userService(), QStringLiteral("oauth-tokens")).read());
        QCOMPARE(stored.status, SecretStatus::ok);
        QCOMPARE(stored.data, userItem);
        QCOMPARE(fileBytes(userFilePath()), userFile);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariable("QUEDRA_KEYRING_SANDBOX") != QLatin1String("1"))
            QSKIP("needs dbus-run-session and gnome-keyring-daemon; ctest runs it in a throwaway keyring session");
        QVERIFY(root.isValid());
        QVERIFY2(emulator.start(), qPrintable(emulator.errorString()));
    }

    void init()
    {
        QVERIFY(emulator.reset());
        QVERIFY(QDir(dataDirectory()).removeRecursively() || !QFileInfo::exists(dataDirectory()));
        QVERIFY(QDir().mkpath(dataDirectory()));
        // The user's account with Google, in the keyring; and in the file, as an earlier session
        // without a keyring (or an older demo) left it there, without its issuer.
        const QDateTime expiry = QDateTime::currentDateTimeUtc().addSecs(3000);
        userItem = StoredTokens{{"ya29.users-access", expiry, "1//users-refresh-in-keyring", QStringLiteral("user@example.com")},
                                TokenIssuer::ofUnmarkedTokens()}
                       .toJson();
        userFile = GoogleTokens{"ya29.users-file-access", expiry, "1//users-refresh-in-file", QStringLiteral("user@example.com")}.toJson();
        QCOMPARE(await(SecretServiceBackend(userService(), QStringLiteral("oauth-tokens")).write(userItem)).status, SecretStatus::ok);
        QCOMPARE(await(FileSecretBackend(userFilePath()).write(userFile)).status, SecretStatus::ok);
    }

    void demoRunLeavesTheUsersTokensAlone()
    {
        const Run in = signIn(true);
        QVERIFY2(in.exitCode == 0 && in.output.contains(QStringLiteral("Google Drive connected")), qPrintable(in.output));
        QCOMPARE(emulator.requestCount(QStringLiteral("token.code")), 1);
        verifyUsersTokensUntouched();
        if (QTest::currentTestFailed())
            return;
        const QStringList demoFiles = QDir(dataDirectory()).entryList({QStringLiteral("*.demo.google.oauth-tokens")}, QDir::Files);
        QCOMPARE(demoFiles.size(), 1);

        const Run out = signOut(true);
        QVERIFY2(out.exitCode == 0 && out.output.contains(QStringLiteral("Google Drive disconnected.")), qPrintable(out.output));
        // Only the demo's own grant was revoked; nothing of the user's was refreshed anywhere.
        QCOMPARE(emulator.requestCount(QStringLiteral("revoke")), 1);
        QCOMPARE(emulator.requestCount(QStringLiteral("token.refresh")), 0);
        QVERIFY(QDir(dataDirectory()).entryList({QStringLiteral("*.demo.google.*")}, QDir::Files).isEmpty());
        verifyUsersTokensUntouched();
    }

    // Without the demo ID the build's own client (none in a test build) talks to another server:
    // the sign-out there has no tokens of its own, and must not send or forget the user's.
    void anotherServerGetsNothingOfTheUsers()
    {
        const Run out = signOut(false);
        QVERIFY2(out.exitCode == 0, qPrintable(out.output));
        QCOMPARE(emulator.requestCount(QStringLiteral("revoke")), 0);
        QCOMPARE(emulator.requestCount(QStringLiteral("token.refresh")), 0);
        verifyUsersTokensUntouched();
    }

    void cleanupTestCase()
    {
        if (qEnvironmentVariable("QUEDRA_KEYRING_SANDBOX") == QLatin1String("1"))
            await(SecretServiceBackend(userService(), QStringLiteral("oauth-tokens")).remove());
    }
};

QTEST_GUILESS_MAIN(AccountIsolationTest)
#include "tst_account_isolation.moc"
