#pragma once

#include "drive/AccessTokenSource.h"
#include "drive/DriveAnswers.h"
#include "drive/GoogleEndpoints.h"
#include "drive/HttpExchange.h"
#include "drive/Result.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <optional>

class QNetworkAccessManager;

namespace quedra {

// What a resumable upload session says it holds.
struct ResumableUploadState {
    enum class Kind { completed, incomplete, expired };
    Kind kind = Kind::expired;
    std::optional<QString> fileID; // completed: the file's id when the answer carried it
    qint64 nextOffset = 0;         // incomplete: the first byte the session still needs
    StoredFile file;               // completed: what the answer said of the stored file

    static ResumableUploadState completed(std::optional<QString> fileID)
    {
        StoredFile file;
        file.id = fileID;
        return completed(std::move(file));
    }
    static ResumableUploadState completed(StoredFile file) { return {Kind::completed, file.id, 0, file}; }
    static ResumableUploadState incomplete(qint64 nextOffset) { return {Kind::incomplete, std::nullopt, nextOffset, {}}; }
    static ResumableUploadState expired() { return {Kind::expired, std::nullopt, 0, {}}; }

    friend bool operator==(const ResumableUploadState &, const ResumableUploadState &) = default;
};

// The only speaker of the Drive v3 REST interface: folder lookup and creation, resumable upload
// sessions and their status. Holds no state; the token source and the network manager must
// outlive every operation, and all of them run on the network manager's thread.
class DriveAPI {
public:
    DriveAPI(AccessTokenSource &tokens, QNetworkAccessManager &network,
             GoogleEndpoints endpoints = GoogleEndpoints::google());

    // The id of a non-trashed folder called `name` inside `parentID` (the user's root when
    // nothing), or nothing when there is none.
    QCoro::Task<Result<std::optional<QString>>> findFolder(QString name, std::optional<QString> parentID) const;
    QCoro::Task<Result<QString>> createFolder(QString name, std::optional<QString> parentID) const;

    // The size of a file still being written: its session learns the total with the last chunk.
    static constexpr qint64 kUnknownSize = -1;

    // Open a resumable session for a new file, or for new content of an existing file; the
    // result is the session URL, itself the credential of the following PUTs, and only one that
    // isAllowedSessionURL (drive/UploadRule.h) allows for the endpoints. `size` may be kUnknownSize.
    QCoro::Task<Result<QUrl>> startUploadSession(QString name, QString parentID, QString mimeType, qint64 size) const;
    QCoro::Task<Result<QUrl>> startUpdateSession(QString fileID, QString mimeType, qint64 size) const;

    // The PUT that carries the bytes from `offset` to the end of the file; built, not sent.
    static PreparedRequest uploadRequest(const QUrl &sessionURL, qint64 offset, qint64 totalSize,
                                         const QString &contentType);

    // A chunk of a file whose total is not known yet ("bytes a-b/*"); `length` is a multiple of
    // kChunkGranularity. Built, not sent.
    static PreparedRequest chunkRequest(const QUrl &sessionURL, qint64 offset, qint64 length,
                                        const QString &contentType);
    static constexpr qint64 kChunkGranularity = 256 * 1024;

    // `size` may be kUnknownSize ("bytes */*").
    QCoro::Task<Result<ResumableUploadState>> queryUploadStatus(QUrl sessionURL, qint64 size) const;

    // Every file (not trashed) directly inside the folder, with id, name, size and MD5, all pages
    // up to kMaxListingPages and kMaxListedFiles (DriveError::listingTooLong past them).
    QCoro::Task<Result<QList<StoredFile>>> listFolder(QString folderID) const;
    // The files (not folders, not trashed) called `name` directly inside the folder, as listFolder.
    QCoro::Task<Result<QList<StoredFile>>> filesNamed(QString name, QString folderID) const;

    // What upload initiations and status queries ask Drive to say of the stored file, so that an
    // upload counts as done only when Drive holds the very bytes that were sent.
    static inline const QString kStoredFileFields = QStringLiteral("id,size,md5Checksum");

    // The first missing byte according to a 308's "Range" header ("bytes=0-N" gives N + 1).
    static qint64 resumeOffset(const std::optional<QString> &range);

    // The files.list expression for a folder; names are escaped for the query language.
    static QString folderQuery(const QString &name, const std::optional<QString> &parentID);
    static QString fileQuery(const QString &name, const QString &folderID);

private:
    QCoro::Task<Result<HttpAnswer>> sendAuthorized(PreparedRequest request, QByteArray body) const;
    QCoro::Task<Result<HttpAnswer>> sendOnce(PreparedRequest request, QByteArray body, bool forceRefresh) const;
    QCoro::Task<Result<QUrl>> openSession(PreparedRequest request, QByteArray body) const;
    QCoro::Task<Result<QList<StoredFile>>> listFiles(QString query) const;

    AccessTokenSource *m_tokens;
    QNetworkAccessManager *m_network;
    GoogleEndpoints m_endpoints;
};

} // namespace quedra
