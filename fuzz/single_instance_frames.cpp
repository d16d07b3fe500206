// What a second start sends the running app on the single-instance socket: a length and a JSON
// array of URLs. The listener peeks at whatever has arrived each time more does, so a frame must
// read the same from every longer prefix once it reads at all; what decodes must encode back to a
// frame that decodes the same. The first input byte sets the step between the prefixes tried.
#include "FuzzSupport.h"

#include "platform/SingleInstanceFrame.h"

#include <QString>

using namespace quedra::single_instance;

namespace {

bool sameRead(const FrameRead &a, const FrameRead &b)
{
    return a.status == b.status && a.urls == b.urls && a.consumed == b.consumed;
}

bool isValidText(const QStringList &urls)
{
    for (const QString &url : urls)
        if (!QStringView(url).isValidUtf16())
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const qsizetype step = 1 + data[0] % 16;
    const QByteArray stream = fuzzBytes(data + 1, size - 1);

    const FrameRead whole = readFrame(stream);
    switch (whole.status) {
    case FrameRead::Status::incomplete:
        FUZZ_REQUIRE(whole.urls.isEmpty() && whole.consumed == 0);
        break;
    case FrameRead::Status::malformed:
        FUZZ_REQUIRE(whole.urls.isEmpty() && whole.consumed == 0 && stream.size() >= kHeaderBytes);
        break;
    case FrameRead::Status::complete:
        FUZZ_REQUIRE(whole.consumed >= kHeaderBytes && whole.consumed <= stream.size());
        FUZZ_REQUIRE(whole.consumed - kHeaderBytes <= kMaxPayloadBytes);
        // Bytes after the frame are not its business.
        FUZZ_REQUIRE(sameRead(readFrame(QByteArrayView(stream).first(whole.consumed)), whole));
        break;
    }

    // As it arrives: nothing until it reads, then the same as the whole from there on.
    bool settled = false;
    for (qsizetype length = 0; length <= stream.size(); length += step) {
        const FrameRead prefix = readFrame(QByteArrayView(stream).first(length));
        if (prefix.status == FrameRead::Status::incomplete) {
            FUZZ_REQUIRE(!settled);
            continue;
        }
        settled = true;
        FUZZ_REQUIRE(sameRead(prefix, whole));
    }

    if (whole.status == FrameRead::Status::complete && isValidText(whole.urls)) {
        if (const auto again = encodeFrame(whole.urls)) {
            const FrameRead reread = readFrame(*again);
            FUZZ_REQUIRE(reread.status == FrameRead::Status::complete && reread.urls == whole.urls
                         && reread.consumed == again->size());
        }
    }
    return 0;
}
