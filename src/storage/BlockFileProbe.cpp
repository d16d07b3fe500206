#include "storage/BlockFileProbe.h"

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
struct IoDeleter {
    void operator()(AVIOContext *io) const { avio_closep(&io); }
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

// The media data of every fragment that reached the disk whole: a movie fragment is a moof box followed by
// its mdat, and a writer cut short leaves the last one (or its moof) ending past the end of the file.
std::vector<ByteRange> completeFragmentData(const QByteArray &path, int64_t fileSize)
{
    AVIOContext *raw = nullptr;
    if (avio_open(&raw, path.constData(), AVIO_FLAG_READ) < 0)
        return {};
    const std::unique_ptr<AVIOContext, IoDeleter> io(raw);
    std::vector<ByteRange> data;
    int64_t offset = 0;
    bool followsWholeMoof = false;
    while (offset + 8 <= fileSize && avio_seek(io.get(), offset, SEEK_SET) == offset) {
        uint64_t size = avio_rb32(io.get());
        const uint32_t type = avio_rl32(io.get());
        int64_t header = 8;
        if (size == 1) {
            size = avio_rb64(io.get());
            header = 16;
        }
        // A size of 0 ("up to the end of the file") says nothing about whether the box was finished.
        if (io->error || size < uint64_t(header) || size > uint64_t(fileSize - offset))
            break;
        const int64_t end = offset + int64_t(size);
        if (type == MKTAG('m', 'd', 'a', 't') && followsWholeMoof)
            data.push_back({offset + header, end});
        followsWholeMoof = type == MKTAG('m', 'o', 'o', 'f');
        offset = end;
    }
    return data;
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
    const QByteArray encoded = QFile::encodeName(path);
    const qint64 fileSize = QFileInfo(path).size();

    AVFormatContext *raw = nullptr;
    if (avformat_open_input(&raw, encoded.constData(), nullptr, nullptr) < 0)
        return std::nullopt;
    const std::unique_ptr<AVFormatContext, InputDeleter> input(raw);
    const int videoIndex = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (videoIndex < 0)
        return std::nullopt;
    const AVStream *video = input->streams[videoIndex];

    const std::vector<ByteRange> fragments = completeFragmentData(encoded, fileSize);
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
