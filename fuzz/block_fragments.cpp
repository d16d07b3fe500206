// A block file as a kill, a full disk or another program leaves it, read the way the joiner reads it
// (its header, then its fragments), and the box reader and writer those readers are made of. Whatever
// is read must lie inside the file, and a block cut anywhere must read as the same fragments up to the
// cut: a kill mid-fragment loses that fragment, never one before it. Boxes written back from what the
// box reader found must read the same.
#include "FuzzSupport.h"
#include "MovieFiles.h"

#include "storage/BlockFragments.h"
#include "storage/MovieBoxes.h"

#include <algorithm>

using namespace quedra;
using namespace quedra::BlockFragments;

namespace {

bool sameSample(const Sample &a, const Sample &b)
{
    return a.duration == b.duration && a.size == b.size && a.flags == b.flags
           && a.compositionOffset == b.compositionOffset;
}

bool sameFragment(const Fragment &a, const Fragment &b)
{
    if (a.mdatStart != b.mdatStart || a.mdatEnd != b.mdatEnd || a.tracks.size() != b.tracks.size())
        return false;
    for (std::size_t t = 0; t < a.tracks.size(); ++t) {
        const TrackFragment &x = a.tracks[t];
        const TrackFragment &y = b.tracks[t];
        if (x.tfhd != y.tfhd || x.trackId != y.trackId || x.decodeTime != y.decodeTime || x.runs.size() != y.runs.size())
            return false;
        for (std::size_t r = 0; r < x.runs.size(); ++r) {
            if (x.runs[r].flags != y.runs[r].flags || x.runs[r].dataStart != y.runs[r].dataStart
                || x.runs[r].firstSampleFlags != y.runs[r].firstSampleFlags
                || !std::equal(x.runs[r].samples.begin(), x.runs[r].samples.end(), y.runs[r].samples.begin(),
                               y.runs[r].samples.end(), sameSample))
                return false;
        }
    }
    return true;
}

void checkFragments(const BlockHeader &header, const std::vector<Fragment> &fragments, qint64 fileSize)
{
    qint64 previousEnd = header.end;
    for (const Fragment &fragment : fragments) {
        FUZZ_REQUIRE(fragment.mdatStart > previousEnd && fragment.mdatStart < fragment.mdatEnd);
        FUZZ_REQUIRE(fragment.mdatEnd <= fileSize);
        previousEnd = fragment.mdatEnd;
        for (const TrackFragment &track : fragment.tracks) {
            FUZZ_REQUIRE((header.video && track.trackId == header.video->id)
                         || (header.audio && track.trackId == header.audio->id));
            for (const Run &run : track.runs) {
                qint64 bytes = 0;
                for (const Sample &sample : run.samples)
                    bytes += sample.size;
                FUZZ_REQUIRE(run.dataStart >= fragment.mdatStart && run.dataStart + bytes <= fragment.mdatEnd);
            }
        }
    }
}

// The box tree written back box by box from what the reader found in it.
QByteArray rewritten(QByteArrayView data, int depth)
{
    const auto boxes = MovieBoxes::boxesIn(data);
    FUZZ_REQUIRE(boxes);
    MovieBoxes::Writer writer;
    for (const MovieBoxes::Box &box : *boxes) {
        FUZZ_REQUIRE(box.start <= box.body && box.body <= box.end && box.end <= data.size());
        const qsizetype start = writer.open(box.type);
        const QByteArrayView body = box.bodyOf(data);
        // Containers are taken apart and written again, down to where they do not read as boxes.
        if (depth < 4 && body.size() > 0 && MovieBoxes::boxesIn(body))
            writer.bytes(rewritten(body, depth + 1));
        else
            writer.bytes(body);
        writer.close(start);
    }
    return writer.data();
}

void checkBoxes(const QByteArray &block)
{
    // Only files of boxes with 32-bit sizes and no "to the end" box are written back the same.
    const auto boxes = MovieBoxes::boxesIn(block);
    if (!boxes)
        return;
    bool plain = true;
    for (const MovieBoxes::Box &box : *boxes) {
        const auto header = MovieBoxes::headerOf(box.whole(block));
        FUZZ_REQUIRE(header && header->type == box.type);
        plain = plain && header->headerSize == 8 && header->size != 0;
    }
    if (!plain)
        return;
    const QByteArray again = rewritten(block, 0);
    const auto reread = MovieBoxes::boxesIn(again);
    FUZZ_REQUIRE(reread && reread->size() == boxes->size());
    for (std::size_t i = 0; i < boxes->size(); ++i)
        FUZZ_REQUIRE((*reread)[i].type == (*boxes)[i].type);

    // The field reader never reads past its bytes and says so.
    MovieBoxes::Reader reader(block);
    while (reader.ok()) {
        const qsizetype before = reader.left();
        (void)reader.u24();
        FUZZ_REQUIRE(!reader.ok() || reader.left() == before - 3);
    }
    FUZZ_REQUIRE(reader.left() == 0 && reader.u64() == 0);
}

std::optional<std::pair<BlockHeader, std::optional<std::vector<Fragment>>>> read(QByteArrayView bytes)
{
    MemoryFile memory(bytes);
    QByteArray headerBytes;
    const std::optional<BlockHeader> header = readHeader(memory.file(), &headerBytes);
    if (!header)
        return std::nullopt;
    FUZZ_REQUIRE(header->video && header->end > 0 && header->end <= bytes.size());
    FUZZ_REQUIRE(headerBytes == bytes.first(header->end));
    auto fragments = readFragments(memory.file(), *header);
    if (fragments)
        checkFragments(*header, *fragments, bytes.size());
    return std::make_pair(*header, std::move(fragments));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray block = fuzzBytes(data, size);
    checkBoxes(block);

    const auto whole = read(block);
    if (!whole)
        return 0;
    for (const qsizetype cut : cutPoints(block)) {
        const auto part = read(QByteArrayView(block).first(cut));
        if (!part || part->first.end != whole->first.end || !part->second)
            continue;
        const std::vector<Fragment> &kept = *part->second;
        if (!whole->second) {
            // The whole block holds a fragment the copy cannot follow; the cut one stops before it.
            continue;
        }
        FUZZ_REQUIRE(kept.size() <= whole->second->size());
        for (std::size_t i = 0; i < kept.size(); ++i)
            FUZZ_REQUIRE(sameFragment(kept[i], (*whole->second)[i]));
    }
    return 0;
}
