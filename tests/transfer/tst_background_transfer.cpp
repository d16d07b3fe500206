// The background transfer agent and its client, as real processes on 127.0.0.1: the agent runs
// each upload whatever becomes of the app, and keeps every result until an app has taken it.
#include "ProcessSweep.h"
#include "UploadSink.h"

#include "platform/DataDirectoryLock.h"
#include "uploads/BackgroundTransfer.h"
#include "uploads/BackgroundTransferUploads.h"
#include "uploads/TransferEndpoint.h"
#include "uploads/TransferProtocol.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QThread>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <memory>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quedra;
using quedra::test::UploadSink;
using quedra::test::endProcessesMentioning;
using quedra::test::waitUntilGone;

namespace {

// Milliseconds allowed for one wait, not for a whole test. Waits end as soon as their condition
// holds, so a generous limit costs time only on failure.
constexpr int kWait = 20000;

// QCoro::waitFor needs a default-constructible result; Result has none on purpose.
template<typename T>
T wait(QCoro::Task<T> task)
{
    // std::optional supplies the default-constructible type. The task comes in as a parameter, not
    // a capture, so it lives in the coroutine's own frame while that is suspended.
    auto wrapped = [](QCoro::Task<T> inner) -> QCoro::Task<std::optional<T>> { co_return co_await std::move(inner); };
    // waitFor runs an event loop until the task ends. Signals are handled meanwhile, so a delegate
    // can already hold completions when this returns.
    return *QCoro::waitFor(wrapped(std::move(task)));
}

// Upper case without braces. Tests compare through QUuid or convert to upper case first, because
// the same identifier may come back in another spelling.
QString newJobID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// One recorded call of the delegate. In these tests an HTTP answer fills status and body, and a
// task that ended without an answer fills error instead.
struct Completion {
    QUuid jobID;
    qint64 taskID = 0;
    std::optional<int> status;
    QByteArray body;
    std::optional<Failure> error;
};

// Has no lock, so it suits only a client living on the test's own thread. Results are kept in
// order of arrival, and a duplicate delivery shows up as an extra entry.
class RecordingDelegate : public BackgroundTransferDelegate {
public:
    void handleTaskCompletion(QUuid jobID, qint64 taskID, std::optional<int> status, QByteArray body,
                              std::optional<Failure> error) override
    {
        completions.append({jobID, taskID, status, std::move(body), std::move(error)});
    }

    QList<Completion> completions;
};

// For a client on another thread: the test reads what it recorded from the main thread.
class LockedDelegate : public BackgroundTransferDelegate {
public:
    void handleTaskCompletion(QUuid jobID, qint64 taskID, std::optional<int> status, QByteArray body,
                              std::optional<Failure> error) override
    {
        QMutexLocker locker(&m_lock);
        m_completions.append({jobID, taskID, status, std::move(body), std::move(error)});
    }

    // Returns a copy made under the lock, so the caller can read it while the client's thread
    // appends more.
    QList<Completion> completions()
    {
        QMutexLocker locker(&m_lock);
        return m_completions;
    }

private:
    QMutex m_lock;
    QList<Completion> m_completions;
};

// The request and file are taken by value because the coroutine outlives the call that starts it.
// The result goes through taskID, which must still exist when the upload request is answered: 0
// means no answer yet, -1 a failure, and a positive number the task.
QCoro::Task<> startUpload(BackgroundTransfer *client, TransferRequest request, QString file,
                          std::atomic<qint64> *taskID)
{
    const auto task = co_await client->uploadTask(std::move(request), std::move(file), newJobID());
    *taskID = task ? *task : -1;
}

// Random bytes, with every MiB numbered, so that a lost, repeated or reordered piece changes the hash.
void writeFile(const QString &path, qint64 size)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    // The size is divided by 4 because the generator fills 32-bit words: 1,048,576 bytes are
    // 262,144 words.
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
    // The same random block is written each time with its first eight bytes replaced by the index.
    // A size of 3 MiB + 17 gives three full pieces numbered 0 to 2 and a last one of 17 bytes that
    // starts with 3.
    for (qint64 written = 0, index = 0; written < size; ++index) {
        std::memcpy(block.data(), &index, sizeof(index));
        const qint64 piece = std::min<qint64>(block.size(), size - written);
        QCOMPARE(file.write(block.constData(), piece), piece);
        written += piece;
    }
}

// Reads the file through the hash in pieces, so large files need little memory. A file that cannot
// be read gives an empty array, which matches no real SHA-256.
QByteArray sha256Of(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result();
}

// Reads the kernel's high-water mark of resident memory. A line like "VmHWM:   12345 kB" loses its
// six-character label, is trimmed and gives 12345. The process must still be running; without the
// file or the line the result is -1.
qint64 peakResidentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// A process that has ended but has not been reaped by its parent still has an entry in /proc, so
// state Z counts as gone too.
bool isGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    // The command name stands in parentheses and may itself contain spaces or ')'. Searching from
    // the last ')' and skipping it with the following space lands on the state letter: "12 (a b) S
    // 1" gives "S".
    return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}

// Each line is one JSON object. A missing file gives an empty list, so the log can be polled
// before any app has written to it, and a half-written line parses to an empty object that a
// retried comparison simply outwaits.
QList<QJsonObject> readLog(const QString &path)
{
    QList<QJsonObject> lines;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (!line.isEmpty())
                lines.append(QJsonDocument::fromJson(line).object());
        }
    }
    return lines;
}

QStringList eventsOf(const QList<QJsonObject> &log)
{
    QStringList events;
    for (const auto &line : log)
        events.append(line.value(QLatin1String("event")).toString());
    return events;
}

// The range covers the whole file with an inclusive end: size 1000 gives "bytes 0-999/1000". The
// token contains SECRET, the word the tests search for in the task file, the agent's output and
// failure texts.
TransferRequest putRequest(const QUrl &url, qint64 size)
{
    TransferRequest request;
    request.url = url;
    request.headers = {{"Authorization", "Bearer SECRET-TOKEN"},
                       {"Content-Type", "video/quicktime"},
                       {"Content-Range", "bytes 0-" + QByteArray::number(size - 1) + "/" + QByteArray::number(size)}};
    return request;
}

// An agent the test started; it ends with the test, killed like any crash.
struct KillProcess {
    // Waiting after the kill reaps the process, so it is really gone before its object is deleted.
    // unique_ptr does not call this for a null pointer.
    void operator()(QProcess *process) const
    {
        process->kill();
        process->waitForFinished();
        delete process;
    }
};
using AgentProcess = std::unique_ptr<QProcess, KillProcess>;


} // namespace

// Each test, and each data row, gets a fresh state directory and socket from init(), and cleanup()
// ends whatever process still refers to that directory. A test either starts the agent itself with
// startAgent() or lets a client start one, and an UploadSink plays the server. While the sink is
// held, uploads stay unfinished, which gives a test time to kill, cancel or disconnect something.
class BackgroundTransferTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void uploadsTheFileAndDeliversTheAnswer_data();
    void uploadsTheFileAndDeliversTheAnswer();
    void reportsFailuresWithoutAnAnswer_data();
    void reportsFailuresWithoutAnAnswer();
    void failsWhenTheFileShrinksMidUpload();
    void dropsResultsWhoseDescriptionIsNotAJobID();
    void keepsResultsForTheNextApp_data();
    void keepsResultsForTheNextApp();
    void reportsTasksOfAKilledAgentAsDisconnected();
    void servesAClientOnItsOwnThread();
    void cancelsAndListsTasksAcrossProcesses();
    void launchesTheAppForBackgroundEvents();
    void launchesTheAppForAPersistedProcessingRequest();
    void launchesNoAppWhileOneHoldsItsDataDirectory();
    void refusesAnotherProtocol_data();
    void refusesAnotherProtocol();
    void refusesOtherUsers();
    void streamsALargeFileInBoundedMemory();
    void keepsOneAgentPerStateDirectory();
    void leavesAfterAQuietPeriodAndComesBackWhenNeeded();
    void takesOverTheLockOfAKilledAgent();
    void listensAgainWhenItsSocketIsRemoved();
    void saysWhenTheAgentIsOfAnotherBuild();
    void uploadsInProcessWhenNoAgentAnswers_data();
    void uploadsInProcessWhenNoAgentAnswers();

