/*
 * Builds the error text from a sentence chosen by kind, followed by the platform's own message in
 * parentheses when there is one.
 */
#include "account/KeychainError.h"

namespace quedra {

QString KeychainError::description() const
{
    QString sentence;
    // There is no default case, so a kind added without its own would leave the sentence empty.
    switch (kind) {
    case Kind::notSaved:
        sentence = QStringLiteral("No se pudo guardar la sesión de Google en este equipo");
        break;
    case Kind::staleFileKept:
        sentence = QStringLiteral("No se pudo borrar una sesión de Google anterior guardada en un archivo");
        break;
    case Kind::notRemoved:
        sentence = QStringLiteral("No se pudo borrar la sesión de Google de este equipo");
        break;
    case Kind::revocationNotKept:
        sentence = QStringLiteral("No se pudo apuntar la revocación pendiente de la sesión de Google");
        break;
    }
    return platformText.isEmpty() ? sentence : sentence + QStringLiteral(" (") + platformText + QLatin1Char(')');
}

} // namespace quedra
