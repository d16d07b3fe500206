/*
 * Joins block files into one movie by copying their media data whole and writing a new index in
 * front of it. For each block, the join reads the header and fragments, measures the range its
 * video shows, derives a placement from the running video cursor, and builds each new moof before
 * the mdat is copied behind it. The cursor runs on the video clock and sound is placed from it
 * too, which keeps both tracks together across blocks. Output goes to a hidden partial file that
 * is renamed over the target as the last step; returning earlier lets the destructor remove it.
 */
#include "storage/FragmentJoiner.h"

#include "storage/BlockFragments.h"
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
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <variant>

#include <unistd.h>

namespace quedra {

using namespace MovieBoxes;

namespace {

using namespace BlockFragments;

// The blocks are not laid out the way this copy follows: the packet copy takes over.
struct Unsupported {};

QString failureText(int error)
{
    return QStringLiteral("No se pudo exportar el video: %1").arg(QString::fromLocal8Bit(std::strerror(error)));
}

// The block's video range as shown, on its video track's clock: from its first frame to the end of its last.
struct VideoRange {
    int64_t start = 0;
    int64_t end = 0;
    bool empty = true;
};

// Takes the minimum and maximum over all samples instead of the first and last one, because
// composition offsets can show frames in another order than they are decoded. Decode times are
// rebuilt by adding up durations from the fragment's decode time. With a decode time of 3000, a
// composition offset of 2000 and a track offset of 1000, a frame is shown at 4000.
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
    // Removes the partial file unless finish() has renamed it and cleared the path, so join can
    // return at any point without cleaning up itself.
    ~JoinedOutput()
    {
        m_file.close();
        if (!m_partialPath.isEmpty())
            QFile::remove(m_partialPath);
    }

    std::optional<CompositionError> open(const QString &target)
    {
        // Each call of partialPathFor gives a new name, so the path is stored here for finish()
        // and the destructor.
        m_partialPath = partialPathFor(target);
        m_file.setFileName(m_partialPath);
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            return CompositionError::exportFailed(
                QStringLiteral("No se pudo exportar el video: %1").arg(m_file.errorString()));
        return std::nullopt;
    }

    // Appends at m_size with pwrite, which may take fewer bytes than asked; the loop goes on from
    // there. The file's own position is not used, so this and the kernel copy can alternate
    // freely.
    std::optional<CompositionError> write(QByteArrayView bytes)
    {
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t written = ::pwrite(m_file.handle(), bytes.data() + done, std::size_t(bytes.size() - done),
                                             off_t(m_size));
            if (written < 0 && errno == EINTR)
                continue;
            // A write that takes nothing sets no errno, so it is reported as a full disk instead
            // of being retried forever.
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
                // Offsets go in through local copies, so the kernel moves those and not the
                // descriptors' positions; from, length and m_size advance only by what was really
                // copied.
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
                // Zero means the input ended before the length its fragments promised, so the
                // movie would lack data its index points to.
                if (copied == 0)
                    return CompositionError::exportFailed(failureText(EIO));
                // These errors say that the kernel cannot copy between these two files, not that
                // the data is bad. The loop below then carries on from the same byte, and
                // m_kernelCopy stays off for the rest of the movie. Other errors end the join.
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

    // Must come after the last write. If closing or renaming fails, m_partialPath is still set and
    // the destructor deletes the partial file; the target is then as it was before.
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
    // Bytes written so far, which is also the offset where the next write or copy goes.
    qint64 m_size = 0;
    bool m_kernelCopy = true;
    QByteArray m_buffer;
};

// How a block's samples move into the joined movie, on each track's clock, and which sound it keeps.
struct Placement {
    int64_t videoShift = 0;
    int64_t audioShift = 0;
    VideoRange range;               // on the block's video clock
    // Both point into the header of the block being placed, so a Placement must not outlive it.
    // The audio pointer is null for a block without sound.
    const TrackHeader *video = nullptr;
    const TrackHeader *audio = nullptr;

    // Video samples are always kept; another track is taken for the sound and needs `audio` set. A
    // sound sample counts by its start, converted to the video clock, and the end of the range is
    // exclusive. With clocks of 48000 and 90000 and a range of 0 to 90000, sound starting at 47999
    // is kept and sound starting at 48000 is dropped.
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
    // Stays false when no track keeps a sample, for instance when a fragment holds only sound from
    // outside the video range. The caller then skips the mdat as well and uses up no sequence
    // number.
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
                    // A traf carries one start time and its samples follow on by duration, so a
                    // gap between kept samples could not be expressed.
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
                    // Dropped sound before the first kept sample stays in the copied mdat; the
                    // run's data offset has to step over its bytes.
                    part.skippedBytes += run.samples[i].size;
                }
                decode += run.samples[i].duration;
            }
            if (part.count > 0)
                kept.push_back(part);
        }
        if (kept.empty())
            continue;
        // The traf starts at its first kept sample, not at the old decode time, which may belong
        // to a sample that was cut. The field is unsigned, so a negative result cannot be stored.
        const int64_t newDecode = *firstDecode + placement.shift(track);
        if (newDecode < 0 || newDecode > largestDecodeTime)
            return Unsupported{};
        any = true;
        if (track.trackId != placement.video->id)
            wroteAudio = true;

        const qsizetype traf = moof.open(fourcc("traf"));
        moof.bytes(track.tfhd);
        const qsizetype tfdt = moof.open(fourcc("tfdt"));
        // Version 1 of the box holds a 64-bit decode time, matching the u64 below.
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
            // The offset counts from the start of the moof, whose size is not known until it is
            // complete. A zero holds its place here and is filled in at the end.
            offsets.emplace_back(moof.data().size(), run.dataStart + part.skippedBytes - fragment.mdatStart);
            moof.u32(0);
            if (firstFlags)
                moof.u32(run.firstSampleFlags);
            // A field is written only if its flag is set, in the fixed order duration, size,
            // flags, composition offset. The cast of the composition offset keeps its bits, so
            // negative values survive under the run's own version.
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
        // The mdat follows the moof directly, so the moof's size is added to the position inside
        // the mdat. In a moof of 500 bytes, a run 8 bytes into the mdat with 300 bytes skipped
        // gets 808. The field is a signed 32-bit number, hence the limit.
        const qint64 offset = bytes.size() + intoMdat;
        if (offset > INT32_MAX)
            return Unsupported{};
        qToBigEndian(qint32(offset), bytes.data() + at);
    }
    return bytes;
}

