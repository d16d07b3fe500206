#pragma once

#include "location/LocationOptions.h"
#include "platform/KeyValueStore.h"

#include <QObject>

#include <functional>

namespace quedra {

// The user settings, kept in the key/value store under "settings.*". Loading never writes;
// every assignment stores the field, writes the key, then calls the change listener.
class SettingsStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showTimestamp READ showTimestamp WRITE setShowTimestamp NOTIFY showTimestampChanged)
    Q_PROPERTY(bool showCoordinates READ showCoordinates WRITE setShowCoordinates NOTIFY showCoordinatesChanged)
    Q_PROPERTY(QString locationAccuracy READ locationAccuracyRawValue WRITE setLocationAccuracyRawValue NOTIFY locationAccuracyChanged)
    Q_PROPERTY(int locationInterval READ locationIntervalRawValue WRITE setLocationIntervalRawValue NOTIFY locationIntervalChanged)
    Q_PROPERTY(bool uploadWhileRecording READ uploadWhileRecording WRITE setUploadWhileRecording NOTIFY uploadWhileRecordingChanged)
public:
    static inline const QString kShowTimestampKey = QStringLiteral("settings.showTimestamp");
    static inline const QString kShowCoordinatesKey = QStringLiteral("settings.showCoordinates");
    static inline const QString kLocationAccuracyKey = QStringLiteral("settings.locationAccuracy");
    static inline const QString kLocationIntervalKey = QStringLiteral("settings.locationInterval");
    static inline const QString kUploadWhileRecordingKey = QStringLiteral("settings.uploadWhileRecording");

    explicit SettingsStore(KeyValueStore &defaults, QObject *parent = nullptr);

    bool showTimestamp() const { return m_showTimestamp; }
    bool showCoordinates() const { return m_showCoordinates; }
    LocationAccuracyOption locationAccuracy() const { return m_locationAccuracy; }
    LocationUpdateInterval locationInterval() const { return m_locationInterval; }
    // The block being written goes to Drive as it grows, not only once it is closed.
    bool uploadWhileRecording() const { return m_uploadWhileRecording; }

    void setShowTimestamp(bool value);
    void setShowCoordinates(bool value);
    void setLocationAccuracy(LocationAccuracyOption value);
    void setLocationInterval(LocationUpdateInterval value);
    void setUploadWhileRecording(bool value);

    // At most one listener; it runs after the new value is readable from the store.
    void setOnChange(std::function<void()> listener) { m_onChange = std::move(listener); }

    QString locationAccuracyRawValue() const;
    void setLocationAccuracyRawValue(const QString &raw);
    int locationIntervalRawValue() const;
    void setLocationIntervalRawValue(int seconds);

signals:
    void showTimestampChanged();
    void showCoordinatesChanged();
    void locationAccuracyChanged();
    void locationIntervalChanged();
    void uploadWhileRecordingChanged();

private:
    void written();

    KeyValueStore &m_defaults;
    std::function<void()> m_onChange;
    bool m_showTimestamp = true;
    bool m_showCoordinates = true;
    LocationAccuracyOption m_locationAccuracy = LocationAccuracyOption::best;
    LocationUpdateInterval m_locationInterval = LocationUpdateInterval::minutes1;
    bool m_uploadWhileRecording = true;
};

} // namespace quedra
