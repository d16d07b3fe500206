/*
 * Sets up an H.264 or HEVC encoder through libavcodec and feeds it I420 frames in the layout it
 * accepts. open() tries hardware HEVC when asked and when a one-time probe passes, then falls back
 * to libx264. Setting up the encoder also fixes its input mode, which inputFrame() follows for
 * later frames: wrap the planes, copy them to NV12, or copy and upload to the device. send()
 * submits the result and receive() hands back packets; the caller alternates the two and ends with
 * a null frame to drain what is left.
 */
#include "capture/SegmentVideoEncoder.h"

#include <QDir>

#include <libyuv.h>

extern "C" {
#include <libavutil/hwcontext.h>
}

namespace quedra {
namespace {

// Hardware HEVC encoders and the device node each needs; a missing node skips the encoder without
// letting it print its own failure.
struct HardwareCandidate {
    const char *encoder;
    const char *deviceDirectory;
    const char *deviceName;
};
// The order is the preference: openHardwareHevc() returns the first entry that opens.
constexpr HardwareCandidate hardwareCandidates[] = {
    {"hevc_vaapi", "/dev/dri", "renderD*"},
    {"hevc_qsv", "/dev/dri", "renderD*"},
    {"hevc_nvenc", "/dev", "nvidia0"},
    {"hevc_v4l2m2m", "/dev", "video*"},
};

bool deviceExists(const HardwareCandidate &candidate)
{
    // Device nodes are not regular files, so without QDir::System the listing would leave them
    // out. A missing directory gives an empty list and so counts as no device.
    return !QDir(QString::fromLatin1(candidate.deviceDirectory))
                .entryList({QString::fromLatin1(candidate.deviceName)}, QDir::System | QDir::Files)
                .isEmpty();
}

void setCommonVideoFields(AVCodecContext *context, QSize size, int64_t bitRate)
{
    context->width = size.width();
    context->height = size.height();
    context->time_base = SegmentVideoEncoder::timeBase;
    context->framerate = AVRational{SegmentVideoEncoder::framesPerSecond, 1};
    context->bit_rate = bitRate;
    // 60 frames at 30 per second put key frames two seconds apart, the same length as the writer's
    // frag_duration.
    context->gop_size = SegmentVideoEncoder::keyFrameInterval;
    context->color_primaries = AVCOL_PRI_BT709;
    context->color_trc = AVCOL_TRC_BT709;
    context->colorspace = AVCOL_SPC_BT709;
    // Limited range, where black is luma 16 with chroma 128; the probe frame in
    // hardwareHevcAvailable() is filled with those values.
    context->color_range = AVCOL_RANGE_MPEG;
    // QuickTime keeps parameter sets in the sample description, not in the stream.
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
}

bool supportsPixelFormat(const AVCodec *codec, AVPixelFormat format)
{
    // An encoder that publishes no list is assumed to take YUV420P and nothing else. A published
    // list ends with AV_PIX_FMT_NONE.
    if (!codec->pix_fmts)
        return format == AV_PIX_FMT_YUV420P;
    for (const AVPixelFormat *candidate = codec->pix_fmts; *candidate != AV_PIX_FMT_NONE; ++candidate) {
        if (*candidate == format)
            return true;
    }
    return false;
}

// Runs when the last reference to the buffer goes, which can be after send() has returned. The
// byte pointer is ignored because the pixels belong to the VideoFrame passed as opaque.
void releaseVideoFrame(void *opaque, uint8_t *)
{
    delete static_cast<VideoFrame *>(opaque);
}

// An AVFrame that refers to the planes of `frame` and keeps them alive while the encoder holds it.
ffmpeg::FramePtr wrapPlanes(const VideoFrame &frame)
{
    ffmpeg::FramePtr wrapped(av_frame_alloc());
    if (!wrapped)
        return nullptr;
    // The plane pointers below come from `frame`, so this depends on a copied VideoFrame sharing
    // the same pixel memory. The read-only flag tells libavcodec to make its own copy before
    // changing any pixels.
    auto *keepAlive = new VideoFrame(frame);
    wrapped->buf[0] = av_buffer_create(frame.data(0), std::size_t(frame.stride(0)) * frame.height(),
                                       &releaseVideoFrame, keepAlive, AV_BUFFER_FLAG_READONLY);
    // The buffer takes over keepAlive only on success, so a failure has to delete it here.
    if (!wrapped->buf[0]) {
        delete keepAlive;
        return nullptr;
    }
    wrapped->format = AV_PIX_FMT_YUV420P;
    wrapped->width = frame.width();
    wrapped->height = frame.height();
    for (int plane = 0; plane < 3; ++plane) {
        wrapped->data[plane] = frame.data(plane);
        wrapped->linesize[plane] = frame.stride(plane);
    }
    return wrapped;
}

// Builds a separate NV12 frame, with U and V interleaved in the second plane. Whenever it returns
// null, *error holds a negative AVERROR code.
ffmpeg::FramePtr semiPlanarCopy(const VideoFrame &frame, int *error)
{
    ffmpeg::FramePtr copy(av_frame_alloc());
    if (!copy) {
        *error = AVERROR(ENOMEM);
        return nullptr;
    }
    copy->format = AV_PIX_FMT_NV12;
    copy->width = frame.width();
    copy->height = frame.height();
    // Format, width and height must be set first, since the planes are sized from them. Alignment
    // 0 lets the library choose the row padding, so the conversion uses linesize rather than the
    // width.
    if ((*error = av_frame_get_buffer(copy.get(), 0)) < 0)
        return nullptr;
    libyuv::I420ToNV12(frame.data(0), frame.stride(0), frame.data(1), frame.stride(1), frame.data(2),
                       frame.stride(2), copy->data[0], copy->linesize[0], copy->data[1], copy->linesize[1],
                       frame.width(), frame.height());
    return copy;
}

} // namespace

SegmentVideoEncoder::~SegmentVideoEncoder() = default;

CaptureResult<std::unique_ptr<SegmentVideoEncoder>> SegmentVideoEncoder::open(QSize size, bool preferHevc)
{
    if (preferHevc && hardwareHevcAvailable()) {
        // The probe ran at 1080 x 1920, so another size can still be refused here; that falls
        // through to H.264.
        if (auto encoder = openHardwareHevc(size))
            return encoder;
    }
    int error = 0;
    if (auto encoder = openH264(size, &error))
        return encoder;
    return CaptureError::writer(QStringLiteral("No se pudo configurar el video del bloque."));
}

bool SegmentVideoEncoder::hardwareHevcAvailable()
{
    // The first call does all the work and blocks meanwhile; concurrent callers wait for it, as
    // C++ guarantees for a local static. The result then stands until the process ends, even if a
    // device appears or goes.
    static const bool available = [] {
        const QSize probeSize(1080, 1920);
        auto encoder = openHardwareHevc(probeSize);
        if (!encoder)
            return false;
        VideoFrame black = VideoFrame::allocate(PixelFormat::i420, probeSize);
        libyuv::I420Rect(black.data(0), black.stride(0), black.data(1), black.stride(1), black.data(2),
                         black.stride(2), 0, 0, probeSize.width(), probeSize.height(), 16, 128, 128);
        // The null frame starts draining, so an encoder that buffers frames still has to give up
        // its packet to the receive() below.
        if (encoder->send(&black, 0) < 0 || encoder->send(nullptr, 0) < 0)
            return false;
        ffmpeg::PacketPtr packet(av_packet_alloc());
        return encoder->receive(packet.get()) == 0;
    }();
    return available;
}

std::unique_ptr<SegmentVideoEncoder> SegmentVideoEncoder::openH264(QSize size, int *error)
{
    const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        *error = AVERROR_ENCODER_NOT_FOUND;
        return nullptr;
    }
    std::unique_ptr<SegmentVideoEncoder> encoder(new SegmentVideoEncoder);
    encoder->m_context.reset(avcodec_alloc_context3(codec));
    AVCodecContext *context = encoder->m_context.get();
    if (!context) {
        *error = AVERROR(ENOMEM);
        return nullptr;
    }
    setCommonVideoFields(context, size, h264BitRate);
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->keyint_min = keyFrameInterval;
    // Without B-frames, decode order equals presentation order, so packets come out in the order
    // the frames went in.
    context->max_b_frames = x264BFrames;
    // The library's default is one thread (the ffmpeg tool asks for "auto"); x264 picks its own count.
    context->thread_count = 0;
    // The peak rate equals the average, and the buffer holds 14,000,000 bits, two seconds' worth
    // at that rate.
    context->rc_max_rate = h264BitRate;
    context->rc_buffer_size = int(2 * h264BitRate);

