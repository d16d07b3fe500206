/*
 * Measures how fast one generated file uploads to a local emulator through the transfer agent and
 * through curl, round after round. Run::execute sets up in a fixed order, since each step uses
 * what the earlier ones left in the members: work directory, emulator and its URL, access token,
 * test file, agent. Every upload then gets its own session, is timed by its client, and is checked
 * against what the emulator stored. A setup failure ends the run at once, while a failed upload is
 * recorded and the rounds go on to the report.
 */
#include "BenchmarkRun.h"

#include "AgentUploader.h"
#include "ChildProcess.h"
#include "CurlUploader.h"
#include "EmulatorDrive.h"
#include "ProcessMeters.h"
#include "TestFile.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>

using namespace std::chrono_literals;

namespace {

// Returned when setup fails before the first round; no report is printed then.
constexpr int kSetupFailed = 2;
// Returned after the full report when report.allSucceeded() is false.
constexpr int kUploadFailed = 1;

// One buffered stream for all progress text, created on first use. Qt::endl flushes it, so a
// message built from several pieces appears once its last piece ends the line.
QTextStream &progress()
{
    static QTextStream stream(stderr);
    return stream;
}

int setupFailed(const QString &why)
{
    progress() << "upload_throughput: " << why << Qt::endl;
    return kSetupFailed;
}

// Long enough for 1 MiB/s, never below ten minutes.
std::chrono::milliseconds giveUpAfter(qint64 bytes)
{
    // The division drops a partial MiB. 1 GiB gives 1024 s; 100 MiB would give 100 s and is raised
    // to 600 s.
    return std::max<std::chrono::milliseconds>(10min, std::chrono::seconds(bytes / (1024 * 1024)));
}

QString curlVersion(const QString &program)
{
    QProcess curl;
    curl.start(program, {QStringLiteral("--version")});
    // Also false when the program cannot be started. The version only labels the report, so that
    // is no setup failure. The wait blocks the event loop for up to 10 s, which is harmless before
    // the first upload is timed.
    if (!curl.waitForFinished(10000))
        return QStringLiteral("unknown");
    // "curl 7.88.1 (x86_64-pc-linux-gnu) libcurl/7.88.1 ...": the name and the version are enough.
    return QString::fromLocal8Bit(curl.readAllStandardOutput()).section(QLatin1Char(' '), 0, 1);
}

QString sha256Policy(Sha256Check check)
{
    switch (check) {
    case Sha256Check::firstRound:
        return QStringLiteral("compared (emulator state) in round 1 only; --verify-sha256 every for all rounds");
    case Sha256Check::everyRound:
        return QStringLiteral("compared (emulator state) in every round");
    case Sha256Check::never:
        return QStringLiteral("not compared (--verify-sha256 never)");
    }
    // Reached only by a value outside the enumerators; without a default case the compiler can
    // warn when a new one is not handled.
    return {};
}

// Empty when the emulator holds what was sent.
QString storedFileProblem(const Checked<EmulatorDrive::StoredFile> &stored, const TestFile &sent, bool withSha256)
{
    // The first problem found wins: lookup, then size, then hash. With withSha256 set,
    // sent.sha256Hex must have been computed, which execute() asks for unless the policy is never.
    if (!stored)
        return stored.problem();
    if (stored->size != sent.size)
        return QStringLiteral("stored %1 bytes, sent %2").arg(stored->size).arg(sent.size);
    if (withSha256 && stored->sha256Hex != sent.sha256Hex) {
        return QStringLiteral("stored SHA-256 %1, sent %2")
            .arg(QString::fromLatin1(stored->sha256Hex), QString::fromLatin1(sent.sha256Hex));
    }
    return {};
}

// The parts of a run that live from setup to report.
class Run {
public:
    explicit Run(BenchmarkOptions options) : m_options(std::move(options)) {}

    QCoro::Task<int> execute();

private:
    Checked<bool> startEmulator();
    enum class Client { agent, curl };
    QCoro::Task<ClientUpload> uploadThrough(int round, Client client);
    QCoro::Task<QString> checkStored(UploadOutcome outcome, bool withSha256);
    void reportUpload(int round, const char *client, const ClientUpload &upload);