private:
    QStringList agentArguments() const;
    AgentProcess startAgent(const QString &socket = {}, const QStringList &extra = {});
    BackgroundTransfer::Options clientOptions() const;
    std::unique_ptr<BackgroundTransfer> makeClient(RecordingDelegate *delegate);
    void killAgentOfState();
    qint64 lockHolder() const;
    QString stateFile() const { return m_state->path() + QStringLiteral("/tasks.json"); }

    // Shared by the whole run and used as XDG_RUNTIME_DIR; the sockets lie in it.
    QTemporaryDir m_runtime;
    // Replaced for each test. It holds the lock, the task file, the bodies and the app log, so no
    // task carries over from one test to the next.
    std::unique_ptr<QTemporaryDir> m_state;
    QString m_socket;
    QString m_log;
    // Read when the agent's arguments are built, so a test that changes it must do so before
    // startAgent() or clientOptions().
    QString m_appCommand;
    // Keeps socket names apart between tests and rows, as they all share one runtime directory.
    int m_agentCount = 0;
};

void BackgroundTransferTest::initTestCase()
{
    // Keeps Qt's standard locations in this process away from the user's real files.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_runtime.isValid());
    // Set in the process environment so that the agents and probes started later inherit it.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
}

void BackgroundTransferTest::init()
{
    m_state = std::make_unique<QTemporaryDir>();
    QVERIFY(m_state->isValid());
    // The counter goes up here and is reused unchanged by tests that need another unique name in
    // the runtime directory.
    m_socket = m_runtime.filePath(QStringLiteral("agent-%1").arg(++m_agentCount));
    m_log = m_state->filePath(QStringLiteral("app.jsonl"));
    // The app the agent launches is the probe in its record mode, which writes the events it sees
    // to m_log.
    m_appCommand = QStringLiteral(PROBE_PATH " record ") + m_log;
}

void BackgroundTransferTest::cleanup()
{
    // The agent goes first: while it lives it could launch another app behind the sweep that
    // follows.
    killAgentOfState();
    // Apps the agent launched, and agents those started, also when the test failed midway.
    if (m_state)
        endProcessesMentioning(QFile::encodeName(m_state->path()));
    // The directory is removed last, once the processes using it have been ended.
    m_state.reset();
}

// A last sweep for processes that mention the runtime directory, such as one started with a socket
// path in it.
void BackgroundTransferTest::cleanupTestCase()
{
    endProcessesMentioning(QFile::encodeName(m_runtime.path()));
}

// Shared by the agents the tests start and those a client starts, so both behave alike. The socket
// is not among them and is added by startAgent().
QStringList BackgroundTransferTest::agentArguments() const
{
    return {QStringLiteral("--state-dir"), m_state->path(),
            QStringLiteral("--app-command"), m_appCommand,
            QStringLiteral("--processing-interval"), QStringLiteral("0"),
            QStringLiteral("--processing-time-limit"), QStringLiteral("1"),
            QStringLiteral("--no-network-check"),
            // The sinks are on this machine, as an emulator is: the agent is told so, as the app would be.
            QStringLiteral("--api-base"), QStringLiteral("http://127.0.0.1:9")};
}

// Returns only once the agent accepts connections, so a test can use the socket at once. The
// result is null when the program does not start or does not listen within kWait, and the smart
// pointer then ends the process.
AgentProcess BackgroundTransferTest::startAgent(const QString &socket, const QStringList &extra)
{
    const QString path = socket.isEmpty() ? m_socket : socket;
    AgentProcess agent(new QProcess);
    // Both output channels are joined, so that a test searching the agent's output sees all of it
    // with one read.
    agent->setProcessChannelMode(QProcess::MergedChannels);
    agent->start(QStringLiteral(TRANSFERD_PATH), agentArguments() + extra + QStringList{QStringLiteral("--socket"), path});
    if (!agent->waitForStarted())
        return nullptr;
    // This connection only shows that somebody listens. It sends no greeting and closes when the
    // function returns.
    QLocalSocket probe;
    QDeadlineTimer deadline(kWait);
    while (!deadline.hasExpired()) {
        probe.connectToServer(path);
        if (probe.waitForConnected(100))
            return agent;
        // A refused connection fails at once rather than after 100 ms, so this pause keeps the
        // loop from spinning.
        QTest::qWait(50);
    }
    return nullptr;
}

// With agentProgram set, a client may start an agent of its own. Tests that must do without one
// clear it in their copy.
BackgroundTransfer::Options BackgroundTransferTest::clientOptions() const
{
    BackgroundTransfer::Options options;
    options.socketPath = m_socket;
    options.stateDirectory = m_state->path();
    options.agentProgram = QStringLiteral(TRANSFERD_PATH);
    options.agentArguments = agentArguments();
    return options;
}

// The delegate is set before start(), because results waiting in the agent can arrive as soon as
// the client connects. The delegate has to outlive the client.
std::unique_ptr<BackgroundTransfer> BackgroundTransferTest::makeClient(RecordingDelegate *delegate)
{
    auto client = std::make_unique<BackgroundTransfer>(clientOptions());
    client->setDelegate(delegate);
    client->start();
    return client;
}

// Agents started by a client run detached; the state directory's lock names them.
void BackgroundTransferTest::killAgentOfState()
{
    if (!m_state)
        return;
    // The lock file still names its holder after a SIGKILL, so a number found here may belong to a
    // process that has already ended, hence the isGone() check below.
    const qint64 pid = lockHolder();
    // A test may hold the lock itself, standing in for an agent.
    if (pid <= 0 || pid == QCoreApplication::applicationPid() || isGone(pid))
        return;
    ::kill(pid_t(pid), SIGKILL);
    // Waits for the end, so that the next agent finds a dead holder and can take the lock over.
    QVERIFY(waitUntilGone(pid, kWait));
}

// Reads who holds the lock without trying to take it. The result is 0 when there is no readable
// lock file, and it can name a dead process when the holder was killed.
qint64 BackgroundTransferTest::lockHolder() const
{
    QLockFile lock(transfer::agentLockPath(m_state->path()));
    qint64 pid = 0;
    QString host, application;
    return lock.getLockInfo(&pid, &host, &application) ? pid : 0;
}

void BackgroundTransferTest::uploadsTheFileAndDeliversTheAnswer_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QList<UploadSink::Header>>("answerHeaders");

    QTest::newRow("created") << 200 << QByteArray(R"({"id":"file-1","name":"bloque.mov"})")
                             << QList<UploadSink::Header>{};
    // A 308 to a resumable upload means "send more" and is no redirect to follow. It has to reach
    // the app as an ordinary status, even with an empty body.
    QTest::newRow("incomplete, empty body") << 308 << QByteArray() << QList<UploadSink::Header>{{"Range", "bytes=0-99"}};
    QTest::newRow("server error") << 503 << QByteArray(R"({"error":{"code":503}})") << QList<UploadSink::Header>{};
    // Longer than one piece on the wire: the pieces must join in order.
    QByteArray large(600 * 1024, Qt::Uninitialized);
    // The letters repeat every 26 bytes. No power of two is a multiple of 26, so swapping two
    // neighbouring pieces of such a size would change the body.
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = char('a' + (i * 7) % 26);
    QTest::newRow("answer in several pieces") << 201 << large << QList<UploadSink::Header>{};
}

