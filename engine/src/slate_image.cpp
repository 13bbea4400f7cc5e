/*
 * Loads the slate image into a frame the caller has already allocated. The file is opened with
 * libavformat's image2 reader, its first frame decoded with the PNG or MJPEG decoder, and the
 * result scaled by libswscale. Every failure goes through fail, which logs the reason and returns
 * false, so the caller draws the built-in picture. A build without swscale always fails here.
 */
#include "slate_image.h"

#include "events_log.h"
#include "ffmpeg_error.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#ifdef NUVIX_HAVE_SWSCALE
#include <libswscale/swscale.h>
#endif
}

#include <memory>

namespace {

struct InputDeleter {
    void operator()(AVFormatContext *c) const { avformat_close_input(&c); }
};
struct DecoderDeleter {
    void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};
#ifdef NUVIX_HAVE_SWSCALE
struct ScaleDeleter {
    void operator()(SwsContext *s) const { sws_freeContext(s); }
};
#endif

// Always false, so each caller can return its result directly.
bool fail(const std::string &path, const std::string &why)
{
    log_line("Slate image " + path + ": " + why + "; using the built-in picture");
    return false;
}

} // namespace

bool load_slate_image(const std::string &path, AVFrame &frame)
{
#ifndef NUVIX_HAVE_SWSCALE
    (void)frame;
    return fail(path, "this build cannot scale pictures");
#else
    AVFormatContext *raw = nullptr;
    // The image2 reader is forced, so the file is read as a still picture whatever its name.
    int rc = avformat_open_input(&raw, path.c_str(), av_find_input_format("image2"), nullptr);
    std::unique_ptr<AVFormatContext, InputDeleter> input(raw);
    if (rc < 0)
        return fail(path, ffmpeg_error_text(rc));
    rc = avformat_find_stream_info(input.get(), nullptr);
    if (rc < 0 || input->nb_streams < 1)
        return fail(path, "not a picture");
    const AVCodecParameters *par = input->streams[0]->codecpar;
    // JPEG files decode through the MJPEG decoder, so MJPEG stands for JPEG here.
    if (par->codec_id != AV_CODEC_ID_PNG && par->codec_id != AV_CODEC_ID_MJPEG)
        return fail(path, "neither PNG nor JPEG");
    const AVCodec *codec = avcodec_find_decoder(par->codec_id);
    std::unique_ptr<AVCodecContext, DecoderDeleter> dec(avcodec_alloc_context3(codec));
    if (!codec || !dec || avcodec_parameters_to_context(dec.get(), par) < 0
        || avcodec_open2(dec.get(), codec, nullptr) < 0)
        return fail(path, "no decoder");
    std::unique_ptr<AVPacket, PacketDeleter> pkt(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameDeleter> picture(av_frame_alloc());
    if (!pkt || !picture)
        return fail(path, "out of memory");
    bool decoded = false;
    // Packets are read until one of them yields a frame; a packet the decoder refuses is skipped.
    while (!decoded && av_read_frame(input.get(), pkt.get()) >= 0) {
        if (avcodec_send_packet(dec.get(), pkt.get()) >= 0)
            decoded = avcodec_receive_frame(dec.get(), picture.get()) >= 0;
        av_packet_unref(pkt.get());
    }
    // A flush asks the decoder for a frame it may still hold.
    if (!decoded) {
        avcodec_send_packet(dec.get(), nullptr);
        decoded = avcodec_receive_frame(dec.get(), picture.get()) >= 0;
    }
    if (!decoded)
        return fail(path, "cannot be decoded");
    // The picture is stretched to the frame's size and pixel format; its aspect ratio is not kept.
    std::unique_ptr<SwsContext, ScaleDeleter> scale(sws_getContext(
        picture->width, picture->height, static_cast<AVPixelFormat>(picture->format), frame.width,
        frame.height, static_cast<AVPixelFormat>(frame.format), SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!scale)
        return fail(path, "cannot be scaled to the source's picture size");
    sws_scale(scale.get(), picture->data, picture->linesize, 0, picture->height, frame.data, frame.linesize);
    return true;
#endif
}
