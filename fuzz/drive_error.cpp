// A Drive answer that is not a success: the first two bytes pick the status, the rest is the body.
// Google's error envelope or not, it becomes an error with a text for the screens.
#include "FuzzSupport.h"

#include "drive/DriveError.h"
#include "drive/Failure.h"

using namespace quedra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const int status = ((data[0] << 8) | data[1]) % 1000;
    const DriveError error = driveHTTPError(status, fuzzBytes(data + 2, size - 2));
    (void)Failure(error).description();
    return 0;
}
