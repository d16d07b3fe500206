/*
 * Declares the camera options on a QCommandLineParser and turns the parsed values into a
 * CaptureChoice. addCaptureOptions has to run before the parser processes the arguments, and
 * captureChoice after, since it looks the values up by the same option names. Nothing is validated
 * here.
 */
#include "capture/CaptureCommandLine.h"

namespace quedra {
namespace {

const QString backendOption = QStringLiteral("camera-backend");
const QString backFileOption = QStringLiteral("back-file");
const QString frontFileOption = QStringLiteral("front-file");

} // namespace

void addCaptureOptions(QCommandLineParser &parser)
{
    parser.addOption({backendOption,
                      QStringLiteral("Cameras to record from: %1 (default qt, the machine's cameras; file when --back-file "
                                     "is given).")
                          .arg(captureBackendNames().join(QStringLiteral(", "))),
                      QStringLiteral("name")});
    parser.addOption({backFileOption, QStringLiteral("Video file replayed as the back camera (and microphone)."),
                      QStringLiteral("file")});
    parser.addOption({frontFileOption, QStringLiteral("Video file replayed as the front camera."),
                      QStringLiteral("file")});
}

CaptureChoice captureChoice(const QCommandLineParser &parser)
{
    CaptureChoice choice;
    choice.options.file.backFile = parser.value(backFileOption);
    choice.options.file.frontFile = parser.value(frontFileOption);
    choice.backend = parser.value(backendOption);
    // An explicit name wins: with synthetic and a back file, the backend stays synthetic. A front
    // file alone leaves the name empty, which makeCaptureEngine takes as qt.
    if (choice.backend.isEmpty() && !choice.options.file.backFile.isEmpty())
        choice.backend = QStringLiteral("file");
    return choice;
}

} // namespace quedra
