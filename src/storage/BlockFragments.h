#pragma once

#include <QByteArray>
#include <QFile>

#include <cstdint>
#include <optional>
#include <vector>

// What a block written as movie fragments holds, read with bounds checks from its boxes: the header's
// tracks, and every fragment's samples with their times, sizes and where their data lies in the file.
namespace quedra::BlockFragments {

// trun flags: what each sample of a run states
constexpr uint32_t dataOffsetPresent = 0x1;
constexpr uint32_t firstSampleFlagsPresent = 0x4;
constexpr uint32_t sampleDurationPresent = 0x100;
constexpr uint32_t sampleSizePresent = 0x200;
constexpr uint32_t sampleFlagsPresent = 0x400;
constexpr uint32_t compositionOffsetPresent = 0x800;

// The latest decode time a fragment may start at (over a century at 1 MHz): a later one is damage. A copy
// that would place a sample later than this leaves the block to the packet copy, so that whatever it
// writes reads back whole.
constexpr int64_t largestDecodeTime = int64_t(1) << 52;

// What a track of a block's header says about its samples.
struct TrackHeader {
    uint32_t id = 0;
    uint32_t timescale = 0;
    // Where the edit list puts the media: a sample decoded at d is shown at d - offset (an empty first edit
    // delays the media, the first edit's media time skips into it), in the track's units.
    int64_t offset = 0;
    QByteArray sampleDescriptions;   // the stsd box, byte for byte
    uint32_t defaultDuration = 0;    // from trex
    uint32_t defaultSize = 0;
};

struct BlockHeader {
    qint64 end = 0;                  // where the first fragment starts
    std::optional<TrackHeader> video;
    std::optional<TrackHeader> audio;
};

struct Sample {
    uint32_t duration = 0;
    uint32_t size = 0;
    uint32_t flags = 0;
    int32_t compositionOffset = 0;
};

struct Run {
    uint32_t flags = 0;
    uint8_t version = 0;
    qint64 dataStart = 0;            // in the file
    uint32_t firstSampleFlags = 0;
    std::vector<Sample> samples;
};

struct TrackFragment {
    QByteArray tfhd;                 // kept as it is
    uint32_t trackId = 0;
    int64_t decodeTime = 0;          // of its first sample
    std::vector<Run> runs;
};

struct Fragment {
    qint64 mdatStart = 0;
    qint64 mdatEnd = 0;
    std::vector<TrackFragment> tracks;
};

// The header of a block (everything before its first fragment). Nothing when it is not a fragmented
// movie of one video and at most one sound track; `bytes`, when given, receives it byte for byte.
std::optional<BlockHeader> readHeader(QFile &file, QByteArray *bytes = nullptr);

// A block's fragments, up to the first that is cut short or damaged. Nothing when one of them holds what
// a copy of its bytes cannot follow (data offsets from elsewhere than its moof, tracks the header does not
// have, per-sample boxes besides the runs, no decode time).
std::optional<std::vector<Fragment>> readFragments(QFile &file, const BlockHeader &header);

} // namespace quedra::BlockFragments
