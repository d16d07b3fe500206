#include "storage/FragmentJoiner.h"

#include "storage/MovieBoxes.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <QtEndian>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <variant>

#include <unistd.h>

namespace quedra {

using namespace MovieBoxes;

namespace {

// Headers and moofs are read whole; ours are a few kilobytes.
constexpr qint64 largestHeader = 16 << 20;
constexpr qint64 largestMoof = 16 << 20;
constexpr uint32_t largestRun = 1 << 20;

// tfhd flags
constexpr uint32_t baseDataOffsetPresent = 0x1;
constexpr uint32_t sampleDescriptionIndexPresent = 0x2;
constexpr uint32_t defaultDurationPresent = 0x8;
constexpr uint32_t defaultSizePresent = 0x10;
constexpr uint32_t defaultFlagsPresent = 0x20;
constexpr uint32_t defaultBaseIsMoof = 0x20000;
// trun flags
constexpr uint32_t dataOffsetPresent = 0x1;
constexpr uint32_t firstSampleFlagsPresent = 0x4;
constexpr uint32_t sampleDurationPresent = 0x100;
constexpr uint32_t sampleSizePresent = 0x200;
constexpr uint32_t sampleFlagsPresent = 0x400;
constexpr uint32_t compositionOffsetPresent = 0x800;

// The blocks are not laid out the way this copy follows: the packet copy takes over.
struct Unsupported {};

QString failureText(int error)
{
    return QStringLiteral("No se pudo exportar el video: %1").arg(QString::fromLocal8Bit(std::strerror(error)));
}

QByteArray readAt(QFile &file, qint64 offset, qint64 size)
{
    if (!file.seek(offset))
        return {};
    return file.read(size);
}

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

uint32_t versionAndFlags(Reader &reader, uint8_t &version)
{
    version = reader.u8();
    return reader.u24();
}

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
        if (!reader.ok() || track.timescale == 0)
            return std::nullopt;
    }
    {
        Reader reader(hdlr->bodyOf(trak));
        reader.skip(8);
        handler = reader.u32();
        if (!reader.ok())
            return std::nullopt;
    }
    {
        // Every sample lives in the fragments: the header's own table is empty.
        Reader reader(stts->bodyOf(trak));
        reader.skip(4);
        if (reader.u32() != 0 || !reader.ok())
            return std::nullopt;
    }
    track.sampleDescriptions = stsd->whole(trak).toByteArray();

    // The edit list as libavformat reads it for fragments: an empty first edit, then the media time of the
    // edit after it.
    if (const auto elst = descend(trak, {fourcc("edts"), fourcc("elst")})) {
        Reader reader(elst->bodyOf(trak));
        versionAndFlags(reader, version);
        const uint32_t entries = reader.u32();
        if (entries > 2)
            return std::nullopt;
        int64_t emptyDuration = 0;
        int64_t mediaTime = 0;
        for (uint32_t i = 0; i < entries; ++i) {
            const int64_t duration = version == 1 ? reader.s64() : reader.u32();
            const int64_t time = version == 1 ? reader.s64() : reader.s32();
            reader.skip(4);
            if (i == 0 && time == -1)
                emptyDuration = duration;
            else if (time >= 0)
                mediaTime = time;
            else
                return std::nullopt;
        }
        if (!reader.ok() || movieTimescale == 0)
            return std::nullopt;
        track.offset = mediaTime - av_rescale(emptyDuration, track.timescale, movieTimescale);
    }
    return track;
}

