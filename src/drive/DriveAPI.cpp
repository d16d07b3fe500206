/*
 * Talks to the Drive REST interface: finds and creates folders, lists files, opens resumable
 * upload sessions and asks how far a session has got. Calls that need the user's account go
 * through `sendAuthorized`, which adds a token by way of `sendOnce` and turns bad answers into
 * failures. Session requests carry no token, because the session URL stands in for it. An upload
 * starts with `startUploadSession` or `startUpdateSession`; the URL it yields goes into
 * `uploadRequest` or `chunkRequest`, which only build the request, and into `queryUploadStatus` to
 * learn the offset to go on from.
 */
#include "drive/DriveAPI.h"

#include "drive/UploadRule.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QUrlQuery>

#include <limits>

namespace quedra {
namespace {

using namespace std::chrono_literals;

constexpr auto kFolderMimeType = "application/vnd.google-apps.folder";
constexpr auto kRequestTimeout = 60s;
// Longer than for other requests, because these carry file content.
constexpr auto kUploadTimeout = 120s;

// Every value percent-encoded except RFC 3986's unreserved characters. QUrlQuery would leave
// "+" as it is, and a server reads a bare "+" in a query as a space: a folder name with a UTC
// offset like "+02" would then never be found.
QUrl withQuery(QUrl url, const QList<std::pair<QString, QString>> &items)
{
    QByteArray query;
    for (const auto &[key, value] : items) {
        if (!query.isEmpty())
            query += '&';
        // The value "a+b c" becomes "a%2Bb%20c".
        query += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    // The query is already encoded and pure ASCII, so Latin-1 loses nothing. Strict mode takes the
    // escapes as they stand; decoded mode would encode each "%" a second time.
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

PreparedRequest makeRequest(const QByteArray &method, const QUrl &url)
{
    return PreparedRequest{method, url, {}, kRequestTimeout};
}

QByteArray compactJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// `Content-Type` describes the JSON metadata in this request, the `X-Upload-` headers the file
// content that follows in the session. For an unknown size the length header is left out, so a
// file that is still growing can be announced.
void setUploadHeaders(PreparedRequest &request, const QString &mimeType, qint64 size)
{
    request.setHeader("Content-Type", "application/json; charset=UTF-8");
    request.setHeader("X-Upload-Content-Type", mimeType.toUtf8());
    if (size != DriveAPI::kUnknownSize)
        request.setHeader("X-Upload-Content-Length", QByteArray::number(size));
}

// Makes a name fit for a single-quoted literal in a Drive query. Backslashes must be doubled
// first: "O'Neil" becomes "O\'Neil", whereas the other order would double the new backslash too
// and let the quote end the literal early.
QString escapeForQuery(QString name)
{
    name.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    name.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return name;
}

} // namespace

DriveAPI::DriveAPI(AccessTokenSource &tokens, QNetworkAccessManager &network, GoogleEndpoints endpoints)
    : m_tokens(&tokens)
    , m_network(&network)
    , m_endpoints(std::move(endpoints))
{
}

// Without a parent the search is limited to the top level through Drive's alias "root", so a
// folder of the same name deeper down does not match.
QString DriveAPI::folderQuery(const QString &name, const std::optional<QString> &parentID)
{
    return QStringLiteral("mimeType = '") + QLatin1String(kFolderMimeType) + QStringLiteral("' and name = '")
        + escapeForQuery(name) + QStringLiteral("' and trashed = false") + QStringLiteral(" and '")
        + parentID.value_or(QStringLiteral("root")) + QStringLiteral("' in parents");
}

// A failure means the search itself did not work; the optional inside a success tells whether a
// folder was found. Drive allows several folders of one name, and only one ID is handed back.
QCoro::Task<Result<std::optional<QString>>> DriveAPI::findFolder(QString name, std::optional<QString> parentID) const
{
    const QUrl url = withQuery(m_endpoints.files, {
        {QStringLiteral("q"), folderQuery(name, parentID)},
        {QStringLiteral("fields"), QStringLiteral("files(id,name)")},
        {QStringLiteral("spaces"), QStringLiteral("drive")},
        {QStringLiteral("pageSize"), QStringLiteral("10")},
    });
    const Result<HttpAnswer> answer = co_await sendAuthorized(makeRequest("GET", url), {});
    if (!answer)
        co_return answer.failure();
    co_return firstListedID(answer->body);
}

// Does not look for an existing folder: Drive accepts duplicate names, so a second call creates a
// second folder. Call `findFolder` first to reuse one.
QCoro::Task<Result<QString>> DriveAPI::createFolder(QString name, std::optional<QString> parentID) const
{
    PreparedRequest request = makeRequest("POST", withQuery(m_endpoints.files, {{QStringLiteral("fields"), QStringLiteral("id")}}));
    request.setHeader("Content-Type", "application/json; charset=UTF-8");
    QJsonObject metadata{{QStringLiteral("name"), name}, {QStringLiteral("mimeType"), QLatin1String(kFolderMimeType)}};
    if (parentID)
        metadata.insert(QStringLiteral("parents"), QJsonArray{*parentID});

    const Result<HttpAnswer> answer = co_await sendAuthorized(std::move(request), compactJson(metadata));
    if (!answer)
        co_return answer.failure();
    // A success without a readable ID is a failure, since the caller would have nothing to use as
    // a parent.
    const std::optional<QString> id = createdFileID(answer->body);
    if (!id)
        co_return DriveError::invalidResponse();
    co_return *id;
}

// Sends only the metadata. The `fields` chosen here also shape the answer to the finished upload,
// from which a `StoredFile` is read.
QCoro::Task<Result<QUrl>> DriveAPI::startUploadSession(QString name, QString parentID, QString mimeType, qint64 size) const
{
    PreparedRequest request = makeRequest("POST", withQuery(m_endpoints.uploadFiles, {
        {QStringLiteral("uploadType"), QStringLiteral("resumable")},
        {QStringLiteral("fields"), kStoredFileFields},
    }));
    setUploadHeaders(request, mimeType, size);
    const QJsonObject metadata{
        {QStringLiteral("name"), name},
        {QStringLiteral("parents"), QJsonArray{parentID}},
        {QStringLiteral("mimeType"), mimeType},
    };
    co_return co_await openSession(std::move(request), compactJson(metadata));
}

QCoro::Task<Result<QUrl>> DriveAPI::startUpdateSession(QString fileID, QString mimeType, qint64 size) const
{
    QUrl url = m_endpoints.uploadFiles;
    // The file ID becomes the last path segment, so the PATCH addresses the existing file and its
    // ID stays the same.
    url.setPath(url.path() + QLatin1Char('/') + fileID);
    PreparedRequest request = makeRequest("PATCH", withQuery(url, {
        {QStringLiteral("uploadType"), QStringLiteral("resumable")},
        {QStringLiteral("fields"), kStoredFileFields},
    }));
    setUploadHeaders(request, mimeType, size);
    // An empty metadata object: name and parents stay, only the content is replaced.
    co_return co_await openSession(std::move(request), QByteArrayLiteral("{}"));
}

QCoro::Task<Result<QUrl>> DriveAPI::openSession(PreparedRequest request, QByteArray body) const
{
    const Result<HttpAnswer> answer = co_await sendAuthorized(std::move(request), std::move(body));
    if (!answer)
        co_return answer.failure();
    // The session URL comes in the `Location` header, not in the body. A missing or unacceptable
    // one is an invalid response, as no content could be sent without it.
    const std::optional<QByteArray> location = answer->header("Location");
    const std::optional<QUrl> session = location ? sessionURLFromLocation(*location, m_endpoints.uploadFiles) : std::nullopt;
    if (!session)
        co_return DriveError::invalidResponse();
    co_return *session;
}

// Covers everything from `offset` to the end: offset 100 of 1000 bytes gives "bytes 100-999/1000".
// An empty file has no last byte to name, so it goes without a range. For other sizes `offset`
// must be below `totalSize`.
PreparedRequest DriveAPI::uploadRequest(const QUrl &sessionURL, qint64 offset, qint64 totalSize, const QString &contentType)
{
    PreparedRequest request{"PUT", sessionURL, {}, kUploadTimeout};
    request.setHeader("Content-Type", contentType.toUtf8());
    if (totalSize >= 1) {
        request.setHeader("Content-Range", "bytes " + QByteArray::number(offset) + '-' + QByteArray::number(totalSize - 1)
                                               + '/' + QByteArray::number(totalSize));
    }
    return request;
}

PreparedRequest DriveAPI::chunkRequest(const QUrl &sessionURL, qint64 offset, qint64 length, const QString &contentType)
{
    PreparedRequest request{"PUT", sessionURL, {}, kUploadTimeout};
    request.setHeader("Content-Type", contentType.toUtf8());
    request.setHeader("Content-Range",
                      "bytes " + QByteArray::number(offset) + '-' + QByteArray::number(offset + length - 1) + "/*");
    return request;
}

QCoro::Task<Result<ResumableUploadState>> DriveAPI::queryUploadStatus(QUrl sessionURL, qint64 size) const
{
    // The session URL is the credential: it is extended, never re-encoded.
    QUrl url = sessionURL;
    if (!QUrlQuery(url).hasQueryItem(QStringLiteral("fields"))) {
        QString query = url.query(QUrl::FullyEncoded);
        if (!query.isEmpty())
            query += QLatin1Char('&');
        url.setQuery(query + QStringLiteral("fields=") + QString::fromLatin1(QUrl::toPercentEncoding(kStoredFileFields)),
                     QUrl::StrictMode);
    }
    PreparedRequest request = makeRequest("PUT", url);
    request.setHeader("Content-Range", "bytes */" + (size == kUnknownSize ? QByteArray("*") : QByteArray::number(size)));
    const Result<HttpAnswer> answer = co_await sendRequest(*m_network, std::move(request), {});
    if (!answer)
        co_return answer.failure();

    // Whether a cut body matters depends on the status; if it does not, the switch below goes on
    // as usual.
    if (answer->bodyTruncated) {
        if (const std::optional<Failure> cut = cutAnswerFailure(answer->status))
            co_return *cut;
    }
    switch (answer->status) {
    case 200:
    case 201:
        co_return ResumableUploadState::completed(StoredFile::fromJson(answer->body));
    // The session is still open. No `Range` header means that nothing has been stored yet, so the
    // upload goes on from 0.
    case 308: {
        const std::optional<QByteArray> range = answer->header("Range");
        co_return ResumableUploadState::incomplete(resumeOffset(range ? std::optional(QString::fromLatin1(*range)) : std::nullopt));
    }
    // A session that is gone is reported as a state, not a failure, so the caller can tell it from
    // an error and open a new one.
    case 404:
    case 410:
        co_return ResumableUploadState::expired();
    default:
        co_return driveHTTPError(answer->status, answer->body);
    }
}

// Subfolders are listed too, unlike in `filesNamed`, whose query excludes the folder type.
QCoro::Task<Result<QList<StoredFile>>> DriveAPI::listFolder(QString folderID) const
{
    const QString query = QStringLiteral("'") + escapeForQuery(folderID) + QStringLiteral("' in parents and trashed = false");
    Result<QList<StoredFile>> files = co_await listFiles(query);
    co_return files;
}

QCoro::Task<Result<QList<StoredFile>>> DriveAPI::filesNamed(QString name, QString folderID) const
{
    const QString query = fileQuery(name, folderID);
    Result<QList<StoredFile>> files = co_await listFiles(query);
    co_return files;
}

QString DriveAPI::fileQuery(const QString &name, const QString &folderID)
{
    return QStringLiteral("name = '") + escapeForQuery(name) + QStringLiteral("' and '") + escapeForQuery(folderID)
        + QStringLiteral("' in parents and trashed = false and mimeType != '") + QLatin1String(kFolderMimeType)
        + QStringLiteral("'");
}

// All or nothing: a failure on a later page discards the pages already read, so a caller never
// takes a partial list for the whole folder.
QCoro::Task<Result<QList<StoredFile>>> DriveAPI::listFiles(QString query) const
{
    QList<StoredFile> files;
    std::optional<QString> pageToken;
    int pages = 0;
    do {
        // A server that hands out a next page forever (or the same one again) ends here.
        if (++pages > kMaxListingPages)
            co_return DriveError::listingTooLong();
        QList<std::pair<QString, QString>> items{
            {QStringLiteral("q"), query},
            {QStringLiteral("fields"), QStringLiteral("nextPageToken,files(id,name,size,md5Checksum)")},
            {QStringLiteral("spaces"), QStringLiteral("drive")},
            {QStringLiteral("pageSize"), QStringLiteral("1000")},
        };
        // The first request has no token; later ones repeat the same query with the token of the
        // page before.
        if (pageToken)
            items.append({QStringLiteral("pageToken"), *pageToken});
        const Result<HttpAnswer> answer = co_await sendAuthorized(makeRequest("GET", withQuery(m_endpoints.files, items)), {});
        if (!answer)
            co_return answer.failure();
        const Result<FileListPage> page = FileListPage::fromJson(answer->body);
        if (!page)
            co_return page.failure();
        // Checked before appending, so `files` never exceeds the limit and the subtraction cannot
        // go negative. Exactly `kMaxListedFiles` entries still pass.
        if (page->files.size() > kMaxListedFiles - files.size())
            co_return DriveError::listingTooLong();
        files.append(page->files);
        pageToken = page->nextPageToken;
    } while (pageToken);
    co_return files;
}

// Turns the last stored byte into the next one to send: "bytes=0-42" splits into "bytes=0" and
// "42" and gives 43. A missing or unreadable range gives 0, which means sending from the start.
qint64 DriveAPI::resumeOffset(const std::optional<QString> &range)
{
    if (!range)
        return 0;
    const QStringList pieces = range->split(QLatin1Char('-'), Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return 0;
    bool ok = false;
    const qint64 last = pieces.last().toLongLong(&ok, 10);
    // The largest value is refused because adding one would overflow.
    if (!ok || last < 0 || last == std::numeric_limits<qint64>::max())
        return 0;
    return last + 1;
}

QCoro::Task<Result<HttpAnswer>> DriveAPI::sendAuthorized(PreparedRequest request, QByteArray body) const
{
    // Passes copies, since the second attempt may still need the request and body. It moves them,
    // so there is no third attempt: another 401 ends as an HTTP error below.
    Result<HttpAnswer> answer = co_await sendOnce(request, body, false);
    // A 401 usually means the access token was revoked or expired early: refresh it and try once more.
    if (answer && answer->status == 401)
        answer = co_await sendOnce(std::move(request), std::move(body), true);
    // The status is checked before the truncation, so an error answer with a cut body is still
    // reported by its status. Network and token failures skip both checks and are returned
    // unchanged.
    if (answer && !answer->isSuccess())
        co_return driveHTTPError(answer->status, answer->body);
    if (answer && answer->bodyTruncated)
        co_return DriveError::answerTooLarge();
    co_return std::move(answer);
}

// Asks for a token on every attempt, so nothing here holds one that could go stale. Without a
// token nothing is sent.
QCoro::Task<Result<HttpAnswer>> DriveAPI::sendOnce(PreparedRequest request, QByteArray body, bool forceRefresh) const
{
    const Result<QString> token = co_await m_tokens->validAccessToken(forceRefresh);
    if (!token)
        co_return token.failure();
    request.setHeader("Authorization", "Bearer " + token->toUtf8());
    co_return co_await sendRequest(*m_network, std::move(request), std::move(body));
}

} // namespace quedra
