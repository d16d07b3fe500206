/*
 * Turns an incident into JSON and back, and checks on reading that the names in it are ones the
 * app would give. Decoding has two levels of strictness: a missing or malformed field makes the
 * whole incident unreadable, while a well-formed block with a foreign name is only left out and
 * reported. The field helpers return nothing for a wrong type, which lets the decoders test all
 * their fields in one condition. Dates are written in UTC to the second, and reading accepts only
 * that shape or one with a numeric offset.
 */
#include "storage/IncidentCodec.h"

#include "storage/BlockNames.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace quedra::IncidentCodec {
namespace {

QJsonObject encodeChunk(const IncidentChunk &chunk)
{
    return QJsonObject{
        {QStringLiteral("byteCount"), chunk.byteCount},
        {QStringLiteral("duration"), chunk.duration},
        {QStringLiteral("fileName"), chunk.fileName},
        {QStringLiteral("id"), uuidText(chunk.id)},
        {QStringLiteral("index"), chunk.index},
        {QStringLiteral("remoteName"), chunk.remoteName},
        {QStringLiteral("startedAt"), dateText(chunk.startedAt)},
    };
}

std::optional<QString> stringField(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// JSON numbers are read as doubles, so 3.5 is refused here instead of being cut to 3. The limit
// lies below 2^53 (about 9.007e15), up to which a double holds each whole number exactly, and
// keeps the cast in range. Negative numbers pass; a block's index is checked later.
std::optional<qint64> integerField(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    double whole = 0;
    if (std::modf(number, &whole) != 0.0 || std::fabs(number) > 9.0e15)
        return std::nullopt;
    return static_cast<qint64>(number);
}

std::optional<QUuid> uuidField(const QJsonObject &object, const QString &key)
{
    const auto text = stringField(object, key);
    if (!text)
        return std::nullopt;
    const QUuid id = QUuid::fromString(*text);
    // Malformed text parses to the null UUID, so this one test catches both that and a null UUID
    // written out.
    if (id.isNull())
        return std::nullopt;
    return id;
}

std::optional<QDateTime> dateField(const QJsonObject &object, const QString &key)
{
    const auto text = stringField(object, key);
    return text ? parseDate(*text) : std::nullopt;
}

// Checks types only. Whether index and names fit together is left to chunkNameProblem, as a
// failure here rejects the whole incident and not just the block.
std::optional<IncidentChunk> decodeChunk(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto id = uuidField(object, QStringLiteral("id"));
    const auto index = integerField(object, QStringLiteral("index"));
    const auto fileName = stringField(object, QStringLiteral("fileName"));
    const auto remoteName = stringField(object, QStringLiteral("remoteName"));
    const auto startedAt = dateField(object, QStringLiteral("startedAt"));
    const auto byteCount = integerField(object, QStringLiteral("byteCount"));
    const QJsonValue duration = object.value(QStringLiteral("duration"));
    if (!id || !index || !fileName || !remoteName || !startedAt || !byteCount || !duration.isDouble())
        return std::nullopt;
    return IncidentChunk{*id, *index, *fileName, *remoteName, *startedAt, duration.toDouble(), *byteCount};
}

// A name as a report shows it: one line of bounded length, whatever the file held.
QString shownName(const QString &name)
{
    constexpr qsizetype kShown = 60;
    QString shown = name.left(kShown);
    // Works on UTF-16 units: a line break becomes one question mark, and a character stored as a
    // surrogate pair becomes two. A name of 61 units shows its first 60 and an ellipsis.
    for (QChar &c : shown) {
        if (!c.isPrint())
            c = QLatin1Char('?');
    }
    return name.size() > kShown ? shown + QStringLiteral("…") : shown;
}

// Why the chunk's names are not the app's, or nothing when they are.
std::optional<QString> chunkNameProblem(const IncidentChunk &chunk)
{
    // The index comes first because both expected names are derived from it.
    if (chunk.index < 1)
        return QStringLiteral("el bloque %1 no tiene un número válido").arg(chunk.index);
    if (chunk.fileName != chunkFileName(chunk.index))
        return QStringLiteral("el bloque %1 tiene el nombre de archivo «%2»").arg(chunk.index).arg(shownName(chunk.fileName));
    if (!isChunkRemoteName(chunk.remoteName, chunk.index))
        return QStringLiteral("el bloque %1 tiene el nombre en Google Drive «%2»").arg(chunk.index).arg(shownName(chunk.remoteName));
    return std::nullopt;
}

// Internet date-time without fractions: 2026-10-16T18:00:00Z or 2026-10-16T12:00:00-06:00. Checked
// character by character: a long history has tens of thousands of dates to read at every start.
bool hasDateShape(QStringView text)
{
    static constexpr QLatin1StringView kDateTime("9999-99-99T99:99:99");
    static constexpr QLatin1StringView kOffset("+99:99");
    // '9' in a shape stands for any ASCII digit.
    const auto fits = [](QStringView part, QLatin1StringView shape) {
        for (qsizetype i = 0; i < shape.size(); ++i) {
            const char16_t c = part[i].unicode();
            const char wanted = shape[i].toLatin1();
            if (wanted == '9' ? c < u'0' || c > u'9' : c != char16_t(wanted))
                return false;
        }
        return true;
    };
    if (text.size() < kDateTime.size() || !fits(text.first(kDateTime.size()), kDateTime))
        return false;
    const QStringView zone = text.sliced(kDateTime.size());
    if (zone == QLatin1String("Z"))
        return true;
    // The sign is tested apart, since the shape holds only a plus while a minus is just as valid.
    return zone.size() == kOffset.size() && (zone[0] == QLatin1Char('+') || zone[0] == QLatin1Char('-'))
           && fits(zone.sliced(1), kOffset.sliced(1));
}

} // namespace

// Fractions of a second are dropped, so 18:00:00.750 is stored as 18:00:00Z and an incident read
// back may differ from the one in memory by less than a second.
QString dateText(const QDateTime &date)
{
    QDateTime utc = date.toUTC();
    utc.setTime(QTime(utc.time().hour(), utc.time().minute(), utc.time().second()));
    return utc.toString(Qt::ISODate);
}

// The shape is tested first because Qt's ISO parser also takes other forms, such as a time without
// a zone, which it reads as local time. Qt then refuses what merely looks right, such as month 13.
std::optional<QDateTime> parseDate(const QString &text)
{
    if (!hasDateShape(text))
        return std::nullopt;
    const QDateTime date = QDateTime::fromString(text, Qt::ISODate);
    if (!date.isValid())
        return std::nullopt;
    return date.toUTC();
}

QByteArray encode(const Incident &incident)
{
    QJsonArray chunks;
    for (const IncidentChunk &chunk : incident.chunks)
        chunks.append(encodeChunk(chunk));
    QJsonObject object{
        {QStringLiteral("chunks"), chunks},
        {QStringLiteral("driveFolderName"), incident.driveFolderName},
        {QStringLiteral("id"), uuidText(incident.id)},
        {QStringLiteral("startedAt"), dateText(incident.startedAt)},
    };
    // An open incident has no endedAt key at all; decode reads a missing key and a null alike as
    // still open.
    if (incident.endedAt)
        object.insert(QStringLiteral("endedAt"), dateText(*incident.endedAt));
    // QJsonObject keeps its keys sorted, which is the stored order.
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

// The optional list receives one line for each thing changed or left out. It can already hold
// entries when the result is nothing, because a later field may still fail.
std::optional<Incident> decode(const QByteArray &json, QStringList *rejected)
{
    const auto reject = [rejected](const QString &entry) {
        if (rejected)
            rejected->append(entry);
    };
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const auto id = uuidField(object, QStringLiteral("id"));
    const auto startedAt = dateField(object, QStringLiteral("startedAt"));
    const auto driveFolderName = stringField(object, QStringLiteral("driveFolderName"));
    const QJsonValue chunksValue = object.value(QStringLiteral("chunks"));
    if (!id || !startedAt || !driveFolderName || !chunksValue.isArray())
        return std::nullopt;

    Incident incident{*id, *startedAt, std::nullopt, *driveFolderName, {}};
    // A foreign folder name does not cost the incident: it is replaced by the one derived from the
    // start time, written in the system's current time zone.
    if (!isIncidentDriveFolderName(incident.driveFolderName)) {
        incident.driveFolderName = incidentDriveFolderName(*startedAt);
        reject(QStringLiteral("la carpeta en Google Drive «%1» se llama ahora «%2»")
                   .arg(shownName(*driveFolderName), incident.driveFolderName));
    }
    if (object.contains(QStringLiteral("endedAt")) && !object.value(QStringLiteral("endedAt")).isNull()) {
        const auto endedAt = dateField(object, QStringLiteral("endedAt"));
        // A present but unreadable end must not pass for a missing one, or a finished incident
        // would come back as open.
        if (!endedAt)
            return std::nullopt;
        incident.endedAt = *endedAt;
    }
    const QJsonArray chunks = chunksValue.toArray();
    incident.chunks.reserve(chunks.size());
    for (const QJsonValue &value : chunks) {
        const auto chunk = decodeChunk(value);
        if (!chunk)
            return std::nullopt;
        if (const auto problem = chunkNameProblem(*chunk)) {
            reject(*problem + QStringLiteral(": se deja fuera"));
            continue;
        }
        incident.chunks.append(*chunk);
    }
    return incident;
}

} // namespace quedra::IncidentCodec
