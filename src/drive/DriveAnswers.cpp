/*
 * Turns the bodies of Drive's success answers into StoredFile records, listing pages or a bare id,
 * without keeping state. Every body goes through jsonObject, and both listing readers share
 * listingObject, so they fail with the same DecodingError before touching an entry. A single
 * record is read leniently instead: a field that is missing or of the wrong type is left empty and
 * the rest is kept.
 */
#include "drive/DriveAnswers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

namespace quedra {
namespace {

std::optional<QJsonObject> jsonObject(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

std::optional<QString> textField(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

Result<QJsonObject> listingObject(const QByteArray &body)
{
    const std::optional<QJsonObject> object = jsonObject(body);
    if (!object)
        return DecodingError{QStringLiteral("files.list answer is not a JSON object")};
    if (!object->value(QLatin1String("files")).isArray())
        return DecodingError{QStringLiteral("files.list answer has no \"files\" array")};
    return *object;
}

} // namespace

StoredFile StoredFile::fromJson(const QByteArray &body)
{
    // A body that is not a JSON object reads as an empty one, so the result has no field set and
    // looks the same as the answer "{}".
    return fromJson(jsonObject(body).value_or(QJsonObject()));
}

StoredFile StoredFile::fromJson(const QJsonObject &object)
{
    StoredFile file;
    file.id = textField(object, "id");
    file.name = textField(object, "name");
    if (const auto size = textField(object, "size")) {
        bool ok = false;
        // "1024" gives 1024, while "12x", "-5" or a number past the range of qint64 leaves the
        // size unset rather than zero.
        const qint64 parsed = size->toLongLong(&ok, 10);
        if (ok && parsed >= 0)
            file.size = parsed;
    }
    if (const auto md5 = textField(object, "md5Checksum"))
        file.md5Checksum = md5->toLower();
    return file;
}

Result<FileListPage> FileListPage::fromJson(const QByteArray &body)
{
    const Result<QJsonObject> object = listingObject(body);
    if (!object)
        return object.failure();
    const QJsonArray files = object->value(QLatin1String("files")).toArray();
    FileListPage page;
    page.files.reserve(files.size());
    // An entry that is not an object still adds a StoredFile, with no field set, so the page keeps
    // as many files as the array has entries.
    for (const QJsonValue &file : files)
        page.files.append(StoredFile::fromJson(file.toObject()));
    const std::optional<QString> token = textField(*object, "nextPageToken");
    if (token && !token->isEmpty())
        page.nextPageToken = token;
    return page;
}

Result<std::optional<QString>> firstListedID(const QByteArray &body)
{
    const Result<QJsonObject> object = listingObject(body);
    if (!object)
        return object.failure();
    std::optional<QString> first;
    for (const QJsonValue &file : object->value(QLatin1String("files")).toArray()) {
        const QJsonValue id = file.toObject().value(QLatin1String("id"));
        // The loop goes on after the first id is found, so [{"id": "a"}, {}] fails instead of
        // giving "a".
        if (!id.isString())
            return DecodingError{QStringLiteral("files.list entry without \"id\"")};
        if (!first)
            first = id.toString();
    }
    return first;
}

std::optional<QString> createdFileID(const QByteArray &body)
{
    return textField(jsonObject(body).value_or(QJsonObject()), "id");
}

} // namespace quedra
