// One cause, one failure, whichever way the bytes went: the transfer agent (a real quedra-transferd)
// and the app's own upload must hand the coordinator the same Failure for the same cause, with the
// severity it acts on. Every server here listens on 127.0.0.1.
#include "Await.h"
#include "ProcessSweep.h"
#include "UploadSink.h"

#include "uploads/BackgroundTransfer.h"
#include "uploads/BackgroundTransferUploads.h"
#include "uploads/DirectUpload.h"
#include "uploads/TransferProtocol.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <unistd.h>

using namespace quedra;
using quedra::test::UploadSink;

// Both data tables are built from typed columns, which QTest stores as QVariant, so Severity has
// to be known to Qt's meta-type system before addColumn and QFETCH can use it.
Q_DECLARE_METATYPE(quedra::Severity)

namespace QTest {
// QCOMPARE calls this to print both sides of a mismatch; without it a differing Failure would be
// reported with no values. Severity, Qt code and text are all shown, so the log tells which of the
// three differs.
template<>
char *toString(const quedra::Failure &failure)
{
    // QTest releases the returned text with delete[], so it must come from qstrdup and not point
    // into the temporary string.
    return qstrdup(qPrintable(QStringLiteral("%1, code %2: %3")
                                  .arg(quedra::severityName(failure.severity()))
                                  .arg(int(failure.networkCode()))
                                  .arg(failure.description())));
}
} // namespace QTest
// The optional itself is a column type in the table of stored results, separate from the Failure
// inside it.
Q_DECLARE_METATYPE(std::optional<quedra::Failure>)

namespace {

// Milliseconds for one wait on the server or the agent. It stays above the longest request timeout
// in the table (10000), so a request that times out is reported as its own failure before the test
// gives up waiting.
constexpr int kWait = 30000;
// 4 MiB, well above the 64 KiB after which the "cut" server resets the connection, so that reset
// falls inside the body.
constexpr qint64 kFileSize = 4 * 1024 * 1024;

// direct runs uploadFile() in this process; agent hands the same request to quedra-transferd
// through m_uploads.
enum class Path { direct, agent };

// Results of the agent's tasks as the coordinator would receive them, by job.
class Completions : public QObject {
    Q_OBJECT
public:
    // A job that is present with an empty optional finished without a failure; a job that is
    // absent has not reported yet. sendThrough() relies on that difference and takes its entry out
    // once read.
    QHash<QUuid, std::optional<Failure>> byJob;

    // The result is stored before the signal goes out, so whoever arrived() wakes already finds it
    // in byJob.
    void record(QUuid jobID, std::optional<Failure> error)
    {
        byJob.insert(jobID, std::move(error));
        Q_EMIT arrived();
    }

Q_SIGNALS:
    // Carries no job, since the result may belong to another one: the receiver looks in byJob for
    // its own.
    void arrived();
};

// Fills the file with one repeated byte. A short write counts as failure too, because the request
// announces exactly `size` bytes.
bool writeFile(const QString &path, qint64 size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QByteArray(size, 'q')) == size;
}

} // namespace

// One agent, started in initTestCase(), serves all the rows, while each run gets its own server,
// body file and job ID. causeThrough() prepares the cause and sendThrough() sends. Both return an
// empty optional for an upload that was answered and also when the test's own setup failed, so
// callers must ask QTest::currentTestFailed() before reading anything into it.
class TransferFailureTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void sameCauseSameFailureOnBothPaths_data();
    void sameCauseSameFailureOnBothPaths();
    void readsResultsAnOlderAgentStored_data();
    void readsResultsAnOlderAgentStored();

