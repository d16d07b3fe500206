/*
 * Serves both halves of a resumable upload: a first request opens a session and gets its URI in
 * the Location header, then PUTs to that URI bring the bytes. openUploadSession makes its checks
 * before it opens the session, so a refused request leaves none behind. beginSessionPut works from
 * the request head alone. Where the answer is already known it returns a FixedReply; where file
 * bytes follow, it hands the session, shared with m_uploads, to an UploadPutRequest that answers
 * after the body.
 */
#include "Emulator.h"

#include "FieldMask.h"
#include "FormData.h"
#include "GoogleErrors.h"
#include "UploadPut.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace quedra::emulator {

namespace {

// An answer settled before the body arrives. The inherited consume() ignores each piece and
// returns true, so in Stream mode even a large body takes no buffer.
class FixedReply : public PendingRequest {
public:
    explicit FixedReply(Reply reply) : m_reply(std::move(reply)) {}
    // The body is read and dropped, so the connection stays usable.
    BodyMode bodyMode() const override { return BodyMode::Stream; }
    Reply finish(HttpRequest &) override { return m_reply; }

private:
    Reply m_reply;
};

} // namespace

HttpResponse Emulator::openUploadSession(const HttpRequest &request, const QString &existingFileId)
{
    if (auto denied = requireAccess(request))
        return *denied;
    const FormData query = FormData::parse(request.rawQuery);
    const QString uploadType = query.valueOr(QStringLiteral("uploadType"));
    if (uploadType != QLatin1String("resumable")) {
        return driveInvalidParameter(
            QStringLiteral("uploadType"),
            uploadType.isEmpty() ? QStringLiteral("Required parameter: uploadType")
                                 : QStringLiteral("Only uploadType=resumable is modelled by this emulator."));
    }
    // Checked now because later PUTs without their own `fields` fall back to this string.
    // sessionStateResponse relies on it being parseable: when parsing fails there, it quotes the
    // PUT's own value.
    const QString fields = query.valueOr(QStringLiteral("fields"), QStringLiteral("kind,id,name,mimeType"));
    if (!FieldMask::parse(fields)) {
        return driveError(400, QStringLiteral("invalidParameter"),
                           QStringLiteral("Invalid field selection %1").arg(fields), QStringLiteral("global"),
                           QStringLiteral("fields"), QStringLiteral("parameter"));
    }

    // A blank body is allowed and leaves the metadata empty, so a new file then becomes "Untitled"
    // in the root folder.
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

    UploadSession session;
    session.fields = fields;
    // Optional. Without it the total stays unset until a PUT states one; with it, a PUT that names
    // another total is rejected. Zero is a valid length.
    const QByteArray declaredLength = request.header("x-upload-content-length");
    if (!declaredLength.isEmpty()) {
        bool ok = false;
        const qint64 length = declaredLength.toLongLong(&ok);
        if (!ok || length < 0)
            return driveBadRequest(QStringLiteral("Invalid X-Upload-Content-Length header."));
        session.total = length;
    }
    const QString contentType = QString::fromLatin1(request.header("x-upload-content-type"));

    if (!existingFileId.isEmpty()) {
        const DriveFile *file = m_drive.find(existingFileId);
        if (!file)
            return driveNotFound(existingFileId);
        if (file->isFolder()) {
            return driveError(403, QStringLiteral("fileNotWritable"),
                               QStringLiteral("A folder has no content to replace."));
        }
        session.fileId = file->id;
        session.replacesExisting = true;
    } else {
        // All listed parents are checked, but the session keeps only the first: ["a", "b"] is
        // stored as the resolved "a".
        QStringList parents;
        for (const QJsonValue &parent : metadata.value(QStringLiteral("parents")).toArray())
            parents.append(parent.toString());
        if (auto rejected = checkParents(parents))
            return *rejected;
        session.fileId = m_drive.newFileId();
        session.name = metadata.value(QStringLiteral("name")).toString(QStringLiteral("Untitled"));
        // The type in the metadata wins over the X-Upload-Content-Type header, which wins over
        // application/octet-stream. With no mimeType in the metadata and image/png in the header,
        // the session gets image/png.
        session.mimeType = metadata.value(QStringLiteral("mimeType"))
                               .toString(contentType.isEmpty() ? QStringLiteral("application/octet-stream")
                                                               : contentType);
        if (session.mimeType == folderMimeType)
            return driveBadRequest(QStringLiteral("A folder cannot be uploaded with content."));
        session.parents = parents.isEmpty() ? QStringList{m_drive.rootId()}
                                            : QStringList{m_drive.resolveAlias(parents.first())};
    }

    // `session` is moved from here, so the code below reads the id from `opened`.
    const auto opened = m_uploads.open(std::move(session));
    HttpResponse response = HttpResponse::empty(200);
    response.setHeader("Location", "http://127.0.0.1:" + QByteArray::number(m_port)
                                       + "/upload/drive/v3/files?uploadType=resumable&upload_id="
                                       + opened->id.toLatin1());
    response.setHeader("X-GUploader-UploadID", opened->id.toLatin1());
    return response;
}

// Runs once the head is in. Delay and gate are fetched first so that they apply on each path,
// faults included; for file data they travel on into UploadPutRequest, which puts them in its own
// reply.
std::unique_ptr<PendingRequest> Emulator::beginSessionPut(const HttpRequest &request, const QString &kind)
{
    count(kind);
    Reply reply;
    reply.delayMs = m_faults.takeDelay(kind);
    reply.gate = heldAnswer(kind);
    // Comes before the session lookup, so a fault also answers for an unknown upload id, and a
    // known session takes in none of the body.
    if (auto fault = injectedFault(kind)) {
        reply.response = std::move(*fault);
        log(request, kind, reply.response.status);
        return std::make_unique<FixedReply>(std::move(reply));
    }

    const QString uploadId = FormData::parse(request.rawQuery).valueOr(QStringLiteral("upload_id"));
    const auto session = m_uploads.find(uploadId);
    if (!session) {
        reply.response = driveUploadSessionGone();
        log(request, kind, reply.response.status);
        return std::make_unique<FixedReply>(std::move(reply));
    }
    const PutPlan plan = PutPlan::decide(*session, request);
    switch (plan.kind) {
    case PutPlan::Kind::Reject:
        reply.response = plan.rejection;
        break;
    // Also chosen for a completed session, whatever body the PUT carries; FixedReply then drops
    // that body.
    case PutPlan::Kind::StatusQuery:
        reply.response = sessionStateResponse(*session, m_uploads, m_drive, request);
        break;
    case PutPlan::Kind::Data: {
        // Asked for only when file bytes are about to be taken in, so rejected PUTs and status
        // queries do not claim a cut.
        const std::optional<qint64> cut = request.contentLength > 0 ? m_faults.takeCut(session->mimeType) : std::nullopt;
        // Logged as status 0, since the real status is not known until the body has been received.
        log(request, kind, 0);
        return std::make_unique<UploadPutRequest>(session, m_uploads, m_drive, plan.firstByte, cut,
                                                  reply.delayMs, reply.gate);
    }
    }
    log(request, kind, reply.response.status);
    return std::make_unique<FixedReply>(std::move(reply));
}

} // namespace quedra::emulator
