// The stored tokens (keychain entry or fallback file): what decodes must be stored and read back
// to the same tokens.
#include "FuzzSupport.h"

#include "account/GoogleTokens.h"

using namespace quedra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::optional<GoogleTokens> tokens = GoogleTokens::fromJson(fuzzBytes(data, size));
    if (!tokens)
        return 0;
    FUZZ_REQUIRE(tokens->expiresAt.isValid());
    const std::optional<GoogleTokens> reloaded = GoogleTokens::fromJson(tokens->toJson());
    FUZZ_REQUIRE(reloaded);
    FUZZ_REQUIRE(*reloaded == *tokens);
    return 0;
}
