#include "AppServices.h"
#include "HeadlessReport.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quedra"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUEDRA_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Quedra: records an incident as evidence and uploads it to Google Drive."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({QStringLiteral("headless"), QStringLiteral("Run the model and services without a window.")});
    parser.addOption({QStringLiteral("camera-backend"), QStringLiteral("Camera backend to use."), QStringLiteral("name")});
    parser.addOption({QStringLiteral("nmea"), QStringLiteral("Replay this NMEA file as the position source."),
                      QStringLiteral("file")});
    parser.process(app);

    if (!parser.isSet(QStringLiteral("headless"))) {
        std::fputs("The window interface is not part of this build yet; run with --headless.\n", stderr);
        return 2;
    }

    quedra::AppServices services({parser.value(QStringLiteral("camera-backend")), parser.value(QStringLiteral("nmea"))});
    std::fputs(qPrintable(quedra::headlessReport(services.model(), services.dataDirectory())), stdout);
    return 0;
}
