// Upload ranges from both ends of a resumable upload: the "Range" of a 308 answer, where the app
// resumes, and the Content-Range of a PUT as the Drive emulator reads it. An accepted range is
// ordered and inside the total, so the length the emulator stores by is never negative.
#include "FuzzSupport.h"

#include "ContentRange.h"
#include "drive/DriveAPI.h"

using quedra::DriveAPI;
using quedra::emulator::ContentRange;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray value = fuzzBytes(data, size);

    FUZZ_REQUIRE(DriveAPI::resumeOffset(QString::fromLatin1(value)) >= 0);

    const std::optional<ContentRange> range = ContentRange::parse(value);
    if (!range)
        return 0;
    FUZZ_REQUIRE(range->length() >= 0);
    if (range->total)
        FUZZ_REQUIRE(*range->total >= 0);
    if (range->hasRange) {
        FUZZ_REQUIRE(range->first >= 0 && range->first <= range->last);
        if (range->total)
            FUZZ_REQUIRE(range->last < *range->total);
    }
    return 0;
}
