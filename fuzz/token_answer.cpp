// An answer of Google's token endpoint: the first two bytes pick the HTTP status, the third whether
// the body was cut, the rest is the body. Only a whole success answer may read as tokens; any other
// becomes an error with a text for the screens. The same body also goes in as an ID token, whose
// e-mail is read without verifying the signature.
#include "FuzzSupport.h"

#include "account/GoogleOAuth.h"

using namespace quedra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    HttpAnswer answer;
    answer.status = 100 + ((data[0] << 8) | data[1]) % 500;
    answer.bodyTruncated = data[2] & 1;
    answer.body = fuzzBytes(data + 3, size - 3);

    const Result<TokenResponse> result = GoogleOAuth::readTokenAnswer(answer);
    if (result) {
        FUZZ_REQUIRE(answer.isSuccess() && !answer.bodyTruncated);
        (void)GoogleOAuth::emailFromIDToken(result->idToken);
    } else {
        (void)result.failure().description();
    }
    (void)GoogleOAuth::emailFromIDToken(QString::fromUtf8(answer.body));
    return 0;
}
