// Parameter change watch: synthetic streams and packets with side data, real H.264
// packets whose picture size switches, and a relay of such a source through the engine.

#include "track_watch.h"

#include "loopback_services.h"
#include "relay_harness.h"
#include "test_media.h"

#include <gtest/gtest.h>

#include <unistd.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The unique_ptr owns a context from avformat_alloc_context, and avformat_free_context also frees
// the streams that avformat_new_stream added to it, so a SyntheticStream needs no cleanup of its
// own.
struct FormatContextDeleter {
    void operator()(AVFormatContext *context) const { avformat_free_context(context); }
};
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextDeleter>;

// av_packet_free takes the address of a pointer, so the deleter hands over its own copy; it also
// releases the payload and any side data the helpers below attached.
struct PacketDeleter {
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;

// Texts of the log lines in `captured`, without their timestamps.
std::vector<std::string> log_texts(const std::string &captured)
{
    std::vector<std::string> texts;
    std::istringstream in(captured);
    std::string line;
    // Each captured line is taken to open with a fixed-width stamp, whose width is the length of
    // this template: 10 for the date, 1 space, 8 for the time and 2 spaces, 21 characters. Lines
    // shorter than that are kept whole, so an unexpected bare message still shows in a failed
    // comparison.
    const size_t stamp = std::strlen("YYYY-MM-DD HH:MM:SS  ");
    while (std::getline(in, line))
        texts.push_back(line.size() >= stamp ? line.substr(stamp) : line);
    return texts;
}

// Replaces the parameters' extradata with a copy of `bytes`. An empty vector leaves a null pointer
// and size zero, which is how the "new" and "gone" cases model a stream without extradata. The
// buffer gets AV_INPUT_BUFFER_PADDING_SIZE extra zeroed bytes, the padding FFmpeg readers expect
// after extradata.
void set_extradata(AVCodecParameters &parameters, const std::vector<uint8_t> &bytes)
{
    // av_freep frees the old buffer and nulls the pointer, so calling this twice on the same
    // parameters neither leaks nor frees twice.
    av_freep(&parameters.extradata);
    parameters.extradata_size = 0;
    if (bytes.empty())
        return;
    parameters.extradata = static_cast<uint8_t *>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(parameters.extradata, bytes.data(), bytes.size());
    parameters.extradata_size = static_cast<int>(bytes.size());
}

// One stream in a context of its own, parameters as a demuxer would leave them.
struct SyntheticStream {
    // Declaration order matters: `context` is built first so that the initializer of `stream` can
    // add a stream to it. The AVStream lives on the heap inside the context, so the raw pointer
    // stays valid when a SyntheticStream is moved out of video_stream or audio_stream.
    FormatContextPtr context{avformat_alloc_context()};
    AVStream *stream = avformat_new_stream(context.get(), nullptr);

