#pragma once

#include <QString>
#include <QVariant>

#include <memory>

class QSettings;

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

// QSettings over a JSON file (written atomically by QSettings), readable by several processes.
class JsonSettingsStore final : public KeyValueStore {
public:
    explicit JsonSettingsStore(const QString &filePath);
    ~JsonSettingsStore() override;

    QVariant value(const QString &key) const override;
    void setValue(const QString &key, const QVariant &value) override;
    void remove(const QString &key) override;
    bool contains(const QString &key) const override;

    QString filePath() const;

private:
    std::unique_ptr<QSettings> m_settings;
};

} // namespace quedra
