/*
 * Reads a fragmented movie by stepping over its top-level boxes with 16-byte reads and loading
 * only the header and each moof; sample data is checked by position and size alone. readHeader has
 * to run first: readFragments starts at the `end` it found and needs its track ids and default
 * sizes. Each moof then passes down through parseFragment, parseTrackFragment and parseRun. Damage
 * at any of these levels stops the walk and keeps the fragments before it, while content that is
 * intact but not handled discards the whole list.
 */
#include "storage/BlockFragments.h"

#include "storage/MovieBoxes.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <bit>

namespace quedra::BlockFragments {

using namespace MovieBoxes;

namespace {

// Headers and moofs are read whole; ours are a few kilobytes.
constexpr qint64 largestHeader = 16 << 20;
// Compared with the size the box states before the moof is read, so a false size cannot cause a
// huge allocation.
constexpr qint64 largestMoof = 16 << 20;
constexpr uint32_t largestRun = 1 << 20;
// Samples of one fragment, all its runs together: ours hold a few dozen. Runs without per-sample fields
// cost no bytes in the moof, so without this bound a few kilobytes could describe billions of samples.
constexpr std::size_t largestFragment = 1 << 20;
// Times and edits beyond any block's are read as damage, so that the sums the join makes of them (a time
// plus a fragment's durations, plus the video placed before) stay far from overflowing. Clocks are at
// most INT32_MAX ticks per second, as libavutil takes them.
constexpr int64_t largestTime = largestDecodeTime;
constexpr uint32_t largestTimescale = INT32_MAX;

// tfhd flags
constexpr uint32_t baseDataOffsetPresent = 0x1;
constexpr uint32_t sampleDescriptionIndexPresent = 0x2;
constexpr uint32_t defaultDurationPresent = 0x8;
constexpr uint32_t defaultSizePresent = 0x10;
constexpr uint32_t defaultFlagsPresent = 0x20;
constexpr uint32_t defaultBaseIsMoof = 0x20000;

// May return fewer bytes than asked, at the end of the file or on an error, so callers that need
// the full length compare sizes afterwards.
QByteArray readAt(QFile &file, qint64 offset, qint64 size)
{
    if (!file.seek(offset))
        return {};
    return file.read(size);
}

// Consumes the four bytes that open a full box, so it has to be the first read on that box's
// contents.
uint32_t versionAndFlags(Reader &reader, uint8_t &version)
{
    version = reader.u8();
    return reader.u24();
}

// Leaves the trex defaults at zero for readHeader to fill in, and hands back the handler type so
// that it can choose the track's slot.
std::optional<TrackHeader> parseTrack(QByteArrayView trak /* its contents */, uint32_t movieTimescale, uint32_t &handler)
{
    const auto tkhd = descend(trak, {fourcc("tkhd")});
    const auto mdhd = descend(trak, {fourcc("mdia"), fourcc("mdhd")});
    const auto hdlr = descend(trak, {fourcc("mdia"), fourcc("hdlr")});
    const auto stsd = descend(trak, {fourcc("mdia"), fourcc("minf"), fourcc("stbl"), fourcc("stsd")});
    const auto stts = descend(trak, {fourcc("mdia"), fourcc("minf"), fourcc("stbl"), fourcc("stts")});
    if (!tkhd || !mdhd || !hdlr || !stsd || !stts)
        return std::nullopt;
    TrackHeader track;
    uint8_t version = 0;
    {
        Reader reader(tkhd->bodyOf(trak));
        versionAndFlags(reader, version);
        // Creation and modification times come first: 64 bits each in version 1, 32 bits in
        // version 0. The mdhd and mvhd boxes start the same way.
        reader.skip(version == 1 ? 16 : 8);
        track.id = reader.u32();
        if (!reader.ok())
            return std::nullopt;
    }
    {
        Reader reader(mdhd->bodyOf(trak));
        versionAndFlags(reader, version);
        reader.skip(version == 1 ? 16 : 8);
        track.timescale = reader.u32();
        if (!reader.ok() || track.timescale == 0 || track.timescale > largestTimescale)
            return std::nullopt;
    }
    {
        Reader reader(hdlr->bodyOf(trak));
        // Version, flags and a reserved word precede the handler type.
        reader.skip(8);
        handler = reader.u32();
        if (!reader.ok())
            return std::nullopt;
    }
    {
        // Every sample lives in the fragments: the header's own table is empty.
        Reader reader(stts->bodyOf(trak));
        reader.skip(4);
        // The count is read before ok() is asked, so a box too short to hold it is refused too.
        if (reader.u32() != 0 || !reader.ok())
            return std::nullopt;
    }
    // A copy, because `trak` only views a buffer that is gone once readHeader returns.
    track.sampleDescriptions = stsd->whole(trak).toByteArray();

    // The edit list as libavformat reads it for fragments: an empty first edit, then the media time of the
    // edit after it.
    if (const auto elst = descend(trak, {fourcc("edts"), fourcc("elst")})) {
        Reader reader(elst->bodyOf(trak));
        versionAndFlags(reader, version);
        const uint32_t entries = reader.u32();
        // One offset per track cannot express a longer list of edits.
        if (entries > 2)
            return std::nullopt;
        int64_t emptyDuration = 0;
        int64_t mediaTime = 0;
        for (uint32_t i = 0; i < entries; ++i) {
            const int64_t duration = version == 1 ? reader.s64() : reader.u32();
            // Signed in both versions, since -1 marks an empty edit.
            const int64_t time = version == 1 ? reader.s64() : reader.s32();
            reader.skip(4);
            if (duration < 0 || duration > largestTime || time > largestTime)
                return std::nullopt;
            // Only the first edit may be empty; a -1 in the second, or any other negative time,
            // ends in the refusal below.
            if (i == 0 && time == -1)
                emptyDuration = duration;
            else if (time >= 0)
                mediaTime = time;
            else
                return std::nullopt;
        }
        // The movie's clock matters only to convert an empty edit, so a missing mvhd is refused
        // here and not for tracks without an edit list.
        if (!reader.ok() || movieTimescale == 0 || movieTimescale > largestTimescale)
            return std::nullopt;
        // The empty edit counts in movie ticks, the media time in track ticks. With a movie clock
        // of 1000, a track clock of 90000, an empty edit of 500 and a media time of 3000, the
        // offset is 3000 - 45000 = -42000: a sample decoded at 0 is shown at 42000.
        track.offset = mediaTime - av_rescale(emptyDuration, track.timescale, movieTimescale);
    }
    return track;
}

// `damaged` ends the list at the fragments already read; `unsupported` makes readFragments return
// nothing at all.
enum class FragmentState { ok, damaged, unsupported };

FragmentState parseRun(QByteArrayView body, qint64 moofStart, uint32_t defaultDuration,
                       uint32_t defaultSize, uint32_t defaultFlags, Run &run)
{
    Reader reader(body);
    const uint32_t flags = versionAndFlags(reader, run.version);
    run.flags = flags;
    const uint32_t count = reader.u32();
    // Without its own offset a run's data would follow the previous run's, a placement not worked
    // out here.
    if (!(flags & dataOffsetPresent))
        return FragmentState::unsupported;
    // The offset is signed and counts from the moof's first byte: 1200 in a moof at 5000 gives
    // 6200. parseFragment checks that the result lies in the mdat.
    run.dataStart = moofStart + reader.s32();
    // Kept apart from the samples: the first one's `flags` still holds its own value or the
    // default.
    if (flags & firstSampleFlagsPresent)
        run.firstSampleFlags = reader.u32();
    // Each field present takes four bytes per sample, which bounds the count before memory is
    // reserved for it. Flags 0x301 state duration and size, so 8 bytes per sample, and 100 bytes
    // left allow at most 12 samples.
    const int fieldsPerSample = std::popcount(flags & (sampleDurationPresent | sampleSizePresent | sampleFlagsPresent
                                                       | compositionOffsetPresent));
    if (!reader.ok() || count > largestRun
        || (fieldsPerSample > 0 && count > uint64_t(reader.left()) / (4u * unsigned(fieldsPerSample))))
        return FragmentState::damaged;
    run.samples.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        Sample sample;
        // The fields lie in this fixed order, and one that is absent takes no bytes, so these
        // reads cannot be rearranged.
        sample.duration = flags & sampleDurationPresent ? reader.u32() : defaultDuration;
        sample.size = flags & sampleSizePresent ? reader.u32() : defaultSize;
        sample.flags = flags & sampleFlagsPresent ? reader.u32() : defaultFlags;
        if (flags & compositionOffsetPresent)
            sample.compositionOffset = reader.s32();
        run.samples.push_back(sample);
    }
    return reader.ok() ? FragmentState::ok : FragmentState::damaged;
}

// `traf` is the box's contents.
// `samples` counts the fragment's samples so far, all tracks together.
FragmentState parseTrackFragment(QByteArrayView traf, qint64 moofStart, const BlockHeader &header, TrackFragment &track,
                                 std::size_t &samples)
{
    const auto boxes = boxesIn(traf);
    // The tfhd has to come first because the runs after it take their defaults from it.
    if (!boxes || boxes->empty() || boxes->front().type != fourcc("tfhd"))
        return FragmentState::damaged;
    uint32_t defaultDuration = 0, defaultSize = 0, defaultFlags = 0;
    bool hasDecodeTime = false;
    for (const Box &box : *boxes) {
        Reader reader(box.bodyOf(traf));
        uint8_t version = 0;
        if (box.type == fourcc("tfhd")) {
            const uint32_t flags = versionAndFlags(reader, version);
            track.trackId = reader.u32();
            // Offsets from a stated file position would be wrong once the bytes are moved, and
            // without the second flag later track fragments may count from the end of the previous
            // one's data.
            if ((flags & baseDataOffsetPresent) || !(flags & defaultBaseIsMoof))
                return FragmentState::unsupported;
            const TrackHeader *owner = header.video && header.video->id == track.trackId ? &*header.video
                                       : header.audio && header.audio->id == track.trackId ? &*header.audio
                                                                                          : nullptr;
            if (!owner)
                return FragmentState::unsupported;
            // The optional fields follow one another in flag order, so an unused one must still be
            // stepped over.
            if (flags & sampleDescriptionIndexPresent)
                reader.skip(4);
            defaultDuration = flags & defaultDurationPresent ? reader.u32() : owner->defaultDuration;
            defaultSize = flags & defaultSizePresent ? reader.u32() : owner->defaultSize;
            // TrackHeader keeps no default flags from trex, so 0 stands in when the tfhd states
            // none.
            defaultFlags = flags & defaultFlagsPresent ? reader.u32() : 0;
            track.tfhd = box.whole(traf).toByteArray();
        } else if (box.type == fourcc("tfdt")) {
            versionAndFlags(reader, version);
            // A 64-bit time above INT64_MAX turns negative here and is refused with the others out
            // of range.
            track.decodeTime = version == 1 ? reader.s64() : int64_t(reader.u32());
            if (track.decodeTime < 0 || track.decodeTime > largestTime)
                return FragmentState::damaged;
            hasDecodeTime = true;
        } else if (box.type == fourcc("trun")) {
            Run run;
            if (const auto state = parseRun(box.bodyOf(traf), moofStart, defaultDuration, defaultSize,
                                            defaultFlags, run);
                state != FragmentState::ok)
                return state;
            // Runs on across the tracks of the moof. It is checked after each run, so memory can
            // exceed the bound by one run at most.
            samples += run.samples.size();
            if (samples > largestFragment)
                return FragmentState::damaged;
            track.runs.push_back(std::move(run));
        } else {
            // Per-sample tables (sdtp, sbgp, ...) would no longer match a cut run.
            return FragmentState::unsupported;
        }
        // Covers the tfhd and tfdt reads; parseRun checks a reader of its own.
        if (!reader.ok())
            return FragmentState::damaged;
    }
    // A track fragment without a tfdt may be intact, but nothing tells when it starts.
    return hasDecodeTime ? FragmentState::ok : FragmentState::unsupported;
}

// Expects the mdat bounds in `fragment` to be set already, as the last check compares every run
// with them.
FragmentState parseFragment(QByteArrayView moof, qint64 moofStart, const BlockHeader &header, Fragment &fragment)
{
    const auto moofHeader = headerOf(moof);
    const auto boxes = moofHeader ? boxesIn(moof, moofHeader->headerSize) : std::nullopt;
    if (!boxes)
        return FragmentState::damaged;
    std::size_t samples = 0;
    for (const Box &box : *boxes) {
        if (box.type == fourcc("mfhd"))
            continue;
        if (box.type != fourcc("traf"))
            return FragmentState::unsupported;
        TrackFragment track;
        if (const auto state = parseTrackFragment(box.bodyOf(moof), moofStart, header, track, samples);
            state != FragmentState::ok)
            return state;
        fragment.tracks.push_back(std::move(track));
    }
    // Every run's samples lie inside the mdat that follows.
    for (const TrackFragment &track : fragment.tracks) {
        for (const Run &run : track.runs) {
            // Cannot overflow: at most 2^20 samples of less than 2^32 bytes stay below 2^52.
            qint64 bytes = 0;
            for (const Sample &sample : run.samples)
                bytes += sample.size;
            // With an mdat from 6000 to 9000, a run at 6008 holding two samples of 1500 bytes
            // would end at 9008 and counts as damage.
            if (run.dataStart < fragment.mdatStart || run.dataStart + bytes > fragment.mdatEnd)
                return FragmentState::damaged;
        }
    }
    return FragmentState::ok;
}

} // namespace

