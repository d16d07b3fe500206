// The fragment copy of the export, given a block as a kill or another program leaves it, alone and
// twice in a row. Either it declines (nothing left behind, the packet copy takes over), fails (nothing
// left behind), or writes a movie its own reader reads back whole, with every video sample of the
// blocks, and twice the block lasts twice as long.
#include "FuzzFiles.h"
#include "FuzzSupport.h"
#include "MovieFiles.h"

#include "storage/BlockFragments.h"
#include "storage/FragmentJoiner.h"

#include <QFileInfo>

#include <cmath>

using namespace quedra;
using namespace quedra::BlockFragments;

namespace {

std::size_t videoSamples(const std::vector<Fragment> &fragments, uint32_t videoID)
{
    std::size_t count = 0;
    for (const Fragment &fragment : fragments) {
        for (const TrackFragment &track : fragment.tracks) {
            if (track.trackId != videoID)
                continue;
            for (const Run &run : track.runs)
                count += run.samples.size();
        }
    }
    return count;
}

struct Joined {
    std::optional<JoinedMovie> movie; // nothing when declined or failed
    bool declined = false;
};

Joined join(const QDir &dir, const QString &block, int copies, std::size_t blockVideoSamples)
{
    const QString target = dir.filePath(QStringLiteral("joined.mov"));
    const QStringList before = namesIn(dir);
    const std::vector<QString> blocks(std::size_t(copies), block);
    const auto result = FragmentJoiner::join(blocks, target, {}, nullptr);
    Joined joined;
    if (!result || !std::holds_alternative<JoinedMovie>(*result)) {
        // Declined or failed: nothing of it stays beside the blocks.
        FUZZ_REQUIRE(namesIn(dir) == before);
        joined.declined = !result;
        return joined;
    }
    const JoinedMovie &movie = std::get<JoinedMovie>(*result);
    FUZZ_REQUIRE(movie.path == target && movie.blocksUsed == copies);
    FUZZ_REQUIRE(std::isfinite(movie.duration) && movie.duration >= 0);
    FUZZ_REQUIRE(namesIn(dir) == QStringList(before) << QStringLiteral("joined.mov"));

    QFile output(target);
    FUZZ_REQUIRE(output.open(QIODevice::ReadOnly));
    const std::optional<BlockHeader> header = readHeader(output);
    FUZZ_REQUIRE(header);
    const std::optional<std::vector<Fragment>> fragments = readFragments(output, *header);
    FUZZ_REQUIRE(fragments);
    FUZZ_REQUIRE(videoSamples(*fragments, header->video->id) == blockVideoSamples * std::size_t(copies));
    output.close();
    QFile::remove(target);
    joined.movie = movie;
    return joined;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzzBytes(data, size);
    // The join opens its blocks by name, and only blocks whose header reads are worth a file.
    MemoryFile memory(bytes);
    const std::optional<BlockHeader> header = readHeader(memory.file());
    if (!header)
        return 0;
    const std::optional<std::vector<Fragment>> fragments = readFragments(memory.file(), *header);
    const std::size_t samples = fragments ? videoSamples(*fragments, header->video->id) : 0;

    const QDir dir = freshScratchDirectory();
    const QString block = dir.filePath(QStringLiteral("block-0001.mov"));
    FUZZ_REQUIRE(writeFile(block, bytes));
    const Joined once = join(dir, block, 1, samples);
    const Joined twice = join(dir, block, 2, samples);
    // Twice may decline where once did not: the second copy's times can pass the latest a fragment may
    // start at.
    FUZZ_REQUIRE(!once.declined || twice.declined);
    if (once.movie && twice.movie)
        FUZZ_REQUIRE(twice.movie->duration == 2 * once.movie->duration);
    return 0;
}
