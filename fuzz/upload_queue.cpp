// upload-queue.json as found on disk: whatever decodes, even with some jobs skipped, must be saved
// and read back whole and unchanged, or the next save would lose or alter a pending upload.
#include "FuzzSupport.h"

#include "uploads/UploadQueueFile.h"

using namespace quedra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::optional<UploadQueueCodec::Decoded> decoded = UploadQueueCodec::decode(fuzzBytes(data, size));
    if (!decoded)
        return 0;
    const std::optional<UploadQueueCodec::Decoded> reloaded
        = UploadQueueCodec::decode(UploadQueueCodec::encode(decoded->state));
    FUZZ_REQUIRE(reloaded);
    FUZZ_REQUIRE(reloaded->isComplete());
    FUZZ_REQUIRE(reloaded->state == decoded->state);
    return 0;
}
