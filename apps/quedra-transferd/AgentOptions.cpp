/*
 * Turns the command line and the environment into one AgentOptions, or into an error text.
 * addAgentOptions declares the options on the parser; once the caller has parsed the arguments,
 * agentOptions reads them, and each option that takes a value goes through optionOrEnvironment,
 * where the command line beats the variable. The socket and state directory come first, then the
 * app command, the three durations, the upload endpoint and the network check. The first value
 * that fails ends the reading, so one error is reported at a time.
 */
#include "AgentOptions.h"

#include "drive/GoogleEndpoints.h"
#include "uploads/TransferEndpoint.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cmath>

namespace quedra::transferd {

namespace {

const QString kSocketOption = QStringLiteral("socket");
const QString kStateDirOption = QStringLiteral("state-dir");
const QString kAppCommandOption = QStringLiteral("app-command");
const QString kProcessingTimeLimitOption = QStringLiteral("processing-time-limit");
const QString kProcessingIntervalOption = QStringLiteral("processing-interval");
const QString kNoNetworkCheckOption = QStringLiteral("no-network-check");
const QString kQuietPeriodOption = QStringLiteral("quiet-period");
const QString kApiBaseOption = QStringLiteral("api-base");

// An option given with an empty value still wins: "--quiet-period=" hides the variable and yields
// an empty text, which seconds() turns into the default. An unset variable yields an empty text
// too, so callers treat both alike.
QString optionOrEnvironment(const QCommandLineParser &parser, const QString &option, const char *variable)
{
    if (parser.isSet(option))
        return parser.value(option);
    return qEnvironmentVariable(variable);
}

// Prefers an app beside the agent, then one on PATH. When neither is found the bare name is
// returned, so the list is never empty and finding the program is left to the launch.
QStringList defaultAppCommand()
{
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/quedra");
    if (QFileInfo(beside).isExecutable())
        return {beside};
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("quedra"));
    return {onPath.isEmpty() ? QStringLiteral("quedra") : onPath};
}

// The longest time an option may give. The agent's timers count milliseconds in an int (about 24 days),
// and no pause between its runs needs to be longer than a day.
constexpr double kLongestSeconds = 24 * 60 * 60;

// A number of seconds from 0 to a day, or `fallback` for an empty text; nothing for anything else (not
// a number, not finite, negative, too long: converting such a value to milliseconds is undefined).
std::optional<std::chrono::milliseconds> seconds(const QString &text, std::chrono::milliseconds fallback)
{
    if (text.isEmpty())
        return fallback;
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < 0 || value > kLongestSeconds)
        return std::nullopt;
    // Fractions are kept to the nearest millisecond: "0.25" gives 250. The upper bound of 86400 s
    // gives 86,400,000, well within an int.
    return std::chrono::milliseconds(qRound64(value * 1000));
}

} // namespace

void addAgentOptions(QCommandLineParser &parser)
{
    parser.addOptions({
        {kSocketOption, QStringLiteral("Socket name in the runtime directory, or socket path."), QStringLiteral("name")},
        {kStateDirOption, QStringLiteral("Directory for the agent's tasks and lock."), QStringLiteral("dir")},
        {kAppCommandOption, QStringLiteral("Command that starts the app (launch arguments are appended)."),
         QStringLiteral("command")},
        {kProcessingTimeLimitOption, QStringLiteral("Seconds a background processing run may take."),
         QStringLiteral("seconds")},
        {kProcessingIntervalOption, QStringLiteral("Least seconds between background processing launches."),
         QStringLiteral("seconds")},
        {kNoNetworkCheckOption, QStringLiteral("Treat the network as usable without asking the system.")},
        {kQuietPeriodOption, QStringLiteral("Seconds with nothing to do before the agent ends (default 60)."),
         QStringLiteral("seconds")},
        {kApiBaseOption, QStringLiteral("Origin of the Google endpoints the app uses (default Google's)."),
         QStringLiteral("url")},
    });
}

std::optional<AgentOptions> agentOptions(const QCommandLineParser &parser, QString *error)
{
    AgentOptions options;

    // Derived as the app derives them, so that the app finds this agent and what it records.
    const transfer::EndpointSettings endpoint{qEnvironmentVariable(transfer::kRuntimeDirEnv),
                                              optionOrEnvironment(parser, kSocketOption, transfer::kSocketEnv),
                                              optionOrEnvironment(parser, kStateDirOption, transfer::kStateDirEnv),
                                              qEnvironmentVariable(transfer::kStateHomeEnv)};
    const auto socketPath = transfer::agentSocketPath(endpoint);
    if (!socketPath) {
        *error = QStringLiteral("no private runtime directory for the socket");
        return std::nullopt;
    }
    options.socketPath = *socketPath;
    options.stateDirectory = transfer::agentStateDirectory(endpoint);

    const QString command = optionOrEnvironment(parser, kAppCommandOption, "QUEDRA_APP_COMMAND");
    options.appCommand = command.isEmpty() ? defaultAppCommand() : QProcess::splitCommand(command);
    // A text of blanks alone is not empty, yet it splits into nothing. AppLauncher::launch takes
    // the first element without looking, so an empty list has to stop here.
    if (options.appCommand.isEmpty()) {
        *error = QStringLiteral("the app command is empty");
        return std::nullopt;
    }

    // `value` refers to a field of `options`: the loop reads the default from it and writes the
    // parsed time back to the same place.
    struct Duration {
        const QString &option;
        const char *variable;
        std::chrono::milliseconds &value;
    };
    for (const Duration &duration : {
             Duration{kProcessingTimeLimitOption, "QUEDRA_TRANSFERD_PROCESSING_TIME_LIMIT", options.processingTimeLimit},
             Duration{kProcessingIntervalOption, "QUEDRA_TRANSFERD_PROCESSING_INTERVAL", options.processingInterval},
             Duration{kQuietPeriodOption, "QUEDRA_TRANSFERD_QUIET_PERIOD", options.quietPeriod},
         }) {
        const QString text = optionOrEnvironment(parser, duration.option, duration.variable);
        const auto parsed = seconds(text, duration.value);
        // The user's text goes in with the last arg(), so a "%1" inside it is not taken for a
        // placeholder; it is cut to 40 characters to keep the message short.
        if (!parsed) {
            *error = QStringLiteral("--%1 (%2) must be a number of seconds from 0 to %3, not \"%4\"")
                         .arg(duration.option, QLatin1String(duration.variable))
                         .arg(qint64(kLongestSeconds))
                         .arg(text.left(40));
            return std::nullopt;
        }
        duration.value = *parsed;
    }

    options.uploadEndpoint =
        GoogleEndpoints::forBase(optionOrEnvironment(parser, kApiBaseOption, "QUEDRA_GOOGLE_API_BASE")).uploadFiles;

    // Either source can switch the check off and neither can switch it back on. The variable
    // counts only when it is exactly "off", in lower case.
    options.checkNetwork = !parser.isSet(kNoNetworkCheckOption)
        && qEnvironmentVariable("QUEDRA_TRANSFERD_NETWORK_CHECK") != QLatin1String("off");
    return options;
}

} // namespace quedra::transferd
