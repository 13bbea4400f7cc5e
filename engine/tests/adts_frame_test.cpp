// ADTS framing of bare AAC: the header fields read from an AudioSpecificConfig, the header
// put in front of a packet, and FFmpeg's own AAC decoder, given no configuration at all,
// decoding what the framing made of real encoder output.

#include "adts_frame.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include <memory>
#include <string>
#include <vector>

namespace {

// Each deleter passes the address of its own pointer copy because these FFmpeg free functions take
// a pointer to the pointer.
struct CodecDeleter {
    void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
struct PacketDeleter {
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};
struct FrameDeleter {
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// expected is compared only when has_adts_form says the config should be accepted.
struct ConfigCase {
    const char *name;
    std::vector<uint8_t> config;
    bool has_adts_form;
    AdtsConfig expected;
};

TEST(AdtsFrame, HeaderFieldsComeFromTheAudioSpecificConfig)
{
    // The first four should map to header fields; the rest must be refused, either as forms an
    // ADTS header cannot carry or as input cut short.
    const std::vector<ConfigCase> cases = {
        {"AAC LC, 44.1 kHz, stereo", {0x12, 0x10}, true, {1, 4, 2}},
        {"AAC LC, 48 kHz, mono", {0x11, 0x88}, true, {1, 3, 1}},
        {"AAC Main", {0x0a, 0x10}, true, {0, 4, 2}},
        {"HE-AAC signalled explicitly: the 24 kHz LC core", {0x2b, 0x11, 0x88, 0x00}, true, {1, 6, 2}},
        {"an explicit 24-bit sample rate", {0x17, 0x80, 0x5d, 0xc0, 0x10}, false, {}},
        {"channels in a program config element", {0x12, 0x00}, false, {}},
        {"AAC LD (object type 23)", {0xba, 0x10}, false, {}},
        {"an escaped object type (42, USAC)", {0xf9, 0x48, 0x40}, false, {}},
        {"one byte only", {0x12}, false, {}},
        {"cut off inside the extension", {0x2b, 0x11}, false, {}},
    };
    for (const ConfigCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Starting at -1 makes a field the function leaves unset show up as a mismatch.
        AdtsConfig got{-1, -1, -1};
        ASSERT_EQ(adts_config_from_extradata(c.config.data(), static_cast<int>(c.config.size()), got),
                  c.has_adts_form);
        if (!c.has_adts_form)
            continue;
        EXPECT_EQ(got.profile, c.expected.profile);
        EXPECT_EQ(got.sample_rate_index, c.expected.sample_rate_index);
        EXPECT_EQ(got.channel_config, c.expected.channel_config);
    }
    AdtsConfig none;
    // A null pointer with length 0 must be refused rather than read.
    EXPECT_FALSE(adts_config_from_extradata(nullptr, 0, none));
}

TEST(AdtsFrame, ConfigForARateAndChannelCount)
{
    AdtsConfig c;
    // Same profile and rate index as the 48 kHz mono row above, now with two channels.
    ASSERT_TRUE(adts_config_for(48000, 2, c));
    EXPECT_EQ(c.profile, 1);
    EXPECT_EQ(c.sample_rate_index, 3);
    EXPECT_EQ(c.channel_config, 2);
    EXPECT_FALSE(adts_config_for(44000, 2, c)) << "no index for that rate";
    EXPECT_FALSE(adts_config_for(48000, 8, c)) << "8 channels need a program config element";
    EXPECT_FALSE(adts_config_for(48000, 0, c));
}

TEST(AdtsFrame, WrapPutsTheHeaderInFrontAndKeepsThePacketsTimesAndFlags)
{
    PacketPtr pkt(av_packet_alloc());
    ASSERT_EQ(av_new_packet(pkt.get(), 100), 0);
    // Payload bytes 0 to 99 show where the payload ends up once the header is in front.
    for (int i = 0; i < 100; ++i)
        pkt->data[i] = static_cast<uint8_t>(i);
    pkt->pts = 1234;
    pkt->dts = 1200;
    pkt->duration = 1024;
    pkt->flags = AV_PKT_FLAG_KEY;
    // A bare payload must not be taken for an already framed one.
    EXPECT_FALSE(is_adts_frame(*pkt));

    ASSERT_TRUE(wrap_adts(*pkt, AdtsConfig{1, 4, 2}));
    // 100 payload bytes plus the 7-byte header.
    ASSERT_EQ(pkt->size, 107);
    // syncword, MPEG-4, no CRC; LC, 44.1 kHz, stereo; frame length 107; fullness 0x7ff.
    const std::vector<uint8_t> header(pkt->data, pkt->data + 7);
    EXPECT_EQ(header, (std::vector<uint8_t>{0xff, 0xf1, 0x50, 0x80, 0x0d, 0x7f, 0xfc}));
    // The payload moved by exactly 7: its first byte is now at 7 and its last, 99, at 106.
    EXPECT_EQ(pkt->data[7], 0);
    EXPECT_EQ(pkt->data[106], 99);
    EXPECT_EQ(pkt->pts, 1234);
    EXPECT_EQ(pkt->dts, 1200);
    EXPECT_EQ(pkt->duration, 1024);
    EXPECT_EQ(pkt->flags, AV_PKT_FLAG_KEY);
    EXPECT_TRUE(is_adts_frame(*pkt));

    // 13 bits of frame length, header included: 8184 bytes of payload at most.
    PacketPtr large(av_packet_alloc());
    ASSERT_EQ(av_new_packet(large.get(), 8185), 0);
    // A default config in both calls, so only the payload size decides the outcome.
    EXPECT_FALSE(wrap_adts(*large, AdtsConfig{}));
    EXPECT_EQ(large->size, 8185) << "a packet that cannot be framed stays as it was";
    av_packet_unref(large.get()); // av_new_packet does not let go of the old payload
    ASSERT_EQ(av_new_packet(large.get(), 8184), 0);
    EXPECT_TRUE(wrap_adts(*large, AdtsConfig{}));
    // 8184 plus the 7-byte header gives 8191, the largest 13-bit length.
    EXPECT_EQ(large->size, 8191);
}

TEST(AdtsFrame, ADecoderWithoutConfigurationDecodesTheFramedEncoderOutput)
{
    struct Format {
        int rate;
        int channels;
    };
    // Six channels at 22050 Hz also cover a multichannel layout and a lower rate index.
    for (const Format f : {Format{44100, 2}, Format{48000, 1}, Format{22050, 6}}) {
        SCOPED_TRACE(std::to_string(f.rate) + " Hz, " + std::to_string(f.channels) + " channels");
        const AVCodec *encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
        ASSERT_NE(encoder, nullptr);
        CodecPtr enc(avcodec_alloc_context3(encoder));
        enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
        enc->sample_rate = f.rate;
        av_channel_layout_default(&enc->ch_layout, f.channels);
        enc->time_base = AVRational{1, f.rate};
        enc->bit_rate = 64000;
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER; // bare frames, configuration out of band
        ASSERT_EQ(avcodec_open2(enc.get(), encoder, nullptr), 0);
        AdtsConfig config;
        // The encoder's extradata is the AudioSpecificConfig from which every header below is
        // built.
        ASSERT_TRUE(adts_config_from_extradata(enc->extradata, enc->extradata_size, config));

        const AVCodec *decoder = avcodec_find_decoder(AV_CODEC_ID_AAC);
        ASSERT_NE(decoder, nullptr);
        CodecPtr dec(avcodec_alloc_context3(decoder)); // no extradata: only the headers tell
        ASSERT_EQ(avcodec_open2(dec.get(), decoder, nullptr), 0);

        FramePtr in(av_frame_alloc());
        in->format = enc->sample_fmt;
        // frame_size is only known after avcodec_open2, so the input frame is sized here.
        in->nb_samples = enc->frame_size;
        in->sample_rate = f.rate;
        ASSERT_EQ(av_channel_layout_copy(&in->ch_layout, &enc->ch_layout), 0);
        ASSERT_EQ(av_frame_get_buffer(in.get(), 0), 0);
        // Silence is enough: what is checked is that the decoder accepts the frames, not their
        // sound.
        av_samples_set_silence(in->extended_data, 0, in->nb_samples, f.channels, enc->sample_fmt);
        PacketPtr pkt(av_packet_alloc());
        FramePtr out(av_frame_alloc());
        int decoded = 0;
        // No flush follows, so frames still held in the encoder or decoder never come out; the
        // count below allows for that.
        for (int i = 0; i < 12; ++i) {
            // The time base is 1/rate, so pts counts samples.
            in->pts = static_cast<int64_t>(i) * enc->frame_size;
            ASSERT_EQ(avcodec_send_frame(enc.get(), in.get()), 0);
            while (avcodec_receive_packet(enc.get(), pkt.get()) == 0) {
                ASSERT_FALSE(is_adts_frame(*pkt));
                ASSERT_TRUE(wrap_adts(*pkt, config));
                ASSERT_EQ(avcodec_send_packet(dec.get(), pkt.get()), 0);
                // Unreferencing after the send lets receive_packet reuse the same packet.
                av_packet_unref(pkt.get());
                while (avcodec_receive_frame(dec.get(), out.get()) == 0) {
                    // The decoder has no extradata, so these values can only come from the ADTS
                    // headers.
                    EXPECT_EQ(out->sample_rate, f.rate);
                    EXPECT_EQ(out->ch_layout.nb_channels, f.channels);
                    ++decoded;
                    av_frame_unref(out.get());
                }
            }
        }
        EXPECT_GE(decoded, 5);
    }
}

} // namespace
