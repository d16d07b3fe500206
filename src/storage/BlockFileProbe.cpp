#include "storage/BlockFileProbe.h"

#include "storage/MovieBoxes.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <memory>
#include <vector>

namespace quedra {
namespace {

struct InputDeleter {
    void operator()(AVFormatContext *context) const { avformat_close_input(&context); }
};
// A context of our own reading callbacks: its buffer is libavformat's to replace, ours to free.
struct IoDeleter {
    void operator()(AVIOContext *io) const
    {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
struct PacketDeleter {
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};

// Times beyond any block's, and far from where adding two of them overflows: a packet stamped outside
// them comes from a damaged header and counts for nothing.
constexpr int64_t kLargestTime = int64_t(1) << 52;

bool plausible(const AVPacket &packet)
{
    return packet.pts != AV_NOPTS_VALUE && packet.pts >= -kLargestTime && packet.pts <= kLargestTime
           && packet.duration >= 0 && packet.duration <= kLargestTime;
}

struct ByteRange {
    int64_t begin = 0;
    int64_t end = 0;
    bool holds(int64_t position, int64_t size) const { return position >= begin && position + size <= end; }
};

// Samples a fragment may describe. libavformat makes an index entry for every sample a moof announces
// before it reads any data: a damaged count (a few bytes in a moof) would have it allocate gigabytes at
// every start. Ours hold a few dozen; each sample has at least one byte in the mdat.
constexpr uint64_t kLargestFragment = 1 << 20;

// The samples the sample runs (trun) inside `data` announce, at any depth, read as libavformat reads
// boxes: it takes a run wherever it stands, not only in a moof's traf, and a box that overruns its parent
// as ending with it. Nothing when a run is cut short.
std::optional<uint64_t> announcedSamples(QByteArrayView data, int depth)
{
    using namespace MovieBoxes;
    uint64_t samples = 0;
    for (qsizetype at = 0; at + 8 <= data.size();) {
        const auto header = headerOf(data.sliced(at));
        if (!header)
            break;
        const qsizetype left = data.size() - at;
        const qsizetype size = header->size == 0 || header->size > uint64_t(left) ? left : qsizetype(header->size);
        const QByteArrayView body = data.sliced(at + header->headerSize, size - header->headerSize);
        if (header->type == fourcc("trun")) {
            Reader reader(body);
            reader.skip(4);
            samples += reader.u32();
            if (!reader.ok())
                return std::nullopt;
        } else if (depth < 8) {
            const auto inside = announcedSamples(body, depth + 1);
            if (!inside)
                return std::nullopt;
            samples += *inside;
        }
        at += size;
    }
    return samples;
}

bool plausibleFragment(QByteArrayView moof, uint64_t mdatBytes)
{
    const auto header = MovieBoxes::headerOf(moof);
    const auto samples = header ? announcedSamples(moof.sliced(header->headerSize), 0) : std::nullopt;
    return samples && *samples <= std::min(kLargestFragment, mdatBytes);
}

struct WholeFragments {
    std::vector<ByteRange> data;  // the media data of each
    int64_t readableEnd = 0;      // what libavformat may read: the header and the whole fragments
};

// The media data of every fragment that reached the disk whole: a movie fragment is a moof box followed by
// its mdat, and a writer cut short leaves the last one (or its moof) ending past the end of the file. A
// fragment whose moof announces more samples than it can hold, or is not followed by its mdat, is damaged
// and ends the block there. libavformat reads nothing after the last whole fragment (or, without one,
// after the header): it would take a moof without its mdat, or what is left of a cut one, for a whole
// one, counts and all.
WholeFragments wholeFragments(const QString &path, int64_t fileSize)
{
    WholeFragments whole;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return whole;
    int64_t offset = 0;
    bool movieSeen = false;
    std::optional<std::pair<int64_t, QByteArray>> moof; // the whole moof just before, where it starts
    while (offset + 8 <= fileSize && file.seek(offset)) {
        const auto header = MovieBoxes::headerOf(file.read(16));
        // A size of 0 ("up to the end of the file") says nothing about whether the box was finished.
        if (!header || header->size == 0 || header->size > uint64_t(fileSize - offset))
            break;
        const int64_t end = offset + int64_t(header->size);
        if (moof) {
            // A moof without its mdat right after it is damage as well.
            if (header->type != MovieBoxes::fourcc("mdat")
                || !plausibleFragment(moof->second, header->size - uint64_t(header->headerSize)))
                break;
            whole.data.push_back({offset + header->headerSize, end});
            whole.readableEnd = end;
            moof.reset();
        } else if (header->type == MovieBoxes::fourcc("moof")) {
            // Ours are a few kilobytes; one this large is damage too.
            if (header->size > kLargestFragment * 16 || !file.seek(offset))
                break;
            moof.emplace(offset, file.read(int64_t(header->size)));
        } else if (movieSeen) {
            // After the movie header only fragments follow: libavformat would read sample runs in any
            // other box there as the track's.
            break;
        } else if (header->type == MovieBoxes::fourcc("mdat")) {
            // A movie of another program's, its media before its header: libavformat does not read
            // runs in it.
            whole.readableEnd = end;
        } else {
            // The header holds no samples: runs in it are damage, or another program's, and this is
            // no block.
            if (header->size > kLargestFragment * 16 || !file.seek(offset))
                break;
            const QByteArray box = file.read(int64_t(header->size));
            const auto samples = announcedSamples(QByteArrayView(box).sliced(header->headerSize), 0);
            if (!samples || *samples > 0) {
                whole.readableEnd = 0;
                break;
            }
            whole.readableEnd = end;
            movieSeen = header->type == MovieBoxes::fourcc("moov");
        }
        offset = end;
    }
    return whole;
}

// libavformat's view of the block: its first `size` bytes.
struct FilePrefix {
    QFile file;
    int64_t size = 0;
};

int readPrefix(void *opaque, uint8_t *buffer, int wanted)
{
    auto *prefix = static_cast<FilePrefix *>(opaque);
    const int64_t left = prefix->size - prefix->file.pos();
    if (left <= 0)
        return AVERROR_EOF;
    const qint64 got = prefix->file.read(reinterpret_cast<char *>(buffer), std::min<int64_t>(wanted, left));
    return got > 0 ? int(got) : AVERROR_EOF;
}

int64_t seekPrefix(void *opaque, int64_t offset, int whence)
{
    auto *prefix = static_cast<FilePrefix *>(opaque);
    if (whence & AVSEEK_SIZE)
        return prefix->size;
    const int64_t base = (whence & ~AVSEEK_FORCE) == SEEK_CUR ? prefix->file.pos()
                         : (whence & ~AVSEEK_FORCE) == SEEK_END ? prefix->size
                                                                : 0;
    const int64_t target = base + offset;
    if (target < 0 || target > prefix->size || !prefix->file.seek(target))
        return AVERROR(EINVAL);
    return target;
}

std::optional<QDateTime> creationTime(const AVFormatContext &input)
{
    const AVDictionaryEntry *entry = av_dict_get(input.metadata, "creation_time", nullptr, 0);
    if (!entry)
        return std::nullopt;
    QDateTime date = QDateTime::fromString(QString::fromLatin1(entry->value), Qt::ISODateWithMs);
    if (!date.isValid())
        return std::nullopt;
    return date.toUTC();
}

} // namespace

std::optional<BlockFileFacts> BlockFileProbe::probe(const QString &path)
{
    const qint64 fileSize = QFileInfo(path).size();
    const WholeFragments checked = wholeFragments(path, fileSize);
    const std::vector<ByteRange> &fragments = checked.data;

    FilePrefix prefix;
    prefix.file.setFileName(path);
    prefix.size = checked.readableEnd;
    if (!prefix.file.open(QIODevice::ReadOnly))
        return std::nullopt;
    constexpr int kBufferSize = 64 * 1024;
    auto *buffer = static_cast<uint8_t *>(av_malloc(kBufferSize));
    const std::unique_ptr<AVIOContext, IoDeleter> io(
        buffer ? avio_alloc_context(buffer, kBufferSize, 0, &prefix, readPrefix, nullptr, seekPrefix) : nullptr);
    if (!io) {
        av_free(buffer);
        return std::nullopt;
    }
    AVFormatContext *raw = avformat_alloc_context();
    if (!raw)
        return std::nullopt;
    raw->pb = io.get();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    // On failure avformat_open_input frees the context itself.
    if (avformat_open_input(&raw, nullptr, nullptr, nullptr) < 0)
        return std::nullopt;
    const std::unique_ptr<AVFormatContext, InputDeleter> input(raw);
    const int videoIndex = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (videoIndex < 0)
        return std::nullopt;
    const AVStream *video = input->streams[videoIndex];

    const auto whole = [&](const AVPacket &packet) {
        return std::any_of(fragments.begin(), fragments.end(),
                           [&](const ByteRange &range) { return range.holds(packet.pos, packet.size); });
    };

    // The span from the first shown frame to the end of the last one that lies in a whole fragment. Reading
    // stops at the cut-short fragment, whose packets the demuxer would only report as corrupt. Frames of a
    // fragment often come without a duration: each is then taken to last as long as the gap before it.
    int64_t first = AV_NOPTS_VALUE;
    int64_t end = AV_NOPTS_VALUE;
    int64_t previous = AV_NOPTS_VALUE;
    const int64_t wholeDataEnd = fragments.empty() ? 0 : fragments.back().end;
    const std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    while (packet && av_read_frame(input.get(), packet.get()) >= 0 && packet->pos < wholeDataEnd) {
        if (packet->stream_index == videoIndex && plausible(*packet) && whole(*packet)) {
            const int64_t shown = packet->duration > 0                                         ? packet->duration
                                  : previous != AV_NOPTS_VALUE && packet->pts > previous ? packet->pts - previous
                                                                                            : 0;
            first = first == AV_NOPTS_VALUE ? packet->pts : std::min(first, packet->pts);
            end = std::max(end == AV_NOPTS_VALUE ? packet->pts : end, packet->pts + shown);
            previous = packet->pts;
        }
        av_packet_unref(packet.get());
    }

    BlockFileFacts facts;
    facts.completeFragments = int(fragments.size());
    // Frames the edit list puts before the block's start are not shown; when it puts them all there, the
    // block shows nothing.
    if (first != AV_NOPTS_VALUE)
        facts.duration = double(std::max<int64_t>(0, end - std::max<int64_t>(first, 0))) * av_q2d(video->time_base);
    facts.startedAt = creationTime(*input);
    facts.byteCount = fileSize;
    return facts;
}

} // namespace quedra
