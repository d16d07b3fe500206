/*
 * Maps each failure kind to the Spanish text shown to the user; only `other` carries text of its
 * own.
 */
#include "shield/ScreenTimeError.h"

namespace quedra {

QString ScreenTimeError::message() const
{
    switch (m_kind) {
    case Kind::restricted: return QStringLiteral("Tiempo en pantalla está restringido en este equipo.");
    case Kind::unavailable:
        return QStringLiteral("Tiempo en pantalla no está disponible ahora. Revisa que esté activado en la configuración del sistema.");
    case Kind::invalidAccountType: return QStringLiteral("Esta cuenta de Apple no permite usar Tiempo en pantalla con apps.");
    case Kind::authorizationConflict: return QStringLiteral("Otra app de control parental ya tiene este permiso.");
    case Kind::authorizationCanceled: return QStringLiteral("Cancelaste la solicitud.");
    case Kind::networkError: return QStringLiteral("Se necesita internet para conceder el permiso.");
    // Filled by other(); of(Kind::other) would give an empty message.
    case Kind::other: return m_description;
    }
    // The switch has no default, so compilers can warn about a kind without a text; this return
    // covers values outside the enum.
    return m_description;
}

} // namespace quedra
