#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace quedra::JsonFile {

// The object in the file; nothing when it is absent, unreadable or holds no JSON object.
std::optional<QJsonObject> read(const QString &filePath);
// Written whole and atomically, readable by the user only, creating the directory; the Spanish
// reason when it could not be.
std::optional<QString> write(const QString &filePath, const QJsonObject &object);

} // namespace quedra::JsonFile
