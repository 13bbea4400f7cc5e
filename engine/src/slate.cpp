/*
 * Builds the slate: each output track gets a still picture or silence, encoded once in that
 * track's own codec and parameters and kept as packets to loop. make_slate dispatches each stream
 * by media type to make_video_slate or make_audio_slate. Each opens an encoder from the stream's
 * codec parameters, encodes through encode_into and stores the packets with a per-packet duration
 * in the stream's time base. A track that cannot be made becomes an empty SlateTrack. The result
 * is true when at least one track was made.
 */
#include "slate.h"

#include "adts_frame.h"
#include "events_log.h"
#include "ffmpeg_error.h"
#include "slate_image.h"
#include "slate_text.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <memory>

namespace {

struct CodecContextDeleter {
    // avcodec_free_context takes the pointer's address and nulls it, so the deleter passes its own
    // copy.
    void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

struct FrameDeleter {
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// One GOP a second at most this long: a receiver that joins on the slate waits no longer.
constexpr int SLATE_GOP_MAX = 50;
// Silent audio frames encoded to get past the encoder's start-up; one of the later ones
// is looped (silence after silence decodes to silence).
constexpr int SLATE_AUDIO_FRAMES = 12;

std::string codec_name(AVCodecID id)
{
    const char *name = avcodec_get_name(id);
    return name ? name : "?";
}

// Sends `frame` (null: flush) and collects what the encoder gives back.
bool encode_into(AVCodecContext *enc, const AVFrame *frame, std::vector<PacketPtr> &out)
{
    // Any send error ends the call with false; packets already collected stay in out.
    int rc = avcodec_send_frame(enc, frame);
    if (rc < 0)
        return false;
    for (;;) {
        PacketPtr pkt(av_packet_alloc());
        if (!pkt)
            return false;
        rc = avcodec_receive_packet(enc, pkt.get());
        // EAGAIN means the encoder wants more input and EOF means a flush has drained it; both end
        // this round as success.
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return true;
        if (rc < 0)
            return false;
        // Packets pile up across calls, so out holds the whole encode in decode order.
        out.push_back(std::move(pkt));
    }
}

// The dark built-in picture with its line of text.
void draw_default_picture(AVFrame &frame)
{
    const int w = frame.width;
    const int h = frame.height;
    // Luma becomes 24 (dark) and both chroma planes 128 (no colour). For 4:2:0 the chroma planes
    // are half size, rounded up.
    for (int y = 0; y < h; ++y)
        std::fill_n(frame.data[0] + y * frame.linesize[0], w, uint8_t{24});
    for (int p = 1; p < 3; ++p)
        for (int y = 0; y < (h + 1) / 2; ++y)
            std::fill_n(frame.data[p] + y * frame.linesize[p], (w + 1) / 2, uint8_t{128});
    // The text's width in font columns, six per character, without the terminating null.
    const int text_columns = static_cast<int>(sizeof(SLATE_TEXT) - 1) * 6;
    // The text may fill at most three quarters of the width, and its 7 rows at most a tenth of the
    // height. Example, 1920x1080 with 26 characters (156 columns): 1440/156 = 9 and 108/7 = 15, so
    // scale 9.
    const int scale = std::max(1, std::min(w * 3 / 4 / text_columns, h / 10 / 7));
    draw_plane_text(frame.data[0], frame.linesize[0], w, h, SLATE_TEXT, scale, 220);
}

bool make_video_slate(SlateTrack &track, const AVStream &stream, const std::string &image_path)
{
    const AVCodecParameters &par = *stream.codecpar;
    // The encoder is looked up by the output track's own codec id, so the slate packets can
    // continue that track.
    const AVCodec *codec = avcodec_find_encoder(par.codec_id);
    if (!codec) {
        log_line("Slate: no " + codec_name(par.codec_id)
                 + " encoder here, holding the output without picture");
        return false;
    }
    if (par.width <= 0 || par.height <= 0) {
        log_line("Slate: the video track has no picture size, holding the output without picture");
        return false;
    }
    const AVRational fps = slate_frame_rate(stream);
    CodecContextPtr enc(avcodec_alloc_context3(codec));
    if (!enc)
        return false;
    enc->width = par.width;
    enc->height = par.height;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    // A time base of one frame, so pts counts frames.
    enc->time_base = av_inv_q(fps);
    enc->framerate = fps;
    enc->sample_aspect_ratio = par.sample_aspect_ratio;
    // One second of frames, rounded and clamped to 1..50. Example: 29.97 fps gives 30; 60 fps
    // gives 50.
    const int gop = std::max(1, std::min(SLATE_GOP_MAX, static_cast<int>(av_q2d(fps) + 0.5)));
    enc->gop_size = gop;
    // The minimum equals the GOP size, so the encoder has no room for an extra keyframe inside the
    // loop.
    enc->keyint_min = gop;
    enc->max_b_frames = 0; // decode order is presentation order: the loop can restart anywhere
    // No global header: the parameter sets travel in band with the keyframe.
    av_opt_set(enc->priv_data, "preset", "veryfast", 0);
    // No look-ahead and no frame threads: at 1080p those cost the run some 150 MB of
    // peak memory for one second of a still picture.
    av_opt_set(enc->priv_data, "tune", "zerolatency", 0);
    // Scene-cut keyframes and open GOPs are turned off for both x264 and x265, so the loop's
    // packets depend only on each other.
    if (par.codec_id == AV_CODEC_ID_H264)
        av_opt_set(enc->priv_data, "x264-params", "scenecut=0:open-gop=0", 0);
    if (par.codec_id == AV_CODEC_ID_HEVC)
        av_opt_set(enc->priv_data, "x265-params", "scenecut=0:open-gop=0:log-level=error", 0);
    // A failed open, for example a picture size the encoder rejects, leaves the track without
    // picture.
    int rc = avcodec_open2(enc.get(), codec, nullptr);
    if (rc < 0) {
        log_line("Slate: the " + std::string(codec->name) + " encoder refused the source's picture ("
                 + ffmpeg_error_text(rc) + "), holding the output without picture");
        return false;
    }
    FramePtr frame(av_frame_alloc());
    if (!frame)
        return false;
    frame->format = enc->pix_fmt;
    frame->width = enc->width;
    frame->height = enc->height;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return false;
    // Without a path, or when loading fails (load_slate_image logs why), the built-in picture is
    // drawn instead.
    if (image_path.empty() || !load_slate_image(image_path, *frame))
        draw_default_picture(*frame);

    std::vector<PacketPtr> packets;
    for (int i = 0; i < gop; ++i) {
        frame->pts = i;
        frame->pict_type = i == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (!encode_into(enc.get(), frame.get(), packets))
            return false;
    }
    // The flush collects packets the encoder held back. The loop must open on a keyframe, or a
    // receiver joining on it could not decode.
    if (!encode_into(enc.get(), nullptr, packets) || packets.empty()
        || !(packets.front()->flags & AV_PKT_FLAG_KEY)) {
        log_line("Slate: the " + std::string(codec->name) + " encoder gave no usable picture");
        return false;
    }
    track.packets = std::move(packets);
    track.time_base = stream.time_base;
    // One encoder tick rescaled to the stream's time base, at least 1. Example: 25 fps into
    // 1/90000 gives 3600.
    track.frame_duration = std::max<int64_t>(1, av_rescale_q(1, enc->time_base, stream.time_base));
    return true;
}

bool make_audio_slate(SlateTrack &track, const AVStream &stream)
{
    const AVCodecParameters &par = *stream.codecpar;
    const AVCodec *codec = avcodec_find_encoder(par.codec_id);
    if (!codec) {
        log_line("Slate: no " + codec_name(par.codec_id) + " encoder here, holding the output without sound");
        return false;
    }
    CodecContextPtr enc(avcodec_alloc_context3(codec));
    if (!enc)
        return false;
    // The first sample format the encoder lists, else planar float.
    enc->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    enc->sample_rate = par.sample_rate;
    // The source's layout is copied; if copying fails or it has no channels, stereo is used.
    if (av_channel_layout_copy(&enc->ch_layout, &par.ch_layout) < 0 || enc->ch_layout.nb_channels < 1)
        av_channel_layout_default(&enc->ch_layout, 2);
    // An unspecified order is replaced by the default layout for the same channel count.
    if (enc->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&enc->ch_layout, enc->ch_layout.nb_channels);
    // One tick per sample; 48000 when the source gives no rate.
    enc->time_base = AVRational{1, par.sample_rate > 0 ? par.sample_rate : 48000};
    enc->bit_rate = 64000;
    int rc = avcodec_open2(enc.get(), codec, nullptr);
    if (rc < 0) {
        log_line("Slate: the " + std::string(codec->name) + " encoder refused the source's sound ("
                 + ffmpeg_error_text(rc) + "), holding the output without sound");
        return false;
    }
    // A frame_size of 0 means the encoder takes any count, and 1024 samples are used then.
    const int samples = enc->frame_size > 0 ? enc->frame_size : 1024;
    FramePtr frame(av_frame_alloc());
    if (!frame)
        return false;
    frame->format = enc->sample_fmt;
    frame->nb_samples = samples;
    frame->sample_rate = enc->sample_rate;
    if (av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout) < 0
        || av_frame_get_buffer(frame.get(), 0) < 0)
        return false;
    av_samples_set_silence(frame->extended_data, 0, samples, enc->ch_layout.nb_channels, enc->sample_fmt);
    std::vector<PacketPtr> packets;
    for (int i = 0; i < SLATE_AUDIO_FRAMES; ++i) {
        // pts counts samples: frame i starts at i * samples.
        frame->pts = static_cast<int64_t>(i) * samples;
        if (!encode_into(enc.get(), frame.get(), packets))
            return false;
    }
    // At least two packets are needed, so the one picked below comes after the encoder's first
    // output.
    if (packets.size() < 2) {
        log_line("Slate: the " + std::string(codec->name) + " encoder gave no usable sound");
        return false;
    }
    // The middle packet is looped alone as the steady silence. Example: with 10 packets it is
    // index 5, well past the start-up packets.
    PacketPtr steady = std::move(packets[packets.size() / 2]);
    if (par.codec_id == AV_CODEC_ID_AAC) {
        // A slate packet carries its own ADTS header, so it needs nothing from the output
        // stream's extradata, which belongs to the first source.
        AdtsConfig adts;
        // A sample rate or channel count that ADTS cannot express drops the sound track.
        if (!adts_config_for(enc->sample_rate, enc->ch_layout.nb_channels, adts)
            || !wrap_adts(*steady, adts)) {
            log_line("Slate: the source's AAC layout has no ADTS form, holding the output without sound");
            return false;
        }
        steady->flags |= AV_PKT_FLAG_KEY;
    }
    track.packets.clear();
    track.packets.push_back(std::move(steady));
    track.time_base = stream.time_base;
    // Example: 1024 samples at 1/48000 into 1/90000 gives 1920.
    track.frame_duration = std::max<int64_t>(1, av_rescale_q(samples, enc->time_base, stream.time_base));
    return true;
}

} // namespace

AVRational slate_frame_rate(const AVStream &stream)
{
    // The average rate is tried before the base rate; only rates from 1 to 120 fps are accepted.
    for (AVRational r : {stream.avg_frame_rate, stream.r_frame_rate})
        if (r.num > 0 && r.den > 0 && av_q2d(r) >= 1 && av_q2d(r) <= 120)
            return r;
    return AVRational{25, 1};
}

bool make_slate(Slate &slate, const std::vector<const AVStream *> &streams, const std::string &image_path)
{
    slate.tracks.clear();
    // The vector is sized to the stream count, so track i always matches stream i, failed ones
    // included.
    slate.tracks.resize(streams.size());
    bool any = false;
    for (size_t i = 0; i < streams.size(); ++i) {
        const AVStream &s = *streams[i];
        bool made = false;
        // Other media types get an empty track without a log line.
        if (s.codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            made = make_video_slate(slate.tracks[i], s, image_path);
        else if (s.codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            made = make_audio_slate(slate.tracks[i], s);
        // Any failed track ends up empty, whatever its builder left in it.
        if (!made)
            slate.tracks[i] = SlateTrack();
        any = any || made;
    }
    return any;
}