private:
    // Sets up the cause afresh (server, body file) and sends one upload along `path`.
    std::optional<Failure> causeThrough(Path path, const QString &cause, std::chrono::milliseconds timeout);
    // `afterStart` runs once the upload has been started and before its result is awaited, which
    // is the only moment a cause can act on an upload in progress.
    std::optional<Failure> sendThrough(Path path, const PreparedRequest &request, const QString &file,
                                       const std::function<void()> &afterStart);

    QTemporaryDir m_dir;
    // Numbers the body files (body-1.mov, body-2.mov and so on). The causes delete, truncate or
    // lock their file, so the two paths must not share one.
    int m_files = 0;
    Completions m_completions;
    std::unique_ptr<BackgroundTransfer> m_transfer;
    // Built on *m_transfer and therefore declared after it: members are destroyed in reverse
    // order, so this one goes first.
    std::unique_ptr<BackgroundTransferUploads> m_uploads;
};

// Starts the agent's client once for all rows, with socket and state inside the temporary
// directory, apart from any agent the user is running.
void TransferFailureTest::initTestCase()
{
    // Moves the standard locations to Qt's test directories, so nothing is read from or written to
    // the user's own.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
    // Given to the client as an option and to the agent as --state-dir; both must name the same
    // directory.
    const QString state = m_dir.filePath(QStringLiteral("agent-state"));
    BackgroundTransfer::Options options;
    options.socketPath = m_dir.filePath(QStringLiteral("agent.socket"));
    options.stateDirectory = state;
    options.agentProgram = QStringLiteral(TRANSFERD_PATH);
    // The sinks are on this machine, as an emulator is: the agent is told so, as the app would be.
    options.agentArguments = {QStringLiteral("--state-dir"), state, QStringLiteral("--app-command"),
                              QStringLiteral("/bin/true"), QStringLiteral("--no-network-check"),
                              QStringLiteral("--api-base"), QStringLiteral("http://127.0.0.1:9")};
    m_transfer = std::make_unique<BackgroundTransfer>(options);
    m_uploads = std::make_unique<BackgroundTransferUploads>(*m_transfer);
    // Only the job and its failure are kept, as the comparison needs nothing else. The handler
    // captures `this`, so m_completions has to outlive m_uploads, which the declaration order
    // ensures.
    m_uploads->setCompletionHandler(
        [this](QUuid jobID, qint64, std::optional<int>, QByteArray, std::optional<Failure> error) {
            m_completions.record(jobID, std::move(error));
        });
    // Handler and delegate are in place before start(), so that a result has a receiver from the
    // first moment.
    m_transfer->setDelegate(m_uploads.get());
    m_transfer->start();
}

void TransferFailureTest::cleanupTestCase()
{
    // Released in this order because m_uploads was constructed on *m_transfer.
    m_uploads.reset();
    m_transfer.reset();
    // The agent the client started runs detached; its arguments name this test's directory.
    test::endProcessesMentioning(QFile::encodeName(m_dir.path()));
}

// Each row names a cause that causeThrough() knows how to produce. The timeout is itself the cause
// only for the silent server (300 ms); elsewhere it is long enough for the real cause to show
// first.
void TransferFailureTest::sameCauseSameFailureOnBothPaths_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<Severity>("severity");
    // Qt's code; a reset while the body is being written reads as either of two, depending on
    // where the write was when it came. Then only the severity is compared between the paths.
    QTest::addColumn<QList<QNetworkReply::NetworkError>>("codes");
    QTest::addColumn<QString>("text"); // empty: the platform's text, compared between the paths

    using Code = QNetworkReply::NetworkError;
    using Codes = QList<Code>;
    QTest::newRow("connection refused") << "refused" << 10000 << Severity::connectivity
                                        << Codes{Code::ConnectionRefusedError} << QString();
    // Two codes are accepted here, which also turns off the full comparison between the paths.
    QTest::newRow("server resets the connection mid-body")
        << "cut" << 10000 << Severity::connectivity << Codes{Code::RemoteHostClosedError, Code::UnknownNetworkError}
        << QString();
    // The text is fixed in this row, so both paths must replace whatever the platform says about a
    // timeout with this wording.
    QTest::newRow("server never answers") << "silent" << 300 << Severity::connectivity << Codes{Code::TimeoutError}
                                          << "Se agotó el tiempo de espera de la conexión.";
    QTest::newRow("host not found") << "unknown host" << 10000 << Severity::connectivity
                                    << Codes{Code::HostNotFoundError} << QString();
    // Trouble with the body file is not a network error: this row and the other local file rows
    // expect NoError as the code, and the severity alone tells the kind.
    QTest::newRow("body file missing") << "missing file" << 10000 << Severity::localFile << Codes{Code::NoError}
                                       << QString();
    QTest::newRow("body file is a directory") << "directory" << 10000 << Severity::localFile
                                              << Codes{Code::NoError} << QString();
    QTest::newRow("body file unreadable") << "unreadable" << 10000 << Severity::localFile << Codes{Code::NoError}
                                          << QString();
    // The sender has announced more bytes than the file still holds. It must notice that and blame
    // the file, not let the request run into its 3000 ms timeout, which would read as
    // connectivity.
    QTest::newRow("body file shrinks after the upload started")
        << "shrinks" << 3000 << Severity::localFile << Codes{Code::NoError} << bodyFileShrankText();
    // Read as it arrives and given up at the cap: neither path waits for the end or holds the rest.
    QTest::newRow("success answer that never ends")
        << "endless answer" << 10000 << Severity::job << Codes{Code::NoError}
        << DriveError::answerTooLarge().description();
}