// Works in two passes: the first finds where the header ends, the second reads it in one piece and
// parses the moov.
std::optional<BlockHeader> readHeader(QFile &file, QByteArray *bytes)
{
    const qint64 fileSize = file.size();
    qint64 at = 0;
    std::optional<qint64> moovStart;
    uint64_t moovSize = 0;
    while (at < fileSize) {
        // Sixteen bytes hold a box header even with a 64-bit size. A size of 0 is not taken as
        // whole, as it would leave `at` standing still.
        const auto header = headerOf(readAt(file, at, 16));
        // A box cut short after the header is a first fragment the writer did not finish.
        const bool whole = header && header->size != 0 && header->size <= uint64_t(fileSize - at);
        if (!whole && moovStart)
            break;
        if (!whole)
            return std::nullopt;
        // `at` is not advanced, so it stays on the first moof and becomes the block's `end`.
        if (header->type == fourcc("moof"))
            break;
        // Media data ahead of any moof belongs to a movie that does not keep its samples in
        // fragments.
        if (header->type == fourcc("mdat"))
            return std::nullopt;
        if (header->type == fourcc("moov")) {
            moovStart = at;
            moovSize = header->size;
        }
        at += qint64(header->size);
        if (at > largestHeader)
            return std::nullopt;
    }
    // A header without fragments after it (a writer stopped before its first one) is a block without video.
    if (!moovStart)
        return std::nullopt;
    const QByteArray headerBytes = readAt(file, 0, at);
    if (headerBytes.size() != at)
        return std::nullopt;
    const QByteArrayView moov = QByteArrayView(headerBytes).sliced(*moovStart, qsizetype(moovSize));
    const auto moovHeader = headerOf(moov);
    const auto boxes = moovHeader ? boxesIn(moov, moovHeader->headerSize) : std::nullopt;
    if (!boxes)
        return std::nullopt;

    uint32_t movieTimescale = 0;
    if (const Box *mvhd = find(*boxes, fourcc("mvhd"))) {
        Reader reader(mvhd->bodyOf(moov));
        uint8_t version = 0;
        versionAndFlags(reader, version);
        reader.skip(version == 1 ? 16 : 8);
        movieTimescale = reader.u32();
    }
    BlockHeader block;
    block.end = at;
    for (const Box &box : *boxes) {
        if (box.type != fourcc("trak"))
            continue;
        uint32_t handler = 0;
        auto track = parseTrack(box.bodyOf(moov), movieTimescale, handler);
        if (!track)
            return std::nullopt;
        // The slot is picked before the handler is checked; the test below then refuses other
        // kinds of track and a second one of the same kind.
        std::optional<TrackHeader> &slot = handler == fourcc("vide") ? block.video : block.audio;
        if ((handler != fourcc("vide") && handler != fourcc("soun")) || slot)
            return std::nullopt;
        slot = std::move(track);
    }
    const Box *mvex = find(*boxes, fourcc("mvex"));
    // The view is cut at the end of mvex but still begins at the moov, so the positions found
    // remain valid for bodyOf(moov).
    const auto extends = mvex ? boxesIn(moov.first(mvex->end), mvex->body) : std::nullopt;
    if (!block.video || !extends)
        return std::nullopt;
    for (const Box &trex : *extends) {
        if (trex.type != fourcc("trex"))
            continue;
        Reader reader(trex.bodyOf(moov));
        reader.skip(4);
        const uint32_t id = reader.u32();
        // Steps over the sample description index, which lies between the track id and the
        // defaults.
        reader.skip(4);
        const uint32_t duration = reader.u32();
        const uint32_t size = reader.u32();
        // A trex for an unknown id changes nothing, and a track without one keeps defaults of 0.
        for (std::optional<TrackHeader> *track : {&block.video, &block.audio}) {
            if (*track && (*track)->id == id) {
                (*track)->defaultDuration = duration;
                (*track)->defaultSize = size;
            }
        }
    }
    // Written only on success; after a refusal the caller's array is as it was.
    if (bytes)
        *bytes = headerBytes;
    return block;
}

