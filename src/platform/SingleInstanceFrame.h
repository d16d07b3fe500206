#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringList>

#include <optional>

// What a second instance sends the running one: a 32-bit big-endian length, then that many bytes
// of a JSON array of strings (the URLs it was started with).
namespace quedra::single_instance {

inline constexpr qsizetype kHeaderBytes = 4;
inline constexpr qsizetype kMaxPayloadBytes = 64 * 1024;

// The frame for `urls`; nothing when its payload would be longer than the listener takes.
std::optional<QByteArray> encodeFrame(const QStringList &urls);

// The first frame at the start of `buffered`, as far as it has arrived.
struct FrameRead {
    enum class Status {
        incomplete, // more bytes may complete it
        complete,   // `urls` holds it; it took `consumed` bytes
        malformed,  // no bytes to come can make it valid: drop the sender
    };
    Status status = Status::incomplete;
    QStringList urls;
    qsizetype consumed = 0;
};
FrameRead readFrame(QByteArrayView buffered);

} // namespace quedra::single_instance
