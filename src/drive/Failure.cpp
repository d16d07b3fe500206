#include "drive/Failure.h"

namespace quedra {

QString Failure::description() const
{
    if (const DriveError *error = driveError())
        return error->description();
    if (const NetworkError *error = networkError())
        return error->message;
    return QStringLiteral("No se pudieron leer los datos porque no tienen el formato correcto.");
}

} // namespace quedra
