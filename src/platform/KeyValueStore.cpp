/*
 * Loads the settings file into a map once, at construction, and answers reads from that map. A
 * change goes into the map first, then save() encodes the whole map and commits it through a
 * temporary file. A file that exists but cannot be read or parsed sets a flag, and save() must
 * move that file away before it writes. Failures are kept as text and announced by a signal.
 */
#include "platform/KeyValueStore.h"

#include "platform/DurableCommit.h"
#include "platform/WholeWrite.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cmath>
#include <optional>

namespace quedra {
namespace {

// Bytes have no JSON type; they are kept as an object with one tagged base64 member.
const QString kBytesTag = QStringLiteral("$bytes");

QVariant fromJson(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double: {
        // JSON has a single number type, so whole values come back as integers: 3 gives a
        // qlonglong, 2.5 stays a double. The bound lies just below 2^53, up to which a double
        // holds each integer exactly.
        const double d = value.toDouble();
        double whole = 0;
        if (std::modf(d, &whole) == 0.0 && std::fabs(d) < 9.0e15)
            return static_cast<qlonglong>(d);
        return d;
    }
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        // Exactly one member, the tag, with a string value marks bytes: {"$bytes": "AQI="} gives
        // the two bytes 01 02. Other objects stay maps.
        if (object.size() == 1 && object.value(kBytesTag).isString())
            return QByteArray::fromBase64(object.value(kBytesTag).toString().toLatin1());
        return object.toVariantMap();
    }
    case QJsonValue::Array:
        return value.toArray().toVariantList();
    default:
        return {};
    }
}

QJsonValue toJson(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QByteArray:
        // Tagged here because fromVariant would store a plain string, which fromJson could not
        // tell from text.
        return QJsonObject{{kBytesTag, QString::fromLatin1(value.toByteArray().toBase64())}};
    default:
        return QJsonValue::fromVariant(value);
    }
}

// Nothing when the bytes are no JSON object. An empty file holds no settings yet.
std::optional<QVariantMap> decode(const QByteArray &bytes)
{
    QVariantMap values;
    if (bytes.trimmed().isEmpty())
        return values;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        values.insert(it.key(), fromJson(it.value()));
    return values;
}

QByteArray encode(const QVariantMap &values)
{
    QJsonObject object;
    for (auto it = values.begin(); it != values.end(); ++it)
        object.insert(it.key(), toJson(it.value()));
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

QString saveFailure(const QString &why)
{
    return QStringLiteral("No se pudo guardar la configuración: %1").arg(why);
}

} // namespace

JsonSettingsStore::JsonSettingsStore(const QString &filePath, QObject *parent)
    : QObject(parent), m_filePath(filePath)
{
    QFile file(m_filePath);
    if (!file.exists())
        return;
    // Stays empty both when the file cannot be opened and when it does not parse; either way the
    // store starts without values and the file must be kept.
    std::optional<QVariantMap> values;
    if (file.open(QIODevice::ReadOnly))
        values = decode(file.readAll());
    if (values)
        m_values = std::move(*values);
    else
        m_mustKeepAside = true;
}

JsonSettingsStore::~JsonSettingsStore() = default;

QVariant JsonSettingsStore::value(const QString &key) const
{
    return m_values.value(key);
}

void JsonSettingsStore::setValue(const QString &key, const QVariant &value)
{
    // The map changes before the write, so value() returns the new value even when save() fails.
    m_values.insert(key, value);
    save();
}

void JsonSettingsStore::remove(const QString &key)
{
    // Removing an absent key writes nothing, so it does not retry an earlier failed write either.
    if (m_values.remove(key) > 0)
        save();
}

bool JsonSettingsStore::contains(const QString &key) const
{
    return m_values.contains(key);
}

QString JsonSettingsStore::filePath() const
{
    return m_filePath;
}

QString JsonSettingsStore::lastWriteError() const
{
    return m_lastWriteError;
}

QString JsonSettingsStore::keptAsidePath() const
{
    return m_keptAside;
}

void JsonSettingsStore::save()
{
    // The flag stays set when the move fails, so each later save tries the move again before
    // writing.
    if (m_mustKeepAside && !keepAside()) {
        setLastWriteError(saveFailure(QStringLiteral("el archivo %1 no se pudo leer ni apartar, y no se sobrescribe.")
                                          .arg(QDir::toNativeSeparators(m_filePath))));
        return;
    }
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    // Unbuffered: a buffered save file meets a full disk only while committing, and a short write there
    // would still replace the good file with the cut one.
    QSaveFile file(m_filePath);
    // Leaving without a commit makes QSaveFile discard its temporary file, so the settings file
    // keeps its previous content.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || !writeWhole(file, encode(m_values))) {
        setLastWriteError(saveFailure(file.errorString()));
        return;
    }
    // A failure here may also come from the directory sync, with the new file already in place.
    if (const auto failure = commitDurably(file)) {
        setLastWriteError(saveFailure(*failure));
        return;
    }
    setLastWriteError({});
}

bool JsonSettingsStore::keepAside()
{
    if (!QFileInfo::exists(m_filePath)) { // gone meanwhile: nothing left to keep
        m_mustKeepAside = false;
        return true;
    }
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    // rename() never replaces an existing file, so an earlier unreadable file survives a second one.
    for (int n = 0; n < 1000; ++n) {
        // The stamp counts whole seconds, so names can collide: the first try has no suffix, the
        // next ones end in -1, -2 and so on up to -999.
        const QString suffix = n == 0 ? QString() : QStringLiteral("-%1").arg(n);
        const QString aside = m_filePath + QStringLiteral(".unreadable-") + stamp + suffix;
        if (QFile::exists(aside))
            continue;
        if (!QFile::rename(m_filePath, aside))
            return false;
        syncDirectoryOf(aside);
        m_keptAside = aside;
        m_mustKeepAside = false;
        return true;
    }
    return false;
}

void JsonSettingsStore::setLastWriteError(const QString &error)
{
    // Repeating the same failure emits no second signal; a different text or the return to empty
    // does.
    if (m_lastWriteError == error)
        return;
    m_lastWriteError = error;
    emit lastWriteErrorChanged();
}

} // namespace quedra