// The header of a block (everything before its first fragment): its video and sound tracks. Nothing when
// it is not a fragmented movie of one video and at most one sound track.
std::optional<BlockHeader> parseHeader(QFile &file, QByteArray *bytes = nullptr)
{
    const qint64 fileSize = file.size();
    qint64 at = 0;
    std::optional<qint64> moovStart;
    uint64_t moovSize = 0;
    while (at < fileSize) {
        const auto header = headerOf(readAt(file, at, 16));
        // A box cut short after the header is a first fragment the writer did not finish.
        const bool whole = header && header->size != 0 && header->size <= uint64_t(fileSize - at);
        if (!whole && moovStart)
            break;
        if (!whole)
            return std::nullopt;
        if (header->type == fourcc("moof"))
            break;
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
        std::optional<TrackHeader> &slot = handler == fourcc("vide") ? block.video : block.audio;
        if ((handler != fourcc("vide") && handler != fourcc("soun")) || slot)
            return std::nullopt;
        slot = std::move(track);
    }
    const Box *mvex = find(*boxes, fourcc("mvex"));
    const auto extends = mvex ? boxesIn(moov.first(mvex->end), mvex->body) : std::nullopt;
    if (!block.video || !extends)
        return std::nullopt;
    for (const Box &trex : *extends) {
        if (trex.type != fourcc("trex"))
            continue;
        Reader reader(trex.bodyOf(moov));
        reader.skip(4);
        const uint32_t id = reader.u32();
        reader.skip(4);
        const uint32_t duration = reader.u32();
        const uint32_t size = reader.u32();
        for (std::optional<TrackHeader> *track : {&block.video, &block.audio}) {
            if (*track && (*track)->id == id) {
                (*track)->defaultDuration = duration;
                (*track)->defaultSize = size;
            }
        }
    }
    if (bytes)
        *bytes = headerBytes;
    return block;
}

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

enum class FragmentState { ok, damaged, unsupported };

FragmentState parseRun(QByteArrayView body, qint64 moofStart, uint32_t defaultDuration,
                       uint32_t defaultSize, uint32_t defaultFlags, Run &run)
{
    Reader reader(body);
    const uint32_t flags = versionAndFlags(reader, run.version);
    run.flags = flags;
    const uint32_t count = reader.u32();
    if (!(flags & dataOffsetPresent))
        return FragmentState::unsupported;
    run.dataStart = moofStart + reader.s32();
    if (flags & firstSampleFlagsPresent)
        run.firstSampleFlags = reader.u32();
    const int fieldsPerSample = std::popcount(flags & (sampleDurationPresent | sampleSizePresent | sampleFlagsPresent
                                                       | compositionOffsetPresent));
    if (!reader.ok() || count > largestRun
        || (fieldsPerSample > 0 && count > uint64_t(reader.left()) / (4u * unsigned(fieldsPerSample))))
        return FragmentState::damaged;
    run.samples.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        Sample sample;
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
FragmentState parseTrackFragment(QByteArrayView traf, qint64 moofStart, const BlockHeader &header, TrackFragment &track)
{
    const auto boxes = boxesIn(traf);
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
            if ((flags & baseDataOffsetPresent) || !(flags & defaultBaseIsMoof))
                return FragmentState::unsupported;
            const TrackHeader *owner = header.video && header.video->id == track.trackId ? &*header.video
                                       : header.audio && header.audio->id == track.trackId ? &*header.audio
                                                                                          : nullptr;
            if (!owner)
                return FragmentState::unsupported;
            if (flags & sampleDescriptionIndexPresent)
                reader.skip(4);
            defaultDuration = flags & defaultDurationPresent ? reader.u32() : owner->defaultDuration;
            defaultSize = flags & defaultSizePresent ? reader.u32() : owner->defaultSize;
            defaultFlags = flags & defaultFlagsPresent ? reader.u32() : 0;
            track.tfhd = box.whole(traf).toByteArray();
        } else if (box.type == fourcc("tfdt")) {
            versionAndFlags(reader, version);
            track.decodeTime = version == 1 ? reader.s64() : int64_t(reader.u32());
            hasDecodeTime = true;
        } else if (box.type == fourcc("trun")) {
            Run run;
            if (const auto state = parseRun(box.bodyOf(traf), moofStart, defaultDuration, defaultSize,
                                            defaultFlags, run);
                state != FragmentState::ok)
                return state;
            track.runs.push_back(std::move(run));
        } else {
            // Per-sample tables (sdtp, sbgp, ...) would no longer match a cut run.
            return FragmentState::unsupported;
        }
        if (!reader.ok())
            return FragmentState::damaged;
    }
    return hasDecodeTime ? FragmentState::ok : FragmentState::unsupported;
}