    ffmpeg::Options options;
    options.set("preset", x264Preset).set("profile", "high").set("x264-params", x264Parameters);
    if ((*error = avcodec_open2(context, codec, options.get())) < 0)
        return nullptr;
    encoder->m_input = Input::planar;
    return encoder;
}

// Moves on to the next candidate when the device is absent, libavcodec lacks the encoder or
// opening it fails; null means none opened.
std::unique_ptr<SegmentVideoEncoder> SegmentVideoEncoder::openHardwareHevc(QSize size)
{
    for (const HardwareCandidate &candidate : hardwareCandidates) {
        if (!deviceExists(candidate))
            continue;
        if (const AVCodec *codec = avcodec_find_encoder_by_name(candidate.encoder)) {
            if (auto encoder = openHardware(codec, size))
                return encoder;
        }
    }
    return nullptr;
}

std::unique_ptr<SegmentVideoEncoder> SegmentVideoEncoder::openHardware(const AVCodec *codec, QSize size)
{
    std::unique_ptr<SegmentVideoEncoder> encoder(new SegmentVideoEncoder);
    encoder->m_context.reset(avcodec_alloc_context3(codec));
    AVCodecContext *context = encoder->m_context.get();
    if (!context)
        return nullptr;
    setCommonVideoFields(context, size, hevcBitRate);

    // Planar comes first because wrapPlanes() then passes the pixels on without copying them.
    if (supportsPixelFormat(codec, AV_PIX_FMT_YUV420P)) {
        context->pix_fmt = AV_PIX_FMT_YUV420P;
        encoder->m_input = Input::planar;
    } else if (supportsPixelFormat(codec, AV_PIX_FMT_NV12)) {
        context->pix_fmt = AV_PIX_FMT_NV12;
        encoder->m_input = Input::semiPlanar;
    } else {
        // Encoders that only take frames in device memory (VAAPI): upload NV12 copies.
        const AVCodecHWConfig *config = nullptr;
        // avcodec_get_hw_config() returns null past the last entry, so config is null after the
        // loop when no entry takes a frames context.
        for (int i = 0; (config = avcodec_get_hw_config(codec, i)); ++i) {
            if (config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_FRAMES_CTX)
                break;
        }
        if (!config)
            return nullptr;
        AVBufferRef *device = nullptr;
        if (av_hwdevice_ctx_create(&device, config->device_type, nullptr, nullptr, 0) < 0)
            return nullptr;
        // Owned from here on, so the early returns below release the device.
        encoder->m_hardwareDevice.reset(device);
        encoder->m_hardwareFrames.reset(av_hwframe_ctx_alloc(device));
        if (!encoder->m_hardwareFrames)
            return nullptr;
        // The format, size and pool fields have to be filled in before av_hwframe_ctx_init().
        auto *frames = reinterpret_cast<AVHWFramesContext *>(encoder->m_hardwareFrames->data);
        frames->format = config->pix_fmt;
        frames->sw_format = AV_PIX_FMT_NV12;
        frames->width = size.width();
        frames->height = size.height();
        frames->initial_pool_size = 8;
        if (av_hwframe_ctx_init(encoder->m_hardwareFrames.get()) < 0)
            return nullptr;
        context->pix_fmt = config->pix_fmt;
        // The codec context gets its own reference, which must be in place before avcodec_open2().
        // m_hardwareFrames stays behind for inputFrame() to draw surfaces from.
        context->hw_frames_ctx = av_buffer_ref(encoder->m_hardwareFrames.get());
        encoder->m_input = Input::hardwareUpload;
    }
    if (avcodec_open2(context, codec, nullptr) < 0)
        return nullptr;
    return encoder;
}

