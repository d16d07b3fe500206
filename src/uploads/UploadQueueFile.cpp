#include "uploads/UploadQueueFile.h"

#include "storage/Incident.h"
#include "storage/IncidentCodec.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace quedra {
namespace {

// Reads one job object; every accessor records a defect instead of throwing.
class JobReader {
public:
    explicit JobReader(const QJsonObject &object) : m_object(object) {}
    bool ok() const { return m_ok; }

    QString text(const char *key)
    {
        const QJsonValue value = m_object.value(QLatin1String(key));
        if (!value.isString())
            m_ok = false;
        return value.toString();
    }
    std::optional<QString> optionalText(const char *key)
    {
        if (absent(key))
            return std::nullopt;
        return text(key);
    }
    QUuid uuid(const char *key)
    {
        const QUuid id = QUuid::fromString(text(key));
        if (id.isNull())
            m_ok = false;
        return id;
    }
    std::optional<QUuid> optionalUuid(const char *key)
    {
        if (absent(key))
            return std::nullopt;
        return uuid(key);
    }
    qint64 integer(const char *key)
    {
        const QJsonValue value = m_object.value(QLatin1String(key));
        // A whole number qint64 cannot hold is a defect like a fraction (and casting it is undefined).
        if (!value.isDouble() || double(value.toInteger()) != value.toDouble()) {
            m_ok = false;
            return 0;
        }
        return value.toInteger();
    }
    std::optional<qint64> optionalInteger(const char *key)
    {
        if (absent(key))
            return std::nullopt;
        return integer(key);
    }
    bool boolean(const char *key)
    {
        const QJsonValue value = m_object.value(QLatin1String(key));
        if (!value.isBool())
            m_ok = false;
        return value.toBool();
    }
    QDateTime date(const char *key)
    {
        const auto parsed = IncidentCodec::parseDate(text(key));
        if (!parsed)
            m_ok = false;
        return parsed.value_or(QDateTime());
    }
    std::optional<QDateTime> optionalDate(const char *key)
    {
        if (absent(key))
            return std::nullopt;
        return date(key);
    }
    std::optional<QUrl> optionalURL(const char *key)
    {
        if (absent(key))
            return std::nullopt;
        const QUrl url(text(key), QUrl::StrictMode);
        if (!url.isValid() || url.isRelative())
            m_ok = false;
        return url;
    }
    template <typename Enum>
    Enum choice(const char *key, std::optional<Enum> (*fromText)(const QString &))
    {
        const auto parsed = fromText(text(key));
        if (!parsed)
            m_ok = false;
        return parsed.value_or(Enum{});
    }

private:
    bool absent(const char *key) const
    {
        const QJsonValue value = m_object.value(QLatin1String(key));
        return value.isUndefined() || value.isNull();
    }

