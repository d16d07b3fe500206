// The Location of the answer that opens a resumable session: the first byte picks the configured
// endpoint (Google's, an emulator on this machine, another https origin), the rest is the header.
// An accepted session is one the rule allows: https, or this machine only for an emulator, never
// with user info. It stays the same URL, and allowed, once stored in the queue and read back, and
// once handed to the transfer agent, so that neither drops or redirects a session the app opened.
#include "FuzzSupport.h"

#include "drive/GoogleEndpoints.h"
#include "drive/UploadRule.h"
#include "uploads/TransferProtocol.h"

using namespace quedra;

namespace {

QUrl endpointFor(uint8_t selector)
{
    switch (selector % 3) {
    case 0:
        return GoogleEndpoints::google().uploadFiles;
    case 1:
        return GoogleEndpoints::forBase(QStringLiteral("http://127.0.0.1:8080")).uploadFiles;
    default:
        return GoogleEndpoints::forBase(QStringLiteral("https://drive.example.org")).uploadFiles;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QUrl endpoint = endpointFor(data[0]);
    const std::optional<QUrl> session = sessionURLFromLocation(fuzzBytes(data + 1, size - 1), endpoint);
    if (!session)
        return 0;

    FUZZ_REQUIRE(isAllowedSessionURL(*session, endpoint));
    FUZZ_REQUIRE(session->userInfo().isEmpty());
    FUZZ_REQUIRE(!session->host().isEmpty());
    const QString scheme = session->scheme();
    FUZZ_REQUIRE(scheme == QLatin1String("https") || scheme == QLatin1String("http"));
    if (isLoopbackHost(endpoint.host()))
        FUZZ_REQUIRE(isLoopbackHost(session->host()));
    else
        FUZZ_REQUIRE(scheme == QLatin1String("https"));

    // As upload-queue.json stores it.
    const QUrl stored(session->toString(QUrl::FullyEncoded), QUrl::StrictMode);
    FUZZ_REQUIRE(stored == *session);
    FUZZ_REQUIRE(isAllowedSessionURL(stored, endpoint));

    // As the agent receives it.
    TransferRequest request;
    request.url = *session;
    const std::optional<TransferRequest> received = transfer::requestFromJson(transfer::requestToJson(request));
    FUZZ_REQUIRE(received);
    FUZZ_REQUIRE(received->url == *session);
    FUZZ_REQUIRE(isAllowedSessionURL(received->url, endpoint));
    return 0;
}
