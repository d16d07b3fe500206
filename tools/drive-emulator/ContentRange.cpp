/*
 * Parses the Content-Range header of an upload request strictly, giving no result for malformed
 * input so that a caller can tell it from a valid status query.
 */
#include "ContentRange.h"

namespace quedra::emulator {

namespace {

std::optional<qint64> parseNumber(QByteArrayView text)
{
    // Eighteen digits always fit into qint64, whose largest value has nineteen, so the conversion
    // cannot overflow.
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    return QByteArray(text.data(), text.size()).toLongLong();
}

} // namespace

std::optional<ContentRange> ContentRange::parse(const QByteArray &value)
{
    const QByteArray trimmed = value.trimmed();
    if (!trimmed.startsWith("bytes "))
        return std::nullopt;
    const QByteArray afterUnit = trimmed.mid(6).trimmed();
    const qsizetype slash = afterUnit.indexOf('/');
    if (slash < 0)
        return std::nullopt;
    const QByteArray range = afterUnit.left(slash);
    const QByteArray totalText = afterUnit.mid(slash + 1);

    ContentRange result;
    if (totalText != "*") {
        result.total = parseNumber(totalText);
        if (!result.total)
            return std::nullopt;
    }
    // A status query: hasRange stays false and length() gives 0.
    if (range == "*")
        return result;

    const qsizetype dash = range.indexOf('-');
    if (dash < 0)
        return std::nullopt;
    const auto first = parseNumber(QByteArrayView(range).first(dash));
    const auto last = parseNumber(QByteArrayView(range).sliced(dash + 1));
    if (!first || !last || *first > *last)
        return std::nullopt;
    // The last position is inclusive, so a total of 10 allows 0-9 but not 0-10.
    if (result.total && *last >= *result.total)
        return std::nullopt;
    result.hasRange = true;
    result.first = *first;
    result.last = *last;
    return result;
}

} // namespace quedra::emulator
