/*
 * Stores the consent as a status word in a JSON file, or in a member when the path is empty. Both
 * methods test the path first, so one instance uses a single place throughout. "Not determined" is
 * never written: it is expressed by the file's absence.
 */
#include "shield/ScreenTimeAuthorizationCenter.h"

#include "shield/JsonFile.h"

#include <QFile>

namespace quedra {
namespace {

const QString kStatusKey = QStringLiteral("status");

} // namespace

ScreenTimeAuthorizationCenter::Status ScreenTimeAuthorizationCenter::status() const
{
    if (m_filePath.isEmpty())
        return m_inMemory;
    const auto stored = JsonFile::read(m_filePath);
    // An unreadable or damaged file counts as not asked yet, so it can never grant consent.
    if (!stored)
        return Status::notDetermined;
    const QString text = stored->value(kStatusKey).toString();
    if (text == QLatin1String("approved"))
        return Status::approved;
    if (text == QLatin1String("denied"))
        return Status::denied;
    return Status::notDetermined;
}

std::optional<ScreenTimeError> ScreenTimeAuthorizationCenter::record(Status status)
{
    if (m_filePath.isEmpty()) {
        m_inMemory = status;
        return std::nullopt;
    }
    if (status == Status::notDetermined) {
        QFile file(m_filePath);
        // A file that is already absent counts as withdrawn, so repeating the withdrawal succeeds.
        if (file.exists() && !file.remove())
            return ScreenTimeError::other(QStringLiteral("No se pudo retirar el permiso: %1").arg(file.errorString()));
        return std::nullopt;
    }
    // Only approved and denied get this far.
    const QString text = status == Status::approved ? QStringLiteral("approved") : QStringLiteral("denied");
    if (const auto failure = JsonFile::write(m_filePath, QJsonObject{{kStatusKey, text}}))
        return ScreenTimeError::other(*failure);
    return std::nullopt;
}

} // namespace quedra