    AVCodecParameters &parameters() { return *stream->codecpar; }
};

SyntheticStream video_stream(AVCodecID codec, int width, int height)
{
    SyntheticStream s;
    s.parameters().codec_type = AVMEDIA_TYPE_VIDEO;
    s.parameters().codec_id = codec;
    s.parameters().width = width;
    s.parameters().height = height;
    return s;
}

SyntheticStream audio_stream(AVCodecID codec, int sample_rate, int channels)
{
    SyntheticStream s;
    s.parameters().codec_type = AVMEDIA_TYPE_AUDIO;
    s.parameters().codec_id = codec;
    s.parameters().sample_rate = sample_rate;
    // Gives a default layout with `channels` channels. The seeding test expects the watch to read
    // the channel count back from it: 2 here gives channels == 2.
    av_channel_layout_default(&s.parameters().ch_layout, channels);
    return s;
}

// The payload is all zeros, so it carries no real bitstream; a watch whose codec has a parser
// still runs that parser on it.
Packet payload_packet(int size = 32)
{
    Packet packet(av_packet_alloc());
    av_new_packet(packet.get(), size);
    std::memset(packet->data, 0, static_cast<size_t>(size));
    return packet;
}

// AV_PKT_DATA_PARAM_CHANGE side data made of little-endian 32-bit words.
void add_param_change(AVPacket &packet, const std::vector<uint32_t> &words)
{
    // Lays the words out little-endian, four bytes each. For {RATE, 48000} that is 8 bytes: 04 00
    // 00 00, then 80 BB 00 00.
    uint8_t *data = av_packet_new_side_data(&packet, AV_PKT_DATA_PARAM_CHANGE, words.size() * 4);
    for (size_t i = 0; i < words.size(); ++i)
        AV_WL32(data + 4 * i, words[i]);
}

void add_new_extradata(AVPacket &packet, const std::vector<uint8_t> &bytes)
{
    // Attaches `bytes` as AV_PKT_DATA_NEW_EXTRADATA side data, the form in which a packet
    // announces extradata different from the stream's.
    uint8_t *data = av_packet_new_side_data(&packet, AV_PKT_DATA_NEW_EXTRADATA, bytes.size());
    std::memcpy(data, bytes.data(), bytes.size());
}

// Every watch is seeded from the same parameters, so a later change to the stream differs from
// each of them. Tests pass count > 1 to show that only the addressed track moves forward.
std::vector<TrackWatch> watches_for(AVStream *stream, int count = 1)
{
    std::vector<TrackWatch> watches;
    for (int i = 0; i < count; ++i)
        watches.push_back(make_track_watch(stream->codecpar));
    return watches;
}

// Runs the watch and returns the log texts it wrote.
std::vector<std::string> watch_logged(std::vector<TrackWatch> &watches, int track, const AVStream *stream,
                                      const AVPacket *packet)
{
    // The level is lowered before the capture starts, so only the lines the watch writes are left
    // to compare.
    av_log_set_level(AV_LOG_QUIET); // parsers complain about the made-up payloads
    // Redirects standard error until GetCapturedStderr, so the watch must run between the two
    // calls to have its lines caught.
    testing::internal::CaptureStderr();
    watch_parameters(watches, track, stream, packet);
    return log_texts(testing::internal::GetCapturedStderr());
}

using Lines = std::vector<std::string>;

} // namespace

TEST(TrackWatchOpen, SeedsFromParametersAndHasParserOnlyWhenTheCodecHasOne)
{
    SyntheticStream h264 = video_stream(AV_CODEC_ID_H264, 1280, 720);
    set_extradata(h264.parameters(), std::vector<uint8_t>(40, 7));
    TrackWatch video = make_track_watch(h264.stream->codecpar);
    EXPECT_EQ(video.codec_id, AV_CODEC_ID_H264);
    EXPECT_EQ(video.width, 1280);
    EXPECT_EQ(video.height, 720);
    EXPECT_EQ(video.extradata, std::vector<uint8_t>(40, 7));
    EXPECT_TRUE(video.parser);
    EXPECT_TRUE(video.codec_context);

    SyntheticStream aac = audio_stream(AV_CODEC_ID_AAC, 44100, 2);
    TrackWatch audio = make_track_watch(aac.stream->codecpar);
    EXPECT_EQ(audio.sample_rate, 44100);
    EXPECT_EQ(audio.channels, 2);
    EXPECT_TRUE(audio.extradata.empty());

    SyntheticStream pcm = audio_stream(AV_CODEC_ID_PCM_S16LE, 48000, 2);
    TrackWatch plain = make_track_watch(pcm.stream->codecpar);
    EXPECT_FALSE(plain.parser);
    EXPECT_FALSE(plain.codec_context);

    TrackWatch empty = make_track_watch(nullptr);
    EXPECT_EQ(empty.codec_id, AV_CODEC_ID_NONE);
    EXPECT_FALSE(empty.parser);
}

TEST(TrackWatch, IdenticalParametersLogNothing)
{
    // Three packets on unchanged parameters must stay silent: the arrival of a packet alone, or a
    // parser run on an empty payload, is not a change.
    SyntheticStream s = video_stream(AV_CODEC_ID_H264, 1280, 720);
    set_extradata(s.parameters(), std::vector<uint8_t>(40, 1));
    auto watches = watches_for(s.stream);
    for (int i = 0; i < 3; ++i) {
        Packet packet = payload_packet();
        EXPECT_EQ(watch_logged(watches, 0, s.stream, packet.get()), Lines{});
    }
}

