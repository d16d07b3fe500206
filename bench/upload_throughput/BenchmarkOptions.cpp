/*
 * Turns the command line into BenchmarkOptions, or into a failure whose text names the option at
 * fault. The options are declared in one table together with their defaults, so a default passes
 * through the same checks as a typed value. The first bad value ends the parse. Help and unknown
 * options never get back to the caller, because Qt's process() prints its message and exits the
 * program. Program and directory paths are passed on as given, without a look at whether they
 * exist.
 */
#include "BenchmarkOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

namespace {

// Each name is used both to declare an option and to read it; sharing a constant keeps the two the
// same, since value() gives an empty string for a name that was not declared.
const QString kSizeOption = QStringLiteral("size-mib");
const QString kRoundsOption = QStringLiteral("rounds");
const QString kEmulatorOption = QStringLiteral("emulator");
const QString kAgentOption = QStringLiteral("agent");
const QString kCurlOption = QStringLiteral("curl");
const QString kSha256Option = QStringLiteral("verify-sha256");
const QString kWorkDirOption = QStringLiteral("work-dir");

// Refuses 0 and negative numbers, and also "1.5", "12x" or a number too large for int, for which
// toInt() reports failure.
std::optional<int> positiveNumber(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value <= 0)
        return std::nullopt;
    return value;
}

} // namespace

Checked<BenchmarkOptions> parseBenchmarkOptions(const QCoreApplication &app)
{
    BenchmarkOptions options;

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Uploads one file through the transfer agent and through curl, in alternating rounds, to the Drive "
        "emulator on 127.0.0.1, and prints the throughput of each."));
    parser.addHelpOption();
    // The two UPLOAD_THROUGHPUT_ macros have to be string literals, as QStringLiteral builds its
    // data at compile time.
    parser.addOptions({
        {kSizeOption, QStringLiteral("Size of the uploaded file in MiB (default 1024)."), QStringLiteral("mib"),
         QStringLiteral("1024")},
        {kRoundsOption, QStringLiteral("Rounds, each one upload per client (default 3)."), QStringLiteral("n"),
         QStringLiteral("3")},
        {kEmulatorOption, QStringLiteral("The quedra-drive-emulator to run."), QStringLiteral("path"),
         QStringLiteral(UPLOAD_THROUGHPUT_EMULATOR)},
        {kAgentOption, QStringLiteral("The quedra-transferd to run."), QStringLiteral("path"),
         QStringLiteral(UPLOAD_THROUGHPUT_AGENT)},
        {kCurlOption, QStringLiteral("The curl to run (default: curl on PATH)."), QStringLiteral("path"),
         QStringLiteral("curl")},
        {kSha256Option,
         QStringLiteral("Compare SHA-256 of the stored files on the first round, every round or never "
                        "(first|every|never; default first). The emulator hashes about 100 MB/s."),
         QStringLiteral("when"), QStringLiteral("first")},
        {kWorkDirOption, QStringLiteral("Where the temporary directory goes (default: the system's)."),
         QStringLiteral("dir"), QDir::tempPath()},
    });
    parser.process(app);

    const auto sizeMiB = positiveNumber(parser.value(kSizeOption));
    if (!sizeMiB)
        return Checked<BenchmarkOptions>::failed(QStringLiteral("--size-mib wants a positive whole number"));
    const auto rounds = positiveNumber(parser.value(kRoundsOption));
    if (!rounds)
        return Checked<BenchmarkOptions>::failed(QStringLiteral("--rounds wants a positive whole number"));

    // The match is exact, so "First" is refused.
    const QString sha256 = parser.value(kSha256Option);
    if (sha256 == QLatin1String("first"))
        options.sha256Check = Sha256Check::firstRound;
    else if (sha256 == QLatin1String("every"))
        options.sha256Check = Sha256Check::everyRound;
    else if (sha256 == QLatin1String("never"))
        options.sha256Check = Sha256Check::never;
    else
        return Checked<BenchmarkOptions>::failed(QStringLiteral("--verify-sha256 wants first, every or never"));

    // Widened before multiplying: 2048 MiB is 2,147,483,648 bytes, one more than a 32-bit int
    // holds.
    options.fileBytes = qint64(*sizeMiB) * 1024 * 1024;
    options.rounds = *rounds;
    options.emulatorProgram = parser.value(kEmulatorOption);
    options.agentProgram = parser.value(kAgentOption);
    options.curlProgram = parser.value(kCurlOption);
    options.workParent = parser.value(kWorkDirOption);
    return options;
}
