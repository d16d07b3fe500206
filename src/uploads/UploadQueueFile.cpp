#include "uploads/UploadQueueFile.h"

#include "platform/DurableCommit.h"
#include "platform/WholeWrite.h"

#include "storage/Incident.h"
#include "storage/IncidentCodec.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <deque>

namespace quedra {
namespace {

// Reads one job object; every accessor records a defect instead of throwing. Each key is looked up
// once: a long history's queue holds tens of thousands of jobs.
class JobReader {
public:
    explicit JobReader(const QJsonObject &object) : m_object(object) {}
    bool ok() const { return m_ok; }

    QString text(const char *key) { return textOf(value(key)); }
    QUuid uuid(const char *key) { return uuidOf(value(key)); }
    qint64 integer(const char *key) { return integerOf(value(key)); }
    bool boolean(const char *key) { return booleanOf(value(key)); }
    QDateTime date(const char *key) { return dateOf(value(key)); }
    std::optional<QString> optionalText(const char *key) { return optional(key, &JobReader::textOf); }
    std::optional<QUuid> optionalUuid(const char *key) { return optional(key, &JobReader::uuidOf); }
    std::optional<qint64> optionalInteger(const char *key) { return optional(key, &JobReader::integerOf); }
    std::optional<double> optionalNumber(const char *key) { return optional(key, &JobReader::nonNegativeOf); }
    std::optional<QDateTime> optionalDate(const char *key) { return optional(key, &JobReader::dateOf); }
    std::optional<QUrl> optionalURL(const char *key) { return optional(key, &JobReader::urlOf); }
    bool optionalFlag(const char *key) { return optional(key, &JobReader::booleanOf).value_or(false); }
    template <typename Enum>
    Enum choice(const char *key, std::optional<Enum> (*fromText)(const QString &))
    {
        const auto parsed = fromText(text(key));
        if (!parsed)
            m_ok = false;
        return parsed.value_or(Enum{});
    }

private:
    QJsonValue value(const char *key) const { return m_object.value(QLatin1String(key)); }

    // Nothing when the key is absent or null; otherwise the value as `of` reads it.
    template <typename T>
    std::optional<T> optional(const char *key, T (JobReader::*of)(const QJsonValue &))
    {
        const QJsonValue found = value(key);
        if (found.isUndefined() || found.isNull())
            return std::nullopt;
        return (this->*of)(found);
    }

    QString textOf(const QJsonValue &value)
    {
        if (!value.isString())
            m_ok = false;
        return value.toString();
    }
    QUuid uuidOf(const QJsonValue &value)
    {
        const QUuid id = QUuid::fromString(textOf(value));
        if (id.isNull())
            m_ok = false;
        return id;
    }
    qint64 integerOf(const QJsonValue &value)
    {
        // A whole number qint64 cannot hold is a defect like a fraction (and casting it is undefined).
        if (!value.isDouble() || double(value.toInteger()) != value.toDouble()) {
            m_ok = false;
            return 0;
        }
        return value.toInteger();
    }
    bool booleanOf(const QJsonValue &value)
    {
        if (!value.isBool())
            m_ok = false;
        return value.toBool();
    }
    QDateTime dateOf(const QJsonValue &value)
    {
        const auto parsed = IncidentCodec::parseDate(textOf(value));
        if (!parsed)
            m_ok = false;
        return parsed.value_or(QDateTime());
    }
    double nonNegativeOf(const QJsonValue &value)
    {
        if (!value.isDouble() || value.toDouble() < 0)
            m_ok = false;
        return value.toDouble();
    }
    QUrl urlOf(const QJsonValue &value)
    {
        // Held as it will be written, so that a save and a reload give the same URL (a '#' after
        // the first one, for one, comes back percent-encoded).
        const QUrl url(QUrl(textOf(value), QUrl::StrictMode).toString(QUrl::FullyEncoded), QUrl::StrictMode);
        if (!url.isValid() || url.isRelative())
            m_ok = false;
        return url;
    }

    QJsonObject m_object;
    bool m_ok = true;
};

// Texts that many jobs repeat (an incident's folder, the MIME types, the common errors) are held once.
class SharedTexts {
public:
    QString operator()(const QString &text) { return *m_texts.insert(text); }
    std::optional<QString> operator()(const std::optional<QString> &text)
    {
        return text ? std::optional<QString>((*this)(*text)) : std::nullopt;
    }

private:
    QSet<QString> m_texts;
};

std::optional<UploadJob> decodeJob(const QJsonValue &value, SharedTexts &shared)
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
    job.folderName = shared(r.text("folderName"));
    job.relativePath = r.text("relativePath");
    job.remoteName = r.text("remoteName");
    job.mimeType = shared(r.text("mimeType"));
    job.createdAt = r.date("createdAt");
    job.phase = r.choice<UploadJob::Phase>("phase", phaseFromText);
    job.sessionURL = r.optionalURL("sessionURL");
    job.sessionSize = r.optionalInteger("sessionSize");
    job.needsStatusQuery = r.boolean("needsStatusQuery");
    job.remoteFileID = r.optionalText("remoteFileID");
    job.attempts = r.integer("attempts");
    job.notBefore = r.optionalDate("notBefore");
    job.lastError = shared(r.optionalText("lastError"));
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


// Reads a JSON text from a device a piece at a time and hands out its values one by one as texts of
// their own, for QJsonDocument to parse and check. A long history's queue holds tens of thousands of
// jobs: as one document it would take several times the file's size in memory, one job at a time
// it takes a few hundred bytes.
class JsonPieces {
public:
    explicit JsonPieces(QIODevice &device) : m_device(device) {}