// Runs the cause along both paths, then compares the two failures with each other and each with
// the table.
void TransferFailureTest::sameCauseSameFailureOnBothPaths()
{
    QFETCH(QString, cause);
    QFETCH(int, timeoutMs);
    QFETCH(Severity, severity);
    QFETCH(QList<QNetworkReply::NetworkError>, codes);
    QFETCH(QString, text);

    // The row stays in the table but is skipped before anything is sent.
    if (cause == QLatin1String("unknown host"))
        QSKIP("no name fails to resolve without asking the network's name server");
    if (cause == QLatin1String("unreadable") && ::geteuid() == 0)
        QSKIP("root reads a file of mode 000");

    const std::chrono::milliseconds timeout(timeoutMs);
    const std::optional<Failure> direct = causeThrough(Path::direct, cause, timeout);
    // qFail() in a helper marks the test as failed without leaving this function, so it has to be
    // asked for here; otherwise the agent's run would start after a broken setup.
    if (QTest::currentTestFailed())
        return;
    const std::optional<Failure> agent = causeThrough(Path::agent, cause, timeout);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(direct, "the app's own upload got an answer");
    QVERIFY2(agent, "the agent's upload got an answer");

    // With one possible code the failures must match entirely, platform text included. After a
    // reset one path may report RemoteHostClosedError and the other UnknownNetworkError, and that
    // still passes.
    if (codes.size() == 1)
        QCOMPARE(*agent, *direct);
    // Agreement alone is not enough: two paths that were wrong in the same way would pass the
    // comparison above.
    for (const Failure &failure : {*direct, *agent}) {
        QCOMPARE(failure.severity(), severity);
        QVERIFY2(codes.contains(failure.networkCode()), QTest::toString(failure));
        if (!text.isEmpty())
            QCOMPARE(failure.description(), text);
        QVERIFY(!failure.description().isEmpty());
        // causeThrough() puts this marker in both the session URL and the Authorization header, so
        // one search covers both.
        QVERIFY2(!failure.description().contains(QLatin1String("SECRET")), QTest::toString(failure));
    }
}