TEST(TrackWatch, MissingInputsOrBadTrackNumbersDoNothing)
{
    // The stored size is 1280x720 and the stream now says 1920x1080, so any call that reached the
    // comparison would log and update the stored size.
    SyntheticStream s = video_stream(AV_CODEC_ID_RAWVIDEO, 1280, 720);
    auto watches = watches_for(s.stream);
    s.parameters().width = 1920; // would be reported if the watch ran
    s.parameters().height = 1080;
    Packet packet = payload_packet();

    // Each call breaks one precondition: a negative track, a track past the end of a one-element
    // list, a null stream, a null packet, a stream without codecpar, and an empty list. None may
    // log, and none may move the stored width.
    EXPECT_EQ(watch_logged(watches, -1, s.stream, packet.get()), Lines{});
    EXPECT_EQ(watch_logged(watches, 1, s.stream, packet.get()), Lines{});
    EXPECT_EQ(watch_logged(watches, 0, nullptr, packet.get()), Lines{});
    EXPECT_EQ(watch_logged(watches, 0, s.stream, nullptr), Lines{});
    AVCodecParameters *parameters = s.stream->codecpar;
    s.stream->codecpar = nullptr;
    EXPECT_EQ(watch_logged(watches, 0, s.stream, packet.get()), Lines{});
    // The parameters are put back before the SyntheticStream is destroyed, so the context frees
    // the real parameters.
    s.stream->codecpar = parameters;
    std::vector<TrackWatch> none;
    EXPECT_EQ(watch_logged(none, 0, s.stream, packet.get()), Lines{});
    EXPECT_EQ(watches[0].width, 1280); // nothing moved forward
}

TEST(TrackWatch, SizeSwitchIsReportedOnceOnTheFirstPacketThatShowsIt)
{
    // One packet before the switch is silent. The first packet after it logs the change and stores
    // 1920x1080, so packets 1 and 2 compare equal and log nothing.
    SyntheticStream s = video_stream(AV_CODEC_ID_RAWVIDEO, 1280, 720);
    auto watches = watches_for(s.stream);
    Packet before = payload_packet();
    EXPECT_EQ(watch_logged(watches, 0, s.stream, before.get()), Lines{});

    s.parameters().width = 1920;
    s.parameters().height = 1080;
    for (int i = 0; i < 3; ++i) {
        Packet packet = payload_packet();
        const Lines expected =
            i == 0 ? Lines{"Stream parameters changed track=0 1280x720 -> 1920x1080"} : Lines{};
        EXPECT_EQ(watch_logged(watches, 0, s.stream, packet.get()), expected) << "packet " << i;
    }
    EXPECT_EQ(watches[0].width, 1920);
    EXPECT_EQ(watches[0].height, 1080);
}

TEST(TrackWatch, OnlyUsableValuesCount)
{
    struct Case {
        const char *name;
        AVCodecID codec;
        int width;
        int height;
    };
    // A codec that turns into "none" and half-known sizes are not changes.
    const Case cases[] = {
        {"codec none", AV_CODEC_ID_NONE, 1280, 720},
        {"width zero", AV_CODEC_ID_RAWVIDEO, 0, 1080},
        {"height zero", AV_CODEC_ID_RAWVIDEO, 1920, 0},
        {"negative", AV_CODEC_ID_RAWVIDEO, -1, -1},
    };
    // Each case starts from a fresh 1280x720 RAWVIDEO watch and then gives the stream one unusable
    // value. Nothing is logged and the stored codec stays RAWVIDEO, so an unusable reading neither
    // reports nor overwrites a known value.
    for (const Case &c : cases) {
        SyntheticStream s = video_stream(AV_CODEC_ID_RAWVIDEO, 1280, 720);
        auto watches = watches_for(s.stream);
        s.parameters().codec_id = c.codec;
        s.parameters().width = c.width;
        s.parameters().height = c.height;
        Packet packet = payload_packet();
        EXPECT_EQ(watch_logged(watches, 0, s.stream, packet.get()), Lines{}) << c.name;
        EXPECT_EQ(watches[0].codec_id, AV_CODEC_ID_RAWVIDEO) << c.name;
    }
}

