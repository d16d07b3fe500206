/*
 * Turns a capture error into user text: configuration and writer errors carry their own, the other
 * kinds have fixed sentences.
 */
#include "capture/CaptureError.h"

namespace quedra {

QString CaptureError::localizedDescription() const
{
    switch (m_kind) {
    case Kind::configuration:
    case Kind::writer:
        return m_text;
    case Kind::noCamera:
        return QStringLiteral("No se encontró una cámara disponible.");
    case Kind::emptySegment:
        return QStringLiteral("El bloque no tenía cuadros de video.");
    }
    return m_text;
}

} // namespace quedra
