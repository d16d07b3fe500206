// The agent's socket stream as either side reads it: length-prefixed frames, the first one under
// the greeting limit, each message then taken apart by the decoders its type calls for. The first
// input byte sets how many bytes arrive at a time: a stream must read the same in any pieces.
#include "FuzzSupport.h"

#include "uploads/TransferProtocol.h"

#include <QBuffer>
#include <QList>

using namespace quedra::transfer;

namespace {

void decodeMessage(const QJsonObject &message)
{
    const QString type = messageType(message);
    if (type == QLatin1String(message::hello)) {
        (void)launchReasonFromName(message.value(QLatin1String("launch")).toString());
    } else if (type == QLatin1String(message::createTask)) {
        if (const auto request = requestFromJson(message.value(QLatin1String("request")).toObject()))
            FUZZ_REQUIRE(!request->method.isEmpty() && request->url.isValid() && request->timeout.count() >= 0);
    } else if (type == QLatin1String(message::taskCompleted) || type == QLatin1String(message::reply)) {
        (void)outcomeFromJson(message);
        (void)errorFromJson(message.value(QLatin1String("error")).toObject());
    }
    (void)taskIDsFromJson(message.value(QLatin1String("taskIds")));
}

struct Reading {
    QList<QJsonObject> messages;
    bool failed = false;
};

Reading readInPieces(const QByteArray &stream, qsizetype pieceSize)
{
    QByteArray arrived;
    QBuffer device(&arrived);
    device.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    FrameReader reader(kMaxGreetingFrameBytes);
    Reading reading;
    for (qsizetype offset = 0; offset < stream.size() && !reader.failed(); offset += pieceSize) {
        arrived.append(stream.mid(offset, pieceSize));
        while (const std::optional<QJsonObject> message = reader.next(device)) {
            if (reading.messages.isEmpty())
                reader.setLimit(kMaxFrameBytes);
            reading.messages.append(*message);
        }
    }
    reading.failed = reader.failed();
    return reading;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const qsizetype pieceSize = 1 + data[0] % 16;
    const QByteArray stream = fuzzBytes(data + 1, size - 1);

    const Reading whole = readInPieces(stream, qMax<qsizetype>(stream.size(), 1));
    for (const QJsonObject &message : whole.messages)
        decodeMessage(message);

    const Reading pieces = readInPieces(stream, pieceSize);
    FUZZ_REQUIRE(pieces.failed == whole.failed);
    FUZZ_REQUIRE(pieces.messages == whole.messages);
    return 0;
}