    QJsonObject m_object;
    bool m_ok = true;
};

std::optional<UploadJob> decodeJob(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    JobReader r(value.toObject());
    UploadJob job;
    job.id = r.uuid("id");
    job.kind = r.choice<UploadJob::Kind>("kind", kindFromText);
    job.incidentID = r.uuid("incidentID");
    job.chunkID = r.optionalUuid("chunkID");
    job.chunkIndex = r.optionalInteger("chunkIndex");
    job.folderName = r.text("folderName");
    job.relativePath = r.text("relativePath");
    job.remoteName = r.text("remoteName");
    job.mimeType = r.text("mimeType");
    job.createdAt = r.date("createdAt");
    job.phase = r.choice<UploadJob::Phase>("phase", phaseFromText);
    job.sessionURL = r.optionalURL("sessionURL");
    job.sessionSize = r.optionalInteger("sessionSize");
    job.needsStatusQuery = r.boolean("needsStatusQuery");
    job.remoteFileID = r.optionalText("remoteFileID");
    job.attempts = r.integer("attempts");
    job.notBefore = r.optionalDate("notBefore");
    job.lastError = r.optionalText("lastError");
    job.backgroundTaskID = r.optionalInteger("backgroundTaskID");
    job.contentChanged = r.boolean("contentChanged");
    job.uploadedAt = r.optionalDate("uploadedAt");
    if (!r.ok())
        return std::nullopt;
    return job;
}

QJsonObject encodeJob(const UploadJob &job)
{
    QJsonObject object{
        {QStringLiteral("id"), uuidText(job.id)},
        {QStringLiteral("kind"), kindText(job.kind)},
        {QStringLiteral("incidentID"), uuidText(job.incidentID)},
        {QStringLiteral("folderName"), job.folderName},
        {QStringLiteral("relativePath"), job.relativePath},
        {QStringLiteral("remoteName"), job.remoteName},
        {QStringLiteral("mimeType"), job.mimeType},
        {QStringLiteral("createdAt"), IncidentCodec::dateText(job.createdAt)},
        {QStringLiteral("phase"), phaseText(job.phase)},
        {QStringLiteral("needsStatusQuery"), job.needsStatusQuery},
        {QStringLiteral("attempts"), job.attempts},
        {QStringLiteral("contentChanged"), job.contentChanged},
    };
    auto put = [&object](const char *key, const auto &optional, auto encode) {
        if (optional)
            object.insert(QLatin1String(key), encode(*optional));
    };
    const auto asText = [](const QString &text) { return QJsonValue(text); };
    const auto asNumber = [](qint64 number) { return QJsonValue(number); };
    const auto asDate = [](const QDateTime &date) { return QJsonValue(IncidentCodec::dateText(date)); };
    put("chunkID", job.chunkID, [](const QUuid &id) { return QJsonValue(uuidText(id)); });
    put("chunkIndex", job.chunkIndex, asNumber);
    put("sessionURL", job.sessionURL, [](const QUrl &url) { return QJsonValue(url.toString(QUrl::FullyEncoded)); });
    put("sessionSize", job.sessionSize, asNumber);
    put("remoteFileID", job.remoteFileID, asText);
    put("notBefore", job.notBefore, asDate);
    put("lastError", job.lastError, asText);
    put("backgroundTaskID", job.backgroundTaskID, asNumber);
    put("uploadedAt", job.uploadedAt, asDate);
    return object;
}

} // namespace

namespace UploadQueueCodec {

QByteArray encode(const UploadQueueState &state)
{
    QJsonArray folders;
    for (auto it = state.incidentFolders.begin(); it != state.incidentFolders.end(); ++it) {
        folders.append(uuidText(it.key()));
        folders.append(it.value());
    }
    QJsonArray jobs;
    for (const UploadJob &job : state.jobs)
        jobs.append(encodeJob(job));
    QJsonObject object{{QStringLiteral("incidentFolders"), folders}, {QStringLiteral("jobs"), jobs}};
    if (state.rootFolderID)
        object.insert(QStringLiteral("rootFolderID"), *state.rootFolderID);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<UploadQueueState> decode(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue root = object.value(QStringLiteral("rootFolderID"));
    const QJsonValue folders = object.value(QStringLiteral("incidentFolders"));
    const QJsonValue jobs = object.value(QStringLiteral("jobs"));
    if (!folders.isArray() || !jobs.isArray() || !(root.isUndefined() || root.isNull() || root.isString()))
        return std::nullopt;

    UploadQueueState state;
    if (root.isString())
        state.rootFolderID = root.toString();
    const QJsonArray pairs = folders.toArray();
    if (pairs.size() % 2 != 0)
        return std::nullopt;
    for (qsizetype i = 0; i < pairs.size(); i += 2) {
        const QUuid incident = QUuid::fromString(pairs.at(i).toString());
        if (incident.isNull() || !pairs.at(i + 1).isString())
            return std::nullopt;
        state.incidentFolders.insert(incident, pairs.at(i + 1).toString());
    }
    for (const QJsonValue &value : jobs.toArray()) {
        auto job = decodeJob(value);
        if (!job)
            return std::nullopt;
        state.jobs.append(std::move(*job));
    }
    return state;
}

} // namespace UploadQueueCodec

UploadQueueFile::UploadQueueFile(const QString &dataDirectory)
    : m_dataDirectory(dataDirectory), m_path(QDir(dataDirectory).filePath(QStringLiteral("upload-queue.json")))
{
}

UploadQueueState UploadQueueFile::loadQueueState() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return UploadQueueCodec::decode(file.readAll()).value_or(UploadQueueState{});
}

void UploadQueueFile::save(const UploadQueueState &state) const
{
    const QByteArray bytes = UploadQueueCodec::encode(state);
    QDir().mkpath(m_dataDirectory);
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(bytes);
    // Open session URLs accept bytes without a token: only this user may read them.
    if (file.commit())
        QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace quedra