FragmentState parseFragment(QByteArrayView moof, qint64 moofStart, const BlockHeader &header, Fragment &fragment)
{
    const auto moofHeader = headerOf(moof);
    const auto boxes = moofHeader ? boxesIn(moof, moofHeader->headerSize) : std::nullopt;
    if (!boxes)
        return FragmentState::damaged;
    for (const Box &box : *boxes) {
        if (box.type == fourcc("mfhd"))
            continue;
        if (box.type != fourcc("traf"))
            return FragmentState::unsupported;
        TrackFragment track;
        if (const auto state = parseTrackFragment(box.bodyOf(moof), moofStart, header, track); state != FragmentState::ok)
            return state;
        fragment.tracks.push_back(std::move(track));
    }
    // Every run's samples lie inside the mdat that follows.
    for (const TrackFragment &track : fragment.tracks) {
        for (const Run &run : track.runs) {
            qint64 bytes = 0;
            for (const Sample &sample : run.samples)
                bytes += sample.size;
            if (run.dataStart < fragment.mdatStart || run.dataStart + bytes > fragment.mdatEnd)
                return FragmentState::damaged;
        }
    }
    return FragmentState::ok;
}

// A block's fragments, up to the first that is cut short or damaged.
std::variant<std::vector<Fragment>, Unsupported> readFragments(QFile &file, const BlockHeader &header)
{
    std::vector<Fragment> fragments;
    const qint64 fileSize = file.size();
    for (qint64 at = header.end; at < fileSize;) {
        const auto box = headerOf(readAt(file, at, 16));
        if (!box || box->size == 0 || box->size > uint64_t(fileSize - at))
            break;
        const qint64 end = at + qint64(box->size);
        if (box->type != fourcc("moof")) {
            at = end;
            continue;
        }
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
        if (state == FragmentState::unsupported)
            return Unsupported{};
        if (state == FragmentState::damaged)
            break;
        at = fragment.mdatEnd;
        fragments.push_back(std::move(fragment));
    }
    return fragments;
}

// The block's video range as shown, on its video track's clock: from its first frame to the end of its last.
struct VideoRange {
    int64_t start = 0;
    int64_t end = 0;
    bool empty = true;
};

VideoRange videoRangeOf(const std::vector<Fragment> &fragments, const TrackHeader &video)
{
    VideoRange range;
    for (const Fragment &fragment : fragments) {
        for (const TrackFragment &track : fragment.tracks) {
            if (track.trackId != video.id)
                continue;
            int64_t decode = track.decodeTime;
            for (const Run &run : track.runs) {
                for (const Sample &sample : run.samples) {
                    const int64_t shown = decode + sample.compositionOffset - video.offset;
                    range.start = range.empty ? shown : std::min(range.start, shown);
                    range.end = range.empty ? shown + sample.duration : std::max(range.end, shown + sample.duration);
                    range.empty = false;
                    decode += sample.duration;
                }
            }
        }
    }
    return range;
}

// The joined movie being written: the first block's header, then the fragments one after another.
class JoinedOutput {
public:
    ~JoinedOutput()
    {
        m_file.close();
        if (!m_partialPath.isEmpty())
            QFile::remove(m_partialPath);
    }

    std::optional<CompositionError> open(const QString &target)
    {
        m_partialPath = partialPathFor(target);
        m_file.setFileName(m_partialPath);
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            return CompositionError::exportFailed(
                QStringLiteral("No se pudo exportar el video: %1").arg(m_file.errorString()));
        return std::nullopt;
    }

