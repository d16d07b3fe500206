#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

namespace quedra {

// The app's typed key/value store: values keep their type across restarts
// (bool, integer, double, text, bytes), so readers can reject a value of the wrong type.
class KeyValueStore {
public:
    virtual ~KeyValueStore() = default;
    // An invalid QVariant when the key is absent.
    virtual QVariant value(const QString &key) const = 0;
    virtual void setValue(const QString &key, const QVariant &value) = 0;
    virtual void remove(const QString &key) = 0;
    virtual bool contains(const QString &key) const = 0;
};

// The app's settings as one JSON file, held in memory and replaced whole on every change (written
// unbuffered, synced, renamed, its directory synced): a change that cannot be written leaves the previous
// file as it was, is reported, and is written again with the next change. One process owns the data
// directory, so what this store holds is what the file holds. A file that does not read is kept aside
// (renamed with ".unreadable-<time>") before the first write, never overwritten.
class JsonSettingsStore final : public QObject, public KeyValueStore {
    Q_OBJECT
    Q_PROPERTY(QString lastWriteError READ lastWriteError NOTIFY lastWriteErrorChanged)
public:
    explicit JsonSettingsStore(const QString &filePath, QObject *parent = nullptr);
    ~JsonSettingsStore() override;

    QVariant value(const QString &key) const override;
    void setValue(const QString &key, const QVariant &value) override;
    void remove(const QString &key) override;
    bool contains(const QString &key) const override;

    QString filePath() const;
    // Empty while the last change is on disk, else why it is not (Spanish).
    QString lastWriteError() const;
    // Where a file that did not read was put, empty while none was.
    QString keptAsidePath() const;

signals:
    void lastWriteErrorChanged();

private:
    void save();
    bool keepAside();
    void setLastWriteError(const QString &error);

    QString m_filePath;
    QVariantMap m_values;
    bool m_mustKeepAside = false; // the file on disk did not read and is still where it was
    QString m_keptAside;
    QString m_lastWriteError;
};

} // namespace quedra