// A header with no complete fragment after it gives an empty list, which differs from nothing.
std::optional<std::vector<Fragment>> readFragments(QFile &file, const BlockHeader &header)
{
    std::vector<Fragment> fragments;
    const qint64 fileSize = file.size();
    for (qint64 at = header.end; at < fileSize;) {
        const auto box = headerOf(readAt(file, at, 16));
        if (!box || box->size == 0 || box->size > uint64_t(fileSize - at))
            break;
        const qint64 end = at + qint64(box->size);
        // Other boxes between fragments are stepped over unread.
        if (box->type != fourcc("moof")) {
            at = end;
            continue;
        }
        // A moof counts only with a whole mdat directly behind it, so a fragment whose data was
        // cut short is left out entirely.
        const auto mdat = headerOf(readAt(file, end, 16));
        if (box->size > uint64_t(largestMoof) || !mdat || mdat->type != fourcc("mdat") || mdat->size == 0
            || mdat->size > uint64_t(fileSize - end))
            break;
        const QByteArray moof = readAt(file, at, qint64(box->size));
        if (moof.size() != qint64(box->size))
            break;
        Fragment fragment;
        fragment.mdatStart = end;
        fragment.mdatEnd = end + qint64(mdat->size);
        const FragmentState state = parseFragment(moof, at, header, fragment);
        // Drops the fragments already read too, since the block cannot be followed as a whole.
        if (state == FragmentState::unsupported)
            return std::nullopt;
        if (state == FragmentState::damaged)
            break;
        // Continues behind the data: a moof at 1000 of 600 bytes and an mdat of 8400 put the next
        // box at 10000.
        at = fragment.mdatEnd;
        fragments.push_back(std::move(fragment));
    }
    return fragments;
}

} // namespace quedra::BlockFragments
