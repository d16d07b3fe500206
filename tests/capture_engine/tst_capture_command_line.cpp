// Choosing the cameras on the command line.
#include "capture/CaptureCommandLine.h"

#include <QTest>

using namespace quedra;

class CaptureCommandLineTest : public QObject {
    Q_OBJECT

private slots:
    void choice_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("backFile");
        QTest::addColumn<QString>("frontFile");
        // With no options the backend name stays empty, which is how the choice says that none was
        // asked for.
        QTest::newRow("nothing: the default") << QStringList{} << QString() << QString() << QString();
        QTest::newRow("named") << QStringList{QStringLiteral("--camera-backend"), QStringLiteral("qt")}
                               << QStringLiteral("qt") << QString() << QString();
        // No backend is named here. The file path alone is enough to select the file backend.
        QTest::newRow("a back file means file")
            << QStringList{QStringLiteral("--back-file"), QStringLiteral("/clips/back.mov")} << QStringLiteral("file")
            << QStringLiteral("/clips/back.mov") << QString();
        // This row uses the --option=value form, while the rows around it pass the value as a
        // separate argument. Both must parse alike.
        QTest::newRow("both files") << QStringList{QStringLiteral("--camera-backend=file"), QStringLiteral("--back-file=b.mov"),
                                                   QStringLiteral("--front-file=f.mov")}
                                    << QStringLiteral("file") << QStringLiteral("b.mov") << QStringLiteral("f.mov");
        // The path is still handed over in the options although the named backend is another one.
        // Only the backend name is decided by precedence.
        QTest::newRow("the name wins over a file")
            << QStringList{QStringLiteral("--camera-backend"), QStringLiteral("synthetic"), QStringLiteral("--back-file"),
                           QStringLiteral("b.mov")}
            << QStringLiteral("synthetic") << QStringLiteral("b.mov") << QString();
    }
    void choice()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, backend);
        QFETCH(QString, backFile);
        QFETCH(QString, frontFile);
        QCommandLineParser parser;
        addCaptureOptions(parser);
        // parse() takes the first entry as the program name and skips it, hence the leading
        // "quedra". Unlike process(), it returns false on an unknown option instead of ending the
        // test program.
        QVERIFY(parser.parse(QStringList{QStringLiteral("quedra")} + arguments));
        const CaptureChoice choice = captureChoice(parser);
        QCOMPARE(choice.backend, backend);
        QCOMPARE(choice.options.file.backFile, backFile);
        QCOMPARE(choice.options.file.frontFile, frontFile);
    }
};

QTEST_GUILESS_MAIN(CaptureCommandLineTest)
#include "tst_capture_command_line.moc"