void BackgroundTransferTest::uploadsTheFileAndDeliversTheAnswer()
{
    QFETCH(int, status);
    QFETCH(QByteArray, answer);
    QFETCH(QList<UploadSink::Header>, answerHeaders);

    UploadSink sink;
    QVERIFY(sink.listen());
    sink.setAnswer(status, answer, answerHeaders);
    auto agent = startAgent();
    QVERIFY(agent);

    const QString file = m_state->filePath(QStringLiteral("block.mov"));
    // The 17 extra bytes make the last piece a short one, so an upload rounded to whole blocks
    // would be noticed.
    const qint64 size = 3 * 1024 * 1024 + 17;
    writeFile(file, size);
    RecordingDelegate delegate;
    auto client = makeClient(&delegate);
    const QString jobID = newJobID();
    const auto taskID = wait(client->uploadTask(
        putRequest(sink.url(QStringLiteral("/upload/drive/v3/files?upload_id=SECRET-SESSION")), size), file, jobID));
    QVERIFY(taskID);

    // The completion comes separately from the task's identifier, so it is waited for with the
    // event loop running.
    QTRY_COMPARE_WITH_TIMEOUT(delegate.completions.size(), 1, kWait);
    const Completion &completion = delegate.completions.constFirst();
    QCOMPARE(completion.jobID, QUuid::fromString(jobID));
    QCOMPARE(completion.taskID, *taskID);
    QCOMPARE(completion.status, std::optional<int>(status));
    QCOMPARE(completion.body, answer);
    QVERIFY(!completion.error);

    QCOMPARE(sink.uploads().size(), 1);
    const UploadSink::Upload &upload = sink.uploads().constFirst();
    QCOMPARE(upload.method, QByteArray("PUT"));
    // The whole target has to arrive, query included, since the session identifier is part of it.
    QCOMPARE(upload.target, QByteArray("/upload/drive/v3/files?upload_id=SECRET-SESSION"));
    QCOMPARE(upload.header("Authorization"), QByteArray("Bearer SECRET-TOKEN"));
    QCOMPARE(upload.header("Content-Range"), "bytes 0-" + QByteArray::number(size - 1) + "/" + QByteArray::number(size));
    QCOMPARE(upload.size, size);
    QCOMPARE(upload.sha256, sha256Of(file));

    // A delivered task must no longer be listed as active.
    const auto active = wait(client->activeTaskIDs());
    QVERIFY(active);
    QVERIFY(active->isEmpty());

    // The secrets never reach the disk or the agent's output; the task file is the user's alone.
    QFile state(stateFile());
    QVERIFY(state.open(QIODevice::ReadOnly));
    QVERIFY(!state.readAll().contains("SECRET"));
    // Masks out all but the group's and others' read and write bits, none of which may be set.
    QCOMPARE(state.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup
                                    | QFileDevice::WriteOther),
             QFileDevice::Permissions());
    QVERIFY(!agent->readAll().contains("SECRET"));

    // Taken once: the next app receives nothing. Its answered request proves the backlog came first.
    RecordingDelegate nextDelegate;
    // Uses the same socket and state directory as the first client, so a result still kept by the
    // agent would be delivered here.
    auto next = makeClient(&nextDelegate);
    QVERIFY(wait(next->activeTaskIDs()));
    QVERIFY(nextDelegate.completions.isEmpty());
}

void BackgroundTransferTest::reportsFailuresWithoutAnAnswer_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<Severity>("severity");
    QTest::addColumn<QNetworkReply::NetworkError>("code");

    using Code = QNetworkReply::NetworkError;
    QTest::newRow("nobody listens") << "refused" << Severity::connectivity << Code::ConnectionRefusedError;
    QTest::newRow("server stops reading") << "silent" << Severity::connectivity << Code::TimeoutError;
    QTest::newRow("body file missing") << "missing file" << Severity::localFile << Code::NoError;
    // The only row without a task: plain http to a host that is not this machine is turned down
    // before anything is sent.
    QTest::newRow("plain http to another machine") << "insecure" << Severity::job << Code::ProtocolInvalidOperationError;
}

void BackgroundTransferTest::reportsFailuresWithoutAnAnswer()
{
    QFETCH(QString, situation);
    QFETCH(Severity, severity);
    QFETCH(QNetworkReply::NetworkError, code);

    UploadSink sink;
    QVERIFY(sink.listen());
    // The sink accepts the connection but does not read on. Together with 16 MiB, more than the
    // socket buffers take, this stalls the upload in the "silent" row.
    sink.hold();
    auto agent = startAgent();
    QVERIFY(agent);
    QString file = m_state->filePath(QStringLiteral("block.mov"));
    const qint64 size = 16 * 1024 * 1024;
    writeFile(file, size);

    TransferRequest request = putRequest(sink.url("/put"), size);
    // Short, so that the stalled upload reaches its timeout quickly.
    request.timeout = std::chrono::milliseconds(500);
    if (situation == QLatin1String("refused")) {
        // Listening reserves a free port, and the server closes at the end of this block, which
        // leaves a port where nobody answers.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        request.url.setPort(closed.serverPort());
    } else if (situation == QLatin1String("missing file")) {
        file = m_state->filePath(QStringLiteral("gone.mov"));
    } else if (situation == QLatin1String("insecure")) {
        request.url = QUrl(QStringLiteral("http://upload.example.com/put?upload_id=SECRET-SESSION"));
    }

    RecordingDelegate delegate;
    auto client = makeClient(&delegate);
    const auto task = wait(client->uploadTask(request, file, newJobID()));
    // Refused when the task is asked for, so the failure is the direct result and no completion is
    // expected. The sink must not even have seen a connection.
    if (situation == QLatin1String("insecure")) {
        QVERIFY(!task);
        QCOMPARE(task.failure().severity(), severity);
        QCOMPARE(task.failure().networkCode(), code);
        QVERIFY(!task.failure().description().contains("SECRET"));
        QVERIFY(sink.uploads().isEmpty() && sink.connectionCount() == 0);
        return;
    }
    // In the other rows the task is accepted first and its failure comes through the delegate.
    // That includes the missing file, which is not reported by uploadTask itself.
    QVERIFY(task);
    QTRY_COMPARE_WITH_TIMEOUT(delegate.completions.size(), 1, kWait);
    const Completion &completion = delegate.completions.constFirst();
    QCOMPARE(completion.taskID, *task);
    QVERIFY(!completion.status);
    QVERIFY(completion.body.isEmpty());
    QVERIFY(completion.error);
    QCOMPARE(completion.error->severity(), severity);
    QCOMPARE(completion.error->networkCode(), code);
    QVERIFY(!completion.error->description().contains("SECRET"));
}

// The agent announced the file's length when the upload started; a file cut short afterwards must
// end the task as a failure of the local file, never as a complete upload or as being offline.
void BackgroundTransferTest::failsWhenTheFileShrinksMidUpload()
{
    UploadSink sink;
    QVERIFY(sink.listen());
    sink.hold();
    auto agent = startAgent();
    QVERIFY(agent);
    const QString file = m_state->filePath(QStringLiteral("block.mov"));
    // Large enough that most of the file is still unread while the sink holds, so cutting it to 1
    // MiB hits the part not yet sent.
    const qint64 size = 64 * 1024 * 1024;
    writeFile(file, size);

    RecordingDelegate delegate;
    auto client = makeClient(&delegate);
    const auto task = wait(client->uploadTask(putRequest(sink.url(QStringLiteral("/put")), size), file, newJobID()));
    QVERIFY(task);
    QVERIFY(QFile::resize(file, 1024 * 1024));
    sink.release();

    QTRY_COMPARE_WITH_TIMEOUT(delegate.completions.size(), 1, kWait);
    const Completion &completion = delegate.completions.constFirst();
    QVERIFY(!completion.status);
    QVERIFY(completion.error);
    QCOMPARE(*completion.error, Failure(LocalFileError{bodyFileShrankText()}));
    // The sink may have recorded the broken upload or nothing at all. Either is fine as long as it
    // did not count the full size.
    QVERIFY(sink.uploads().isEmpty() || sink.uploads().constFirst().size < size);
}