TEST(TrackWatch, ParamChangeSideData)
{
    // Flag bits of the first side-data word. The cases show that the words after it are read in
    // the order count, layout, rate, size, and only for the flags that are set.
    constexpr uint32_t RATE = 0x4;
    constexpr uint32_t SIZE = 0x8;
    constexpr uint32_t COUNT = 0x1;
    constexpr uint32_t LAYOUT = 0x2;
    struct Case {
        const char *name;
        std::vector<uint32_t> words;
        std::string expected; // empty: nothing logged
    };
    const std::string prefix = "Stream parameters changed track=0";
    // "after channel count" sets COUNT|RATE, so the 6 must be skipped and 22050 read as the rate.
    // "after channel layout" skips two words (3, 0) before the rate 24000. Truncated or zero
    // values must log nothing.
    const Case cases[] = {
        {"sample rate", {RATE, 48000}, prefix + " sample_rate 44100 -> 48000"},
        {"sample rate zero", {RATE, 0}, ""},
        {"sample rate negative", {RATE, static_cast<uint32_t>(-48000)}, ""},
        {"sample rate missing", {RATE}, ""},
        {"flags only", {0}, ""},
        {"size", {SIZE, 1920, 1080}, prefix + " 1280x720 -> 1920x1080"},
        {"size one value zero", {SIZE, 1920, 0}, ""},
        {"size truncated", {SIZE, 1920}, ""},
        {"rate and size", {RATE | SIZE, 32000, 640, 360}, prefix + " 640x360 -> 640x360"},
        // older channel fields come first in the layout and are skipped
        {"after channel count", {COUNT | RATE, 6, 22050}, prefix + " sample_rate 44100 -> 22050"},
        {"after channel layout", {LAYOUT | RATE, 3, 0, 24000}, prefix + " sample_rate 44100 -> 24000"},
    };
    for (const Case &c : cases) {
        // A track of both kinds so every field can show; AAC has a parser whose context
        // keeps the opening values, which must not hide the side data's news.
        SyntheticStream s = audio_stream(AV_CODEC_ID_AAC, 44100, 2);
        // Width and height on an audio stream let one track show both size and rate changes from
        // the same side data.
        s.parameters().width = 1280;
        s.parameters().height = 720;
        auto watches = watches_for(s.stream);
        Packet packet = payload_packet();
        add_param_change(*packet, c.words);
        std::string expected = c.expected;
        // For this case the expected line is built here instead: the stream starts at 1280x720 and
        // 44100, so both fields change, and the size is logged before sample_rate.
        if (std::string(c.name) == "rate and size")
            expected = prefix + " 1280x720 -> 640x360 sample_rate 44100 -> 32000";
        const Lines logged = watch_logged(watches, 0, s.stream, packet.get());
        EXPECT_EQ(logged, expected.empty() ? Lines{} : Lines{expected}) << c.name;
    }
}

TEST(TrackWatch, SideDataShorterThanFlagsIsIgnored)
{
    SyntheticStream s = audio_stream(AV_CODEC_ID_PCM_S16LE, 44100, 2);
    auto watches = watches_for(s.stream);
    Packet packet = payload_packet();
    // Three bytes cannot hold the four-byte flags word. Even with the rate bit set in the first
    // byte, the side data must be ignored.
    uint8_t *data = av_packet_new_side_data(packet.get(), AV_PKT_DATA_PARAM_CHANGE, 3);
    data[0] = 0x4;
    data[1] = data[2] = 0;
    EXPECT_EQ(watch_logged(watches, 0, s.stream, packet.get()), Lines{});
}

