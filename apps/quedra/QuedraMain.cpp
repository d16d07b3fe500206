#include "QuedraMain.h"

#include "AppComposition.h"
#include "AppDelegate.h"
#include "DemoClient.h"
#include "HeadlessAccount.h"
#include "HeadlessIncidents.h"
#include "HeadlessReport.h"
#include "HeadlessRun.h"
#include "QuedraApp.h"
#include "QuedraWindow.h"
#include "UploadEngine.h"

#include "account/BrowserAuthenticator.h"
#include "capture/CaptureCommandLine.h"
#include "location/LocationBackend.h"
#include "location/LocationCommandLine.h"
#include "platform/CoreDumps.h"
#include "platform/DataDirectoryLock.h"
#include "platform/KeyValueStore.h"
#include "platform/SessionUmask.h"
#include "platform/SingleInstance.h"
#include "platform/TerminationSignals.h"
#include "platform/UserSessionOpener.h"
#include "storage/IncidentStore.h"
#include "uploads/BackgroundTransfer.h"
#include "uploads/TransferEndpoint.h"

#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>

#include <csignal>
#include <cstdio>

#include <sys/stat.h>

extern "C" {
#include <libavutil/log.h>
}

namespace quedra {
namespace {

// How long a second instance waits for the running one to take its URLs.
constexpr std::chrono::seconds kHandOverTimeout{10};
// How long the user's start waits for a background run of the agent's to leave the data directory
// once asked to. It ends on SIGTERM at once (what it has under way stays in the queue and with the
// agent, for this start to go on with), so this is a bound, not a usual wait.
constexpr std::chrono::seconds kDataDirectoryWait{15};

// What the holder of the data directory records about itself for the processes it keeps out.
const QString kUserRole = QStringLiteral("user");
const QString kBackgroundRole = QStringLiteral("background");

// The names given here are repeated as literals where the options are read. A name changed in one
// place only still compiles, but isSet then answers false and value an empty string.
void addOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        QStringLiteral("Quedra: records an incident as evidence and uploads it to Google Drive."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({QStringLiteral("headless"), QStringLiteral("Run the model and services without a window.")});
    parser.addOption({QStringLiteral("record-for"),
                      QStringLiteral("Record one incident for this many seconds, end it, wait for its uploads and quit."),
                      QStringLiteral("seconds")});
    parser.addOption({QStringLiteral("upload-wait"),
                      QStringLiteral("Let pending uploads finish for at most this many seconds, then quit (default "
                                     "after --record-for: 600)."),
                      QStringLiteral("seconds")});
    parser.addOption({QStringLiteral("sign-in"),
                      QStringLiteral("Connect Google Drive: show the authorization address and take the redirect "
                                     "pasted here or delivered by the URL handler.")});
    parser.addOption({QStringLiteral("sign-out"), QStringLiteral("Disconnect Google Drive.")});
    parser.addOption({QStringLiteral("open"),
                      QStringLiteral("Open a URL (\"quedra://qd\" starts a recording); handed to the running Quedra "
                                     "when there is one."),
                      QStringLiteral("url")});
    parser.addOption({QStringLiteral("list"),
                      QStringLiteral("Print the incidents with their blocks and each block's upload state.")});
    parser.addOption({QStringLiteral("export"),
                      QStringLiteral("Write the incident's blocks as one movie (\"<Drive folder name>.mov\" in the "
                                     "temporary directory unless --to is given) and print its path."),
                      QStringLiteral("incident-id")});
    parser.addOption({QStringLiteral("to"), QStringLiteral("Where --export writes the movie."), QStringLiteral("file")});
    parser.addOption({QStringLiteral("background-events"),
                      QStringLiteral("Launched by the transfer agent to receive the results of this session's uploads."),
                      QStringLiteral("session")});
    parser.addOption({QStringLiteral("background-processing"),
                      QStringLiteral("Launched by the transfer agent for a short upload run.")});
    parser.addPositionalArgument(QStringLiteral("url"), QStringLiteral("Same as --open."), QStringLiteral("[url...]"));
    // These two add their own options to the same parser; captureChoice and locationChoice read
    // them back in runQuedra.
    addCaptureOptions(parser);
    addLocationOptions(parser);
}

// With both options given, background-events wins. Only the user reason claims the instance socket
// and may open a window.
transfer::LaunchReason launchReason(const QCommandLineParser &parser)
{
    if (parser.isSet(QStringLiteral("background-events")))
        return transfer::LaunchReason::backgroundEvents;
    if (parser.isSet(QStringLiteral("background-processing")))
        return transfer::LaunchReason::backgroundProcessing;
    return transfer::LaunchReason::user;
}

// Gives nullopt for an absent option and -1 for one that is not a whole number or is below the
// minimum. The callers' minimums are 1 and 0, so -1 cannot be a valid value: "--record-for 0"
// gives -1, "--upload-wait 0" gives 0, and "1.5" gives -1 for either.
std::optional<int> secondsOption(const QCommandLineParser &parser, const QString &name, int minimum)
{
    if (!parser.isSet(name))
        return std::nullopt;
    bool ok = false;
    const int seconds = parser.value(name).toInt(&ok);
    if (!ok || seconds < minimum)
        return -1;
    return seconds;
}

// The references must outlive every suspension of the coroutine; both objects are locals of
// runQuedra, which is inside app.exec() by then.
QCoro::Task<> signInThenQuit(AppComposition &services, QuedraApp &quedraApp)
{
    QCoreApplication::exit(co_await signInOnTerminal(services, quedraApp));
}

// The parameters are taken by value because the coroutine can outlive the queued lambda that
// starts it. By-value parameters are kept in the coroutine's own frame, while references to the
// parser's temporary strings would dangle after the first suspension.
QCoro::Task<> exportThenQuit(AppPaths paths, QString incidentID, QString target)
{
    QCoreApplication::exit(co_await exportIncidentOnTerminal(std::move(paths), std::move(incidentID), std::move(target)));
}

QCoro::Task<> signOutThenReport(AppComposition &services, HeadlessRun &report)
{
    // Tokens still stored after a sign-out are the answer: the report after it would only repeat them.
    if (const int code = co_await signOutOnTerminal(services); code != 0) {
        QCoreApplication::exit(code);
        co_return;
    }
    report.start();
}

struct Refusal {
    int exitCode;
    QString message;
};

// One process per data directory. The agent's background runs are short and come back: one that
// finds the directory taken leaves the work to the holder, and the user's start asks one it finds
// there to end and takes its place. Anything else holding it is another app of this user's.
std::optional<Refusal> takeDataDirectory(DataDirectoryLock &lock, const QString &directory, bool background)
{
    if (lock.tryLock())
        return std::nullopt;
    if (!lock.isHeldElsewhere())
        return Refusal{1, QStringLiteral("No se pudo bloquear el directorio de datos: %1").arg(lock.errorString())};
    if (background)
        return Refusal{0, QStringLiteral("Another Quedra uses %1: its work is left to it.").arg(directory)};
    const auto holder = DataDirectoryLock::holder(directory);
    if (holder && holder->role == kBackgroundRole && ::kill(pid_t(holder->pid), SIGTERM) == 0) {
        std::fprintf(stderr, "Waiting for Quedra's background upload run (pid %lld) to leave %s.\n",
                     static_cast<long long>(holder->pid), qPrintable(directory));
        if (lock.lock(kDataDirectoryWait))
            return std::nullopt;
    }
    const QString who = holder ? QStringLiteral(" (pid %1)").arg(holder->pid) : QString();
    return Refusal{3, QStringLiteral("Another Quedra%1 already uses the data directory %2.").arg(who, directory)};
}

} // namespace

// The application ID is part of the file name, so builds with different IDs do not take each other
// for the same app. An empty result makes runQuedra skip the single-instance check.
QString instanceSocketPath(const AppEnvironment &environment, const InfoDictionary &info)
{
    const auto runtime = transfer::runtimeDirectory(environment.agentEndpoint.runtimeDirectory);
    if (!runtime)
        return {};
    return QDir(*runtime).filePath(BuildConfiguration::applicationID(info) + QStringLiteral(".socket"));
}

int runQuedra(int argc, char *argv[], AppConfiguration configuration)
{
    // Every file and directory the app creates (blocks, route logs, the queue, tokens, settings)
    // is the user's alone from its first byte; the browser and file manager it starts get the
    // session's umask back.
    recordSessionUmask();
    ::umask(077);
    // Tokens are read later; a crash must leave them in no core file.
    if (const auto failure = keepSecretsOutOfCoreDumps())
        std::fprintf(stderr, "Quedra: core dumps stay on: %s\n", qPrintable(*failure));
    // The overlay draws text, which needs a GUI application; without a display it renders offscreen.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The incident player and the cameras go through Qt Multimedia's FFmpeg backend, the one that plays
    // the blocks' H.264 and HEVC without further plugins.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quedra"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUEDRA_VERSION));
    av_log_set_level(AV_LOG_ERROR);

    QCommandLineParser parser;
    addOptions(parser);
    parser.process(app);

    const AppEnvironment environment = readAppEnvironment();
    if (const auto refused = applyDemoClientID(environment, configuration)) {
        std::fprintf(stderr, "%s\n", qPrintable(*refused));
        return 2;
    }
    const QStringList urls = parser.values(QStringLiteral("open")) + parser.positionalArguments();
    const auto reason = launchReason(parser);

    // Looking at the incidents only reads the data directory: it needs no services and may run beside
    // a recording app.
    if (parser.isSet(QStringLiteral("list")))
        return listIncidentsOnTerminal(environment.paths);
    if (parser.isSet(QStringLiteral("export"))) {
        QMetaObject::invokeMethod(&app, [&] {
            exportThenQuit(environment.paths, parser.value(QStringLiteral("export")), parser.value(QStringLiteral("to")));
        }, Qt::QueuedConnection);
        return app.exec();
    }

    // One app per user: a second start hands its URLs (a link, the answer of a sign-in) to the first.
    // Without a private place for the socket and its lock, the user's start does not run at all.
    std::unique_ptr<SingleInstance> instance;
    const bool background = reason != transfer::LaunchReason::user;
    const QString socketPath = instanceSocketPath(environment, configuration.info);
    if (!background && socketPath.isEmpty()) {
        std::fputs("Quedra has no private runtime directory for its lock (XDG_RUNTIME_DIR must be a directory of "
                   "this user's alone, else /tmp/quedra-<uid> is used, and that is not one): not starting.\n",
                   stderr);
        return 1;
    }
    if (!background) {
        instance = std::make_unique<SingleInstance>(socketPath);
        if (!instance->listen()) {
            // A socket that cannot be made (its path too long for a local socket, say) is no other
            // instance: saying so would send the user looking for one.
            if (!instance->anotherInstanceListens()) {
                std::fprintf(stderr, "Quedra cannot take its place as this user's app: %s\n", qPrintable(instance->errorString()));
                return 1;
            }
            if (urls.isEmpty()) {
                std::fprintf(stderr, "Quedra is already running for this user (%s).\n", qPrintable(instance->errorString()));
                return 3;
            }
            if (SingleInstance::handOver(socketPath, urls, kHandOverTimeout))
                return 0;
            std::fputs("The running Quedra did not take the address.\n", stderr);
            return 1;
        }
    }
    // Held for the process's life, before anything in the directory is read or written.
    DataDirectoryLock dataLock(environment.paths.dataDirectory, background ? kBackgroundRole : kUserRole);
    if (const auto refused = takeDataDirectory(dataLock, environment.paths.dataDirectory, background)) {
        std::fprintf(stderr, "%s\n", qPrintable(refused->message));
        return refused->exitCode;
    }

    const bool headless = parser.isSet(QStringLiteral("headless"));
    // Only the user's own start shows the window; the agent's short runs and the terminal's sign-in
    // and sign-out have none.
    const bool accountRun = parser.isSet(QStringLiteral("sign-in")) || parser.isSet(QStringLiteral("sign-out"));
    const bool opensWindow = !headless && reason == transfer::LaunchReason::user && !accountRun;
    HeadlessRun::Options options;
    options.recordForSeconds = secondsOption(parser, QStringLiteral("record-for"), 1);
    options.uploadWaitSeconds = secondsOption(parser, QStringLiteral("upload-wait"), 0);
    if (options.recordForSeconds == -1 || options.uploadWaitSeconds == -1) {
        std::fputs("--record-for needs a whole number of seconds above 0, --upload-wait one of 0 or more.\n", stderr);
        return 2;
    }
    const bool uploadRun = headless && !options.recordForSeconds && options.uploadWaitSeconds;
    const bool onlyUploads = reason != transfer::LaunchReason::user || accountRun || uploadRun;

    const CaptureChoice choice = captureChoice(parser);
    auto made = makeCaptureEngine(choice.backend, choice.options);
    if (const auto *error = std::get_if<QString>(&made)) {
        std::fprintf(stderr, "%s\n", qPrintable(*error));
        return 2;
    }
    auto location = prepareLocation(
        withSettings(locationChoice(parser), JsonSettingsStore(environment.paths.settingsFilePath())));
    if (const auto *error = std::get_if<QString>(&location)) {
        std::fprintf(stderr, "%s\n", qPrintable(*error));
        return 2;
    }
    if (const auto notice = positionsNotice(positionOrigin(std::get<PreparedLocation>(location))))
        std::fprintf(stderr, "%s\n", qPrintable(*notice));
    // The sign-in page opens in the user's browser; a terminal gets the address to open elsewhere.
    const BrowserAuthenticator::Presenter presenter = headless ? printSignInPage : &openInUserSession;
    AppComposition services({std::move(std::get<CaptureServices>(made)), std::move(std::get<PreparedLocation>(location)), reason,
                             std::move(configuration), environment, presenter, std::chrono::minutes(10), opensWindow,
                             onlyUploads});
    if (const QStringList problems = services.privacyProblems(); !problems.isEmpty())
        std::fprintf(stderr, "Estos archivos de Quedra siguen al alcance de otros usuarios:\n%s\n",
                     qPrintable(problems.join(QLatin1Char('\n'))));
    if (const QStringList rejected = services.incidents().rejectedAtLoad(); !rejected.isEmpty())
        std::fprintf(stderr, "Quedra left out what these incidents stored in a shape it never writes (the file is kept aside):\n%s\n",
                     qPrintable(rejected.join(QLatin1Char('\n'))));

    QuedraApp quedraApp(services);
    AppDelegate &delegate = services.delegate();
    if (instance)
        quedraApp.takeURLsFrom(*instance);
    delegate.didFinishLaunching();

    if (background) {
        // A short run for the agent: this process sends the bytes itself and ends when the work is done,
        // or when the user's start asks for the data directory (SIGTERM).
        services.uploads().setAppIsActive(false);
        QObject::connect(&delegate, &AppDelegate::backgroundRunFinished, &app, [] { QCoreApplication::exit(0); },
                         Qt::QueuedConnection);
        TerminationSignals yield;
        QObject::connect(&yield, &TerminationSignals::received, &app, [] { QCoreApplication::exit(0); },
                         Qt::QueuedConnection);
        if (reason == transfer::LaunchReason::backgroundEvents)
            delegate.handleEventsForBackgroundSession(parser.value(QStringLiteral("background-events")),
                                                      services.uploads().transfer().eventsHandledReply());
        return app.exec();
    }

    if (parser.isSet(QStringLiteral("sign-in"))) {
        QMetaObject::invokeMethod(&app, [&] { signInThenQuit(services, quedraApp); }, Qt::QueuedConnection);
        return app.exec();
    }
    if (parser.isSet(QStringLiteral("sign-out"))) {
        // After the sign-out, one upload pass tells what that leaves (the report's blocked reason).
        HeadlessRun report(services, {std::nullopt, 0});
        QMetaObject::invokeMethod(&app, [&] { signOutThenReport(services, report); }, Qt::QueuedConnection);
        return app.exec();
    }

    if (opensWindow)
        return runWindow(services, quedraApp, urls);

    // Without a window the app is always in the foreground; a run that only uploads has no use for
    // the cameras the foreground starts.
    if (!uploadRun)
        quedraApp.applicationStateChanged(Qt::ApplicationActive);
    HeadlessRun run(services, options);
    quedraApp.setLinkHandler([&run](const QUrl &url) { run.openLink(url); });
    run.start();
    for (const QString &url : urls)
        quedraApp.openURL(QUrl(url));
    return app.exec();
}

} // namespace quedra