void BackgroundTransferTest::dropsResultsWhoseDescriptionIsNotAJobID()
{
    UploadSink sink;
    QVERIFY(sink.listen());
    auto agent = startAgent();
    QVERIFY(agent);
    const QString file = m_state->filePath(QStringLiteral("route.csv"));
    writeFile(file, 1000);

    RecordingDelegate delegate;
    auto client = makeClient(&delegate);
    const auto stray = wait(client->uploadTask(putRequest(sink.url("/a"), 1000), file, "not-a-uuid"));
    QVERIFY(stray);
    // The stray upload must have reached the sink before the second one starts, so that its result
    // is due first.
    QTRY_COMPARE_WITH_TIMEOUT(sink.uploads().size(), 1, kWait);
    const QString jobID = newJobID();
    const auto task = wait(client->uploadTask(putRequest(sink.url("/b"), 1000), file, jobID));
    QVERIFY(task);

    QTRY_COMPARE_WITH_TIMEOUT(delegate.completions.size(), 1, kWait);
    // An answered request works as a barrier: a late completion for the stray task would have had
    // time to arrive before the count is checked again.
    QVERIFY(wait(client->activeTaskIDs()));
    QCOMPARE(delegate.completions.size(), 1);
    QCOMPARE(delegate.completions.constFirst().taskID, *task);

    // Dropped, not kept: a later app does not see it either.
    RecordingDelegate nextDelegate;
    auto next = makeClient(&nextDelegate);
    QVERIFY(wait(next->activeTaskIDs()));
    QVERIFY(nextDelegate.completions.isEmpty());
}

void BackgroundTransferTest::keepsResultsForTheNextApp_data()
{
    QTest::addColumn<bool>("killed");
    QTest::newRow("app exits") << false;
    QTest::newRow("app killed with SIGKILL") << true;
}

void BackgroundTransferTest::keepsResultsForTheNextApp()
{
    QFETCH(bool, killed);

    UploadSink sink;
    QVERIFY(sink.listen());
    sink.setAnswer(200, R"({"id":"file-7"})");
    sink.hold();
    // A launched app that takes nothing, so the results wait for the next real one.
    m_appCommand = QStringLiteral("/bin/true");
    auto agent = startAgent();
    QVERIFY(agent);
    const QString file = m_state->filePath(QStringLiteral("block.mov"));
    const qint64 size = 32 * 1024 * 1024; // far beyond what the socket buffers hold: the upload stalls midway
    writeFile(file, size);

    // The uploading app is a separate process, so that it can really exit or be killed while the
    // agent carries on.
    QProcess app;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(transfer::kSocketEnv), m_socket);
    environment.insert(QString::fromLatin1(transfer::kAgentProgramEnv), QString());
    app.setProcessEnvironment(environment);
    const QString jobID = newJobID();
    QStringList arguments{QStringLiteral("upload"), sink.url("/slow").toString(), file, jobID};
    // Without --exit the probe keeps running until the test kills it.
    if (!killed)
        arguments << QStringLiteral("--exit");
    app.start(QStringLiteral(PROBE_PATH), arguments);
    QVERIFY(app.waitForReadyRead(kWait));
    // The probe prints "task " and the identifier; the five characters are skipped below to read
    // the number.
    const QByteArray line = app.readLine().trimmed();
    QVERIFY2(line.startsWith("task "), line.constData());
    const qint64 taskID = line.mid(5).toLongLong();
    // The agent must have begun sending before the app goes away, otherwise the test would not
    // cover an upload in progress.
    QTRY_COMPARE_WITH_TIMEOUT(sink.connectionCount(), 1, kWait);

    if (killed)
        app.kill();
    QVERIFY(app.state() == QProcess::NotRunning || app.waitForFinished(kWait));
    // Released only after the app has ended, so the answer cannot have been delivered to it.
    sink.release();

    QTRY_COMPARE_WITH_TIMEOUT(sink.uploads().size(), 1, kWait);
    QCOMPARE(sink.uploads().constFirst().size, size);
    QCOMPARE(sink.uploads().constFirst().sha256, sha256Of(file));

    RecordingDelegate delegate;
    // This client asks for nothing. Connecting alone must bring it the kept result, under the
    // identifiers the first app was given.
    auto client = makeClient(&delegate);
    QTRY_COMPARE_WITH_TIMEOUT(delegate.completions.size(), 1, kWait);
    QCOMPARE(delegate.completions.constFirst().taskID, taskID);
    QCOMPARE(delegate.completions.constFirst().jobID, QUuid::fromString(jobID));
    QCOMPARE(delegate.completions.constFirst().status, std::optional<int>(200));
    QCOMPARE(delegate.completions.constFirst().body, QByteArray(R"({"id":"file-7"})"));
}

void BackgroundTransferTest::reportsTasksOfAKilledAgentAsDisconnected()
{
    UploadSink sink;
    QVERIFY(sink.listen());
    sink.hold();
    const QString file = m_state->filePath(QStringLiteral("block.mov"));
    writeFile(file, 16 * 1024 * 1024);

    // No agent runs: the client starts one, and starts it again after losing it.
    RecordingDelegate delegate;
    auto client = makeClient(&delegate);
    const QString jobID = newJobID();
    // This call needs an agent and none runs, so the client has to start one from its options
    // before the request can be answered.
    const auto taskID = wait(client->uploadTask(putRequest(sink.url("/put"), 16 * 1024 * 1024), file, jobID));
    QVERIFY2(taskID, qPrintable(taskID ? QString() : taskID.failure().description()));
    QTRY_COMPARE_WITH_TIMEOUT(sink.connectionCount(), 1, kWait);

    // The agent was started detached by the client, so it is found through the lock and not
    // through a QProcess.
    killAgentOfState();

    // The client must reach a new agent without being asked, and the task lost with the old one
    // comes back as a failure.
    QTRY_COMPARE_WITH_TIMEOUT(delegate.completions.size(), 1, kWait);
    const Completion &completion = delegate.completions.constFirst();
    QCOMPARE(completion.taskID, *taskID);
    QCOMPARE(completion.jobID, QUuid::fromString(jobID));
    QVERIFY(!completion.status);
    QVERIFY(completion.error);
    QCOMPARE(*completion.error, sessionDisconnected());
    QCOMPARE(completion.error->description(), QStringLiteral("background session was disconnected"));
    QCOMPARE(completion.error->severity(), Severity::connectivity);

    // The lost task must not be listed as still running by the agent that replaced the old one.
    const auto active = wait(client->activeTaskIDs());
    QVERIFY(active);
    QVERIFY(active->isEmpty());
    // The new agent never hands out an identifier the old one used.
    const auto next = wait(client->uploadTask(putRequest(sink.url("/put"), 16 * 1024 * 1024), file, newJobID()));
    QVERIFY(next);
    // Greater, not merely different: if the lost task was 1, the next must be at least 2, although
    // another process hands it out.
    QVERIFY(*next > *taskID);
}

