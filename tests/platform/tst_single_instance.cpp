/*
 * Runs SingleInstance over real socket files in a temporary directory: a listener takes a path, a
 * sender hands it URLs, and the tests compare the sender's answer with the urlsReceived emissions.
 * Senders are handOver on a second thread, a helper process or a raw QLocalSocket. A listener in
 * this process is served by the test thread's event loop, so that loop must turn while a sender
 * waits for its answer; hence the waits through signal spies. Several tests finish with an
 * ordinary hand-over, to show that the listener still works after what came before.
 */
#include "platform/SingleInstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtEndian>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace quedra;
using namespace std::chrono_literals;

namespace {

// What handOver answers when it runs on its own thread, while this thread's loop serves.
class HandOver {
public:
    HandOver(QString path, QStringList urls)
    {
        // The lambda writes m_acknowledged through this, so the object must stay in place until
        // the thread has ended.
        m_thread.reset(QThread::create([this, path, urls] { m_acknowledged = SingleInstance::handOver(path, urls, 20s); }));
        // Set up before start(), so that even a thread that ends at once cannot finish unseen.
        m_finished = std::make_unique<QSignalSpy>(m_thread.get(), &QThread::finished);
        m_thread->start();
    }
    // Joins before the members go. This wait turns no event loop, so a listener on this thread
    // could not answer during it; call acknowledged() first.
    ~HandOver() { m_thread->wait(); }