    // Takes the character, after any white space, when it comes next.
    bool take(char c)
    {
        if (!skipSpace() || m_buffer.at(m_position) != c)
            return false;
        ++m_position;
        return true;
    }
    bool atEnd() { return !skipSpace(); }

    // The next value's whole text, after any white space: an object, array, string, or number or
    // literal. Only where it ends is looked at; nothing when the text ends first.
    std::optional<QByteArray> value()
    {
        if (!skipSpace())
            return std::nullopt;
        const char first = m_buffer.at(m_position);
        qsizetype length = 0;
        int depth = 0;
        bool inString = false;
        bool escaped = false;
        for (;; ++length) {
            if (m_position + length == m_buffer.size() && !fill()) {
                // A number or literal may end with the text; nothing else may.
                if (first == '{' || first == '[' || first == '"')
                    return std::nullopt;
                break;
            }
            const char c = m_buffer.at(m_position + length);
            if (inString) {
                if (escaped)
                    escaped = false;
                else if (c == '\\')
                    escaped = true;
                else if (c == '"')
                    inString = false;
                if (!inString && depth == 0) {
                    ++length;
                    break;
                }
                continue;
            }
            if (c == '"' && (length == 0 || depth > 0)) {
                inString = true;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (depth == 0)
                    break; // the end of the enclosing value closes a number or literal
                if (--depth == 0) {
                    ++length;
                    break;
                }
            } else if (depth == 0 && (c == ',' || c == ':' || isSpace(c))) {
                break;
            }
        }
        // A separator where a value belongs.
        if (length == 0)
            return std::nullopt;
        QByteArray text = m_buffer.mid(m_position, length);
        m_position += length;
        return text;
    }

private:
    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    // True when a character is left after the white space.
    bool skipSpace()
    {
        for (;;) {
            while (m_position < m_buffer.size() && isSpace(m_buffer.at(m_position)))
                ++m_position;
            if (m_position < m_buffer.size())
                return true;
            if (!fill())
                return false;
        }
    }
    // Appends the next piece of the device, dropping what was taken; false at the end.
    bool fill()
    {
        constexpr qint64 kPiece = 64 * 1024;
        m_buffer.remove(0, m_position);
        m_position = 0;
        const qsizetype kept = m_buffer.size();
        m_buffer.resize(kept + kPiece);
        const qint64 got = m_device.read(m_buffer.data() + kept, kPiece);
        m_buffer.resize(kept + std::max<qint64>(got, 0));
        return got > 0;
    }

    QIODevice &m_device;
    QByteArray m_buffer;
    qsizetype m_position = 0;
};

// The value a piece of JSON text holds; nothing when it is no valid JSON.
std::optional<QJsonValue> parsed(const std::optional<QByteArray> &text)
{
    if (!text)
        return std::nullopt;
    const bool container = text->startsWith('{') || text->startsWith('[');
    // A document holds an object or an array: a lone string, number or literal is read as an array's only element.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(container ? *text : '[' + *text + ']', &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    if (!container)
        return document.array().at(0);
    return document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
}

// The jobs of one stretch of the queue's text.
struct DecodedBatch {
    QList<UploadJob> jobs;
    int skipped = 0;
    bool readable = true; // false: one of the texts is no valid JSON
};

// The batch's job texts, joined as the elements of one array: parsed as one document, as every
// element is a whole JSON value of its own the array is valid exactly when each of them is.
struct BatchText {
    QByteArray array;
    qsizetype count = 0;
};

DecodedBatch decodeBatch(const BatchText &text)
{
    DecodedBatch batch;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.array + ']', &error);
    if (error.error != QJsonParseError::NoError) {
        batch.readable = false;
        return batch;
    }
    const QJsonArray values = document.array();
    batch.jobs.reserve(values.size());
    SharedTexts shared;
    for (const QJsonValue &value : values) {
        if (auto job = decodeJob(value, shared))
            batch.jobs.append(std::move(*job));
        else
            ++batch.skipped;
    }
    return batch;
}

// Decodes the jobs' texts in batches, some on a helper thread while the file is read on, and collects
// them in the file's order: a long history's queue is then read in about half the time on two cores.
// A batch that would have to wait for the helper is decoded here, so texts never pile up.
class JobDecoding {
public:
    explicit JobDecoding(UploadQueueCodec::Decoded &into) : m_into(into) { m_helper.setMaxThreadCount(1); }

