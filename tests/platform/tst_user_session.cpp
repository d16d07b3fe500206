// What the app hands to the user's session: programs it starts get the session's umask back while the
// app keeps its own, and a process holding tokens leaves no core file.
#include "platform/CoreDumps.h"
#include "platform/SessionUmask.h"
#include "platform/UserSessionOpener.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace quedra;

namespace {

// The opener's stand-in: writes the umask it runs with and its argument, whole, where the test looks.
const QByteArray kStandInOpener = "#!/bin/sh\n"
                                  "{ umask; printf '%s\\n' \"$1\"; } > \"$QUEDRA_TEST_OPENED.part\"\n"
                                  "mv \"$QUEDRA_TEST_OPENED.part\" \"$QUEDRA_TEST_OPENED\"\n";

// Sets an environment variable for the scope and gives the old value back.
class ScopedVariable {
public:
    ScopedVariable(const char *name, const QByteArray &value) : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~ScopedVariable() { m_had ? qputenv(m_name, m_old) : qunsetenv(m_name); }

private:
    const char *m_name;
    QByteArray m_old;
    bool m_had;
};

// The umask for the scope, and the previous one back after.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_old); }

private:
    mode_t m_old;
};

mode_t currentUmask()
{
    const mode_t mask = ::umask(077);
    ::umask(mask);
    return mask;
}

} // namespace

class UserSessionTest : public QObject {
    Q_OBJECT
private slots:
    void openerGetsTheSessionUmaskWhileTheAppKeepsItsOwn_data()
    {
        QTest::addColumn<uint>("session");
        QTest::newRow("022") << 022u;
        QTest::newRow("002") << 002u;
        QTest::newRow("027") << 027u;
    }
    void openerGetsTheSessionUmaskWhileTheAppKeepsItsOwn()
    {
        QFETCH(uint, session);
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath("bin")));
        QFile opener(dir.filePath("bin/xdg-open"));
        QVERIFY(opener.open(QIODevice::WriteOnly));
        opener.write(kStandInOpener);
        opener.close();
        QVERIFY(opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const QString opened = dir.filePath("opened");
        ScopedVariable path("PATH", QFile::encodeName(dir.filePath("bin")) + ":" + qgetenv("PATH"));
        ScopedVariable out("QUEDRA_TEST_OPENED", QFile::encodeName(opened));

        // As at start-up: the session's umask is recorded, then the app narrows its own.
        ScopedUmask sessionMask{mode_t(session)};
        recordSessionUmask();
        ::umask(077);
        QCOMPARE(uint(sessionUmask()), session);

        QFileSystemWatcher watcher({dir.path()});
        QSignalSpy changed(&watcher, &QFileSystemWatcher::directoryChanged);
        const QUrl url(QStringLiteral("https://drive.google.com/drive/folders/abc?x=a b"));
        QVERIFY(openInUserSession(url));
        while (!QFileInfo::exists(opened) && changed.wait(10000)) {
        }
        QFile result(opened);
        QVERIFY(result.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = result.readAll().split('\n');
        QCOMPARE(lines.value(0), QByteArray::number(session, 8).rightJustified(4, '0'));
        QCOMPARE(lines.value(1), url.toEncoded());
        // The app itself still creates its files for the user alone.
        QCOMPARE(uint(currentUmask()), 077u);
    }

    void withoutAnOpenerNothingStarts()
    {
        QTemporaryDir empty;
        ScopedVariable path("PATH", QFile::encodeName(empty.path()));
        QVERIFY(!openInUserSession(QUrl(QStringLiteral("https://example.com/"))));
        QVERIFY(!openInUserSession(QUrl()));
        QCOMPARE(startInUserSession(empty.filePath("missing"), {}), nullptr);
    }

    // The guard in a process of its own: afterwards it may dump no core, and it is still dumpable, so
    // its user's tools (strace -y, /proc/<pid>/environ) still see it.
    void coreDumpsOffInTheProcessThatAsks()
    {
        QProcess child;
        child.start(QStringLiteral(CORE_DUMP_GUARD_CHILD));
        QVERIFY(child.waitForStarted());
        QVERIFY(child.waitForReadyRead(10000));
        const QByteArray said = child.readLine().trimmed();
        QFile limits(QStringLiteral("/proc/%1/limits").arg(child.processId()));
        QVERIFY(limits.open(QIODevice::ReadOnly));
        const QByteArray table = limits.readAll();
        child.closeWriteChannel();
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitCode(), 0);
        if (said == "no core limit to lower")
            QSKIP("the hard core size limit is 0 here already");
        QCOMPARE(said, QByteArray("guarded dumpable=1"));
        QByteArray coreLine;
        for (const QByteArray &line : table.split('\n')) {
            if (line.startsWith("Max core file size"))
                coreLine = line.simplified();
        }
        QVERIFY2(coreLine.startsWith("Max core file size 0 "), coreLine.constData());
    }
};

QTEST_GUILESS_MAIN(UserSessionTest)
#include "tst_user_session.moc"