// The pipeline calls the client from its own thread; connecting, answers and reconnecting after
// losing the agent all have to happen there.
void BackgroundTransferTest::servesAClientOnItsOwnThread()
{
    UploadSink sink;
    QVERIFY(sink.listen());
    sink.hold();
    const QString file = m_state->filePath(QStringLiteral("block.mov"));
    const qint64 size = 16 * 1024 * 1024;
    writeFile(file, size);

    QThread thread;
    thread.start();
    // Declared before the client and the guard below, so it still exists while the client is being
    // destroyed.
    LockedDelegate delegate;
    auto client = std::make_unique<BackgroundTransfer>(clientOptions());
    client->setDelegate(&delegate);
    // Moved before start(), so that its connection is made on the thread that will serve it.
    client->moveToThread(&thread);
    // The client ends on its own thread, also when a check fails.
    const auto stop = qScopeGuard([&] {
        // The blocking call returns once the client is gone. The thread may quit only afterwards:
        // with its event loop stopped, the call would wait for ever.
        QMetaObject::invokeMethod(client.get(), [&client] { client.reset(); }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    });
    std::atomic<qint64> taskID = 0;
    // The client lives on the other thread, so this call is queued there and returns at once. The
    // request is moved into the lambda because it is used after this statement has ended.
    QMetaObject::invokeMethod(client.get(), [&, request = putRequest(sink.url("/put"), size)] {
        client->start();
        startUpload(client.get(), request, file, &taskID);
    });
    // Leaves the wait for a failure (-1) as well as for a task, so the next line can tell the two
    // apart without running into the time limit.
    QTRY_VERIFY_WITH_TIMEOUT(taskID != 0, kWait);
    QVERIFY(taskID > 0);
    QTRY_COMPARE_WITH_TIMEOUT(sink.connectionCount(), 1, kWait);

    killAgentOfState();
    QTRY_COMPARE_WITH_TIMEOUT(delegate.completions().size(), 1, kWait);
    QCOMPARE(delegate.completions().constFirst().taskID, qint64(taskID));
    QVERIFY(delegate.completions().constFirst().error);
    QCOMPARE(*delegate.completions().constFirst().error, sessionDisconnected());

}

void BackgroundTransferTest::cancelsAndListsTasksAcrossProcesses()
{
    UploadSink sink;
    QVERIFY(sink.listen());
    // Held throughout, so neither task can end by itself and the active set changes only through
    // cancel.
    sink.hold();
    auto agent = startAgent();
    QVERIFY(agent);
    const QString file = m_state->filePath(QStringLiteral("block.mov"));
    writeFile(file, 16 * 1024 * 1024);

    RecordingDelegate delegate;
    auto client = makeClient(&delegate);
    const auto first = wait(client->uploadTask(putRequest(sink.url("/1"), 16 * 1024 * 1024), file, newJobID()));
    const auto second = wait(client->uploadTask(putRequest(sink.url("/2"), 16 * 1024 * 1024), file, newJobID()));
    QVERIFY(first && second);
    QVERIFY(*first != *second);

    auto active = wait(client->activeTaskIDs());
    QVERIFY(active);
    QCOMPARE(*active, (QSet<qint64>{*first, *second}));

    QVERIFY(wait(client->cancel({*first})));
    // The cancelled task's result arrives before cancel returns.
    QCOMPARE(delegate.completions.size(), 1);
    QCOMPARE(delegate.completions.constFirst().taskID, *first);
    QVERIFY(delegate.completions.constFirst().error);
    QCOMPARE(delegate.completions.constFirst().error->networkCode(), QNetworkReply::OperationCanceledError);
    QCOMPARE(delegate.completions.constFirst().error->severity(), Severity::job);

    active = wait(client->activeTaskIDs());
    QVERIFY(active);
    QCOMPARE(*active, QSet<qint64>{*second});
    // Cancelling an empty set succeeds and changes nothing, so the one still running is not
    // touched.
    QVERIFY(wait(client->cancel({})));
    QCOMPARE(delegate.completions.size(), 1);
}

void BackgroundTransferTest::launchesTheAppForBackgroundEvents()
{
    UploadSink sink;
    QVERIFY(sink.listen());
    sink.setAnswer(201, R"({"id":"file-9"})");
    sink.hold();
    auto agent = startAgent();
    QVERIFY(agent);
    const QString file = m_state->filePath(QStringLiteral("block.mov"));
    writeFile(file, 8 * 1024 * 1024);

    const QString jobID = newJobID();
    qint64 taskID = 0;
    {
        // The client lives only in this block. Its end closes the connection while the upload is
        // still held, which leaves the agent without an app.
        RecordingDelegate delegate;
        auto client = makeClient(&delegate);
        const auto task = wait(client->uploadTask(putRequest(sink.url("/put"), 8 * 1024 * 1024), file, jobID));
        QVERIFY(task);
        taskID = *task;
    }
    // The task ends with no app connected: the agent launches the app, which takes the result.
    sink.release();

    // The order matters: the app gets its result first and is told afterwards that all events were
    // delivered.
    QTRY_COMPARE_WITH_TIMEOUT(eventsOf(readLog(m_log)), (QStringList{"completion", "eventsDelivered"}), kWait);
    const QList<QJsonObject> log = readLog(m_log);
    QCOMPARE(log[0].value("jobID").toString().toUpper(), jobID);
    QCOMPARE(qint64(log[0].value("taskID").toDouble()), taskID);
    QCOMPARE(log[0].value("status").toInt(), 201);
    QCOMPARE(log[0].value("body").toString(), QStringLiteral(R"({"id":"file-9"})"));
    // The second log entry carries the command line the agent gave the app, which has to ask for a
    // run without a window and name the reason.
    const QStringList arguments = log[1].value("arguments").toVariant().toStringList();
    QVERIFY(arguments.contains("--headless"));
    QVERIFY(arguments.contains("--background-events"));

    RecordingDelegate laterDelegate;
    // The launched app has taken the result, so a later one must find nothing.
    auto later = makeClient(&laterDelegate);
    QVERIFY(wait(later->activeTaskIDs()));
    QVERIFY(laterDelegate.completions.isEmpty());
}

void BackgroundTransferTest::launchesTheAppForAPersistedProcessingRequest()
{
    auto agent = startAgent();
    QVERIFY(agent);
    {
        RecordingDelegate delegate;
        auto client = makeClient(&delegate);
        QVERIFY(wait(client->scheduleBackgroundProcessing()));
        // The request outlives the agent that took it.
        agent->kill();
        QVERIFY(agent->waitForFinished(kWait));
    }
    // The agent was killed while a client was still connected, so no app has been launched yet.
    QVERIFY(!QFile::exists(m_log));

    // The new agent receives no request. It can only know of the work from the state directory.
    agent = startAgent();
    QVERIFY(agent);
    // The run is told to stop when its time is up, and reports that it did not finish.
    QTRY_COMPARE_WITH_TIMEOUT(eventsOf(readLog(m_log)), (QStringList{"processingLaunched", "processingExpired"}), kWait);
    const QStringList arguments = readLog(m_log).constFirst().value("arguments").toVariant().toStringList();
    QVERIFY(arguments.contains("--headless"));
    QVERIFY(arguments.contains("--background-processing"));

    // One launch per request: none is left for the next agent.
    QFile state(stateFile());
    QVERIFY(state.open(QIODevice::ReadOnly));
    // The default of true makes a missing key fail too: the file has to say false explicitly.
    QCOMPARE(QJsonDocument::fromJson(state.readAll()).object().value("processingRequested").toBool(true), false);
}

// An app that holds the data directory keeps the work: a launch now would only find it taken. The
// agent launches once the holder lets go, on its notice.
void BackgroundTransferTest::launchesNoAppWhileOneHoldsItsDataDirectory()
{
    const QString data = m_state->filePath(QStringLiteral("app-data"));
    // Set before the agent starts, because a process gets its environment when it is created. The
    // guard below clears it again for later tests.
    qputenv("QUEDRA_DATA_DIR", QFile::encodeName(data));
    const auto unset = qScopeGuard([] { qunsetenv("QUEDRA_DATA_DIR"); });
    DataDirectoryLock app(data, QStringLiteral("user"));
    QVERIFY2(app.tryLock(), qPrintable(app.errorString()));

    auto agent = startAgent();
    QVERIFY(agent);
    {
        RecordingDelegate delegate;
        auto client = makeClient(&delegate);
        QVERIFY(wait(client->scheduleBackgroundProcessing()));
    }
    // The client is gone: this is when the agent would launch.
    QString said;
    // The notice may arrive in pieces, so output is collected until it is complete. Each further
    // piece may take up to kWait.
    while (!said.contains(QStringLiteral("no launch until it lets go"))) {
        QVERIFY2(agent->waitForReadyRead(kWait), qPrintable(said));
        said += QString::fromUtf8(agent->readAll());
    }
    QVERIFY(!QFile::exists(m_log));

    // Nothing else is asked of the agent here. Letting go of the lock must be enough to make it
    // launch the app.
    app.unlock();
    QTRY_COMPARE_WITH_TIMEOUT(eventsOf(readLog(m_log)), (QStringList{"processingLaunched", "processingExpired"}), kWait);
    const QStringList arguments = readLog(m_log).constFirst().value("arguments").toVariant().toStringList();
    QVERIFY(arguments.contains("--background-processing"));
}

void BackgroundTransferTest::refusesAnotherProtocol_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("answer");

    // Builds a raw greeting, so that a row can leave fields out or give versions a real client
    // would not send.
    const auto hello = [](QJsonObject fields) {
        return transfer::encodeFrame(transfer::makeMessage(transfer::message::hello, fields));
    };
    const int current = transfer::kProtocolVersion;
    QTest::newRow("current version") << hello({{"version", current}, {"launch", "user"}}) << "welcome";
    QTest::newRow("newer version") << hello({{"version", current + 1}, {"launch", "user"}}) << "refused";
    // An app of the version before reads errors the agent no longer sends.
    QTest::newRow("older version") << hello({{"version", current - 1}, {"launch", "user"}}) << "refused";
    QTest::newRow("no version") << hello({{"launch", "user"}}) << "refused";
    QTest::newRow("request before hello")
        << transfer::encodeFrame(transfer::makeMessage(transfer::message::activeTasks, {{"id", 1}})) << "refused";
    // Only 64 bytes follow the first four, so the refusal has to come without waiting for the rest
    // of a frame.
    QTest::newRow("oversized frame") << QByteArray::fromHex("7fffffff") + QByteArray(64, 'x') << "refused";
}