ffmpeg::FramePtr SegmentVideoEncoder::inputFrame(const VideoFrame &frame, int *error) const
{
    switch (m_input) {
    case Input::planar: {
        auto wrapped = wrapPlanes(frame);
        *error = wrapped ? 0 : AVERROR(ENOMEM);
        return wrapped;
    }
    case Input::semiPlanar:
        return semiPlanarCopy(frame, error);
    case Input::hardwareUpload: {
        auto copy = semiPlanarCopy(frame, error);
        if (!copy)
            return nullptr;
        ffmpeg::FramePtr uploaded(av_frame_alloc());
        if (!uploaded) {
            *error = AVERROR(ENOMEM);
            return nullptr;
        }
        // Takes a surface from the pool and copies the NV12 pixels into it; the copy in system
        // memory is freed on return.
        if ((*error = av_hwframe_get_buffer(m_hardwareFrames.get(), uploaded.get(), 0)) < 0
            || (*error = av_hwframe_transfer_data(uploaded.get(), copy.get(), 0)) < 0)
            return nullptr;
        return uploaded;
    }
    }
    return nullptr;
}

// The caller has to empty receive() between calls, or the encoder may answer AVERROR(EAGAIN) and
// not take the frame. The encoder keeps its own references, so `input` can go when this returns.
int SegmentVideoEncoder::send(const VideoFrame *frame, int64_t pts)
{
    if (!frame)
        return avcodec_send_frame(m_context.get(), nullptr);
    int error = 0;
    ffmpeg::FramePtr input = inputFrame(*frame, &error);
    if (!input)
        return error;
    input->pts = pts;
    return avcodec_send_frame(m_context.get(), input.get());
}

} // namespace quedra
