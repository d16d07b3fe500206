#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <optional>

namespace quedra::emulator {

// The `fields` parameter: "id,name", "files(id,name),nextPageToken",
// "files/id", "*". Unknown names simply select nothing.
class FieldMask {
public:
    static std::optional<FieldMask> parse(const QString &text);
    static FieldMask everything();

    bool includes(const QString &key) const;
    FieldMask child(const QString &key) const;
    QJsonObject apply(const QJsonObject &object) const;

private:
    void merge(const FieldMask &other);

    bool m_all = false;
    QMap<QString, FieldMask> m_children;

    friend class FieldMaskParser;
};

} // namespace quedra::emulator
