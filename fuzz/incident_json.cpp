// incident.json as found on disk, and the dates inside it: a decoded incident must be written and
// read back unchanged, and what the app derives from a stored incident (its length, its size, its
// block names) must be computable from any incident that decodes.
#include "FuzzSupport.h"

#include "storage/BlockNames.h"
#include "storage/DisplayTexts.h"
#include "storage/IncidentCodec.h"

using namespace quedra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzzBytes(data, size);

    if (const std::optional<QDateTime> date = IncidentCodec::parseDate(QString::fromUtf8(bytes))) {
        FUZZ_REQUIRE(date->isValid());
        FUZZ_REQUIRE(IncidentCodec::parseDate(IncidentCodec::dateText(*date)) == date);
    }

    const std::optional<Incident> incident = IncidentCodec::decode(bytes);
    if (!incident)
        return 0;
    const std::optional<Incident> reloaded = IncidentCodec::decode(IncidentCodec::encode(*incident));
    FUZZ_REQUIRE(reloaded);
    FUZZ_REQUIRE(*reloaded == *incident);

    (void)DisplayTexts::durationText(incident->totalDuration());
    (void)incident->totalBytes();
    (void)incidentDriveFolderName(incident->startedAt);
    for (const IncidentChunk &chunk : incident->chunks) {
        (void)chunkFileName(chunk.index);
        (void)chunkRemoteName(chunk.index, chunk.startedAt);
    }
    return 0;
}
