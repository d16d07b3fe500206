// The agent's socket stream as either side reads it: length-prefixed frames, the first one under
// the greeting limit, each message then taken apart by the decoders its type calls for.
#include "FuzzSupport.h"

#include "uploads/TransferProtocol.h"

#include <QBuffer>
#include <QJsonArray>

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray stream = fuzzBytes(data, size);
    QBuffer device(&stream);
    device.open(QIODevice::ReadOnly);

    FrameReader reader(kMaxGreetingFrameBytes);
    int frames = 0;
    while (const std::optional<QJsonObject> message = reader.next(device)) {
        decodeMessage(*message);
        if (++frames == 1)
            reader.setLimit(kMaxFrameBytes);
    }
    // A reader that stops must say why, unless it only waits for more bytes.
    if (reader.failed())
        FUZZ_REQUIRE(!reader.next(device));
    return 0;
}
