// The agent's durations from its command line and environment: only what converts to a timer's
// milliseconds without overflow is taken, anything else stops the agent with the option named.
#include "AgentOptions.h"

#include <QCommandLineParser>
#include <QTest>

using namespace quedra::transferd;
using namespace std::chrono_literals;

// Each row feeds one duration through one source, either an option or its environment variable,
// and expects the exact milliseconds or a refusal that names that source.
class AgentOptionsTest : public QObject {
    Q_OBJECT
private slots:
    // Three settings, sixteen texts and two sources make 96 rows.
    void durationsInRangeOnly_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("milliseconds"); // -1: refused
        struct Source {
            const char *option;
            const char *variable;
        };
        const Source sources[] = {{"quiet-period", "QUEDRA_TRANSFERD_QUIET_PERIOD"},
                                  {"processing-interval", "QUEDRA_TRANSFERD_PROCESSING_INTERVAL"},
                                  {"processing-time-limit", "QUEDRA_TRANSFERD_PROCESSING_TIME_LIMIT"}};
        // Texts are seconds: "0.25" becomes 250 ms. One day, 86400, is the largest value accepted,
        // and half a second more is refused. 2147484 s would be 2147484000 ms, just above the int
        // maximum of 2147483647.
        const QList<std::pair<const char *, qint64>> texts{
            {"0", 0},
            {"0.25", 250},
            {"90", 90'000},
            {"86400", 86'400'000},
            {"86400.5", -1},
            {"-1", -1},
            {"-0.001", -1},
            {"abc", -1},
            {"5s", -1},
            {"nan", -1},
            {"inf", -1},
            {"-inf", -1},
            {"1e300", -1},
            // Fits a double, not a qint64 of milliseconds.
            {"9.3e15", -1},
            // Fits a qint64 of milliseconds, not the timer's int.
            {"2147484", -1},
            {"1e999", -1},
        };
        for (const Source &source : sources) {
            for (const auto &[text, milliseconds] : texts) {
                for (bool fromEnvironment : {false, true}) {
                    // An empty option marks an environment row. The variable is filled in for both
                    // sources, since the test also picks the field to compare by it.
                    QTest::addRow("%s %s from %s", source.option, text, fromEnvironment ? "environment" : "command line")
                        << QString::fromLatin1(fromEnvironment ? "" : source.option) << QByteArray(source.variable)
                        << QString::fromLatin1(text) << milliseconds;
                }
            }
        }
    }
    void durationsInRangeOnly()
    {
        QFETCH(QString, option);
        QFETCH(QByteArray, variable);
        QFETCH(QString, text);
        QFETCH(qint64, milliseconds);
        QVERIFY(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"));
        QCommandLineParser parser;
        addAgentOptions(parser);
        // The parser takes the first entry as the program name and does not read it as an option.
        QStringList arguments{QStringLiteral("quedra-transferd")};
        // Joined with "=", so that a value such as "-1" is not read as an option of its own.
        if (!option.isEmpty())
            arguments << QStringLiteral("--") + option + QLatin1Char('=') + text;
        else
            qputenv(variable.constData(), text.toLatin1());
        QVERIFY(parser.parse(arguments));
        QString error;
        const auto options = agentOptions(parser, &error);
        // Removed before the checks below, because a failing QVERIFY returns from the function and
        // would leave the value set for the following rows and for defaultsWithoutOptions().
        qunsetenv(variable.constData());
        // A refusal has to quote both the source and the rejected text, so that a user can tell
        // which setting to correct.
        if (milliseconds < 0) {
            QVERIFY(!options);
            const QString name = option.isEmpty() ? QString::fromLatin1(variable) : QStringLiteral("--") + option;
            QVERIFY2(error.contains(name) && error.contains(text), qPrintable(error));
            return;
        }
        QVERIFY2(options, qPrintable(error));
        const std::chrono::milliseconds expected{milliseconds};
        // Command-line rows come through here too. "INTERVAL" matches only the processing
        // interval's variable, which leaves the time limit for the last branch.
        if (variable.endsWith("QUIET_PERIOD"))
            QCOMPARE(options->quietPeriod, expected);
        else if (variable.endsWith("INTERVAL"))
            QCOMPARE(options->processingInterval, expected);
        else
            QCOMPARE(options->processingTimeLimit, expected);
    }

    // Relies on the three variables being unset, which the unsetting in the other test keeps true
    // between rows.
    void defaultsWithoutOptions()
    {
        QCommandLineParser parser;
        addAgentOptions(parser);
        QVERIFY(parser.parse({QStringLiteral("quedra-transferd")}));
        QString error;
        const auto options = agentOptions(parser, &error);
        QVERIFY2(options, qPrintable(error));
        QCOMPARE(options->quietPeriod, 60s);
        QCOMPARE(options->processingInterval, 5min);
        QCOMPARE(options->processingTimeLimit, 60s);
    }
};

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(AgentOptionsTest)
#include "tst_agent_options.moc"
