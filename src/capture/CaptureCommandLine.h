#pragma once

#include "capture/CaptureEngineFactory.h"

#include <QCommandLineParser>
#include <QString>

namespace quedra {

// The command-line options that choose the cameras: --camera-backend qt|synthetic|file, --back-file FILE,
// --front-file FILE. A back file without a backend name means "file"; nothing means the machine's cameras.
void addCaptureOptions(QCommandLineParser &parser);

struct CaptureChoice {
    QString backend;
    CaptureEngineOptions options;
};

// What the parsed command line asks for; feed it to makeCaptureEngine.
CaptureChoice captureChoice(const QCommandLineParser &parser);

} // namespace quedra