// Agents before protocol 2 kept a kind of their own in their task files; a result taken before an
// update reaches the coordinator as that protocol's app acted on it, and travels on unchanged.
void TransferFailureTest::readsResultsAnOlderAgentStored_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<std::optional<Failure>>("failure");

    using Code = QNetworkReply::NetworkError;
    // The stored kind overrules the stored code: 5 is Qt's OperationCanceledError, yet the result
    // must be TimeoutError with connectivity severity.
    QTest::newRow("timed out") << QByteArray(R"({"kind":"timedOut","networkError":5,"message":"Operation canceled"})")
                               << std::optional<Failure>(NetworkError{Severity::connectivity, Code::TimeoutError,
                                                                      "Operation canceled"});
    QTest::newRow("refused") << QByteArray(R"({"kind":"connectivity","networkError":1,"message":"Connection refused"})")
                             << std::optional<Failure>(NetworkError{Severity::connectivity,
                                                                    Code::ConnectionRefusedError, "Connection refused"});
    // Decided by the kind alone; the result is the app's own sessionDisconnected() failure.
    QTest::newRow("agent stopped")
        << QByteArray(R"({"kind":"sessionDisconnected","networkError":0,"message":"background session was disconnected"})")
        << std::optional<Failure>(sessionDisconnected());
    // The stored code 99 is dropped and only the message is kept.
    QTest::newRow("body file") << QByteArray(R"({"kind":"localFile","networkError":99,"message":"No such file or directory"})")
                               << std::optional<Failure>(LocalFileError{"No such file or directory"});
    // The same code 5 as in the timed out row, but this kind keeps it as a cancellation, with
    // severity job.
    QTest::newRow("cancelled") << QByteArray(R"({"kind":"cancelled","networkError":5,"message":"cancelled"})")
                               << std::optional<Failure>(NetworkError{Severity::job, Code::OperationCanceledError,
                                                                      "cancelled"});
    // Code 0 means no error in Qt, so a failure stored with it is read as ProtocolFailure.
    QTest::newRow("other, no code") << QByteArray(R"({"kind":"other","networkError":0,"message":"x"})")
                                    << std::optional<Failure>(NetworkError{Severity::job, Code::ProtocolFailure, "x"});
    // 4242 is no value of Qt's enum and becomes UnknownNetworkError, while the severity still
    // comes from the kind.
    QTest::newRow("a code Qt does not have") << QByteArray(R"({"kind":"connectivity","networkError":4242,"message":"x"})")
                                             << std::optional<Failure>(NetworkError{Severity::connectivity,
                                                                                    Code::UnknownNetworkError, "x"});
}

void TransferFailureTest::readsResultsAnOlderAgentStored()
{
    QFETCH(QByteArray, stored);
    QFETCH(std::optional<Failure>, failure);

    // The stored outcome has no status, so the one read from it must have none either.
    QJsonObject outcome{{"bodyTruncated", false}};
    outcome.insert("error", QJsonDocument::fromJson(stored).object());
    const TaskOutcome read = transfer::outcomeFromJson(outcome);
    QVERIFY(!read.status);
    QCOMPARE(read.error, failure);
    // Written in the present form and read again, the whole outcome must come back equal, not just
    // its error.
    QCOMPARE(transfer::outcomeFromJson(transfer::outcomeToJson(read, true)), read);
}