// Both arguments must hold a track. The joined movie carries only the first block's header, so the
// id, clock and sample descriptions of later blocks have to match it. The track offset may differ,
// as the placement shifts make up for it.
bool sameTrack(const std::optional<TrackHeader> &a, const std::optional<TrackHeader> &b)
{
    return a->id == b->id && a->timescale == b->timescale && a->sampleDescriptions == b->sampleDescriptions;
}

} // namespace

// The name sits in the target's own directory, so the final rename stays on one file system, and
// its random part keeps two joins to the same target apart.
QString partialPathFor(const QString &target)
{
    const QFileInfo info(target);
    return info.dir().filePath(
        QStringLiteral(".%1.%2.part").arg(info.fileName(), QUuid::createUuid().toString(QUuid::Id128)));
}

// Returns one of three outcomes: nothing, which asks for the packet copy; an error, which is
// final; or the finished movie.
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
    const std::optional<BlockHeader> movie = readHeader(first, &headerBytes);
    first.close();
    if (!movie)
        return std::nullopt;

    qint64 totalBytes = 0;
    for (const QString &path : blocks)
        totalBytes += QFileInfo(path).size();
    qint64 doneBytes = 0;
    int lastStep = -1;
    // Reports in thousandths and only when the step grows, so a join makes at most 1001 calls from
    // here. With 3 of 12 MB done the step is 250 and 0.25 is reported. The cap is needed because
    // new moofs may be larger than the old ones.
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
        // A block that cannot be opened is left out and the next one takes its place in time; its
        // size still counts as progress.
        if (!file.open(QIODevice::ReadOnly)) {
            advance(blockBytes);
            continue;
        }
        const std::optional<BlockHeader> header = readHeader(file);
        // A block without sound may join a movie that has it and just leaves a silent stretch. The
        // reverse cannot work, as the first header then describes no sound track.
        if (!header || !sameTrack(header->video, movie->video) || (header->audio && !movie->audio)
            || (header->audio && !sameTrack(header->audio, movie->audio)))
            return std::nullopt;
        const std::optional<std::vector<Fragment>> read = readFragments(file, *header);
        if (!read)
            return std::nullopt;
        const std::vector<Fragment> &fragments = *read;
        Placement placement;
        placement.video = &*header->video;
        placement.audio = header->audio ? &*header->audio : nullptr;
        // The range needs the whole block read first: which sound the first fragment keeps can
        // already depend on it.
        placement.range = videoRangeOf(fragments, *header->video);
        if (placement.range.empty) {
            advance(blockBytes);
            continue;
        }
        // Makes the block's first shown frame land on the cursor: its own track offset is taken
        // out and that of the first block, whose header the movie uses, is put in. With the cursor
        // at 90000, a range start of 0 and offsets of 3000 and 1500, the shift is 88500; a frame
        // decoded at 0 with composition offset 3000 then shows at 88500 + 3000 - 1500 = 90000.
        placement.videoShift = cursor - placement.range.start - header->video->offset + movie->video->offset;
        if (header->audio) {
            const AVRational videoClock{1, int(header->video->timescale)};
            const AVRational audioClock{1, int(header->audio->timescale)};
            // Converted from the cursor anew for each block, so rounding between the two clocks
            // does not add up over a long incident.
            placement.audioShift = av_rescale_q(cursor, videoClock, audioClock)
                                   - av_rescale_q(placement.range.start, videoClock, audioClock) - header->audio->offset
                                   + movie->audio->offset;
        }

        qint64 copied = 0;
        for (const Fragment &fragment : fragments) {
            // Cancelling is noticed between fragments, not inside a copy, and yields the generic
            // export failure.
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
        // Counts what the fragments did not cover, such as the block's header, so that progress
        // reaches the block's full size.
        advance(std::max<qint64>(0, blockBytes - copied));
        // Advances by the shown length, not by the decode times, so the next block starts exactly
        // where this one's last frame ends.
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
    // The cursor counts ticks of the video clock: 5400000 at a timescale of 90000 is 60 seconds.
    joined.duration = double(cursor) / movie->video->timescale;
    return joined;
}

} // namespace quedra
