/*
 * Serves the file listing, creation and read requests of the emulated Drive API. Each of the three
 * handlers calls requireAccess() first and stops with its answer if there is one, then parses the
 * query string and validates the parameters before using m_drive. Metadata answers are cut down by
 * a FieldMask taken from the "fields" parameter or from a default of the handler. Content is not
 * loaded here: getFile() only names the stored file and the byte range to send.
 */
#include "Emulator.h"

#include "DriveQuery.h"
#include "FieldMask.h"
#include "FormData.h"
#include "GoogleErrors.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace quedra::emulator {

namespace {

constexpr int defaultPageSize = 100;
constexpr int maxPageSize = 1000;

// The fallback is the handler's own default selection, used when the request has no "fields". An
// empty result means the selection could not be parsed, and callers answer it with badFields().
std::optional<FieldMask> requestedMask(const FormData &query, const QString &fallback)
{
    return FieldMask::parse(query.valueOr(QStringLiteral("fields"), fallback));
}

HttpResponse badFields(const FormData &query)
{
    return driveError(400, QStringLiteral("invalidParameter"),
                       QStringLiteral("Invalid field selection %1").arg(query.valueOr(QStringLiteral("fields"))),
                       QStringLiteral("global"), QStringLiteral("fields"), QStringLiteral("parameter"));
}

} // namespace

// The result is inverted from what the name may suggest: empty means access is granted, and a
// value is the finished error response the handler must return.
std::optional<HttpResponse> Emulator::requireAccess(const HttpRequest &request) const
{
    QString token;
    const QByteArray authorization = request.header("authorization");
    // Seven is the length of "bearer ", and the size must exceed it so that something follows the
    // scheme. "Bearer abc" yields "abc", whatever the case of the scheme. The query parameter
    // counts only if the header is absent or empty; a header with another scheme leaves the token
    // empty.
    if (authorization.size() > 7 && authorization.left(7).compare("bearer ", Qt::CaseInsensitive) == 0)
        token = QString::fromLatin1(authorization.mid(7).trimmed());
    else if (authorization.isEmpty())
        token = FormData::parse(request.rawQuery).valueOr(QStringLiteral("access_token"));

    switch (m_oauth.checkAccessToken(token)) {
    case OAuthState::Access::Valid:
        return std::nullopt;
    case OAuthState::Access::MissingScope:
        return driveError(403, QStringLiteral("insufficientPermissions"),
                           QStringLiteral("Request had insufficient authentication scopes."));
    case OAuthState::Access::Invalid:
        break;
    }
    return driveAuthError();
}

// Returns an error response for the first parent that fails, or empty if all pass. An empty list
// passes too; createFile() then falls back to the root.
std::optional<HttpResponse> Emulator::checkParents(const QStringList &parents) const
{
    // Since more than one parent is refused here, createFile() can take just the first.
    if (parents.size() > 1) {
        return driveError(403, QStringLiteral("cannotAddParent"),
                           QStringLiteral("Increasing the number of parents is not allowed."));
    }
    for (const QString &parent : parents) {
        const DriveFile *folder = m_drive.find(parent);
        if (!folder)
            return driveNotFound(parent);
        if (!folder->isFolder()) {
            return driveBadRequest(QStringLiteral("The parent %1 is not a folder.").arg(parent),
                                   QStringLiteral("invalidParent"));
        }
    }
    return std::nullopt;
}