// Builds a valid upload first and then spoils one thing, so that the cause is the only difference
// from an upload that would work. An unnamed cause would leave it intact, and the upload would be
// answered.
std::optional<Failure> TransferFailureTest::causeThrough(Path path, const QString &cause,
                                                         std::chrono::milliseconds timeout)
{
    // Lives until sendThrough() has returned, which keeps the references held by `afterStart`
    // valid.
    UploadSink sink;
    if (!sink.listen()) {
        QTest::qFail("the sink does not listen", __FILE__, __LINE__);
        return std::nullopt;
    }
    QString file = m_dir.filePath(QStringLiteral("body-%1.mov").arg(++m_files));
    // Far more than the sockets between sender and server hold: a held upload stalls midway.
    const qint64 size = cause == QLatin1String("shrinks") ? 64 * kFileSize : kFileSize;
    if (!writeFile(file, size)) {
        QTest::qFail("cannot write the body file", __FILE__, __LINE__);
        return std::nullopt;
    }

    PreparedRequest request;
    request.method = "PUT";
    // Secrets where a session URL and a token have theirs: no failure text may carry them.
    request.url = sink.url(QStringLiteral("/upload/drive/v3/files?upload_id=SECRET-SESSION"));
    request.setHeader("Authorization", "Bearer SECRET-TOKEN");
    // For 4 MiB this is "bytes 0-4194303/4194304": the last position is inclusive, hence size - 1.
    request.setHeader("Content-Range", "bytes 0-" + QByteArray::number(size - 1) + "/" + QByteArray::number(size));
    request.timeout = timeout;

    std::function<void()> afterStart = [] {};
    // Created before anything is sent, so a connection accepted early is still counted.
    QSignalSpy accepted(&sink, &UploadSink::accepted);
    QTcpServer closed;
    if (cause == QLatin1String("refused")) {
        // Listening for a moment obtains a free port from the system; once closed, nobody answers
        // there and connecting is refused.
        closed.listen(QHostAddress::LocalHost);
        request.url.setPort(closed.serverPort());
        closed.close();
    } else if (cause == QLatin1String("cut")) {
        sink.cutAfter(64 * 1024);
    } else if (cause == QLatin1String("silent")) {
        sink.answerNever();
    } else if (cause == QLatin1String("endless answer")) {
        sink.answerWithoutEnd();
    } else if (cause == QLatin1String("missing file")) {
        QFile::remove(file);
    } else if (cause == QLatin1String("directory")) {
        QFile::remove(file);
        // A directory takes the very path the request will open.
        QDir().mkpath(file);
    } else if (cause == QLatin1String("unreadable")) {
        // An empty set of permissions is mode 000.
        QFile::setPermissions(file, QFileDevice::Permissions());
    } else if (cause == QLatin1String("shrinks")) {
        // Cut short once the upload is under way and its length announced.
        sink.hold();
        afterStart = [&accepted, &sink, file] {
            // The connection may already have been accepted, and then waiting for another signal
            // would only run out the time.
            if (accepted.isEmpty() && !accepted.wait(kWait))
                QTest::qFail("the upload never reached the server", __FILE__, __LINE__);
            // Only 1024 of 268435456 bytes remain. The file is cut while the server still holds
            // the upload; releasing first could let the whole body through.
            QFile::resize(file, 1024);
            sink.release();
        };
    }
    return sendThrough(path, request, file, afterStart);
}

std::optional<Failure> TransferFailureTest::sendThrough(Path path, const PreparedRequest &request,
                                                        const QString &file, const std::function<void()> &afterStart)
{
    if (path == Path::direct) {
        // Declared before the task that uses it, so it is destroyed after it.
        QNetworkAccessManager network;
        // Runs up to its first wait: the body file is open and its length announced.
        QCoro::Task<Result<HttpAnswer>> upload = uploadFile(network, request, file);
        afterStart();
        const Result<HttpAnswer> answer = test::await(std::move(upload));
        // Any answer counts as no failure, whatever its status.
        if (answer)
            return std::nullopt;
        return answer.failure();
    }

    // A new ID for each run, so a late result of an earlier job cannot be taken for this one.
    const QUuid jobID = QUuid::createUuid();
    QSignalSpy arrived(&m_completions, &Completions::arrived);
    const Result<qint64> task =
        test::await(m_uploads->startUploadTask(request, file, jobID.toString(QUuid::WithoutBraces)));
    if (!task) {
        QTest::qFail(qPrintable(QStringLiteral("the agent did not take the task: ") + task.failure().description()),
                     __FILE__, __LINE__);
        return std::nullopt;
    }
    // A negative task number is not a Failure but means that no agent could be reached; the reason
    // has to be asked of m_transfer.
    if (*task < 0) {
        QTest::qFail(qPrintable(QStringLiteral("no agent: ") + m_transfer->unreachableReason()), __FILE__, __LINE__);
        return std::nullopt;
    }
    afterStart();
    // byJob is checked before waiting, as the result may have come during the start or
    // `afterStart`, and again after each signal, which may concern another job. Each wait gets the
    // full 30 seconds anew.
    while (!m_completions.byJob.contains(jobID)) {
        if (!arrived.wait(kWait)) {
            QTest::qFail("the agent reported nothing", __FILE__, __LINE__);
            return std::nullopt;
        }
    }
    return m_completions.byJob.take(jobID);
}

QTEST_GUILESS_MAIN(TransferFailureTest)
#include "tst_transfer_failure.moc"