void BackgroundTransferTest::refusesAnotherProtocol()
{
    QFETCH(QByteArray, frame);
    QFETCH(QString, answer);

    auto agent = startAgent();
    QVERIFY(agent);
    // A bare socket instead of the client, which would send its own greeting.
    QLocalSocket socket;
    socket.connectToServer(m_socket);
    QVERIFY(socket.waitForConnected(kWait));
    socket.write(frame);

    transfer::FrameReader reader;
    std::optional<QJsonObject> reply;
    const QDeadlineTimer deadline(kWait);
    // next() gives nothing until a whole frame has arrived, so reading goes on in steps of 100 ms
    // up to the deadline.
    while (!(reply = reader.next(socket)) && !deadline.hasExpired())
        socket.waitForReadyRead(100);
    QVERIFY(reply);
    QCOMPARE(transfer::messageType(*reply), answer);
    // Either way the agent names its version, so that an app of another build can say why.
    QCOMPARE(reply->value("version").toInt(), transfer::kProtocolVersion);
    if (answer == QLatin1String("refused"))
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QLocalSocket::UnconnectedState, kWait);
}

void BackgroundTransferTest::refusesOtherUsers()
{
    if (::getuid() != 0)
        QSKIP("needs root to connect as another user");
    auto agent = startAgent();
    QVERIFY(agent);
    // Open the file permissions wide, so that only the peer check stands in the way. The test's
    // sandbox around the runtime directory is closed too: let others through it for this test.
    QList<std::pair<QByteArray, mode_t>> closed;
    // Puts the modes back on every way out, also after a failed check or a skipped rest.
    const auto reopen = qScopeGuard([&closed] {
        for (const auto &[path, mode] : closed)
            ::chmod(path.constData(), mode);
    });
    // Starts at the parent of the runtime directory and climbs to just below the root. Only
    // directories owned by this user that lack the search bit for others are changed; that bit
    // lets others pass through without listing the content.
    for (QDir up(m_runtime.path()); up.cdUp() && !up.isRoot();) {
        const QByteArray path = QFile::encodeName(up.path());
        struct stat info {};
        if (::stat(path.constData(), &info) == 0 && info.st_uid == ::getuid() && !(info.st_mode & S_IXOTH)) {
            // Noted before the change, so the guard knows the old mode of each directory it may
            // have to restore.
            closed.append({path, info.st_mode & 07777});
            QVERIFY(::chmod(path.constData(), (info.st_mode & 07777) | S_IXOTH) == 0);
        }
    }
    QVERIFY(::chmod(QFile::encodeName(m_runtime.path()).constData(), 0711) == 0);
    QVERIFY(::chmod(QFile::encodeName(m_socket).constData(), 0777) == 0);

    const auto greet = [this](bool asNobody) {
        QProcess probe;
        if (asNobody) {
            // Runs in the child before the probe is executed. The user is changed last, because
            // after giving up root the groups could no longer be set. Exit code 99 leaves no
            // output, so a failed change is not mistaken for "closed".
            probe.setChildProcessModifier([] {
                if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                    ::_exit(99);
            });
        }
        probe.start(QStringLiteral(PROBE_PATH), {QStringLiteral("greet"), m_socket});
        probe.waitForFinished(kWait);
        return probe.readAllStandardOutput().trimmed();
    };
    QCOMPARE(greet(true), QByteArray("closed"));
    // The same probe as the agent's own user must get in. This shows that the refusal came from
    // the user and not from a broken setup.
    QCOMPARE(greet(false), QByteArray("welcome"));
}

void BackgroundTransferTest::streamsALargeFileInBoundedMemory()
{
    UploadSink sink;
    QVERIFY(sink.listen());
    auto agent = startAgent();
    QVERIFY(agent);
    const QString file = m_state->filePath(QStringLiteral("large.mov"));
    const qint64 size = 256 * 1024 * 1024;
    writeFile(file, size);

    RecordingDelegate delegate;
    auto client = makeClient(&delegate);
    QVERIFY(wait(client->uploadTask(putRequest(sink.url("/large"), size), file, newJobID())));
    // Longer than kWait, since 256 MiB have to be written, sent and hashed.
    QTRY_COMPARE_WITH_TIMEOUT(delegate.completions.size(), 1, 120000);
    QCOMPARE(delegate.completions.constFirst().status, std::optional<int>(200));
    QCOMPARE(sink.uploads().constFirst().size, size);
    QCOMPARE(sink.uploads().constFirst().sha256, sha256Of(file));

    // Read while the agent is still alive, as the figure disappears with the process.
    const qint64 peak = peakResidentKiB(agent->processId());
    qInfo() << "agent peak resident set:" << peak << "KiB for a" << size / 1024 << "KiB upload";
    // A failed reading gives -1, which would pass the upper limit below without having measured
    // anything.
    QVERIFY(peak > 0);
    // The limit is 98,304 KiB against a file of 262,144 KiB, so an agent that held the whole body
    // in memory would exceed it.
    QVERIFY2(peak < 96 * 1024, qPrintable(QStringLiteral("peak %1 KiB").arg(peak)));
}

