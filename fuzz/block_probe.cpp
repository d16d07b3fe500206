// The probe every start runs on the blocks a writer left open, given a block as a kill, a full disk or
// another program leaves it, whole and cut: what it reports must be sane (a finite, non-negative
// length, the file's size), and cutting a block can only lose fragments, never find more.
#include "FuzzFiles.h"
#include "FuzzSupport.h"
#include "MovieFiles.h"

#include "storage/BlockFileProbe.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cmath>

using namespace quedra;

namespace {

std::optional<BlockFileFacts> probed(const QDir &dir, QByteArrayView bytes)
{
    const QString path = dir.filePath(QStringLiteral("block-0001.mov"));
    FUZZ_REQUIRE(writeFile(path, bytes.toByteArray()));
    const std::optional<BlockFileFacts> facts = BlockFileProbe::probe(path);
    if (facts) {
        FUZZ_REQUIRE(facts->byteCount == bytes.size());
        FUZZ_REQUIRE(facts->completeFragments >= 0);
        FUZZ_REQUIRE(std::isfinite(facts->duration) && facts->duration >= 0);
        FUZZ_REQUIRE(!facts->startedAt || facts->startedAt->isValid());
    }
    return facts;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray block = fuzzBytes(data, size);
    const QDir dir = freshScratchDirectory();
    const std::optional<BlockFileFacts> whole = probed(dir, block);
    if (!whole)
        return 0;
    // Each cut is a libavformat open: two of them, half way and three quarters in.
    const std::vector<qsizetype> cuts = cutPoints(block);
    for (std::size_t i = 0; i < cuts.size() && i < 2; ++i) {
        const std::optional<BlockFileFacts> part = probed(dir, QByteArrayView(block).first(cuts[i]));
        if (part)
            FUZZ_REQUIRE(part->completeFragments <= whole->completeFragments);
    }
    return 0;
}