TEST(TrackWatch, ExtradataChangesAreReportedByLength)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> before;
        std::vector<uint8_t> after;
        std::string expected;
    };
    std::vector<uint8_t> forty(40, 1);
    std::vector<uint8_t> forty_other = forty;
    forty_other[39] = 2;
    const std::string prefix = "Stream parameters changed track=0 extradata ";
    const Case cases[] = {
        {"same length", forty, forty_other, prefix + "40 bytes replaced"},
        {"longer", forty, std::vector<uint8_t>(42, 1), prefix + "40 -> 42 bytes"},
        {"gone", forty, {}, prefix + "40 -> 0 bytes"},
        {"new", {}, {9, 9, 9}, prefix + "0 -> 3 bytes"},
        {"unchanged", forty, forty, ""},
    };
    for (const Case &c : cases) {
        // The watch is seeded with `before` and the stream then switched to `after`. Only lengths
        // are reported: equal lengths with different bytes read "replaced", and identical bytes
        // log nothing. The silent second packet shows that the stored copy now equals `after`.
        SyntheticStream s = video_stream(AV_CODEC_ID_RAWVIDEO, 640, 360);
        set_extradata(s.parameters(), c.before);
        auto watches = watches_for(s.stream);
        set_extradata(s.parameters(), c.after);
        Packet packet = payload_packet();
        const Lines logged = watch_logged(watches, 0, s.stream, packet.get());
        EXPECT_EQ(logged, c.expected.empty() ? Lines{} : Lines{c.expected}) << c.name;
        EXPECT_EQ(watches[0].extradata, c.after) << c.name;
        Packet next = payload_packet();
        EXPECT_EQ(watch_logged(watches, 0, s.stream, next.get()), Lines{}) << c.name;
    }
}

TEST(TrackWatch, NewExtradataSideDataThenTheStreamsOwnAgain)
{
    SyntheticStream s = video_stream(AV_CODEC_ID_RAWVIDEO, 640, 360);
    set_extradata(s.parameters(), std::vector<uint8_t>(40, 1));
    auto watches = watches_for(s.stream);

    Packet with_side_data = payload_packet();
    // The 42 bytes of side data win over the stream's 40 for this one packet.
    add_new_extradata(*with_side_data, std::vector<uint8_t>(42, 5));
    EXPECT_EQ(watch_logged(watches, 0, s.stream, with_side_data.get()),
              Lines{"Stream parameters changed track=0 extradata 40 -> 42 bytes"});

    Packet plain = payload_packet();
    // The next plain packet is compared with the stream's own 40 bytes again, so the watch reports
    // the way back; a third packet is silent.
    EXPECT_EQ(watch_logged(watches, 0, s.stream, plain.get()),
              Lines{"Stream parameters changed track=0 extradata 42 -> 40 bytes"});
    Packet again = payload_packet();
    EXPECT_EQ(watch_logged(watches, 0, s.stream, again.get()), Lines{});
}

TEST(TrackWatch, SeveralChangesShareOneLineInFixedOrder)
{
    SyntheticStream s = audio_stream(AV_CODEC_ID_PCM_S16LE, 44100, 2);
    s.parameters().width = 640;
    s.parameters().height = 360;
    // Three watches are seeded alike, and only track 2 is fed the packet with every kind of
    // change.
    auto watches = watches_for(s.stream, 3);

    s.parameters().codec_id = AV_CODEC_ID_PCM_S16BE;
    s.parameters().width = 1280;
    s.parameters().height = 720;
    s.parameters().sample_rate = 48000;
    // The old layout is released before the new one is set, so the default six-channel layout does
    // not leak it.
    av_channel_layout_uninit(&s.parameters().ch_layout);
    av_channel_layout_default(&s.parameters().ch_layout, 6);
    set_extradata(s.parameters(), {1, 2, 3});

    Packet packet = payload_packet();
    EXPECT_EQ(watch_logged(watches, 2, s.stream, packet.get()),
              Lines{"Stream parameters changed track=2 codec pcm_s16le -> pcm_s16be 640x360 -> 1280x720"
                    " sample_rate 44100 -> 48000 channels 2 -> 6 extradata 0 -> 3 bytes"});
    // Only track 2 moved forward.
    EXPECT_EQ(watches[2].codec_id, AV_CODEC_ID_PCM_S16BE);
    // Track 0 was never fed, so it still holds the seeded values.
    EXPECT_EQ(watches[0].codec_id, AV_CODEC_ID_PCM_S16LE);
    Packet next = payload_packet();
    EXPECT_EQ(watch_logged(watches, 2, s.stream, next.get()), Lines{});
    Packet other = payload_packet();
    // Fed now, track 0 reports the same whole change, in one line of its own.
    EXPECT_EQ(watch_logged(watches, 0, s.stream, other.get()).size(), 1u);
}