// Two agents on one state directory would run and answer the same tasks twice; an app told to look
// elsewhere than the holder listens must still find it.
void BackgroundTransferTest::keepsOneAgentPerStateDirectory()
{
    auto first = startAgent();
    QVERIFY(first);
    const QString otherSocket = m_socket + QStringLiteral("-other");
    // Started directly, because startAgent() would wait for it to listen, and this one is expected
    // to end.
    QProcess second;
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(QStringLiteral(TRANSFERD_PATH), agentArguments() + QStringList{QStringLiteral("--socket"), otherSocket});
    QVERIFY(second.waitForFinished(kWait));
    QCOMPARE(second.exitCode(), 3);
    const QByteArray said = second.readAll();
    // The message has to name the socket of the agent that holds the lock, not the one this
    // process was given.
    QVERIFY2(said.contains(QFile::encodeName(m_socket)), said.constData());
    QVERIFY(!QFile::exists(otherSocket));
    QCOMPARE(lockHolder(), first->processId());

    BackgroundTransfer::Options options = clientOptions();
    // Pointed at a path nobody serves and unable to start an agent, the client can only connect by
    // learning the holder's socket from the state directory.
    options.socketPath = otherSocket;
    options.agentProgram.clear();
    RecordingDelegate delegate;
    BackgroundTransfer client(options);
    client.setDelegate(&delegate);
    client.start();
    QVERIFY(wait(client.activeTaskIDs()));
    QVERIFY(client.isConnected());
    QCOMPARE(client.unreachableReason(), QString());
}

// The agent ends once it has had nothing to do for its quiet period (no client, no task, no result
// to deliver), never while a client is connected or a task runs; it gives its lock up, and the
// next client that needs an agent starts one.
void BackgroundTransferTest::leavesAfterAQuietPeriodAndComesBackWhenNeeded()
{
    const QStringList quietly{QStringLiteral("--quiet-period"), QStringLiteral("2")};
    auto agent = startAgent({}, quietly);
    QVERIFY(agent);
    // Created before anything that could let the agent end, so that its finish is not missed.
    QSignalSpy ended(agent.get(), &QProcess::finished);
    const qint64 firstPID = agent->processId();

    UploadSink sink;
    QVERIFY(sink.listen());
    sink.hold();
    const QString file = m_state->filePath(QStringLiteral("body"));
    writeFile(file, 300000);
    BackgroundTransfer::Options options = clientOptions();
    // Without a program, this client cannot start a second agent in place of the one being
    // watched.
    options.agentProgram.clear();
    RecordingDelegate delegate;
    auto client = std::make_unique<BackgroundTransfer>(options);
    client->setDelegate(&delegate);
    client->start();
    const auto task = wait(client->uploadTask(putRequest(sink.url(QStringLiteral("/put")), 300000), file, newJobID()));
    QVERIFY(task);
    QTRY_COMPARE_WITH_TIMEOUT(sink.connectionCount(), 1, kWait);
    sink.release();
    QTRY_COMPARE_WITH_TIMEOUT(delegate.completions.size(), 1, kWait);
    // The client's end removes the last reason to stay. Until here the connection alone must have
    // kept the agent running.
    client.reset();

    QVERIFY(ended.wait(kWait));
    QCOMPARE(agent->exitStatus(), QProcess::NormalExit);
    QCOMPARE(agent->exitCode(), 0);
    QVERIFY(!transfer::runningAgent(m_state->path()));
    // An agent that leaves in order removes its lock file, unlike a killed one, which leaves it
    // behind.
    QVERIFY(!QFile::exists(transfer::agentLockPath(m_state->path())));
    // Its quiet period began once, after the task had ended and its result had been taken.
    const QString said = QString::fromUtf8(agent->readAll());
    const qsizetype created = said.indexOf(QStringLiteral("task %1 created").arg(*task));
    const qsizetype finished = said.indexOf(QStringLiteral("task %1 ended").arg(*task));
    // Searched from the task's creation onwards, because the agent may already have announced a
    // quiet period before the client connected.
    const qsizetype quiet = said.indexOf(QStringLiteral("nothing to do: ending in"), created);
    QVERIFY2(created >= 0 && finished > created && quiet > finished, qPrintable(said));
    QCOMPARE(said.mid(created).count(QStringLiteral("nothing to do: ending in")), 1);
    // The 2 given on the command line are seconds, reported here as 2000 ms.
    QVERIFY2(said.contains(QStringLiteral("nothing to do for 2000 ms: ending")), qPrintable(said));

    // An app that starts agents on demand: none is started to look, one is for a request.
    options = clientOptions();
    options.startAgentOnDemand = true;
    // The agent this client starts gets the short period too, so it does not linger after the
    // test.
    options.agentArguments += quietly;
    BackgroundTransfer next(options);
    RecordingDelegate nextDelegate;
    next.setDelegate(&nextDelegate);
    next.start();
    // This request needs an agent and none runs, so one must be started for it. The lock then
    // names a new, living process.
    QVERIFY(wait(next.activeTaskIDs()));
    QVERIFY(next.isConnected());
    const qint64 secondPID = lockHolder();
    QVERIFY(secondPID > 0 && secondPID != firstPID);
    QVERIFY(!isGone(secondPID));
}

void BackgroundTransferTest::takesOverTheLockOfAKilledAgent()
{
    auto first = startAgent();
    QVERIFY(first);
    const qint64 firstPID = first->processId();
    first->kill();
    QVERIFY(first->waitForFinished(kWait));
    // What SIGKILL leaves behind: a lock file and a record that name a dead process.
    QCOMPARE(lockHolder(), firstPID);
    QVERIFY(!transfer::runningAgent(m_state->path()));

    // A different path than the first agent's, so the record checked below cannot be the one left
    // behind.
    const QString nextSocket = m_socket + QStringLiteral("-next");
    auto next = startAgent(nextSocket);
    QVERIFY(next);
    // The dead holder's lock must have been replaced by the new agent's, not merely ignored.
    QCOMPARE(lockHolder(), next->processId());
    const auto record = transfer::runningAgent(m_state->path());
    QVERIFY(record);
    QCOMPARE(record->pid, next->processId());
    QCOMPARE(record->socketPath, nextSocket);
}

void BackgroundTransferTest::listensAgainWhenItsSocketIsRemoved()
{
    // A directory of its own, so that it can be removed without disturbing the shared runtime
    // directory.
    const QString directory = m_runtime.filePath(QStringLiteral("dir-%1").arg(m_agentCount));
    QVERIFY(QDir().mkpath(directory));
    // Changed before the agent starts, so that startAgent() and clientOptions() both use this
    // path.
    m_socket = directory + QStringLiteral("/agent");
    auto agent = startAgent();
    QVERIFY(agent);

    // Cleaned away by hand: the agent serves the same path again, so apps still reach it.
    QVERIFY(QFile::remove(m_socket));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(m_socket).exists(), kWait);
    BackgroundTransfer::Options options = clientOptions();
    // The client may not start an agent, so an answer proves that the one already running listens
    // again.
    options.agentProgram.clear();
    BackgroundTransfer client(options);
    client.start();
    QVERIFY(wait(client.activeTaskIDs()));

    // Its directory gone for good: nobody could reach it, so it ends and frees the lock. (Moved
    // first, so that the agent cannot listen in it again while it is being emptied.)
    const QString moved = directory + QStringLiteral("-gone");
    QVERIFY(QDir().rename(directory, moved));
    QVERIFY(QDir(moved).removeRecursively());
    QVERIFY(agent->waitForFinished(kWait));
    // Ending with its own code, 4, tells this case apart from the 3 of an agent that finds the
    // state directory taken.
    QCOMPARE(agent->exitCode(), 4);
    QVERIFY(!transfer::runningAgent(m_state->path()));
    auto next = startAgent(m_runtime.filePath(QStringLiteral("after-%1").arg(m_agentCount)));
    QVERIFY(next);
    QCOMPARE(lockHolder(), next->processId());
}

