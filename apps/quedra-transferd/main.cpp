#include "AgentOptions.h"
#include "TransferAgent.h"

#include "platform/CoreDumps.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>

#include <sys/stat.h>

int main(int argc, char *argv[])
{
    // Everything the agent writes (tasks with their answers, locks) is the user's alone.
    ::umask(077);
    // The tasks it runs carry access tokens; a crash leaves them in no core file.
    if (const auto failure = quedra::keepSecretsOutOfCoreDumps())
        std::fprintf(stderr, "quedra-transferd: core dumps stay on: %s\n", qPrintable(*failure));
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quedra-transferd"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Quedra's background transfer agent: runs uploads that must outlive the app."));
    parser.addHelpOption();
    quedra::transferd::addAgentOptions(parser);
    parser.process(app);

    QString error;
    const auto options = quedra::transferd::agentOptions(parser, &error);
    if (!options) {
        std::fprintf(stderr, "quedra-transferd: %s\n", qPrintable(error));
        return 2;
    }
    quedra::transferd::TransferAgent agent(*options);
    if (!agent.start(&error)) {
        std::fprintf(stderr, "quedra-transferd: %s\n", qPrintable(error));
        return 3;
    }
    QObject::connect(&agent, &quedra::transferd::TransferAgent::unreachable, &app, [] { QCoreApplication::exit(4); });
    // Ending returns through the agent's destructor, which gives its locks up for the next one.
    QObject::connect(&agent, &quedra::transferd::TransferAgent::quiet, &app, [] { QCoreApplication::exit(0); });
    return app.exec();
}