HttpResponse Emulator::listFiles(const HttpRequest &request)
{
    if (auto denied = requireAccess(request))
        return *denied;
    const FormData query = FormData::parse(request.rawQuery);

    const auto mask = requestedMask(query, QStringLiteral("kind,incompleteSearch,nextPageToken,"
                                                          "files(kind,id,name,mimeType)"));
    if (!mask)
        return badFields(query);
    // Empty parts are skipped, so "drive," passes, while any other space name refuses the whole
    // request.
    const QStringList spaces = query.valueOr(QStringLiteral("spaces"), QStringLiteral("drive"))
                                   .split(u',', Qt::SkipEmptyParts);
    for (const QString &space : spaces) {
        if (space.trimmed() != QLatin1String("drive"))
            return driveInvalidParameter(QStringLiteral("spaces"), QStringLiteral("Invalid Value"));
    }
    // Values outside the range are refused, not clamped: 0 and 1001 both give an error. Without
    // the parameter the size is 100.
    int pageSize = defaultPageSize;
    if (const auto text = query.value(QStringLiteral("pageSize"))) {
        bool ok = false;
        pageSize = text->toInt(&ok);
        if (!ok || pageSize < 1 || pageSize > maxPageSize) {
            return driveInvalidParameter(
                QStringLiteral("pageSize"),
                QStringLiteral("Invalid value '%1'. Values must be within the range: [1, 1000]").arg(*text));
        }
    }
    // The page token is the offset into the list of matches behind a fixed four-character prefix,
    // so "~!!~200" resumes at 200. It does not carry the search, so a follow-up request has to
    // repeat q to page through the same matches.
    qsizetype offset = 0;
    if (const auto pageToken = query.value(QStringLiteral("pageToken"))) {
        bool ok = pageToken->startsWith(QLatin1String("~!!~"));
        // Without the prefix the number is not parsed, and ok stays false for the check below.
        offset = ok ? pageToken->mid(4).toLongLong(&ok) : 0;
        if (!ok || offset < 0)
            return driveInvalidParameter(QStringLiteral("pageToken"), QStringLiteral("Invalid Value"));
    }
    // Left empty when q is missing or blank, in which case every file matches.
    std::optional<DriveQuery> search;
    const QString q = query.valueOr(QStringLiteral("q")).trimmed();
    if (!q.isEmpty()) {
        QString why;
        search = DriveQuery::parse(q, &why);
        if (!search) {
            // The precise reason goes only to the log in verbose mode; the client just sees
            // "Invalid Value".
            if (m_options.verbose)
                qWarning("Rejected query %s: %s", qPrintable(q), qPrintable(why));
            return driveInvalidParameter(QStringLiteral("q"), QStringLiteral("Invalid Value"));
        }
    }

    QList<const DriveFile *> matches;
    for (const DriveFile *file : m_drive.files()) {
        if (!search || search->matches(*file, m_drive.rootId()))
            matches.append(file);
    }
    // Each file is built with the part of the mask below "files", while the whole mask is applied
    // to the finished list at the end.
    const FieldMask fileMask = mask->child(QStringLiteral("files"));
    QJsonArray page;
    for (qsizetype i = offset; i < matches.size() && i < offset + pageSize; ++i)
        page.append(m_drive.resource(*matches[i], fileMask));
    QJsonObject list{
        {QStringLiteral("kind"), QStringLiteral("drive#fileList")},
        {QStringLiteral("incompleteSearch"), false},
        {QStringLiteral("files"), page},
    };
    // With 250 matches and a page size of 100, the pages at offsets 0 and 100 carry tokens for 100
    // and 200. At 200 the sum is 300, which is not below 250, so the last page has no token. The
    // token is added before the mask is applied, so it is subject to "fields" as well.
    if (offset + pageSize < matches.size())
        list.insert(QStringLiteral("nextPageToken"), QStringLiteral("~!!~%1").arg(offset + pageSize));
    return HttpResponse::json(200, QJsonDocument(mask->apply(list)));
}

HttpResponse Emulator::createFile(const HttpRequest &request)
{
    if (auto denied = requireAccess(request))
        return *denied;
    const FormData query = FormData::parse(request.rawQuery);
    const auto mask = requestedMask(query, QStringLiteral("kind,id,name,mimeType"));
    if (!mask)
        return badFields(query);

    // Stays empty for a blank body, which creates an "Untitled" file of type
    // application/octet-stream in the root.
    QJsonObject metadata;
    if (!request.body.trimmed().isEmpty()) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            return driveBadRequest(QStringLiteral("Invalid JSON payload received. %1").arg(error.errorString()),
                                   QStringLiteral("parseError"));
        }
        metadata = document.object();
    }

    DriveFile file;
    // The id comes from the store; one given in the metadata is ignored.
    file.id = m_drive.newFileId();
    // The default also replaces a value that is not a string, as toString() does not convert
    // numbers. The same holds for mimeType.
    file.name = metadata.value(QStringLiteral("name")).toString(QStringLiteral("Untitled"));
    file.mimeType = metadata.value(QStringLiteral("mimeType")).toString(QStringLiteral("application/octet-stream"));
    QStringList parents;
    for (const QJsonValue &parent : metadata.value(QStringLiteral("parents")).toArray())
        parents.append(parent.toString());
    // Must come before the content file is created, so that a refused request leaves nothing on
    // disk.
    if (auto rejected = checkParents(parents))
        return *rejected;
    // Stores the resolved id, not the alias. DriveQuery turns 'root' into the root's id before
    // comparing, so a stored alias would not be found by such a query.
    file.parents = parents.isEmpty() ? QStringList{m_drive.rootId()}
                                     : QStringList{m_drive.resolveAlias(parents.first())};
    if (!file.isFolder()) {
        QFile content(m_drive.contentPathFor(file.id));
        content.open(QIODevice::WriteOnly | QIODevice::Truncate);
    }
    // file is moved from here, so the answer has to be built from the returned reference.
    const DriveFile &created = m_drive.add(std::move(file));
    return HttpResponse::json(200, QJsonDocument(m_drive.resource(created, *mask)));
}

