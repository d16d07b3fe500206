#include "uploads/UploadQueueFile.h"

#include "platform/WholeWrite.h"

#include "storage/Incident.h"
#include "storage/IncidentCodec.h"

#include <QDateTime>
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
    bool optionalFlag(const char *key)
    {
        return absent(key) ? false : boolean(key);
    }
    std::optional<double> optionalNumber(const char *key)
    {
        if (absent(key))
            return std::nullopt;
        const QJsonValue value = m_object.value(QLatin1String(key));
        if (!value.isDouble() || value.toDouble() < 0)
            m_ok = false;
        return value.toDouble();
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
        // Held as it will be written, so that a save and a reload give the same URL (a '#' after
        // the first one, for one, comes back percent-encoded).
        const QUrl url(QUrl(text(key), QUrl::StrictMode).toString(QUrl::FullyEncoded), QUrl::StrictMode);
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
    job.blockIsOpen = r.optionalFlag("blockIsOpen");
    job.confirmedBytes = r.optionalInteger("confirmedBytes");
    job.confirmedSeconds = r.optionalNumber("confirmedSeconds");
    job.mediaSeconds = r.optionalNumber("mediaSeconds");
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
    // Written only when set, so that queues without streamed blocks read as before.
    if (job.blockIsOpen)
        object.insert(QStringLiteral("blockIsOpen"), true);
    put("confirmedBytes", job.confirmedBytes, asNumber);
    const auto asReal = [](double number) { return QJsonValue(number); };
    put("confirmedSeconds", job.confirmedSeconds, asReal);
    put("mediaSeconds", job.mediaSeconds, asReal);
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

std::optional<Decoded> decode(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue jobs = object.value(QStringLiteral("jobs"));
    if (!jobs.isArray())
        return std::nullopt;

    Decoded decoded;
    UploadQueueState &state = decoded.state;
    // The folder ids are only a cache: a defect there costs a lookup, never a job.
    const QJsonValue root = object.value(QStringLiteral("rootFolderID"));
    if (root.isString())
        state.rootFolderID = root.toString();
    else if (!root.isUndefined() && !root.isNull())
        decoded.droppedFolders = true;
    const QJsonValue folders = object.value(QStringLiteral("incidentFolders"));
    const QJsonArray pairs = folders.toArray();
    bool foldersOK = folders.isArray() && pairs.size() % 2 == 0;
    for (qsizetype i = 0; foldersOK && i < pairs.size(); i += 2) {
        const QUuid incident = QUuid::fromString(pairs.at(i).toString());
        foldersOK = !incident.isNull() && pairs.at(i + 1).isString();
        if (foldersOK)
            state.incidentFolders.insert(incident, pairs.at(i + 1).toString());
    }
    if (!foldersOK) {
        state.rootFolderID.reset();
        state.incidentFolders.clear();
        decoded.droppedFolders = true;
    }

    for (const QJsonValue &value : jobs.toArray()) {
        auto job = decodeJob(value);
        if (job)
            state.jobs.append(std::move(*job));
        else
            ++decoded.skippedJobs;
    }
    return decoded;
}

} // namespace UploadQueueCodec

UploadQueueFile::UploadQueueFile(const QString &dataDirectory)
    : m_dataDirectory(dataDirectory), m_path(QDir(dataDirectory).filePath(QStringLiteral("upload-queue.json")))
{
}

UploadQueueState UploadQueueFile::loadQueueState()
{
    QFile file(m_path);
    if (!file.exists())
        return {};
    std::optional<UploadQueueCodec::Decoded> decoded;
    if (file.open(QIODevice::ReadOnly))
        decoded = UploadQueueCodec::decode(file.readAll());
    file.close();
    if (!decoded || !decoded->isComplete())
        m_mustNotOverwrite = !keepAside();
    return decoded ? decoded->state : UploadQueueState{};
}

bool UploadQueueFile::keepAside()
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    // rename() never replaces an existing file, so an earlier defective file survives a second one.
    for (int n = 0; n < 1000; ++n) {
        const QString suffix = n == 0 ? QString() : QStringLiteral("-%1").arg(n);
        const QString aside = m_path + QLatin1Char('.') + stamp + suffix + QStringLiteral(".corrupt");
        if (QFile::exists(aside))
            continue;
        if (!QFile::rename(m_path, aside))
            return false;
        m_keptAside = aside;
        return true;
    }
    return false;
}

std::optional<QString> UploadQueueFile::save(const UploadQueueState &state) const
{
    const auto failed = [](const QString &why) {
        return QStringLiteral("No se pudo guardar la cola de subidas: %1").arg(why);
    };
    if (m_mustNotOverwrite) {
        return failed(QStringLiteral("el archivo %1 no se pudo leer ni apartar, y no se sobrescribe.")
                          .arg(QDir::toNativeSeparators(m_path)));
    }
    const QByteArray bytes = UploadQueueCodec::encode(state);
    QDir().mkpath(m_dataDirectory);
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return failed(file.errorString());
    // Open session URLs accept bytes without a token: only this user may read them, from the first byte on.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!writeWhole(file, bytes) || !file.commit())
        return failed(file.errorString());
    return std::nullopt;
}

} // namespace quedra
