/*
 * Starts the emulator as a command line process: it checks the options, settles the data
 * directory, listens on the loopback port and then runs the Qt event loop. Bad options or an
 * unusable data directory end it with code 2, a failed listen with code 1. Once listening, it
 * prints the port on stdout so that a parent process can read it. Objects are built in dependency
 * order and live until main returns, after the loop has ended.
 */
#include "Emulator.h"
#include "HttpServer.h"
#include "QuitOnSignal.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <memory>

using namespace quedra::emulator;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quedra-drive-emulator"));
    // A client that vanishes mid-answer must not kill the server.
    std::signal(SIGPIPE, SIG_IGN);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Loopback stand-in for Google's OAuth 2.0 and Drive v3 endpoints, with fault controls for tests."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port on 127.0.0.1; 0 picks a free one."),
                                        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption dataDirOption(QStringLiteral("data-dir"),
                                           QStringLiteral("Where received files are kept (default: a "
                                                          "temporary directory removed at exit)."),
                                           QStringLiteral("DIR"));
    const QCommandLineOption emailOption(QStringLiteral("email"),
                                         QStringLiteral("E-mail of the signed-in account."),
                                         QStringLiteral("ADDR"), QStringLiteral("tester@example.com"));
    const QCommandLineOption lifetimeOption(QStringLiteral("access-token-lifetime"),
                                            QStringLiteral("Lifetime of access tokens in seconds."),
                                            QStringLiteral("SECONDS"), QStringLiteral("3600"));
    const QCommandLineOption verboseOption(QStringLiteral("verbose"),
                                           QStringLiteral("Log every request to stderr."));
    parser.addOptions({portOption, dataDirOption, emailOption, lifetimeOption, verboseOption});
    // Handles --help and unknown options itself by ending the process, so the code below sees only
    // options that parsed.
    parser.process(app);

    QTextStream err(stderr);
    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    // The range check protects the later cast to quint16: 70000 parses as a number, but the cast
    // would turn it into 4464. Negative or non-numeric text already clears ok.
    if (!ok || port > 65535) {
        err << "Invalid --port: " << parser.value(portOption) << Qt::endl;
        return 2;
    }
    const int lifetime = parser.value(lifetimeOption).toInt(&ok);
    // Zero is accepted; only negative or unparsable values are refused.
    if (!ok || lifetime < 0) {
        err << "Invalid --access-token-lifetime: " << parser.value(lifetimeOption) << Qt::endl;
        return 2;
    }

    // Declared ahead of the emulator and server so that it is destroyed after them, which removes
    // the directory only when they are gone. With --data-dir it stays null and nothing is deleted.
    std::unique_ptr<QTemporaryDir> temporary;
    EmulatorOptions options;
    if (parser.isSet(dataDirOption)) {
        // An absolute path keeps its meaning even if the working directory changes later. mkpath
        // also succeeds when the directory already exists, so a directory can be reused across
        // runs.
        options.dataDir = QDir(parser.value(dataDirOption)).absolutePath();
        if (!QDir().mkpath(options.dataDir)) {
            err << "Cannot create " << options.dataDir << Qt::endl;
            return 2;
        }
    } else {
        // Qt replaces the trailing XXXXXX with random characters, so parallel runs get separate
        // directories.
        temporary = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/quedra-drive-emulator-XXXXXX"));
        if (!temporary->isValid()) {
            err << "Cannot create a temporary directory: " << temporary->errorString() << Qt::endl;
            return 2;
        }
        options.dataDir = temporary->path();
    }
    options.email = parser.value(emailOption);
    options.accessTokenLifetimeSeconds = lifetime;
    options.verbose = parser.isSet(verboseOption);

    Emulator emulator(options);
    HttpServer server(&emulator);
    if (!server.listen(quint16(port))) {
        err << "Cannot listen on 127.0.0.1:" << port << ": " << server.errorString() << Qt::endl;
        return 1;
    }
    // The real port is known only after listen(): with --port 0 the system picks one, so the
    // server is asked instead of passing on the option value.
    emulator.setPort(server.port());
    QuitOnSignal quitOnSignal;

    std::printf("QUEDRA_EMULATOR_PORT=%u\n", unsigned(server.port()));
    // Stdout is usually block buffered when it is a pipe, and exec() does not return until
    // shutdown. Without the flush, a parent waiting for the port line could wait forever.
    std::fflush(stdout);
    return app.exec();
}
