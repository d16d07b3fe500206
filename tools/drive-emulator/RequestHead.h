#pragma once

#include "HttpMessage.h"

#include <QByteArray>
#include <QString>

#include <variant>

namespace quedra::emulator {

constexpr qint64 maxRequestLine = 16 * 1024;
constexpr qint64 maxRequestHead = 64 * 1024;
constexpr int maxHeaderCount = 128;

// A head the server answers with an error and a closed connection.
struct HeadRefusal {
    int status = 400;
    QString message;
};

// Nothing yet (more bytes are needed), the request, or why it is refused.
using HeadReading = std::variant<std::monostate, HttpRequest, HeadRefusal>;

// Reads the request head at the start of `buffer`, skipping empty lines before it. A complete head is taken
// off the buffer, which then starts with the body or the next request. The answer depends only on the
// bytes, not on how they were split between calls, as long as the buffer never holds more than
// `headRoom` allows while a head is incomplete.
HeadReading takeRequestHead(QByteArray &buffer);

// How many more bytes a connection may add to `buffer` while its head is incomplete: one past the limit,
// so that an oversized head is seen as such.
inline qint64 headRoom(const QByteArray &buffer)
{
    return maxRequestHead + 1 - buffer.size();
}

} // namespace quedra::emulator