void BackgroundTransferTest::saysWhenTheAgentIsOfAnotherBuild()
{
    // An agent of another build serves the socket and greets with its own version.
    QLocalServer other;
    QVERIFY(other.listen(m_socket));
    // Uses the smaller limit for greetings, as a greeting is the only frame read here.
    transfer::FrameReader reader(transfer::kMaxGreetingFrameBytes);
    std::unique_ptr<QLocalSocket> peer;
    connect(&other, &QLocalServer::newConnection, this, [&] {
        // A client that connects again replaces the earlier connection, which is closed with its
        // object.
        peer.reset(other.nextPendingConnection());
        connect(peer.get(), &QLocalSocket::readyRead, this, [&] {
            // Answers only after a complete greeting has been read; a partial one waits for the
            // next readyRead.
            if (reader.next(*peer)) {
                peer->write(transfer::encodeFrame(transfer::makeMessage(
                    transfer::message::refused, {{"reason", "unsupported protocol version"}, {"version", 7}})));
            }
        });
    });

    BackgroundTransfer::Options options = clientOptions();
    options.agentProgram.clear();
    BackgroundTransfer client(options);
    // Watches from before start(), since the refusal can follow soon after connecting.
    QSignalSpy reasons(&client, &BackgroundTransfer::unreachableReasonChanged);
    client.start();
    QVERIFY(reasons.wait(kWait));
    const QString reason = client.unreachableReason();
    QCOMPARE(reasons.constFirst().constFirst().toString(), reason);
    QVERIFY2(reason.contains(QStringLiteral("otra versión (protocolo 7; esta app usa el %1)").arg(transfer::kProtocolVersion)),
             qPrintable(reason));
    // Told at once, not after another wait for an agent that will never take the request.
    const auto tasks = wait(client.activeTaskIDs());
    QVERIFY(!tasks);
    QCOMPARE(tasks.failure(), sessionDisconnected());
}

void BackgroundTransferTest::uploadsInProcessWhenNoAgentAnswers_data()
{
    QTest::addColumn<bool>("lockHeld");
    QTest::newRow("no agent to start") << false;
    // A living holder whose socket nobody serves: a started agent must not steal its lock.
    QTest::newRow("lock held, socket unserved") << true;
}

void BackgroundTransferTest::uploadsInProcessWhenNoAgentAnswers()
{
    QFETCH(bool, lockHeld);

    UploadSink sink;
    QVERIFY(sink.listen());
    sink.setAnswer(200, R"({"id":"file-3"})");
    sink.hold();
    const QString file = m_state->filePath(QStringLiteral("block.mov"));
    const qint64 size = 8 * 1024 * 1024;
    writeFile(file, size);

    BackgroundTransfer::Options options = clientOptions();
    // Locked through this very process, so the recorded holder is alive. killAgentOfState()
    // recognises that and leaves the test process alone.
    QLockFile heldLock(transfer::agentLockPath(m_state->path()));
    const QString unserved = m_runtime.filePath(QStringLiteral("unserved-%1").arg(m_agentCount));
    QStringList named;
    if (lockHeld) {
        QVERIFY(heldLock.tryLock(0));
        // The record names a socket nobody listens on, so the client finds a holder but cannot
        // reach it.
        QVERIFY(transfer::writeAgentRecord(
            m_state->path(), {QCoreApplication::applicationPid(), unserved, transfer::kProtocolVersion}));
        // What the reason shown to the user must contain: the holder's process number and socket
        // here, the agent's program name in the other row.
        named << QString::number(QCoreApplication::applicationPid()) << unserved;
    } else {
        options.agentProgram.clear();
        named << QStringLiteral("quedra-transferd");
    }

    struct Delivered {
        QUuid jobID;
        qint64 taskID = 0;
        std::optional<int> status;
        QByteArray body;
        std::optional<Failure> error;
    };
    QList<Delivered> delivered;
    BackgroundTransfer transfer(options);
    // Sits between the caller and the client: it is the client's delegate and passes each result
    // on to the completion handler set below.
    BackgroundTransferUploads uploads(transfer);
    uploads.setCompletionHandler([&](QUuid jobID, qint64 taskID, std::optional<int> status, QByteArray body,
                                     std::optional<Failure> error) {
        delivered.append({jobID, taskID, status, std::move(body), std::move(error)});
    });
    transfer.setDelegate(&uploads);
    transfer.start();

    PreparedRequest request;
    request.method = "PUT";
    request.url = sink.url(QStringLiteral("/put"));
    request.setHeader("Content-Range", "bytes 0-" + QByteArray::number(size - 1) + "/" + QByteArray::number(size));
    const QString jobID = newJobID();
    const auto task = wait(uploads.startUploadTask(request, file, jobID));
    QVERIFY(task);
    // Tasks run in this process get negative identifiers, which cannot be confused with the
    // agent's positive ones.
    QVERIFY(*task < 0);
    // Falling back does not hide the cause: the reason stays available after the upload has
    // started.
    const QString reason = transfer.unreachableReason();
    for (const QString &part : std::as_const(named))
        QVERIFY2(reason.contains(part), qPrintable(reason));
    // No agent may have come up on the normal path meanwhile, so the upload really runs in this
    // process.
    QVERIFY(!QFile::exists(m_socket));

    QTRY_COMPARE_WITH_TIMEOUT(sink.connectionCount(), 1, kWait);
    // Held by the sink, the task is still listed, together with the job it belongs to.
    QCOMPARE(wait(uploads.activeTasks()), (QHash<qint64, QString>{{*task, jobID}}));
    sink.release();
    QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 1, kWait);
    QCOMPARE(delivered[0].jobID, QUuid::fromString(jobID));
    QCOMPARE(delivered[0].taskID, *task);
    QCOMPARE(delivered[0].status, std::optional<int>(200));
    QCOMPARE(delivered[0].body, QByteArray(R"({"id":"file-3"})"));
    QVERIFY(!delivered[0].error);
    QCOMPARE(sink.uploads().constFirst().size, size);
    QCOMPARE(sink.uploads().constFirst().sha256, sha256Of(file));
    // Once delivered, the task must be gone from the list, as with an agent.
    QVERIFY(wait(uploads.activeTasks()).isEmpty());

    // Cancelled like an agent's task: the bytes stop and the job hears of it.
    UploadSink stalled;
    QVERIFY(stalled.listen());
    stalled.hold();
    // The request is reused for a second sink that stays held, so this upload cannot end before it
    // is cancelled.
    request.url = stalled.url(QStringLiteral("/put"));
    const auto cancelled = wait(uploads.startUploadTask(request, file, newJobID()));
    QVERIFY(cancelled);
    QVERIFY(*cancelled != *task);
    QTRY_COMPARE_WITH_TIMEOUT(stalled.connectionCount(), 1, kWait);
    QCoro::waitFor(uploads.cancel({*cancelled}));
    // The cancelled task is reported through the same handler, as the second result after the
    // finished one.
    QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 2, kWait);
    QCOMPARE(delivered[1].taskID, *cancelled);
    QVERIFY(!delivered[1].status);
    QVERIFY(delivered[1].error);
    // The same failure as an agent's cancelled task: counted like any failed attempt, never as offline.
    QCOMPARE(delivered[1].error->networkCode(), QNetworkReply::OperationCanceledError);
    QCOMPARE(delivered[1].error->severity(), Severity::job);
    QVERIFY(wait(uploads.activeTasks()).isEmpty());
    stalled.release();
    // Even after the sink reads again, no upload may come of the cancelled task.
    QVERIFY(stalled.uploads().isEmpty());
}

// Supplies the QCoreApplication whose event loop the sockets, processes and coroutine waits depend
// on, without needing a display.
QTEST_GUILESS_MAIN(BackgroundTransferTest)
#include "tst_background_transfer.moc"
