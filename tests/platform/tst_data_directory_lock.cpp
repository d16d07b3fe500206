// One process per data directory, with the holders as real processes: kept out while one lives,
// free again however it ends, never carried into a child, waited for on the kernel's notice.
#include "platform/DataDirectoryLock.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <memory>

using namespace quedra;
using namespace std::chrono_literals;

namespace {

constexpr int kWait = 30000;

struct ProcessEnd {
    void operator()(QProcess *process) const
    {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(kWait);
        }
        delete process;
    }
};
using Holder = std::unique_ptr<QProcess, ProcessEnd>;

// A process of its own that holds `directory`'s lock (or, with no directory, holds nothing) until
// its input is closed; null when it did not get that far.
Holder startHolder(const QStringList &arguments)
{
    Holder holder(new QProcess);
    holder->start(QStringLiteral(QUEDRA_HOLDER), arguments);
    if (!holder->waitForStarted(kWait))
        return nullptr;
    while (!holder->canReadLine()) {
        if (!holder->waitForReadyRead(kWait))
            return nullptr;
    }
    return holder->readLine() == "held\n" ? std::move(holder) : nullptr;
}

bool endHolder(QProcess &holder)
{
    holder.closeWriteChannel();
    return holder.waitForFinished(kWait) && holder.exitStatus() == QProcess::NormalExit && holder.exitCode() == 0;
}

} // namespace

class DataDirectoryLockTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_root;
    QString m_data;

private Q_SLOTS:
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        m_data = m_root->filePath(QStringLiteral("data"));
    }

    void keepsOthersOutWhileItsHolderLives_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::newRow("holder ends") << false;
        QTest::newRow("holder is killed") << true;
    }

    void keepsOthersOutWhileItsHolderLives()
    {
        QFETCH(bool, killed);
        QVERIFY(!DataDirectoryLock::isHeld(m_data));
        QVERIFY(!DataDirectoryLock::holder(m_data));

        Holder other = startHolder({m_data, QStringLiteral("background")});
        QVERIFY(other);
        QVERIFY(DataDirectoryLock::isHeld(m_data));
        const auto holder = DataDirectoryLock::holder(m_data);
        QVERIFY(holder);
        QCOMPARE(holder->pid, other->processId());
        QCOMPARE(holder->role, QStringLiteral("background"));

        DataDirectoryLock mine(m_data, QStringLiteral("user"));
        QVERIFY(!mine.tryLock());
        QVERIFY(mine.isHeldElsewhere());
        QVERIFY(!mine.errorString().isEmpty());
        // Looking does not take it away from the holder.
        QVERIFY(DataDirectoryLock::isHeld(m_data));
        QCOMPARE(DataDirectoryLock::holder(m_data)->pid, other->processId());

        if (killed) {
            QCOMPARE(::kill(pid_t(other->processId()), SIGKILL), 0);
            QVERIFY(other->waitForFinished(kWait));
        } else {
            QVERIFY(endHolder(*other));
        }
        QVERIFY(!DataDirectoryLock::isHeld(m_data));
        QVERIFY2(mine.tryLock(), qPrintable(mine.errorString()));
        QCOMPARE(DataDirectoryLock::holder(m_data)->pid, QCoreApplication::applicationPid());
        QCOMPARE(DataDirectoryLock::holder(m_data)->role, QStringLiteral("user"));
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                        | QFile::WriteOther | QFile::ExeOther;
        QCOMPARE(QFile::permissions(DataDirectoryLock::lockPath(m_data)) & others, QFile::Permissions());

        // Now the other one is kept out.
        other = Holder(new QProcess);
        other->start(QStringLiteral(QUEDRA_HOLDER), {m_data, QStringLiteral("background")});
        QVERIFY(other->waitForFinished(kWait));
        QCOMPARE(other->exitCode(), 1);
    }

    // The agent, the browser and anything else the holder starts outlive it or not; the lock must
    // end with the holder all the same.
    void aChildDoesNotCarryTheLockAway()
    {
        DataDirectoryLock mine(m_data, QStringLiteral("user"));
        QVERIFY2(mine.tryLock(), qPrintable(mine.errorString()));
        Holder child = startHolder({QStringLiteral("--idle")});
        QVERIFY(child);
        mine.unlock();
        QVERIFY(!DataDirectoryLock::isHeld(m_data));
        QVERIFY(child->state() == QProcess::Running);
        QVERIFY(endHolder(*child));
    }

    void waitsForTheHolderToLetGo()
    {
        Holder other = startHolder({m_data, QStringLiteral("background")});
        QVERIFY(other);
        DataDirectoryLock mine(m_data, QStringLiteral("user"));

        // Bounded: it gives up at its timeout while the holder stays.
        QVERIFY(!mine.lock(300ms));
        QVERIFY(mine.isHeldElsewhere());

        bool taken = false;
        std::unique_ptr<QThread> waiter(QThread::create([&] { taken = mine.lock(std::chrono::milliseconds(kWait)); }));
        waiter->start();
        // Probes meanwhile (the agent looking) wake the waiter without being taken for a release.
        QVERIFY(DataDirectoryLock::isHeld(m_data));
        QVERIFY(DataDirectoryLock::isHeld(m_data));
        QVERIFY(endHolder(*other));
        QElapsedTimer waited;
        waited.start();
        QVERIFY(waiter->wait(QDeadlineTimer(kWait)));
        QVERIFY(taken);
        // On the notice of the release, not at the timeout.
        QVERIFY2(waited.elapsed() < kWait / 2, qPrintable(QString::number(waited.elapsed())));
        QCOMPARE(DataDirectoryLock::holder(m_data)->pid, QCoreApplication::applicationPid());
    }

    void tellsWhenTheHolderLetsGo()
    {
        Holder other = startHolder({m_data, QStringLiteral("user")});
        QVERIFY(other);
        DataDirectoryRelease release(m_data);
        QSignalSpy released(&release, &DataDirectoryRelease::released);
        QVERIFY(release.watch());

        // Looking reads the file and writes nothing: no notice.
        QVERIFY(DataDirectoryLock::isHeld(m_data));
        QVERIFY(DataDirectoryLock::holder(m_data));
        QCoreApplication::processEvents();
        QCOMPARE(released.size(), 0);

        QCOMPARE(::kill(pid_t(other->processId()), SIGKILL), 0);
        QVERIFY(released.wait(kWait));
        QVERIFY(!DataDirectoryLock::isHeld(m_data));
    }

    void saysWhyWhenTheFileCannotBeMade()
    {
        QFile blocker(m_data);
        QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the directory should be
        blocker.close();
        DataDirectoryLock mine(m_data, QStringLiteral("user"));
        QVERIFY(!mine.tryLock());
        QVERIFY(!mine.isHeldElsewhere());
        QVERIFY(!mine.errorString().isEmpty());
        QVERIFY(!DataDirectoryLock::isHeld(m_data));
    }
};

QTEST_GUILESS_MAIN(DataDirectoryLockTest)
#include "tst_data_directory_lock.moc"
