/*
 * Builds small directory trees with chosen permission bits, runs makePrivate() on the one called
 * root and compares the bits that are left. Each table row is a list of text lines that
 * narrowsTheTree() turns into directories, files and links before it sets their modes. The modes
 * are read back with modeOf() and written in the same text form as the expected lines. In these
 * rows a directory keeps what its old mode shares with 700 and a file what it shares with 600.
 */
#include "platform/PrivateDirectory.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace quedra;

namespace {

// Uses lstat, so a link would report its own mode and not its target's. The mask keeps the setuid,
// setgid and sticky bits beside the nine permission bits. A path that cannot be read gives
// mode_t(-1), which matches no expected line.
mode_t modeOf(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : mode_t(-1);
}

} // namespace

// Narrowing a directory that earlier runs left open to others. Each row lays out a tree under a
// temporary dir ("root" is the one made private, "outside" lies beside it) and the modes every
// path must have afterwards.
class PrivateDirectoryTest : public QObject {
    Q_OBJECT
private slots:
    void narrowsTheTree_data()
    {
        // "dir:path:mode", "file:path:mode", "link:path:target"
        QTest::addColumn<QStringList>("layout");
        // "path:mode", read without following links
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("directory") << QStringList{"dir:root:755"} << QStringList{"root:700"};
        QTest::newRow("file") << QStringList{"dir:root:700", "file:root/upload-queue.json:644"}
                              << QStringList{"root:700", "root/upload-queue.json:600"};
        // The special bits go with the rest: 4775 and 600 share 600, and 2775 and 700 share 700.
        QTest::newRow("executable and setuid bits go")
            << QStringList{"dir:root:700", "file:root/x:4775", "dir:root/d:2775"}
            << QStringList{"root/x:600", "root/d:700"};
        // Bits are only taken away: 400 stays 400 and does not become 600, and 500 does not become
        // 700.
        QTest::newRow("nothing is widened")
            << QStringList{"dir:root:700", "file:root/read-only:400", "file:root/private:600", "dir:root/closed:500"}
            << QStringList{"root/read-only:400", "root/private:600", "root/closed:500"};
        QTest::newRow("nested")
            << QStringList{"dir:root:755", "dir:root/Incidents:755", "dir:root/Incidents/A:775",
                           "file:root/Incidents/A/bloque-0001.mov:644", "file:root/Incidents/A/ubicaciones.csv:666",
                           "dir:root/Incidents/A/deeper:777", "file:root/Incidents/A/deeper/f:664"}
            << QStringList{"root:700", "root/Incidents:700", "root/Incidents/A:700", "root/Incidents/A/bloque-0001.mov:600",
                           "root/Incidents/A/ubicaciones.csv:600", "root/Incidents/A/deeper:700", "root/Incidents/A/deeper/f:600"};
        // The targets are relative to the directory the link lies in, so ../outside leads out of
        // root. The modes under outside must stay as they were laid out, and the dangling link
        // must not be reported as a problem.
        QTest::newRow("links inside are not followed")
            << QStringList{"dir:outside:755", "file:outside/shared:644", "dir:outside/sub:755", "file:outside/sub/f:644",
                           "dir:root:755", "link:root/to-file:../outside/shared", "link:root/to-dir:../outside/sub",
                           "link:root/dangling:../outside/none"}
            << QStringList{"root:700", "outside:755", "outside/shared:644", "outside/sub:755", "outside/sub/f:644"};
        // Here root is a link to real, so the result is checked under real.
        QTest::newRow("the directory itself may be a link")
            << QStringList{"dir:real:755", "file:real/f:644", "link:root:real"}
            << QStringList{"real:700", "real/f:600"};
    }

    void narrowsTheTree()
    {
        QFETCH(QStringList, layout);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());

        // Everything is created open first and given its mode afterwards, last listed first,
        // so that a narrow parent never stops its children from being made.
        QList<std::pair<QString, mode_t>> modes;
        for (const QString &line : layout) {
            // The colon separates the fields, so no path or link target in a row may contain one.
            const QStringList parts = line.split(QLatin1Char(':'));
            QCOMPARE(parts.size(), 3);
            const QString path = dir.filePath(parts[1]);
            if (parts[0] == QLatin1String("dir")) {
                QVERIFY(QDir().mkpath(path));
                // The mode is parsed in base 8, so "755" becomes 0755 and not decimal 755.
                modes.append({path, mode_t(parts[2].toUInt(nullptr, 8))});
            } else if (parts[0] == QLatin1String("file")) {
                QFile file(path);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write("evidence");
                modes.append({path, mode_t(parts[2].toUInt(nullptr, 8))});
            } else {
                QVERIFY(QFile::link(parts[2], path));
            }
        }
        // An explicit chmod gives the exact bits of the row, whatever the process's umask made of
        // them at creation.
        for (auto it = modes.crbegin(); it != modes.crend(); ++it)
            QCOMPARE(::chmod(QFile::encodeName(it->first).constData(), it->second), 0);

        const QStringList problems = makePrivate(dir.filePath(QStringLiteral("root")));
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
        for (const QString &line : expected) {
            // Path and mode are joined again before comparing, so a failure shows which path is
            // wrong and both modes.
            const QString path = line.section(QLatin1Char(':'), 0, 0);
            QCOMPARE(path + QLatin1Char(':') + QString::number(modeOf(dir.filePath(path)), 8), line);
        }
    }

    void aMissingDirectoryIsNoProblem()
    {
        QTemporaryDir dir;
        // The path must neither be reported nor be created by the call.
        QVERIFY(makePrivate(dir.filePath(QStringLiteral("not-yet"))).isEmpty());
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("not-yet"))));
    }
};

QTEST_GUILESS_MAIN(PrivateDirectoryTest)
#include "tst_private_directory.moc"
