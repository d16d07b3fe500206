// One protocol message's JSON, through every decoder, and what decodes must survive the trip back.
#include "FuzzSupport.h"

#include "uploads/TransferProtocol.h"

#include <QJsonDocument>

using namespace quedra;
using namespace quedra::transfer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QJsonDocument document = QJsonDocument::fromJson(fuzzBytes(data, size));
    if (!document.isObject())
        return 0;
    const QJsonObject json = document.object();

    (void)messageType(json);
    (void)launchReasonFromName(json.value(QLatin1String("launch")).toString());
    (void)taskIDsFromJson(json.value(QLatin1String("taskIds")));

    if (const std::optional<TransferRequest> request = requestFromJson(json)) {
        const std::optional<TransferRequest> again = requestFromJson(requestToJson(*request));
        FUZZ_REQUIRE(again);
        // QUrl's == also compares how a character is held ("#" or "%23" in a fragment); what the
        // agent replays is the encoded form.
        FUZZ_REQUIRE(again->method == request->method && again->url.toEncoded() == request->url.toEncoded()
                     && again->headers == request->headers && again->timeout == request->timeout);
    }
    if (const std::optional<Failure> error = errorFromJson(json))
        FUZZ_REQUIRE(errorFromJson(errorToJson(*error)) == error);

    const TaskOutcome outcome = outcomeFromJson(json);
    FUZZ_REQUIRE(outcomeFromJson(outcomeToJson(outcome, true)) == outcome);
    return 0;
}
