#pragma once

#include "capture/CaptureAuthorization.h"
#include "capture/CaptureEngine.h"
#include "capture/FileCameraBackend.h"
#include "capture/SyntheticCameraBackend.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <variant>

namespace quedra {

struct CaptureEngineOptions {
    SyntheticCameraOptions synthetic; // for "synthetic"
    FileCameraOptions file;           // for "file"
};

// A capture engine and the permission source that goes with its cameras.
struct CaptureServices {
    std::unique_ptr<CaptureEngine> engine;
    std::unique_ptr<CaptureAuthorization> authorization;
};

// The camera backends by name: "qt" (the machine's cameras and microphone; also when the name is empty),
// "synthetic" (test pictures, marked as synthetic, and a tone), "file" (video files replayed as cameras).
QStringList captureBackendNames();

// The engine over the named backend, or a text saying why it cannot be made (unknown name, missing file).
std::variant<CaptureServices, QString> makeCaptureEngine(const QString &backendName,
                                                         const CaptureEngineOptions &options = {});

} // namespace quedra