    std::optional<CompositionError> write(QByteArrayView bytes)
    {
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t written = ::pwrite(m_file.handle(), bytes.data() + done, std::size_t(bytes.size() - done),
                                             off_t(m_size));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return CompositionError::exportFailed(failureText(written < 0 ? errno : ENOSPC));
            done += written;
            m_size += written;
        }
        return std::nullopt;
    }

    // Copies bytes of `input` to the end of the movie, inside the kernel while the file systems allow it.
    std::optional<CompositionError> copy(QFile &input, qint64 from, qint64 length)
    {
        while (length > 0) {
            if (m_kernelCopy) {
                off_t in = off_t(from);
                off_t out = off_t(m_size);
                const ssize_t copied = ::copy_file_range(input.handle(), &in, m_file.handle(), &out, std::size_t(length), 0);
                if (copied > 0) {
                    from += copied;
                    length -= copied;
                    m_size += copied;
                    continue;
                }
                if (copied < 0 && errno == EINTR)
                    continue;
                if (copied == 0)
                    return CompositionError::exportFailed(failureText(EIO));
                if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EBADF)
                    return CompositionError::exportFailed(failureText(errno));
                m_kernelCopy = false;
            }
            m_buffer.resize(1 << 20);
            const ssize_t read = ::pread(input.handle(), m_buffer.data(), std::size_t(std::min<qint64>(length, m_buffer.size())),
                                         off_t(from));
            if (read < 0 && errno == EINTR)
                continue;
            if (read <= 0)
                return CompositionError::exportFailed(failureText(read < 0 ? errno : EIO));
            if (auto failure = write(QByteArrayView(m_buffer.constData(), read)))
                return failure;
            from += read;
            length -= read;
        }
        return std::nullopt;
    }

    std::optional<CompositionError> finish(const QString &target)
    {
        m_file.close();
        if (m_file.error() != QFileDevice::NoError)
            return CompositionError::exportFailed(
                QStringLiteral("No se pudo exportar el video: %1").arg(m_file.errorString()));
        // rename() replaces an earlier movie in one step: a reader sees the old file or the new one.
        if (std::rename(QFile::encodeName(m_partialPath).constData(), QFile::encodeName(target).constData()) != 0)
            return CompositionError::exportFailed(failureText(errno));
        m_partialPath.clear();
        return std::nullopt;
    }

private:
    QFile m_file;
    QString m_partialPath;
    qint64 m_size = 0;
    bool m_kernelCopy = true;
    QByteArray m_buffer;
};

// How a block's samples move into the joined movie, on each track's clock, and which sound it keeps.
struct Placement {
    int64_t videoShift = 0;
    int64_t audioShift = 0;
    VideoRange range;               // on the block's video clock
    const TrackHeader *video = nullptr;
    const TrackHeader *audio = nullptr;

    bool keeps(const TrackFragment &track, int64_t decode) const
    {
        if (track.trackId == video->id)
            return true;
        const int64_t shown = av_rescale_q(decode - audio->offset, AVRational{1, int(audio->timescale)},
                                           AVRational{1, int(video->timescale)});
        return shown >= range.start && shown < range.end;
    }
    int64_t shift(const TrackFragment &track) const { return track.trackId == video->id ? videoShift : audioShift; }
};

