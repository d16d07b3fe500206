// upload-queue.json as found on disk: whatever decodes must be saved and read back unchanged,
// or the next save would lose or alter a pending upload.
#include "FuzzSupport.h"

#include "uploads/UploadQueueFile.h"

using namespace quedra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::optional<UploadQueueState> state = UploadQueueCodec::decode(fuzzBytes(data, size));
    if (!state)
        return 0;
    const std::optional<UploadQueueState> reloaded = UploadQueueCodec::decode(UploadQueueCodec::encode(*state));
    FUZZ_REQUIRE(reloaded);
    FUZZ_REQUIRE(*reloaded == *state);
    return 0;
}
