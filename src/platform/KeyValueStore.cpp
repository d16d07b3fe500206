/*
 * Keeps the app's settings in a JSON file by giving QSettings a custom format. QSettings calls
 * readJson() and writeJson() to load and save the file, and these convert each top-level value
 * with fromJson() and toJson(). The store's own methods only forward to QSettings, and those that
 * change something sync at once, so a change does not wait for the event loop or the destructor.
 */
#include "platform/KeyValueStore.h"

#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <cmath>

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
        const double d = value.toDouble();
        double whole = 0;
        // JSON has a single number type, so whole numbers are read as integers: 3 gives a
        // qlonglong, 2.5 a double. The limit lies below 2^53, up to which a double holds each
        // integer exactly.
        if (std::modf(d, &whole) == 0.0 && std::fabs(d) < 9.0e15)
            return static_cast<qlonglong>(d);
        return d;
    }
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        // Undoes the tagging in toJson(). A map whose one member is a text under this tag would
        // come back as bytes as well.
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
        // The bytes "hi" are stored as {"$bytes": "aGk="}; as plain text they could not be told
        // from a string on reading.
        return QJsonObject{{kBytesTag, QString::fromLatin1(value.toByteArray().toBase64())}};
    default:
        return QJsonValue::fromVariant(value);
    }
}

bool readJson(QIODevice &device, QSettings::SettingsMap &map)
{
    const QByteArray bytes = device.readAll();
    // An empty file is a store without keys, not a format error.
    if (bytes.trimmed().isEmpty())
        return true;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        map.insert(it.key(), fromJson(it.value()));
    return true;
}

bool writeJson(QIODevice &device, const QSettings::SettingsMap &map)
{
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(it.key(), toJson(it.value()));
    return device.write(QJsonDocument(object).toJson(QJsonDocument::Indented)) >= 0;
}

QSettings::Format jsonFormat()
{
    // Registered once per process, on first use: QSettings has only a limited number of slots for
    // custom formats, and each registration takes one.
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("json"), readJson, writeJson, Qt::CaseSensitive);
    return format;
}

} // namespace

JsonSettingsStore::JsonSettingsStore(const QString &filePath)
    : m_settings(std::make_unique<QSettings>(filePath, jsonFormat()))
{
}

JsonSettingsStore::~JsonSettingsStore() = default;

QVariant JsonSettingsStore::value(const QString &key) const
{
    return m_settings->value(key);
}

void JsonSettingsStore::setValue(const QString &key, const QVariant &value)
{
    m_settings->setValue(key, value);
    // Writes the change out now and picks up what other processes have written to the file.
    m_settings->sync();
}

void JsonSettingsStore::remove(const QString &key)
{
    m_settings->remove(key);
    m_settings->sync();
}

bool JsonSettingsStore::contains(const QString &key) const
{
    return m_settings->contains(key);
}

QString JsonSettingsStore::filePath() const
{
    return m_settings->fileName();
}

} // namespace quedra
