/*
 * Chooses the user's text for an error: a text given with exportFailed replaces the generic
 * sentence, while noChunks has a fixed one.
 */
#include "storage/CompositionError.h"

namespace quedra {

QString CompositionError::localizedDescription() const
{
    switch (m_kind) {
    case Kind::exportFailed:
        return m_text.isEmpty() ? QStringLiteral("No se pudo exportar el video.") : m_text;
    case Kind::noChunks:
        return QStringLiteral("Esta incidencia todavía no tiene bloques guardados en este equipo.");
    }
    return m_text;
}

} // namespace quedra
