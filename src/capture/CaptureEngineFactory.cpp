/*
 * Maps a backend name to a capture engine paired with the permission source that suits its
 * cameras, or to a text for the user when that cannot be done. Synthetic and file sources get a
 * fixed "authorized" answer, while the machine's cameras get the Qt permission source. File paths
 * are checked before an engine is built, so a bad path comes back as text rather than as an
 * engine.
 */
#include "capture/CaptureEngineFactory.h"

#include "capture/DefaultCaptureEngine.h"
#include "capture/QtCaptureAuthorization.h"
#include "capture/QtMultimediaCameraBackend.h"

#include <QFileInfo>

namespace quedra {
namespace {

const QString syntheticName = QStringLiteral("synthetic");
const QString fileName = QStringLiteral("file");
const QString qtName = QStringLiteral("qt");

std::unique_ptr<CaptureAuthorization> alwaysAuthorized()
{
    return std::make_unique<FixedCaptureAuthorization>(AuthorizationStatus::authorized,
                                                       AuthorizationStatus::authorized);
}

// Returns the failure text, or nothing when the file can be read; a path that does not exist
// counts as unreadable.
std::optional<QString> missingFile(const QString &path)
{
    if (QFileInfo(path).isReadable())
        return std::nullopt;
    return QStringLiteral("No se puede leer el archivo de video «%1».").arg(path);
}

} // namespace

QStringList captureBackendNames()
{
    return {syntheticName, fileName, qtName};
}

std::variant<CaptureServices, QString> makeCaptureEngine(const QString &backendName,
                                                         const CaptureEngineOptions &options)
{
    // The machine's cameras unless a stand-in is chosen: a recording is evidence only from them.
    const QString name = backendName.isEmpty() ? qtName : backendName;
    if (name == syntheticName)
        return CaptureServices{
            std::make_unique<DefaultCaptureEngine>(std::make_unique<SyntheticCameraBackend>(options.synthetic)),
            alwaysAuthorized()};
    if (name == fileName) {
        // The back video is required even when a front one is given; an empty front path is
        // skipped below.
        if (options.file.backFile.isEmpty())
            return QStringLiteral("Para reproducir archivos como cámaras hace falta el video de la cámara trasera.");
        // The back file is checked first, so when neither can be read the text names the back one.
        for (const QString &path : {options.file.backFile, options.file.frontFile})
            if (!path.isEmpty())
                if (std::optional<QString> failure = missingFile(path))
                    return *failure;
        return CaptureServices{
            std::make_unique<DefaultCaptureEngine>(std::make_unique<FileCameraBackend>(options.file)),
            alwaysAuthorized()};
    }
    if (name == qtName)
        return CaptureServices{std::make_unique<DefaultCaptureEngine>(std::make_unique<QtMultimediaCameraBackend>()),
                               std::make_unique<QtCaptureAuthorization>()};
    // Names match exactly, case included, so "QT" ends here. Passing both arguments to one arg()
    // call keeps a "%2" inside the given name from being replaced by the list.
    return QStringLiteral("Origen de cámara desconocido «%1»; los disponibles son: %2.")
        .arg(name, captureBackendNames().join(QStringLiteral(", ")));
}

} // namespace quedra
