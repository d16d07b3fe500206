/*
 * Decodes form pairs in their original order; lookups return the first match for a repeated key.
 */
#include "FormData.h"

#include <QUrlQuery>

namespace quedra::emulator {

FormData FormData::parse(const QByteArray &encoded)
{
    QByteArray spaced = encoded;
    // Done before percent-decoding, so an encoded plus survives: "a+b%2Bc" becomes "a b+c".
    spaced.replace('+', "%20");
    const QUrlQuery query(QString::fromLatin1(spaced));
    FormData form;
    form.m_items = query.queryItems(QUrl::FullyDecoded);
    return form;
}

std::optional<QString> FormData::value(const QString &key) const
{
    for (const auto &[name, value] : m_items) {
        if (name == key)
            return value;
    }
    return std::nullopt;
}

QString FormData::valueOr(const QString &key, const QString &fallback) const
{
    return value(key).value_or(fallback);
}

} // namespace quedra::emulator
