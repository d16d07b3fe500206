/*
 * Maps each reason that holds uploads back to a fixed Spanish sentence, keeping no state.
 */
#include "uploads/UploadBlock.h"

namespace quedra {

QString uploadBlockText(UploadBlock block)
{
    // Without a default label, compilers can warn when a new enumerator has no text here.
    switch (block) {
    case UploadBlock::driveNotConfigured: return QStringLiteral("Google Drive no está configurado en este build.");
    case UploadBlock::reauthorizationNeeded:
        return QStringLiteral("Google pidió volver a iniciar sesión: conecta Google Drive de nuevo.");
    case UploadBlock::notSignedIn: return QStringLiteral("Conecta Google Drive para subir los videos.");
    case UploadBlock::offline: return QStringLiteral("Sin internet: se subirá en cuanto haya conexión.");
    }
    // Reached only by a value outside the enumerators, which yields a null string.
    return {};
}

} // namespace quedra
