/*
 * Loads the settings once from the key/value store and afterwards answers reads from the fields.
 * Each typed setter updates its field, emits its signal, writes the key and ends in written(),
 * which calls the listener; the raw-value setters validate and then go through the typed ones.
 */
#include "core/SettingsStore.h"

namespace quedra {
namespace {

bool storedFlag(const KeyValueStore &defaults, const QString &key)
{
    const QVariant value = defaults.value(key);
    // A missing key or a value of another type counts as true, so even a stored text "false" reads
    // as true.
    return value.typeId() == QMetaType::Bool ? value.toBool() : true;
}

LocationAccuracyOption storedAccuracy(const KeyValueStore &defaults)
{
    const QVariant value = defaults.value(SettingsStore::kLocationAccuracyKey);
    if (value.typeId() != QMetaType::QString)
        return LocationAccuracyOption::best;
    return LocationAccuracyOptions::fromRawValue(value.toString()).value_or(LocationAccuracyOption::best);
}

LocationUpdateInterval storedInterval(const KeyValueStore &defaults)
{
    const QVariant value = defaults.value(SettingsStore::kLocationIntervalKey);
    // The setter writes a qlonglong, but a plain int is accepted as well. Other types, such as the
    // text "60", give the default of one minute.
    const bool isInteger = value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int;
    if (!isInteger)
        return LocationUpdateInterval::minutes1;
    return LocationUpdateIntervals::fromRawValue(value.toLongLong()).value_or(LocationUpdateInterval::minutes1);
}

} // namespace

SettingsStore::SettingsStore(KeyValueStore &defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_showTimestamp(storedFlag(defaults, kShowTimestampKey))
    , m_showCoordinates(storedFlag(defaults, kShowCoordinatesKey))
    , m_locationAccuracy(storedAccuracy(defaults))
    , m_locationInterval(storedInterval(defaults))
    , m_uploadWhileRecording(storedFlag(defaults, kUploadWhileRecordingKey))
{
}

void SettingsStore::setShowTimestamp(bool value)
{
    m_showTimestamp = value;
    // Slots run directly from this signal already read the new value through the getter, while the
    // store still holds the old one. The value is not compared with the previous one, so assigning
    // the same value again also signals, writes and notifies.
    emit showTimestampChanged();
    m_defaults.setValue(kShowTimestampKey, value);
    written();
}

void SettingsStore::setShowCoordinates(bool value)
{
    m_showCoordinates = value;
    emit showCoordinatesChanged();
    m_defaults.setValue(kShowCoordinatesKey, value);
    written();
}

void SettingsStore::setLocationAccuracy(LocationAccuracyOption value)
{
    m_locationAccuracy = value;
    emit locationAccuracyChanged();
    m_defaults.setValue(kLocationAccuracyKey, LocationAccuracyOptions::rawValue(value));
    written();
}

void SettingsStore::setLocationInterval(LocationUpdateInterval value)
{
    m_locationInterval = value;
    emit locationIntervalChanged();
    m_defaults.setValue(kLocationIntervalKey, qlonglong(LocationUpdateIntervals::rawValue(value)));
    written();
}

void SettingsStore::setUploadWhileRecording(bool value)
{
    m_uploadWhileRecording = value;
    emit uploadWhileRecordingChanged();
    m_defaults.setValue(kUploadWhileRecordingKey, value);
    written();
}

QString SettingsStore::locationAccuracyRawValue() const
{
    return LocationAccuracyOptions::rawValue(m_locationAccuracy);
}

void SettingsStore::setLocationAccuracyRawValue(const QString &raw)
{
    // An unknown raw value is dropped: the field keeps its value, with no signal, no write and no
    // listener call.
    if (const auto option = LocationAccuracyOptions::fromRawValue(raw))
        setLocationAccuracy(*option);
}

int SettingsStore::locationIntervalRawValue() const
{
    return LocationUpdateIntervals::rawValue(m_locationInterval);
}

void SettingsStore::setLocationIntervalRawValue(int seconds)
{
    if (const auto interval = LocationUpdateIntervals::fromRawValue(seconds))
        setLocationInterval(*interval);
}

void SettingsStore::written()
{
    // The listener is optional, and calling an empty std::function would throw.
    if (m_onChange)
        m_onChange();
}

} // namespace quedra
