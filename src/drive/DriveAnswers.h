#pragma once

#include "drive/Result.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// Drive's success answers as they arrive, read by pure functions: what a hostile or broken server
// sends can only make them fail, never make the app act on a half-read record.
namespace quedra {

// What Drive says of a stored file: the fields asked for with `fields=id,size,md5Checksum`. Each is
// nothing when the answer lacks it or it does not decode.
struct StoredFile {
    std::optional<QString> id;
    std::optional<qint64> size;          // Drive writes it as a JSON string
    std::optional<QString> md5Checksum;  // lower-case hexadecimal
    std::optional<QString> name;         // listings only

    // Drive's File record in an answer body.
    static StoredFile fromJson(const QByteArray &body);
    static StoredFile fromJson(const QJsonObject &object);

    friend bool operator==(const StoredFile &, const StoredFile &) = default;
};

// One page of files.list: {"files": [File, ...], "nextPageToken": text}.
struct FileListPage {
    QList<StoredFile> files;
    // Nothing on the last page.
    std::optional<QString> nextPageToken;

    // Fails when the body is not an object with a "files" array.
    static Result<FileListPage> fromJson(const QByteArray &body);
};

// The id of the first file of a files.list page, nothing when the page is empty. Every entry must
// carry an id: a page that lists something it cannot name is not trusted for the others either.
Result<std::optional<QString>> firstListedID(const QByteArray &body);

// The id in the File record that answers files.create; nothing when there is none.
std::optional<QString> createdFileID(const QByteArray &body);

} // namespace quedra