    void add(const QByteArray &text)
    {
        m_text.array += m_text.count == 0 ? '[' : ',';
        m_text.array += text;
        if (++m_text.count == kBatchSize)
            startBatch();
    }
    // False when one of the texts was no valid JSON.
    bool finish()
    {
        if (m_text.count > 0)
            startBatch();
        while (!m_batches.empty())
            collectOldest();
        return m_readable;
    }

private:
    static constexpr qsizetype kBatchSize = 64;

    void startBatch()
    {
        if (m_batches.empty() || m_batches.back().isFinished())
            m_batches.push_back(QtConcurrent::run(&m_helper, decodeBatch, std::exchange(m_text, {})));
        else
            m_batches.push_back(QtFuture::makeReadyFuture(decodeBatch(std::exchange(m_text, {}))));
        while (!m_batches.empty() && m_batches.front().isFinished())
            collectOldest();
    }
    void collectOldest()
    {
        DecodedBatch batch = m_batches.front().takeResult();
        m_batches.pop_front();
        m_readable = m_readable && batch.readable;
        m_into.skippedJobs += batch.skipped;
        for (UploadJob &job : batch.jobs)
            m_into.state.jobs.append(std::move(job));
    }

    UploadQueueCodec::Decoded &m_into;
    QThreadPool m_helper;
    BatchText m_text;
    std::deque<QFuture<DecodedBatch>> m_batches;
    bool m_readable = true;
};

// Reads the members of the queue's object: the jobs one at a time, the rest whole.
std::optional<UploadQueueCodec::Decoded> readQueue(JsonPieces &in, qsizetype expectedJobs)
{
    UploadQueueCodec::Decoded decoded;
    bool jobsRead = false;
    QJsonValue root;
    QJsonValue folders;
    if (!in.take('{'))
        return std::nullopt;
    if (!in.take('}')) {
        do {
            const auto key = parsed(in.value());
            if (!key || !key->isString() || !in.take(':'))
                return std::nullopt;
            if (key->toString() == QLatin1String("jobs") && in.take('[')) {
                // A key given twice counts with its last value, as in a whole document.
                decoded.state.jobs.clear();
                decoded.state.jobs.reserve(expectedJobs);
                decoded.skippedJobs = 0;
                jobsRead = true;
                if (in.take(']'))
                    continue;
                JobDecoding jobs(decoded);
                do {
                    auto text = in.value();
                    if (!text)
                        return std::nullopt;
                    jobs.add(*text);
                } while (in.take(','));
                if (!jobs.finish() || !in.take(']'))
                    return std::nullopt;
                continue;
            }
            const auto value = parsed(in.value());
            if (!value)
                return std::nullopt;
            if (key->toString() == QLatin1String("jobs"))
                jobsRead = false;
            else if (key->toString() == QLatin1String("rootFolderID"))
                root = *value;
            else if (key->toString() == QLatin1String("incidentFolders"))
                folders = *value;
        } while (in.take(','));
        if (!in.take('}'))
            return std::nullopt;
    }
    if (!in.atEnd() || !jobsRead)
        return std::nullopt;

    UploadQueueState &state = decoded.state;
    // The folder ids are only a cache: a defect there costs a lookup, never a job.
    if (root.isString())
        state.rootFolderID = root.toString();
    else if (!root.isUndefined() && !root.isNull())
        decoded.droppedFolders = true;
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
    return decoded;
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
    QBuffer buffer;
    buffer.setData(json);
    buffer.open(QIODevice::ReadOnly);
    return decode(buffer);
}

std::optional<Decoded> decode(QIODevice &device)
{
    // Room for as many jobs as the text could hold (a job takes more than this), so that the list never
    // moves while it grows; what no job fills is never touched.
    constexpr qint64 kSmallestJobText = 200;
    JsonPieces in(device);
    return readQueue(in, device.isSequential() ? 0 : device.size() / kSmallestJobText);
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
        decoded = UploadQueueCodec::decode(file);
    file.close();
    if (!decoded || !decoded->isComplete())
        m_mustNotOverwrite = !keepAside();
    return decoded ? std::move(decoded->state) : UploadQueueState{};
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
        // Renamed while the data directory may still be being narrowed: the walk can miss the new name.
        QFile::setPermissions(aside, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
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
    if (!writeWhole(file, bytes))
        return failed(file.errorString());
    if (const auto failure = commitDurably(file))
        return failed(*failure);
    return std::nullopt;
}

} // namespace quedra
