#include "QuedraMain.h"

#include "AppEnvironment.h"
#include "AppServices.h"
#include "HeadlessReport.h"
#include "HeadlessRun.h"

#include "capture/CaptureCommandLine.h"
#include "uploads/UploadPipeline.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QTextStream>

#include <cstdio>

#include <sys/stat.h>

extern "C" {
#include <libavutil/log.h>
}

namespace quedra {
namespace {

// Shows the authorization URL and reads back the address the browser was sent to.
QUrl authorizeOnTerminal(const QUrl &authorizationURL)
{
    std::fprintf(stdout, "Open this address, allow access, then paste the address you were sent to:\n%s\n",
                 qPrintable(authorizationURL.toString(QUrl::FullyEncoded)));
    std::fflush(stdout);
    QTextStream in(stdin);
    return QUrl(in.readLine().trimmed());
}

transfer::LaunchReason launchReason(const QCommandLineParser &parser)
{
    if (parser.isSet(QStringLiteral("background-events")))
        return transfer::LaunchReason::backgroundEvents;
    if (parser.isSet(QStringLiteral("background-processing")))
        return transfer::LaunchReason::backgroundProcessing;
    return transfer::LaunchReason::user;
}

} // namespace

int runQuedra(int argc, char *argv[], AppConfiguration configuration)
{
    // Every file and directory the app creates (blocks, route logs, the queue, tokens, settings)
    // is the user's alone from its first byte.
    ::umask(077);
    // The overlay draws text, which needs a GUI application; without a display it renders offscreen.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quedra"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUEDRA_VERSION));
    av_log_set_level(AV_LOG_ERROR);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Quedra: records an incident as evidence and uploads it to Google Drive."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({QStringLiteral("headless"), QStringLiteral("Run the model and services without a window.")});
    parser.addOption({QStringLiteral("record-for"), QStringLiteral("Record one incident for this many seconds, then end it."),
                      QStringLiteral("seconds")});
    parser.addOption({QStringLiteral("sign-in"), QStringLiteral("Connect Google Drive: show the authorization address and read back the redirect.")});
    parser.addOption({QStringLiteral("upload-wait"), QStringLiteral("Wait at most this many seconds for pending uploads before quitting (default 600)."),
                      QStringLiteral("seconds"), QStringLiteral("600")});
    parser.addOption({QStringLiteral("nmea"), QStringLiteral("Replay this NMEA file as the position source."), QStringLiteral("file")});
    parser.addOption({QStringLiteral("background-events"), QStringLiteral("Launched by the transfer agent to receive upload results.")});
    parser.addOption({QStringLiteral("background-processing"), QStringLiteral("Launched by the transfer agent for a short upload run.")});
    addCaptureOptions(parser);
    parser.process(app);

    if (!parser.isSet(QStringLiteral("headless"))) {
        std::fputs("The window interface is not part of this build yet; run with --headless.\n", stderr);
        return 2;
    }

    const CaptureChoice choice = captureChoice(parser);
    auto made = makeCaptureEngine(choice.backend, choice.options);
    if (const auto *error = std::get_if<QString>(&made)) {
        std::fprintf(stderr, "%s\n", qPrintable(*error));
        return 2;
    }
    const auto reason = launchReason(parser);
    AppServices services({std::move(std::get<CaptureServices>(made)), parser.value(QStringLiteral("nmea")), reason,
                          std::move(configuration), readAppEnvironment()});
    if (const QStringList problems = services.privacyProblems(); !problems.isEmpty())
        std::fprintf(stderr, "Estos archivos de Quedra siguen al alcance de otros usuarios:\n%s\n",
                     qPrintable(problems.join(QLatin1Char('\n'))));

    if (parser.isSet(QStringLiteral("sign-in"))) {
        const QString failure = services.uploads().signIn(authorizeOnTerminal);
        if (!failure.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(failure));
            return 1;
        }
        std::fputs("Google Drive connected.\n", stdout);
        return 0;
    }

    if (reason != transfer::LaunchReason::user) {
        // A short run for the agent: this process sends the bytes itself and ends when the work is done.
        services.uploads().setAppIsActive(false);
        QObject::connect(&services.uploads(), &UploadPipeline::backgroundRunFinished, &app,
                         [] { QCoreApplication::exit(0); });
        services.uploads().start();
        return app.exec();
    }

    HeadlessRun::Options options;
    if (parser.isSet(QStringLiteral("record-for"))) {
        bool ok = false;
        const int seconds = parser.value(QStringLiteral("record-for")).toInt(&ok);
        if (!ok || seconds <= 0) {
            std::fputs("--record-for needs a whole number of seconds above 0.\n", stderr);
            return 2;
        }
        options.recordForSeconds = seconds;
    }
    options.uploadWaitSeconds = parser.value(QStringLiteral("upload-wait")).toInt();
    HeadlessRun run(services, options);
    run.start();
    return app.exec();
}

} // namespace quedra
