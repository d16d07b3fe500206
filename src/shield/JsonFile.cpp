/*
 * Loads a JSON object from disk and saves one through QSaveFile, so that a save that fails before
 * the commit leaves the earlier file as it was.
 */
#include "shield/JsonFile.h"

#include "platform/DurableCommit.h"
#include "platform/WholeWrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

namespace quedra::JsonFile {

std::optional<QJsonObject> read(const QString &filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Broken or empty text gives a null document, so the isObject check covers parse errors too.
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

// An empty result means success here, the reverse of read.
std::optional<QString> write(const QString &filePath, const QJsonObject &object)
{
    const auto failed = [&filePath](const QString &why) {
        return QStringLiteral("No se pudo guardar %1: %2").arg(QDir::toNativeSeparators(filePath), why);
    };
    if (!QDir().mkpath(QFileInfo(filePath).absolutePath()))
        return failed(QStringLiteral("no se pudo crear la carpeta."));
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return failed(file.errorString());
    // Narrowed before any content is written, so that the JSON never sits in a file with wider
    // permissions.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!writeWhole(file, QJsonDocument(object).toJson(QJsonDocument::Compact)))
        return failed(file.errorString());
    if (const auto failure = commitDurably(file))
        return failed(*failure);
    return std::nullopt;
}

} // namespace quedra::JsonFile