    BenchmarkOptions m_options;
    // Members are destroyed in reverse order, so the directory goes last. On an early return
    // m_agent, whose destructor stops the agent, is gone before the emulator's handle and before
    // the directory holding the agent's socket and state.
    std::optional<QTemporaryDir> m_workDirectory;
    ChildProcess m_emulator{QStringLiteral("quedra-drive-emulator")};
    QUrl m_emulatorURL;
    QNetworkAccessManager m_network;
    std::unique_ptr<EmulatorDrive> m_drive;
    QString m_accessToken;
    TestFile m_testFile;
    std::unique_ptr<AgentUploader> m_agent;
    std::unique_ptr<CurlUploader> m_curl;
};

Checked<bool> Run::startEmulator()
{
    const QString dataDirectory = m_workDirectory->filePath(QStringLiteral("emulator-data"));
    // Port 0 lets the system pick a free port, so the real one is known only from the line the
    // emulator prints.
    const QStringList arguments{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data-dir"),
                                dataDirectory};
    const Checked<bool> started =
        m_emulator.start(m_options.emulatorProgram, arguments, QProcessEnvironment::systemEnvironment(), true);
    if (!started)
        return started;
    const Checked<QByteArray> port = m_emulator.waitForLineStartingWith("QUEDRA_EMULATOR_PORT=", 15s);
    if (!port)
        return Checked<bool>::failed(port.problem());
    m_emulatorURL = QUrl(QStringLiteral("http://127.0.0.1:") + QString::fromLatin1(*port));
    return true;
}

QCoro::Task<int> Run::execute()
{
    // QTemporaryDir replaces XXXXXX with random characters and removes the directory when
    // destroyed, along with the test file, emulator data, agent state and curl answers in it.
    m_workDirectory.emplace(m_options.workParent + QStringLiteral("/upload_throughput-XXXXXX"));
    if (!m_workDirectory->isValid()) {
        const int failed = setupFailed(QStringLiteral("no temporary directory: ") + m_workDirectory->errorString());
        co_return failed;
    }

    const Checked<bool> emulatorStarted = startEmulator();
    if (!emulatorStarted) {
        const int failed = setupFailed(emulatorStarted.problem());
        co_return failed;
    }
    m_drive = std::make_unique<EmulatorDrive>(m_network, m_emulatorURL);
    const Checked<QString> token = co_await m_drive->signIn();
    if (!token) {
        const int failed = setupFailed(QStringLiteral("sign-in: ") + token.problem());
        co_return failed;
    }
    m_accessToken = *token;

    // Hashing is skipped only when no round will compare hashes.
    const bool anySha256 = m_options.sha256Check != Sha256Check::never;
    progress() << "writing " << m_options.fileBytes << " bytes of test data"
               << (anySha256 ? " and hashing them" : "") << "..." << Qt::endl;
    QElapsedTimer writing;
    writing.start();
    const QString sourcePath = m_workDirectory->filePath(QStringLiteral("upload-source.mov"));
    const Checked<TestFile> testFile = writeTestFile(sourcePath, m_options.fileBytes, anySha256);
    if (!testFile) {
        const int failed = setupFailed(testFile.problem());
        co_return failed;
    }
    m_testFile = *testFile;
    progress() << "  done in " << QString::number(double(writing.elapsed()) / 1000, 'f', 1) << " s" << Qt::endl;

    m_agent = std::make_unique<AgentUploader>(m_options.agentProgram, m_workDirectory->path(), m_emulatorURL);
    const Checked<bool> agentStarted = co_await m_agent->start();
    if (!agentStarted) {
        const int failed = setupFailed(agentStarted.problem());
        co_return failed;
    }
    m_curl = std::make_unique<CurlUploader>(m_options.curlProgram);

    BenchmarkReport report;
    report.fileBytes = m_options.fileBytes;
    report.emulatorURL = m_emulatorURL.toString();
    report.curlVersion = curlVersion(m_options.curlProgram);
    report.sha256Policy = sha256Policy(m_options.sha256Check);
    for (int round = 0; round < m_options.rounds; ++round) {
        Round result;
        // Alternating who goes first evens out what the first upload of a round pays or gains
        // (page cache, the emulator's writeback of the previous file).
        result.agentFirst = round % 2 == 0;
        // Rounds count from 0 here, so the agent goes first in rounds 1 and 3 of the printed
        // numbering. Each result lands in its client's own field whatever the order.
        if (result.agentFirst) {
            result.agent = co_await uploadThrough(round, Client::agent);
            result.curl = co_await uploadThrough(round, Client::curl);
        } else {
            result.curl = co_await uploadThrough(round, Client::curl);
            result.agent = co_await uploadThrough(round, Client::agent);
        }
        report.rounds.append(result);
    }

    // Read while both are still running; the curls have all been reaped.
    report.agentPeakBytes = peakResidentBytes(m_agent->agentPid());
    report.emulatorPeakBytes = peakResidentBytes(m_emulator.pid());
    const qint64 largestChild = reapedChildrenUsage().largestPeakResidentBytes;
    if (largestChild > 0)
        report.curlLargestPeakBytes = largestChild;
    // Stopped only after the readings above, which need the pids of live processes.
    m_agent->stop();
    m_emulator.stop();

    printReport(report);
    const int exitCode = report.allSucceeded() ? 0 : kUploadFailed;
    co_return exitCode;
}

// Failures are returned inside the outcome, not as an error of the run. Opening the session comes
// before the CPU reading and the client's clock, so it is not part of the measurement.
QCoro::Task<ClientUpload> Run::uploadThrough(int round, Client client)
{
    const bool throughAgent = client == Client::agent;
    const char *label = throughAgent ? "agent" : "curl";
    ClientUpload upload;
    const QString name = QStringLiteral("%1-round-%2.mov").arg(QLatin1String(label)).arg(round + 1);
    const QString accessToken = m_accessToken;
    const qint64 size = m_testFile.size;
    const Checked<QUrl> session = co_await m_drive->openUploadSession(accessToken, name, size);
    if (!session) {
        upload.outcome.failure = session.problem();
        co_return upload;
    }
    const QUrl sessionURL = *session;
    const QString file = m_testFile.path;
    const auto limit = giveUpAfter(size);
    const auto serverCpuBefore = cpuSeconds(m_emulator.pid());
    if (throughAgent) {
        upload.outcome = co_await m_agent->upload(sessionURL, file, limit);
    } else {
        const QString answerFile = m_workDirectory->filePath(QStringLiteral("curl-answer-%1.json").arg(round + 1));
        upload.outcome = co_await m_curl->upload(sessionURL, file, answerFile, limit);
    }
    // Read before checkStored(), so that the emulator's work for those requests is not counted.
    // The difference is stored only now because assigning the outcome above replaced the whole
    // struct; it stays unset if either reading is missing.
    const auto serverCpuAfter = cpuSeconds(m_emulator.pid());
    if (serverCpuBefore && serverCpuAfter)
        upload.outcome.serverCpuSeconds = *serverCpuAfter - *serverCpuBefore;

    upload.sha256Compared = m_options.checksSha256InRound(round);
    const UploadOutcome outcome = upload.outcome;
    const bool withSha256 = upload.sha256Compared;
    upload.checkProblem = co_await checkStored(outcome, withSha256);
    reportUpload(round, label, upload);
    co_return upload;
}

// An empty string means no problem found, and also that the upload itself failed: the outcome
// already carries that failure.
QCoro::Task<QString> Run::checkStored(UploadOutcome outcome, bool withSha256)
{
    const QString noProblem;
    if (!outcome.succeeded())
        co_return noProblem;
    const std::optional<QString> fileID = outcome.uploadedFileID();
    if (!fileID) {
        const QString problem = QStringLiteral("the answer names no file");
        co_return problem;
    }
    const QString id = *fileID;
    const QString accessToken = m_accessToken;
    // The first lookup must succeed before the hash is asked for. The second answer then replaces
    // it, so both size and hash are compared from that one.
    Checked<EmulatorDrive::StoredFile> stored = co_await m_drive->storedFile(accessToken, id);
    if (stored && withSha256)
        stored = co_await m_drive->storedFileWithSha256(id);
    const QString problem = storedFileProblem(stored, m_testFile, withSha256);
    co_return problem;
}

void Run::reportUpload(int round, const char *client, const ClientUpload &upload)
{
    progress() << "round " << round + 1 << ' ' << client << ": ";
    if (upload.succeeded()) {
        // 1 GiB in 8 s gives 1024 / 8 = 128.0 MiB/s.
        const double mibPerSecond = double(m_testFile.size) / (1024.0 * 1024.0) / upload.outcome.seconds;
        progress() << QString::number(mibPerSecond, 'f', 1) << " MiB/s in " << QString::number(upload.outcome.seconds, 'f', 2)
                   << " s" << (upload.sha256Compared ? ", size and SHA-256 match" : ", size matches") << Qt::endl;
    } else {
        // If the transfer itself succeeded, the fault lies in the stored file, so the check's text
        // is shown; otherwise the client's own.
        progress() << "FAILED: " << (upload.outcome.succeeded() ? upload.checkProblem : upload.outcome.problem())
                   << Qt::endl;
    }
}

} // namespace

QCoro::Task<int> runBenchmark(BenchmarkOptions options)
{
    // Lives in this coroutine's frame, so it outlasts every suspension of execute(), which works
    // on its members.
    Run run(std::move(options));
    const int exitCode = co_await run.execute();
    co_return exitCode;
}