    bool acknowledged()
    {
        // QSignalSpy::wait turns the event loop, which lets the listener on this thread answer. If
        // the signal has already come, waiting for another would only use up the 30 seconds.
        if (m_thread->isRunning() && m_finished->isEmpty())
            m_finished->wait(30000);
        // finished is emitted shortly before the thread really ends; joining makes the read of
        // m_acknowledged follow its write.
        m_thread->wait();
        return m_acknowledged;
    }

private:
    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<QSignalSpy> m_finished;
    bool m_acknowledged = false;
};

// A message as it goes over the socket: a 4-byte big-endian length, then the payload. framed("[]")
// gives 00 00 00 02 5b 5d; claimedLength makes the header announce another length than the payload
// has.
QByteArray framed(const QByteArray &payload, std::optional<quint32> claimedLength = std::nullopt)
{
    QByteArray header(4, Qt::Uninitialized);
    qToBigEndian(claimedLength.value_or(quint32(payload.size())), header.data());
    return header + payload;
}

// A socket file that nobody serves, as a crashed instance leaves it.
bool leaveStaleSocket(const QString &path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    qstrncpy(address.sun_path, native.constData(), sizeof address.sun_path);
    const bool bound = bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    // Closing the descriptor does not remove the file that bind made, so the path stays behind
    // with no one listening.
    close(fd);
    // qstrncpy cuts a path that is too long for sun_path, and bind would then succeed under the
    // shortened name; the check on the full path catches that.
    return bound && QFileInfo::exists(path);
}

} // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString path;

    // Returns the peer's exit code, or -1 if it crashed, hung or never started, so that such a
    // failure is not mistaken for the 1 of a hand-over that was not acknowledged.
    int runPeer(const QStringList &arguments)
    {
        QProcess peer;
        QSignalSpy finished(&peer, &QProcess::finished);
        peer.start(QStringLiteral(QUEDRA_PEER), arguments);
        // Waits through the spy and not with waitForFinished, which would block the loop that has
        // to serve the peer.
        if (!finished.wait(30000)) {
            peer.kill();
            peer.waitForFinished();
            return -1;
        }
        return peer.exitStatus() == QProcess::NormalExit ? peer.exitCode() : -1;
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(dir.isValid());
        // Named after the test function, so the rows of a data-driven test share one path and each
        // must be able to listen where the previous one did.
        path = dir.filePath(QStringLiteral("instance-%1").arg(QTest::currentTestFunction()));
    }

    void urlsReachTheRunningInstance()
    {
        SingleInstance first(path);
        QVERIFY2(first.listen(), qPrintable(first.errorString()));
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                        | QFile::WriteOther | QFile::ExeOther;
        QCOMPARE(QFileInfo(path).permissions() & others, QFile::Permissions());
        QSignalSpy received(&first, &SingleInstance::urlsReceived);

        // The escaped %2F, the bare & and the non-ASCII text must arrive exactly as sent, and the
        // whole list in a single emission.
        const QStringList urls{QStringLiteral("com.googleusercontent.apps.1-a:/oauth2redirect?code=4%2Fx&state=s"),
                               QStringLiteral("quedra://qd"), QStringLiteral("ünïcode ✓")};
        HandOver handOver(path, urls);
        QVERIFY(handOver.acknowledged());
        QCOMPARE(received.size(), 1);
        QCOMPARE(received.first().first().toStringList(), urls);
    }

    void secondProcessHandsOver()
    {
        SingleInstance first(path);
        QVERIFY2(first.listen(), qPrintable(first.errorString()));
        QSignalSpy received(&first, &SingleInstance::urlsReceived);
        QCOMPARE(runPeer({path, QStringLiteral("quedra://qd")}), 0);
        QCOMPARE(received.size(), 1);
        QCOMPARE(received.first().first().toStringList(), QStringList{QStringLiteral("quedra://qd")});

        QCOMPARE(runPeer({dir.filePath(QStringLiteral("nobody-listens")), QStringLiteral("quedra://qd")}), 1);
    }

    // The acknowledgement follows the URLs, so a peer that gets none was not heard.
    void anotherUserIsNotHeard()
    {
        if (geteuid() != 0)
            QSKIP("needs root to connect as another user");
        SingleInstance first(path);
        QVERIFY2(first.listen(), qPrintable(first.errorString()));
        QSignalSpy received(&first, &SingleInstance::urlsReceived);
        QCOMPARE(runPeer({QStringLiteral("--as-other-user"), path, QStringLiteral("quedra://qd")}), 1);
        // The same listener hears its own user, so the refusal above was not a dead listener. Only
        // this hand-over counts towards the one emission.
        QCOMPARE(runPeer({path, QStringLiteral("quedra://qd")}), 0);
        QCOMPARE(received.size(), 1);
    }

    // The URLs may hold a sign-in's code: a listener of another user gets not a byte of them, even
    // one that would acknowledge anything.
    void anotherUsersListenerGetsNothing()
    {
        if (geteuid() != 0)
            QSKIP("needs root to listen as another user");
        QProcess foreign;
        foreign.start(QStringLiteral(QUEDRA_PEER), {QStringLiteral("--listen-as-other-user"), path});
        QVERIFY(foreign.waitForReadyRead(30000));
        QCOMPARE(foreign.readLine(), QByteArray("listening\n"));

        // Can be called directly on this thread, because the listener is in another process and
        // needs no event loop here.
        QVERIFY(!SingleInstance::handOver(path, {QStringLiteral("com.googleusercontent.apps.1-a:/oauth2redirect?code=secret")},
                                          20s));
        QVERIFY(foreign.waitForFinished(30000));
        QCOMPARE(foreign.readAllStandardOutput(), QByteArray("received 0\n"));
    }

    void staleSocketIsTakenOver()
    {
        QVERIFY(leaveStaleSocket(path));
        SingleInstance instance(path);
        QVERIFY2(instance.listen(), qPrintable(instance.errorString()));
        QSignalSpy received(&instance, &SingleInstance::urlsReceived);
        HandOver handOver(path, {QStringLiteral("quedra://qd")});
        QVERIFY(handOver.acknowledged());
        QCOMPARE(received.size(), 1);
    }

    // An instance in another process: not stolen while it runs, taken over once it was killed.
    void killedInstanceIsTakenOver()
    {
        QProcess first;
        QSignalSpy said(&first, &QProcess::readyReadStandardOutput);
        first.start(QStringLiteral(QUEDRA_PEER), {QStringLiteral("--listen"), path});
        QVERIFY(said.wait(30000));
        QCOMPARE(first.readAllStandardOutput(), QByteArray("listening\n"));

        SingleInstance second(path);
        QVERIFY(!second.listen());

        QSignalSpy finished(&first, &QProcess::finished);
        first.kill();
        QVERIFY(finished.wait(30000));
        // A killed process cleans nothing up, so its lock file is still there and listen() has to
        // get past it.
        QVERIFY(QFileInfo::exists(path + QStringLiteral(".lock")));
        // The same object as before: a refused listen() can be tried again.
        QVERIFY2(second.listen(), qPrintable(second.errorString()));
        QSignalSpy received(&second, &SingleInstance::urlsReceived);
        QCOMPARE(runPeer({path, QStringLiteral("quedra://qd")}), 0);
        QCOMPARE(received.size(), 1);
    }

    void liveInstanceIsNotStolen()
    {
        SingleInstance first(path);
        QVERIFY2(first.listen(), qPrintable(first.errorString()));
        SingleInstance second(path);
        QVERIFY(!second.listen());
        QVERIFY(!second.errorString().isEmpty());
        QVERIFY(second.anotherInstanceListens());

        QSignalSpy received(&first, &SingleInstance::urlsReceived);
        HandOver handOver(path, {QStringLiteral("quedra://qd")});
        QVERIFY(handOver.acknowledged());
        QCOMPARE(received.size(), 1);

        // Nor a server that does not take part in the locking.
        const QString foreign = path + QStringLiteral("-foreign");
        // A plain QLocalServer makes no lock file, so only its socket can show that someone is
        // listening.
        QLocalServer server;
        QVERIFY(server.listen(foreign));
        SingleInstance third(foreign);
        QVERIFY(!third.listen());
        QVERIFY(third.anotherInstanceListens());
        QVERIFY(server.isListening());
        // isListening() stays true even if the socket file is removed, though clients could no
        // longer connect; so the file is checked too.
        QVERIFY(QFileInfo::exists(foreign));
    }

    // A runtime directory deep enough leaves no room for the socket's name: that is no other
    // instance, and must not be reported as one.
    void aSocketThatCannotBeMadeIsNoOtherInstance()
    {
        QTemporaryDir deep;
        QVERIFY(deep.isValid());
        // The 100 characters are a valid directory name, but with the 23 of the socket's name they
        // exceed the 108 bytes that Linux allows for a socket path.
        const QString directory = deep.filePath(QString(100, QLatin1Char('d')));
        QVERIFY(QDir().mkpath(directory));
        SingleInstance instance(directory + QStringLiteral("/com.example.app.socket"));
        QVERIFY(!instance.listen());
        QVERIFY(!instance.anotherInstanceListens());
        QVERIFY(!instance.errorString().isEmpty());
    }

    void badMessagesAreDropped_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("longer than allowed") << framed("[]", quint32(SingleInstance::maxMessageBytes + 1));
        QTest::newRow("length of 4 GiB") << framed({}, quint32(0xffffffff));
        // The size is given because the literal begins with a NUL byte and would otherwise be
        // taken as empty.
        QTest::newRow("not JSON") << framed(QByteArray("\x00\xff garbage", 10));
        QTest::newRow("not an array") << framed(R"({"url":"x"})");
        QTest::newRow("array with a number") << framed(R"(["x", 1])");
        // Sends 9 bytes, 4 of header and 5 of payload, where the header announces 200. The peer
        // stays connected and sends no more, so only a time limit can end this one.
        QTest::newRow("never completed") << framed(R"(["x"])", 200).left(10);
    }

    void badMessagesAreDropped()
    {
        QFETCH(QByteArray, bytes);
        SingleInstance instance(path, 200ms);
        QVERIFY2(instance.listen(), qPrintable(instance.errorString()));
        QSignalSpy received(&instance, &SingleInstance::urlsReceived);

        QLocalSocket peer;
        QSignalSpy dropped(&peer, &QLocalSocket::disconnected);
        peer.connectToServer(path);
        QVERIFY(peer.waitForConnected(5000));
        peer.write(bytes);
        QVERIFY(dropped.wait(10000));
        // The connection closed without a single byte in reply, so the peer could not take it for
        // an acknowledgement.
        QCOMPARE(peer.readAll(), QByteArray());
        QCOMPARE(received.size(), 0);

        // Still serving.
        HandOver handOver(path, {QStringLiteral("quedra://qd")});
        QVERIFY(handOver.acknowledged());
        QCOMPARE(received.size(), 1);
    }

    void tooManyUrlsAreNotSent()
    {
        SingleInstance instance(path);
        QVERIFY2(instance.listen(), qPrintable(instance.errorString()));
        QSignalSpy received(&instance, &SingleInstance::urlsReceived);
        // One string as long as the whole limit: the brackets and quotes of the JSON array add 4
        // bytes and put the message over it.
        HandOver handOver(path, {QString(SingleInstance::maxMessageBytes, QLatin1Char('x'))});
        QVERIFY(!handOver.acknowledged());
        QCOMPARE(received.size(), 0);
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "tst_single_instance.moc"
