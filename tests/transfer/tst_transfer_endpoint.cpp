// Where the app and the agent look for one another, from the values each read at start: both call
// these, so a wrong default here splits them into two agents or an app that never finds its agent.
#include "uploads/TransferEndpoint.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using quedra::transfer::EndpointSettings;

namespace {

constexpr uid_t kNobody = 65534;

// Makes `path` as the case names it; false when it could not (or needs root and is not).
bool make(const QString &path, const QString &kind, const QString &privateTarget)
{
    const QByteArray native = QFile::encodeName(path);
    const auto directory = [&](mode_t mode) { return ::mkdir(native.constData(), 0700) == 0 && ::chmod(native.constData(), mode) == 0; };
    if (kind == QLatin1String("absent"))
        return true;
    if (kind == QLatin1String("private"))
        return directory(0700);
    if (kind == QLatin1String("group can read"))
        return directory(0750);
    if (kind == QLatin1String("others can enter"))
        return directory(0701);
    if (kind == QLatin1String("another user's"))
        return ::geteuid() == 0 && directory(0700) && ::chown(native.constData(), kNobody, kNobody) == 0;
    if (kind == QLatin1String("a file")) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly);
    }
    if (kind == QLatin1String("a link to a private dir"))
        return ::symlink(QFile::encodeName(privateTarget).constData(), native.constData()) == 0;
    return false;
}

} // namespace

class TransferEndpointTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_runtime;

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_runtime.isValid()); }

    void stateDirectory_data()
    {
        QTest::addColumn<QString>("stateDirectory");
        QTest::addColumn<QString>("stateHome");
        QTest::addColumn<QString>("expected"); // "~" stands for the home directory

        QTest::newRow("nothing set") << "" << "" << "~/.local/state/quedra-transferd";
        QTest::newRow("state home") << "" << "/srv/state" << "/srv/state/quedra-transferd";
        QTest::newRow("state home with a trailing slash") << "" << "/srv/state/" << "/srv/state/quedra-transferd";
        QTest::newRow("relative state home is ignored") << "" << "state" << "~/.local/state/quedra-transferd";
        QTest::newRow("own directory wins") << "/srv/agent" << "/srv/state" << "/srv/agent";
        QTest::newRow("own directory, relative") << "agent" << "" << QDir::current().absoluteFilePath("agent");
    }

    void stateDirectory()
    {
        QFETCH(QString, stateDirectory);
        QFETCH(QString, stateHome);
        QFETCH(QString, expected);
        expected.replace(QLatin1Char('~'), QDir::homePath());
        QCOMPARE(quedra::transfer::agentStateDirectory({m_runtime.path(), {}, stateDirectory, stateHome}), expected);
    }

    void socketPath_data()
    {
        QTest::addColumn<QString>("socket");
        QTest::addColumn<QString>("expected"); // "@" stands for the runtime directory

        QTest::newRow("default name") << "" << "@/quedra-transferd";
        QTest::newRow("other name") << "agent-2" << "@/agent-2";
        QTest::newRow("path as given") << "/srv/run//agent.sock" << "/srv/run/agent.sock";
    }

    void socketPath()
    {
        QFETCH(QString, socket);
        QFETCH(QString, expected);
        expected.replace(QLatin1Char('@'), QDir::cleanPath(m_runtime.path()));
        const EndpointSettings settings{m_runtime.path(), socket, {}, {}};
        QCOMPARE(quedra::transfer::agentSocketPath(settings), std::optional<QString>(expected));
    }

    // The sockets and their locks go only where no other user can reach them. A given directory
    // that is not such is passed over as if none had been given; the fallback in the shared
    // temporary directory is used only when it is a directory of ours (one of ours left looser is
    // closed), and otherwise there is no place at all.
    void runtimeDirectory_data()
    {
        QTest::addColumn<QString>("given");    // "unset", "relative", "missing", or a kind for make()
        QTest::addColumn<QString>("fallback"); // a kind for make()
        QTest::addColumn<QString>("expected"); // "given", "fallback" or "none"

        QTest::newRow("private") << "private" << "absent" << "given";
        QTest::newRow("link to a private dir") << "a link to a private dir" << "absent" << "given";
        QTest::newRow("unset") << "unset" << "absent" << "fallback";
        QTest::newRow("group can read") << "group can read" << "absent" << "fallback";
        QTest::newRow("others can enter") << "others can enter" << "absent" << "fallback";
        QTest::newRow("another user's") << "another user's" << "absent" << "fallback";
        QTest::newRow("a file") << "a file" << "absent" << "fallback";
        QTest::newRow("missing") << "missing" << "absent" << "fallback";
        QTest::newRow("relative") << "relative" << "absent" << "fallback";
        QTest::newRow("fallback already there") << "unset" << "private" << "fallback";
        QTest::newRow("fallback ours but open") << "unset" << "others can enter" << "fallback";
        QTest::newRow("fallback another user's") << "unset" << "another user's" << "none";
        QTest::newRow("fallback a file") << "unset" << "a file" << "none";
        QTest::newRow("fallback a link") << "unset" << "a link to a private dir" << "none";
        QTest::newRow("open given, fallback another user's") << "group can read" << "another user's" << "none";
    }

    void runtimeDirectory()
    {
        QFETCH(QString, given);
        QFETCH(QString, fallback);
        QFETCH(QString, expected);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString target = root.filePath(QStringLiteral("target"));
        QVERIFY(make(target, QStringLiteral("private"), {}));
        const QString shared = root.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(shared));
        const QString fallbackPath = shared + QStringLiteral("/quedra-%1").arg(::getuid());
        if (!make(fallbackPath, fallback, target))
            QSKIP("cannot make this fallback here (another user's needs root)");

        QString givenPath;
        if (given == QLatin1String("relative")) {
            givenPath = QStringLiteral("runtime");
        } else if (given == QLatin1String("missing")) {
            givenPath = root.filePath(QStringLiteral("nowhere"));
        } else if (given != QLatin1String("unset")) {
            givenPath = root.filePath(QStringLiteral("runtime"));
            if (!make(givenPath, given, target))
                QSKIP("cannot make this runtime directory here (another user's needs root)");
        }

        const auto chosen = quedra::transfer::runtimeDirectory(givenPath, shared);
        if (expected == QLatin1String("none")) {
            QCOMPARE(chosen, std::nullopt);
            return;
        }
        QCOMPARE(chosen, std::optional<QString>(expected == QLatin1String("given") ? givenPath : fallbackPath));
        if (expected == QLatin1String("fallback")) {
            struct stat info {};
            QCOMPARE(::lstat(QFile::encodeName(fallbackPath).constData(), &info), 0);
            QCOMPARE(info.st_mode & 07777, mode_t(0700));
        }
        QCOMPARE(quedra::transfer::isTrustedRuntimeDirectory(givenPath), expected == QLatin1String("given"));
    }
};

QTEST_GUILESS_MAIN(TransferEndpointTest)
#include "tst_transfer_endpoint.moc"