// The fragment's moof for the joined movie, with its runs pointing into the mdat that is copied after it.
// Empty when nothing of the fragment is kept.
std::variant<QByteArray, Unsupported> rewrittenMoof(const Fragment &fragment, const Placement &placement,
                                                    uint32_t sequence, bool &wroteAudio)
{
    Writer moof;
    const qsizetype moofStart = moof.open(fourcc("moof"));
    const qsizetype mfhd = moof.open(fourcc("mfhd"));
    moof.u32(0);
    moof.u32(sequence);
    moof.close(mfhd);
    // Where each run's data offset goes, and the position in the old mdat (from its start) it points to.
    std::vector<std::pair<qsizetype, qint64>> offsets;
    bool any = false;
    for (const TrackFragment &track : fragment.tracks) {
        struct Kept {
            const Run *run;
            std::size_t first;
            std::size_t count;
            qint64 skippedBytes;
        };
        std::vector<Kept> kept;
        std::optional<int64_t> firstDecode;
        // The kept samples are one stretch: sound is cut only before and after the block's video.
        bool stretchEnded = false;
        int64_t decode = track.decodeTime;
        for (const Run &run : track.runs) {
            Kept part{&run, 0, 0, 0};
            for (std::size_t i = 0; i < run.samples.size(); ++i) {
                if (placement.keeps(track, decode)) {
                    if (stretchEnded)
                        return Unsupported{};
                    if (!firstDecode)
                        firstDecode = decode;
                    if (part.count == 0)
                        part.first = i;
                    ++part.count;
                } else if (firstDecode) {
                    stretchEnded = true;
                } else {
                    part.skippedBytes += run.samples[i].size;
                }
                decode += run.samples[i].duration;
            }
            if (part.count > 0)
                kept.push_back(part);
        }
        if (kept.empty())
            continue;
        const int64_t newDecode = *firstDecode + placement.shift(track);
        if (newDecode < 0)
            return Unsupported{};
        any = true;
        if (track.trackId != placement.video->id)
            wroteAudio = true;

        const qsizetype traf = moof.open(fourcc("traf"));
        moof.bytes(track.tfhd);
        const qsizetype tfdt = moof.open(fourcc("tfdt"));
        moof.u8(1);
        moof.u24(0);
        moof.u64(uint64_t(newDecode));
        moof.close(tfdt);
        for (const Kept &part : kept) {
            const Run &run = *part.run;
            // A cut-off first sample takes its flags with it; the first one kept has the default flags.
            const bool firstFlags = (run.flags & firstSampleFlagsPresent) && part.first == 0;
            const uint32_t flags = firstFlags ? run.flags : run.flags & ~firstSampleFlagsPresent;
            const qsizetype trun = moof.open(fourcc("trun"));
            moof.u8(run.version);
            moof.u24(flags);
            moof.u32(uint32_t(part.count));
            offsets.emplace_back(moof.data().size(), run.dataStart + part.skippedBytes - fragment.mdatStart);
            moof.u32(0);
            if (firstFlags)
                moof.u32(run.firstSampleFlags);
            for (std::size_t i = part.first; i < part.first + part.count; ++i) {
                const Sample &sample = run.samples[i];
                if (flags & sampleDurationPresent)
                    moof.u32(sample.duration);
                if (flags & sampleSizePresent)
                    moof.u32(sample.size);
                if (flags & sampleFlagsPresent)
                    moof.u32(sample.flags);
                if (flags & compositionOffsetPresent)
                    moof.u32(uint32_t(sample.compositionOffset));
            }
            moof.close(trun);
        }
        moof.close(traf);
    }
    if (!any)
        return QByteArray();
    moof.close(moofStart);
    QByteArray bytes = moof.data();
    for (const auto &[at, intoMdat] : offsets) {
        const qint64 offset = bytes.size() + intoMdat;
        if (offset > INT32_MAX)
            return Unsupported{};
        qToBigEndian(qint32(offset), bytes.data() + at);
    }
    return bytes;
}

bool sameTrack(const std::optional<TrackHeader> &a, const std::optional<TrackHeader> &b)
{
    return a->id == b->id && a->timescale == b->timescale && a->sampleDescriptions == b->sampleDescriptions;
}

} // namespace

QString partialPathFor(const QString &target)
{
    const QFileInfo info(target);
    return info.dir().filePath(
        QStringLiteral(".%1.%2.part").arg(info.fileName(), QUuid::createUuid().toString(QUuid::Id128)));
}

