#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>
#include <utility>

namespace quedra::emulator {

// Decoded application/x-www-form-urlencoded pairs (query strings and token
// bodies). '+' means a space, as in HTML forms and on Google's servers.
class FormData {
public:
    static FormData parse(const QByteArray &encoded);

    std::optional<QString> value(const QString &key) const;
    QString valueOr(const QString &key, const QString &fallback = {}) const;
    bool contains(const QString &key) const { return value(key).has_value(); }
    const QList<std::pair<QString, QString>> &items() const { return m_items; }

private:
    QList<std::pair<QString, QString>> m_items;
};

} // namespace quedra::emulator
