/*
 * Runs the app and its transfer agent as real processes against an emulated Drive, with their
 * state kept below one temporary directory. start() comes first, because it makes the directories,
 * the network file and the emulator whose address environment() hands on. Each launch builds its
 * environment afresh, so a change to the rig's fields reaches only processes started later.
 * Results are read from outside: the saved queue is compared with the emulator's state, and
 * running processes are found through /proc. The rig's paths in a process's environment are the
 * mark by which it is found and, at the end, stopped.
 */
#include "EndToEndRig.h"

#include "ProcessSweep.h"

#include "storage/BlockFileProbe.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>

#include <csignal>
#include <sys/resource.h>

namespace quedra::test {
namespace {

const QString kClientID = QStringLiteral("1234-abcd.apps.googleusercontent.com");

// A process that has ended, or whose files may not be read, gives an empty array, which callers
// take as no match.
QByteArray readProcFile(qint64 pid, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Accepts both "--route x" and "--route=x". The "=" is part of the test so that a longer option
// with the same beginning does not count.
bool choosesAny(const QStringList &arguments, const QStringList &options)
{
    for (const QString &argument : arguments)
        for (const QString &option : options)
            if (argument == option || argument.startsWith(option + QLatin1Char('=')))
                return true;
    return false;
}

} // namespace

// Cameras and position are decided separately. For {"--route", "a.gpx"} the result is
// "--camera-backend synthetic --route a.gpx": the route already chooses a position source, so only
// the cameras are filled in.
QStringList EndToEndRig::withStandIns(const QStringList &arguments)
{
    QStringList chosen;
    if (!choosesAny(arguments, {QStringLiteral("--camera-backend"), QStringLiteral("--back-file")}))
        chosen << QStringLiteral("--camera-backend") << QStringLiteral("synthetic");
    if (!choosesAny(arguments, {QStringLiteral("--location-backend"), QStringLiteral("--route"), QStringLiteral("--nmea"),
                                QStringLiteral("--location-source"), QStringLiteral("--location-device")}))
        chosen << QStringLiteral("--location-backend") << QStringLiteral("replay");
    return chosen + arguments;
}

EndToEndRig::EndToEndRig() = default;

EndToEndRig::~EndToEndRig()
{
    // Runs before the members are destroyed, so the temporary directory still exists and its path
    // can still be used to find the processes.
    endEveryProcess();
}

QString EndToEndRig::appPath()
{
    return QStringLiteral(QUEDRA_E2E_APP);
}

QString EndToEndRig::agentPath()
{
    return QStringLiteral(QUEDRA_E2E_AGENT);
}

QString EndToEndRig::start()
{
    if (!m_root.isValid())
        return QStringLiteral("no temporary directory");
    QDir(m_root.path()).mkpath(QStringLiteral("data"));
    QDir(m_root.path()).mkpath(QStringLiteral("agent-state"));
    QDir(m_root.path()).mkpath(QStringLiteral("runtime"));
    QDir(m_root.path()).mkpath(QStringLiteral("home"));
    // XDG requires the runtime directory to be accessible to its owner alone, mode 0700.
    QFile::setPermissions(m_root.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    setOnline(true);
    // Must be running before any app is launched, since environment() asks it for its base URL.
    if (!m_emulator.start())
        return m_emulator.errorString();
    return {};
}

QString EndToEndRig::dataDirectory() const
{
    return m_root.filePath(QStringLiteral("data"));
}

bool EndToEndRig::setUploadWhileRecording(bool on)
{
    // The settings live beside the data when only the data directory is given.
    const QString path = dataDirectory() + QStringLiteral("/settings.json");
    // Reads the present settings first so the others survive the rewrite. A missing file reads as
    // an empty object, and the first call then creates it.
    QJsonObject settings = readJson(path);
    settings.insert(QStringLiteral("settings.uploadWhileRecording"), on);
    QDir().mkpath(dataDirectory());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(QJsonDocument(settings).toJson()) > 0;
}

QString EndToEndRig::agentStateDirectory() const
{
    return m_root.filePath(QStringLiteral("agent-state"));
}

QString EndToEndRig::incidentsDirectory() const
{
    return dataDirectory() + QStringLiteral("/Incidents");
}

void EndToEndRig::setOnline(bool online)
{
    // Rewrites the one file whose path environment() passes on, so processes already running and
    // those started later look at the same state.
    QFile file(m_root.filePath(QStringLiteral("network")));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(online ? "online\n" : "offline\n");
}

// Starts from the tester's own environment and then overrides or removes whatever would let a
// process reach beyond the rig.
QProcessEnvironment EndToEndRig::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // QtTest's marker hides every Qt Positioning plugin but the testable ones; the app is no test.
    env.remove(QStringLiteral("QT_QTESTLIB_RUNNING"));
    env.insert(QStringLiteral("QUEDRA_DATA_DIR"), dataDirectory());
    env.insert(QStringLiteral("QUEDRA_GOOGLE_API_BASE"), m_emulator.baseUrl().toString());
    env.insert(QStringLiteral("QUEDRA_E2E_CLIENT_ID"), m_configured ? kClientID : QString());
    env.insert(QStringLiteral("QUEDRA_E2E_NETWORK_FILE"), m_root.filePath(QStringLiteral("network")));
    env.insert(QStringLiteral("QUEDRA_TRANSFERD"), agentPath());
    env.insert(QStringLiteral("QUEDRA_TRANSFERD_SOCKET"), m_root.filePath(QStringLiteral("agent.sock")));
    env.insert(QStringLiteral("QUEDRA_TRANSFERD_STATE_DIR"), agentStateDirectory());
    if (!m_agentQuietPeriod.isEmpty())
        env.insert(QStringLiteral("QUEDRA_TRANSFERD_QUIET_PERIOD"), m_agentQuietPeriod);
    env.insert(QStringLiteral("QUEDRA_TRANSFERD_NETWORK_CHECK"), QStringLiteral("off"));
    env.insert(QStringLiteral("QUEDRA_APP_COMMAND"), appPath());
    // The launcher of the tests' app reads these, and the run's marker follows every process: the
    // agent hands the apps it launches only what it is asked to besides what the app needs.
    const QString asked = env.value(QStringLiteral("QUEDRA_TRANSFERD_APP_ENV"));
    // Adds to the names the tester already asked for instead of replacing them. When there were
    // none the joined text begins with a space, which trimmed() takes off.
    env.insert(QStringLiteral("QUEDRA_TRANSFERD_APP_ENV"),
               (asked + QStringLiteral(" QUEDRA_E2E_CLIENT_ID QUEDRA_E2E_NETWORK_FILE QUEDRA_E2E_SYSFS QUEDRA_TEST_RUN")).trimmed());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_root.filePath(QStringLiteral("runtime")));
    // Settings, caches and anything else the app would keep in the home stay with the rig.
    const QString home = m_root.filePath(QStringLiteral("home"));
    // HOME alone would not do: XDG variables inherited from the tester take precedence over the
    // defaults derived from it, so each is set as well.
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/.local/state"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    // No session bus: the tokens go to the 0600 file in the data directory, not the tester's keyring.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + m_root.filePath(QStringLiteral("no-bus")));
    // The platform plugin is forced either way, so Qt does not pick one from the tester's session.
    if (m_display.isEmpty()) {
        env.remove(QStringLiteral("DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    } else {
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    }
    // Removed in both cases, or a process could still find the tester's own compositor.
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
}

void EndToEndRig::prepare(QProcess &app) const
{
    app.setProcessEnvironment(environment());
    if (m_fileSizeLimit <= 0)
        return;
    // Runs in the child between fork and exec, hence the limit captured by value and nothing but
    // plain system calls. Both the limit and the ignored signal survive exec and are inherited, so
    // the agent an app starts is bound too. The limit applies to each file by itself, not to their
    // total.
    app.setChildProcessModifier([limit = rlim_t(m_fileSizeLimit)] {
        std::signal(SIGXFSZ, SIG_IGN); // the write fails instead of ending the process
        // The hard limit is lowered along with the soft one, so an ordinary process cannot raise
        // it again.
        const rlimit bytes{limit, limit};
        setrlimit(RLIMIT_FSIZE, &bytes);
    });
}

EndToEndRig::AppRun EndToEndRig::runApp(const QStringList &arguments, int timeoutMs)
{
    QProcess app;
    prepare(app);
    app.start(appPath(), withStandIns(arguments));
    AppRun run;
    run.finished = app.waitForFinished(timeoutMs);
    // The second wait collects the killed process, so that its exit status and remaining output
    // can be read below.
    if (!run.finished) {
        app.kill();
        app.waitForFinished(5000);
    }
    // A crash and a kill at the timeout both give -1; finished tells them apart.
    run.exitCode = app.exitStatus() == QProcess::NormalExit ? app.exitCode() : -1;
    run.output = QString::fromUtf8(app.readAllStandardOutput());
    run.errors = QString::fromUtf8(app.readAllStandardError());
    return run;
}

// The caller owns the process, and destroying the QProcess kills an app that is still running.
std::unique_ptr<QProcess> EndToEndRig::startApp(const QStringList &arguments)
{
    auto app = std::make_unique<QProcess>();
    prepare(*app);
    // waitForOutput() reads standard output only; merging lets it match messages written to
    // standard error as well.
    app->setProcessChannelMode(QProcess::MergedChannels);
    app->start(appPath(), withStandIns(arguments));
    app->waitForStarted();
    return app;
}

// Sets the environment directly instead of through prepare(), so a file size limit does not apply
// to signing in. The channels stay separate so that a failure can quote standard error.
QString EndToEndRig::signIn()
{
    QProcess app;
    app.setProcessEnvironment(environment());
    app.start(appPath(), withStandIns({QStringLiteral("--headless"), QStringLiteral("--sign-in")}));
    const auto signIn = m_emulator.answerSignIn(app);
    // Checked in the order the steps happen, so the message names the first that failed. An early
    // return destroys the QProcess and thereby ends the app.
    if (!signIn.sawAddress)
        return QStringLiteral("no authorization address; printed: %1 %2").arg(signIn.printed, app.readAllStandardError());
    if (!signIn.answered)
        return QStringLiteral("the consent page did not redirect");
    if (!app.waitForFinished(60000) || app.exitCode() != 0)
        return QStringLiteral("sign-in failed: %1").arg(QString::fromUtf8(app.readAllStandardError()));
    return {};
}

// A missing or malformed file gives an empty array, the same as a queue without jobs.
QJsonArray EndToEndRig::jobs() const
{
    QFile file(dataDirectory() + QStringLiteral("/upload-queue.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("jobs")).toArray();
}

namespace {

// Drive allows several files of one name in a folder, and folders are listed among the files too.
// All matches are returned so that callers can count them.
QList<QJsonObject> filesNamed(const QJsonObject &state, const QString &name, const QString &parent)
{
    QList<QJsonObject> found;
    for (const QJsonValue &value : state.value(QStringLiteral("files")).toArray()) {
        const QJsonObject file = value.toObject();
        if (file.value(QStringLiteral("name")).toString() == name
            && file.value(QStringLiteral("parents")).toArray().contains(parent))
            found.append(file);
    }
    return found;
}

} // namespace

// Goes from the root folder down to each file's bytes and id, and reports only the first
// difference.
QString EndToEndRig::driveHoldsEveryJobOnce()
{
    const QJsonArray queued = jobs();
    // An empty queue is a failure, otherwise a test in which nothing was recorded would pass.
    if (queued.isEmpty())
        return QStringLiteral("the queue is empty");
    // A single snapshot serves all the checks, so they cannot disagree because the emulator moved
    // on between them.
    const QJsonObject state = m_emulator.state();
    const auto roots = filesNamed(state, QStringLiteral("Quedra by Tolvane"), state.value(QStringLiteral("rootId")).toString());
    if (roots.size() != 1)
        return QStringLiteral("%1 root folders").arg(roots.size());
    const QString rootID = roots.first().value(QStringLiteral("id")).toString();
    for (const QJsonValue &value : queued) {
        const QJsonObject job = value.toObject();
        const QString remoteName = job[QStringLiteral("remoteName")].toString();
        if (job[QStringLiteral("phase")].toString() != QLatin1String("done"))
            return QStringLiteral("%1 is %2").arg(remoteName, job[QStringLiteral("phase")].toString());
        const auto folders = filesNamed(state, job[QStringLiteral("folderName")].toString(), rootID);
        // Both directions matter: 0 means the folder was not made, 2 that a retry or a second
        // process made it again.
        if (folders.size() != 1)
            return QStringLiteral("%1 folders named %2").arg(folders.size()).arg(job[QStringLiteral("folderName")].toString());
        const auto files = filesNamed(state, remoteName, folders.first().value(QStringLiteral("id")).toString());
        if (files.size() != 1)
            return QStringLiteral("%1 files named %2").arg(files.size()).arg(remoteName);
        const QString local = incidentsDirectory() + QLatin1Char('/') + job[QStringLiteral("relativePath")].toString();
        const QByteArray expected = sha256Hex(local);
        // The test for empty comes first because an unreadable local file and a missing remote
        // hash would otherwise compare as equal.
        if (expected.isEmpty() || files.first().value(QStringLiteral("sha256")).toString().toLatin1() != expected)
            return QStringLiteral("%1 differs from %2").arg(remoteName, local);
        if (files.first().value(QStringLiteral("id")).toString() != job[QStringLiteral("remoteFileID")].toString())
            return QStringLiteral("%1 records another file id than Drive's").arg(remoteName);
    }
    return {};
}

bool EndToEndRig::waitUntilAgentsEnded(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (const qint64 pid : agentProcesses()) {
        // One deadline is shared by all agents. With 120000 ms in total, a first agent that takes
        // 50000 leaves 70000 for the next; once the time is used up, each still gets 1 ms.
        if (!waitUntilGone(pid, int(std::max<qint64>(deadline.remainingTime(), 1))))
            return false;
    }
    // Lists them again, because an agent may have been started while the others were being waited
    // for.
    return agentProcesses().isEmpty();
}

QList<qint64> EndToEndRig::agentProcesses() const
{
    return processesRunning(agentPath());
}

QList<qint64> EndToEndRig::backgroundLaunches() const
{
    return processesRunning(appPath(), QStringLiteral("--background-events"))
        + processesRunning(appPath(), QStringLiteral("--background-processing"));
}

// An empty program or argument matches any process of the rig.
QList<qint64> EndToEndRig::processesRunning(const QString &program, const QString &argument) const
{
    const QByteArray mark = "QUEDRA_DATA_DIR=" + QFile::encodeName(dataDirectory());
    QList<qint64> found;
    for (const qint64 pid : processesMentioning(mark)) {
        // The sweep finds processes that merely mention the mark. Splitting at the NUL bytes and
        // comparing whole entries leaves out a longer path with the same beginning, and a process
        // that has ended meanwhile.
        if (!readProcFile(pid, "environ").split('\0').contains(mark))
            continue;
        const QList<QByteArray> commandLine = readProcFile(pid, "cmdline").split('\0');
        if (commandLine.isEmpty() || (!program.isEmpty() && commandLine.first() != QFile::encodeName(program)))
            continue;
        if (!argument.isEmpty() && !commandLine.contains(argument.toUtf8()))
            continue;
        found.append(pid);
    }
    return found;
}

void EndToEndRig::endEveryProcess()
{
    // Everything this rig started carries its root in its environment or command line.
    endProcessesMentioning(QFile::encodeName(m_root.path()));
}

// What is read here is consumed: text printed after the match is not seen by a later call on the
// same process.
QString waitForOutput(QProcess &process, const QRegularExpression &pattern, int quietMs)
{
    QString printed;
    do {
        // Collected over all reads, since a line may arrive in pieces and match only when joined.
        printed += QString::fromUtf8(process.readAllStandardOutput());
        if (const auto found = pattern.match(printed); found.hasMatch())
            return found.lastCapturedIndex() >= 1 ? found.captured(1) : found.captured(0);
    } while (process.state() != QProcess::NotRunning && process.waitForReadyRead(quietMs));
    // Takes in what arrived before the process ended or the wait gave up. The wait starts anew
    // with each output, so quietMs bounds the silence, not the whole time.
    printed += QString::fromUtf8(process.readAllStandardOutput());
    if (const auto found = pattern.match(printed); found.hasMatch())
        return found.lastCapturedIndex() >= 1 ? found.captured(1) : found.captured(0);
    qWarning("waited for /%s/; the process printed: %s", qPrintable(pattern.pattern()), qPrintable(printed));
    return {};
}

bool waitForWholeFragments(const QString &directory, const QString &path, double seconds)
{
    // A file that cannot be probed yet counts as not enough, so the wait goes on.
    const auto enough = [&] {
        const auto facts = BlockFileProbe::probe(path);
        return facts && facts->duration >= seconds;
    };
    // The directory is watched because the file may not exist yet, and a path can only be watched
    // once it does.
    QFileSystemWatcher watcher({directory});
    QEventLoop loop;
    const auto check = [&] {
        // Also picks the file up again if it was replaced, as the watcher drops a path whose file
        // is removed.
        if (QFileInfo::exists(path) && !watcher.files().contains(path))
            watcher.addPath(path);
        if (enough())
            loop.quit();
    };
    QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, &loop, check);
    QObject::connect(&watcher, &QFileSystemWatcher::fileChanged, &loop, check);
    QTimer::singleShot(std::chrono::minutes(3), &loop, &QEventLoop::quit); // a guard, not a measurement
    // Covers a file that is complete already, for which no notice would come. A quit() before
    // exec() has no effect, so the condition is tested again before the loop is entered.
    check();
    if (!enough())
        loop.exec();
    // Probes once more, because the loop may have been ended by the guard.
    return enough();
}

QJsonObject readJson(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

QByteArray sha256Hex(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reads from the device piece by piece, so a large block is not held in memory whole.
    hash.addData(&file);
    return hash.result().toHex();
}

QString uploadsLine(const QString &report)
{
    // The multiline option lets ^ and $ match at each line of the report. From "uploads waiting: 3
    // blocks (offline)" the result is "3 blocks (offline)".
    const auto found = QRegularExpression(QStringLiteral("^uploads waiting: (.*)$"), QRegularExpression::MultilineOption)
                           .match(report);
    return found.hasMatch() ? found.captured(1) : QString();
}

} // namespace quedra::test