std::optional<CompositionResult<JoinedMovie>> FragmentJoiner::join(const std::vector<QString> &blocks,
                                                                   const QString &target,
                                                                   const BlockJoiner::Progress &progress,
                                                                   const std::atomic_bool *cancelled)
{
    if (blocks.empty())
        return std::nullopt;
    QFile first(blocks.front());
    QByteArray headerBytes;
    if (!first.open(QIODevice::ReadOnly))
        return std::nullopt;
    const std::optional<BlockHeader> movie = parseHeader(first, &headerBytes);
    first.close();
    if (!movie)
        return std::nullopt;

    qint64 totalBytes = 0;
    for (const QString &path : blocks)
        totalBytes += QFileInfo(path).size();
    qint64 doneBytes = 0;
    int lastStep = -1;
    const auto advance = [&](qint64 bytes) {
        doneBytes += bytes;
        const int step = totalBytes > 0 ? int(std::min<qint64>(1000, doneBytes * 1000 / totalBytes)) : 1000;
        if (progress && step > lastStep) {
            lastStep = step;
            progress(step / 1000.0);
        }
    };

    JoinedOutput output;
    if (auto failure = output.open(target))
        return *failure;
    if (auto failure = output.write(headerBytes))
        return *failure;

    JoinedMovie joined;
    int64_t cursor = 0;                // the video placed so far, on the video clock
    uint32_t sequence = 0;
    for (const QString &path : blocks) {
        QFile file(path);
        const qint64 blockBytes = file.size();
        if (!file.open(QIODevice::ReadOnly)) {
            advance(blockBytes);
            continue;
        }
        const std::optional<BlockHeader> header = parseHeader(file);
        if (!header || !sameTrack(header->video, movie->video) || (header->audio && !movie->audio)
            || (header->audio && !sameTrack(header->audio, movie->audio)))
            return std::nullopt;
        auto read = readFragments(file, *header);
        if (std::holds_alternative<Unsupported>(read))
            return std::nullopt;
        const std::vector<Fragment> &fragments = std::get<std::vector<Fragment>>(read);
        Placement placement;
        placement.video = &*header->video;
        placement.audio = header->audio ? &*header->audio : nullptr;
        placement.range = videoRangeOf(fragments, *header->video);
        if (placement.range.empty) {
            advance(blockBytes);
            continue;
        }
        placement.videoShift = cursor - placement.range.start - header->video->offset + movie->video->offset;
        if (header->audio) {
            const AVRational videoClock{1, int(header->video->timescale)};
            const AVRational audioClock{1, int(header->audio->timescale)};
            placement.audioShift = av_rescale_q(cursor, videoClock, audioClock)
                                   - av_rescale_q(placement.range.start, videoClock, audioClock) - header->audio->offset
                                   + movie->audio->offset;
        }

        qint64 copied = 0;
        for (const Fragment &fragment : fragments) {
            if (cancelled && cancelled->load())
                return CompositionError::exportFailed();
            auto moof = rewrittenMoof(fragment, placement, sequence + 1, joined.hasAudio);
            if (std::holds_alternative<Unsupported>(moof))
                return std::nullopt;
            const QByteArray &bytes = std::get<QByteArray>(moof);
            if (!bytes.isEmpty()) {
                ++sequence;
                if (auto failure = output.write(bytes))
                    return *failure;
                if (auto failure = output.copy(file, fragment.mdatStart, fragment.mdatEnd - fragment.mdatStart))
                    return *failure;
            }
            const qint64 span = fragment.mdatEnd - fragment.mdatStart + bytes.size();
            copied += span;
            advance(span);
        }
        advance(std::max<qint64>(0, blockBytes - copied));
        cursor += placement.range.end - placement.range.start;
        ++joined.blocksUsed;
    }
    if (joined.blocksUsed == 0)
        return CompositionError::noChunks();
    if (auto failure = output.finish(target))
        return *failure;
    if (progress)
        progress(1.0);
    joined.path = target;
    joined.duration = double(cursor) / movie->video->timescale;
    return joined;
}

} // namespace quedra
