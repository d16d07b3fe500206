#pragma once

#include <QByteArray>
#include <optional>

namespace quedra::emulator {

// The Content-Range of a resumable-upload PUT:
// "bytes first-last/total", "bytes first-last/*", "bytes */total" or "bytes */*".
struct ContentRange {
    bool hasRange = false;  // false for the "*/..." status-query forms
    qint64 first = 0;
    qint64 last = -1;
    std::optional<qint64> total;  // empty for "/*"

    qint64 length() const { return hasRange ? last - first + 1 : 0; }

    // Empty for anything malformed (including first > last or last >= total).
    static std::optional<ContentRange> parse(const QByteArray &value);
};

} // namespace quedra::emulator
