// The Drive emulator's connections as a client's bytes reach them: request heads read the way
// HttpConnection reads them (never more than the head room from the socket), each body skipped by
// its Content-Length, and the stream read again in pieces. A stream must give the same requests and
// the same refusal in any pieces, and every request taken must read back the same once written out.
//
// Input: one byte for the piece size (or count), then the stream, where 0x00 <n> <c> stands for n * 64 copies of
// c (0x00 0x00: one zero byte), so that the fuzzer reaches the head and line limits.
#include "FuzzSupport.h"

#include "RequestHead.h"

#include <QList>

#include <variant>

using namespace quedra::emulator;

namespace {

QByteArray expanded(const uint8_t *data, size_t size)
{
    QByteArray stream;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] != 0) {
            stream.append(char(data[i]));
        } else if (i + 1 < size && data[i + 1] == 0) {
            stream.append('\0');
            ++i;
        } else if (i + 2 < size) {
            stream.append(qsizetype(data[i + 1]) * 64, char(data[i + 2]));
            i += 2;
        }
    }
    return stream;
}

struct Taken {
    HttpRequest request;
    QByteArray body;
};

bool operator==(const HttpRequest &a, const HttpRequest &b)
{
    return a.method == b.method && a.target == b.target && a.path == b.path && a.rawQuery == b.rawQuery
           && a.versionMinor == b.versionMinor && a.headers == b.headers && a.contentLength == b.contentLength;
}

bool operator==(const Taken &a, const Taken &b)
{
    return a.request == b.request && a.body == b.body;
}

struct Reading {
    QList<Taken> requests;
    std::optional<int> refusal;
    QByteArray bodyLeft; // of a request whose body did not arrive whole
    bool operator==(const Reading &) const = default;
};

// The connection's loop: a head is read from a buffer the socket fills up to the head room, a body
// takes its bytes from what the head left in the buffer, then from the socket.
Reading readInPieces(const QByteArray &stream, qsizetype pieceSize)
{
    Reading reading;
    QByteArray socket;   // arrived, not read yet
    QByteArray buffer;
    qsizetype sent = 0;
    qint64 bodyRemaining = -1; // -1: reading a head
    while (true) {
        if (bodyRemaining < 0) {
            HeadReading head = takeRequestHead(buffer);
            if (const auto *refused = std::get_if<HeadRefusal>(&head)) {
                FUZZ_REQUIRE(!refused->message.isEmpty());
                reading.refusal = refused->status;
                return reading;
            }
            if (auto *request = std::get_if<HttpRequest>(&head)) {
                reading.requests.append({std::move(*request), {}});
                bodyRemaining = reading.requests.last().request.contentLength;
                continue;
            }
            FUZZ_REQUIRE(buffer.size() <= maxRequestHead);
            const qint64 room = headRoom(buffer);
            if (room > 0 && !socket.isEmpty()) {
                buffer += socket.first(qMin<qint64>(room, socket.size()));
                socket.remove(0, qMin<qint64>(room, socket.size()));
                continue;
            }
        } else if (bodyRemaining == 0) {
            bodyRemaining = -1;
            continue;
        } else {
            QByteArray &source = buffer.isEmpty() ? socket : buffer;
            if (!source.isEmpty()) {
                const qsizetype take = qsizetype(qMin<qint64>(bodyRemaining, source.size()));
                reading.requests.last().body += source.first(take);
                source.remove(0, take);
                bodyRemaining -= take;
                continue;
            }
        }
        if (sent == stream.size())
            break;
        socket += stream.mid(sent, pieceSize);
        sent = qMin(stream.size(), sent + pieceSize);
    }
    if (bodyRemaining > 0)
        reading.bodyLeft = QByteArray::number(bodyRemaining);
    else if (bodyRemaining < 0)
        reading.bodyLeft = buffer + socket; // an unfinished head
    return reading;
}

// The request written out in its shortest form, which is never longer than the head it was read from.
QByteArray written(const HttpRequest &request)
{
    QByteArray head = request.method + ' ' + request.target + " HTTP/1." + QByteArray::number(request.versionMinor) + '\n';
    for (const auto &[name, value] : request.headers)
        head += name + ':' + value + '\n';
    return head + '\n';
}

void checkRequest(const HttpRequest &request)
{
    FUZZ_REQUIRE(!request.method.isEmpty() && !request.target.isEmpty());
    FUZZ_REQUIRE(request.headers.size() <= maxHeaderCount);
    FUZZ_REQUIRE(request.contentLength >= 0);
    FUZZ_REQUIRE(request.path.startsWith(QLatin1Char('/')));
    for (const auto &[name, value] : request.headers) {
        FUZZ_REQUIRE(!name.isEmpty() && name == name.toLower());
        FUZZ_REQUIRE(value == value.trimmed() && !value.contains('\n'));
    }
    if (request.hasHeader("content-length"))
        FUZZ_REQUIRE(request.header("content-length").toLongLong() == request.contentLength);
    else
        FUZZ_REQUIRE(request.contentLength == 0);

    QByteArray again = written(request);
    HeadReading reread = takeRequestHead(again);
    const auto *same = std::get_if<HttpRequest>(&reread);
    FUZZ_REQUIRE(same);
    FUZZ_REQUIRE(*same == request);
    FUZZ_REQUIRE(again.isEmpty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray stream = expanded(data + 1, size - 1);
    // Every piece makes the head be read again from its start, as each arrival does on a connection:
    // long streams come in at most 64 pieces, so that a run stays quick.
    const qsizetype pieceSize = qMax<qsizetype>(1 + data[0] % 64, stream.size() / (1 + data[0] % 64));

    const Reading whole = readInPieces(stream, qMax<qsizetype>(stream.size(), 1));
    for (const Taken &taken : whole.requests)
        checkRequest(taken.request);

    const Reading pieces = readInPieces(stream, pieceSize);
    FUZZ_REQUIRE(pieces == whole);
    return 0;
}