HttpResponse Emulator::getFile(const HttpRequest &request, const QString &fileId)
{
    if (auto denied = requireAccess(request))
        return *denied;
    const FormData query = FormData::parse(request.rawQuery);
    // The lookup precedes the check of alt, so an unknown id gives "not found" even if alt is
    // invalid as well.
    const DriveFile *file = m_drive.find(fileId);
    if (!file)
        return driveNotFound(fileId);

    const QString alt = query.valueOr(QStringLiteral("alt"), QStringLiteral("json"));
    if (alt == QLatin1String("json")) {
        const auto mask = requestedMask(query, QStringLiteral("kind,id,name,mimeType,parents,size,md5Checksum"));
        if (!mask)
            return badFields(query);
        return HttpResponse::json(200, QJsonDocument(m_drive.resource(*file, *mask)));
    }
    if (alt != QLatin1String("media"))
        return driveInvalidParameter(QStringLiteral("alt"), QStringLiteral("Invalid Value"));
    if (file->isFolder()) {
        return driveError(403, QStringLiteral("fileNotDownloadable"),
                           QStringLiteral("Only files with binary content can be downloaded. Use Export with "
                                          "Docs Editors files."),
                           QStringLiteral("global"), QStringLiteral("alt"), QStringLiteral("parameter"));
    }

    HttpResponse response;
    response.status = 200;
    response.setHeader("Content-Type", file->mimeType.toUtf8());
    // Offset and length select the slice of this file to send. By default it is the whole file,
    // and a range narrows it below.
    response.bodyFile = file->contentPath;
    response.bodyFileLength = file->size;
    // One "bytes=a-b" or "bytes=a-" range, as a resumed download sends.
    const QByteArray range = request.header("range").trimmed();
    // Ranges in other units and ranges on an empty file are ignored, and the full answer with
    // status 200 is sent.
    if (range.startsWith("bytes=") && file->size > 0) {
        const QList<QByteArray> ends = range.mid(6).split('-');
        bool okFirst = false;
        // An empty second part is the open form: for 1000 bytes, "bytes=100-" gives last = 999.
        // Several ranges in one header do not split into two parts, so both flags stay false and
        // the answer is 416.
        bool okLast = ends.size() == 2 && ends[1].isEmpty();
        const qint64 first = ends.size() == 2 ? ends[0].toLongLong(&okFirst) : -1;
        qint64 last = okLast ? file->size - 1 : (ends.size() == 2 ? ends[1].toLongLong(&okLast) : -1);
        // A first equal to the size is already out of range, because offsets start at 0. A client
        // that asks to resume a complete download gets 416.
        if (!okFirst || !okLast || first < 0 || first > last || first >= file->size) {
            HttpResponse unsatisfiable = driveError(416, QStringLiteral("requestedRangeNotSatisfiable"),
                                                     QStringLiteral("Request range not satisfiable"));
            unsatisfiable.setHeader("Content-Range", "bytes */" + QByteArray::number(file->size));
            return unsatisfiable;
        }
        // An end beyond the file is shortened, not refused. With 1000 bytes, "bytes=990-2000"
        // becomes 990 to 999, and as both ends are inclusive the length is 999 - 990 + 1 = 10.
        last = qMin(last, file->size - 1);
        response.status = 206;
        response.bodyFileOffset = first;
        response.bodyFileLength = last - first + 1;
        response.setHeader("Content-Range", "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last)
                                                + '/' + QByteArray::number(file->size));
    }
    return response;
}

} // namespace quedra::emulator