TEST(TrackWatch, WatchLeavesPacketAndStreamUntouched)
{
    SyntheticStream s = video_stream(AV_CODEC_ID_H264, 1280, 720);
    auto watches = watches_for(s.stream);
    Packet packet = payload_packet(64);
    for (int i = 0; i < 64; ++i)
        packet->data[i] = static_cast<uint8_t>(i);
    packet->pts = 1234;
    packet->dts = 1200;
    // Side data of 0x8, 1920, 1080 announces a new size. The watch may read it, but the packet
    // bytes, its timestamps and the stream's 1280x720 must stay as they were.
    add_param_change(*packet, {0x8, 1920, 1080});
    testing::internal::CaptureStderr();
    watch_parameters(watches, 0, s.stream, packet.get());
    // The captured text is thrown away; this test checks only what the watch left untouched.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(packet->pts, 1234);
    EXPECT_EQ(packet->dts, 1200);
    EXPECT_EQ(packet->size, 64);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(packet->data[i], i);
    EXPECT_EQ(s.parameters().width, 1280);
    EXPECT_EQ(s.parameters().height, 720);
}

namespace {

// Shared encoder options: a GOP of 25 with no B-frames, fixed rates, stereo AAC, zero mux delay
// and preload, and MPEG-TS output. Callers put the scaling options in front.
const std::vector<std::string> H264_TS = {
    "-c:v",      "libx264", "-preset",     "veryfast", "-pix_fmt",  "yuv420p", "-g",    "25",  "-bf",
    "0",         "-b:v",    "300k",        "-c:a",     "aac",       "-b:a",    "64k",   "-ac", "2",
    "-muxdelay", "0",       "-muxpreload", "0",        "-shortest", "-f",      "mpegts"};

// `first` is taken by value, so the caller's list is extended on a copy and returned.
std::vector<std::string> with(std::vector<std::string> first, const std::vector<std::string> &second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// MPEG-TS whose video is 1280x720 for two seconds and 1920x1080 for the next two: two
// generated segments, the second with timestamps continuing, joined byte for byte.
std::string size_switch_ts()
{
    const std::string small =
        test_media::generate("switch_part1_720.ts", "va", 2.0, with({"-vf", "scale=1280:720"}, H264_TS));
    // -output_ts_offset 2 starts the second part's timestamps at 2 s, where the first part's 2.0 s
    // ends, so the joined stream runs on without a jump in time.
    const std::string large =
        test_media::generate("switch_part2_1080.ts", "va", 2.0,
                             with({"-vf", "scale=1920:1080", "-output_ts_offset", "2"}, H264_TS));
    if (small.empty() || large.empty())
        return {};
    const std::string joined = test_media::data_dir() + "/switch_720_1080.ts";
    // The join is written under a per-process temporary name and then renamed. A test process
    // running alongside never reads a half-written file, and rename replaces an older join in one
    // step.
    const std::string partial = joined + "." + std::to_string(::getpid()) + ".tmp";
    {
        std::ofstream out(partial, std::ios::binary);
        for (const std::string &part : {small, large}) {
            std::ifstream in(part, std::ios::binary);
            out << in.rdbuf();
        }
        // Checked once, after both copies, so a failed write in either part gives an empty path.
        // The enclosing scope closes the file before the rename.
        if (!out)
            return {};
    }
    return std::rename(partial.c_str(), joined.c_str()) == 0 ? joined : std::string();
}

} // namespace

TEST(TrackWatchOnRealPackets, H264PictureSizeSwitchSeenByTheParserOnce)
{
    // The stream info reports 1280x720 from the start. The switch to 1920x1080 exists only inside
    // the H.264 bitstream, so only the parser can find it.
    const std::string path = size_switch_ts();
    ASSERT_FALSE(path.empty());
    AVFormatContext *raw = nullptr;
    ASSERT_EQ(avformat_open_input(&raw, path.c_str(), nullptr, nullptr), 0);
    // avformat_close_input needs the address of the pointer, hence the lambda rather than a plain
    // function pointer.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext *)> context(
        raw, [](AVFormatContext *c) { avformat_close_input(&c); });
    ASSERT_GE(avformat_find_stream_info(context.get(), nullptr), 0);
    const int video = av_find_best_stream(context.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audio = av_find_best_stream(context.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    ASSERT_GE(video, 0);
    ASSERT_GE(audio, 0);
    const AVStream *video_stream = context->streams[video];
    ASSERT_EQ(video_stream->codecpar->width, 1280);
    ASSERT_EQ(video_stream->codecpar->height, 720);

    std::vector<TrackWatch> watches;
    watches.push_back(make_track_watch(video_stream->codecpar));
    watches.push_back(make_track_watch(context->streams[audio]->codecpar));
    ASSERT_TRUE(watches[0].parser);

    Packet packet(av_packet_alloc());
    int video_packets = 0;
    av_log_set_level(AV_LOG_QUIET); // the join of the two parts upsets the demuxer once
    testing::internal::CaptureStderr();
    while (av_read_frame(context.get(), packet.get()) >= 0) {
        // The video stream maps to watch 0 and the audio stream to watch 1. Any other stream index
        // gets -1 and is skipped.
        const int track = packet->stream_index == video ? 0 : packet->stream_index == audio ? 1 : -1;
        if (track >= 0) {
            watch_parameters(watches, track, context->streams[packet->stream_index], packet.get());
            video_packets += track == 0 ? 1 : 0;
        }
        // Each packet is unreferenced after use, so the same AVPacket can be filled again by the
        // next read.
        av_packet_unref(packet.get());
    }
    const Lines logged = log_texts(testing::internal::GetCapturedStderr());
    // Four seconds at 25 fps is 100 frames; 90 leaves room for frames lost at the join.
    EXPECT_GE(video_packets, 90); // 4 s at 25 fps
    EXPECT_EQ(logged, Lines{"Stream parameters changed track=0 1280x720 -> 1920x1080"});
}

TEST(TrackWatchRelay, SizeSwitchInASourceIsLoggedOnceAndTheRunEnds)
{
    const std::string path = size_switch_ts();
    ASSERT_FALSE(path.empty());
    RelayHarness relay;
    std::string error;
    ASSERT_TRUE(relay.start(error)) << error;
    // The engine relays the joined file, served through the harness, within 60 s. It must exit
    // with code 0 and end with an "eof" event, so the size switch does not stop the run.
    const EngineRun run = run_engine({"--media-url", relay.media_url(path), "--srt-url", relay.srt_url()},
                                     std::chrono::seconds(60));
    EXPECT_EQ(run.process.exit_code, 0) << run.process.err;
    ASSERT_FALSE(run.events.empty()) << run.process.err;
    EXPECT_EQ(run.events.back(), event_line("eof")) << run.process.err;

    std::vector<std::string> changes;
    for (const std::string &line : split_lines(run.process.err)) {
        // Engine lines may carry a prefix, so only the text from the phrase onward is compared,
        // and exactly one change must appear.
        const size_t at = line.find("Stream parameters changed");
        if (at != std::string::npos)
            changes.push_back(line.substr(at));
    }
    EXPECT_EQ(changes, Lines{"Stream parameters changed track=0 1280x720 -> 1920x1080"}) << run.process.err;
}
