// The slate: encoded from real streams' parameters and decoded back with libavcodec, the
// refusal rules for a source that is to continue a held output, and the standard-input
// line reader the held output takes new addresses from.

#include "slate.h"
#include "source_compat.h"
#include "stdin_lines.h"

#include "process_runner.h"
#include "run_control.h"
#include "test_media.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Closes a context opened by avformat_open_input. That call also frees the context, so this
// deleter is only for opened inputs.
struct InputDeleter {
    void operator()(AVFormatContext *c) const { avformat_close_input(&c); }
};
// Frees a context made by avformat_alloc_context and never opened as an input, as the hand-built
// streams below are.
struct FormatDeleter {
    void operator()(AVFormatContext *c) const { avformat_free_context(c); }
};
struct DecoderDeleter {
    void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};

using InputPtr = std::unique_ptr<AVFormatContext, InputDeleter>;

// Opens a media file and reads its stream info, returning null if either step fails.
InputPtr open_media(const std::string &path)
{
    AVFormatContext *raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0)
        return nullptr;
    // The pointer is owned from here on, so a failing avformat_find_stream_info still closes the
    // input when the early return drops it.
    InputPtr input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0)
        return nullptr;
    return input;
}

// Copies the stream pointers in the input's own order. track_of pairs streams[i] with
// slate.tracks[i], so this order must not change.
std::vector<const AVStream *> streams_of(const AVFormatContext &input)
{
    std::vector<const AVStream *> streams;
    for (unsigned i = 0; i < input.nb_streams; ++i)
        streams.push_back(input.streams[i]);
    return streams;
}

// Returns the slate track of the first stream with the given media type, or null if no stream has
// it. It indexes slate.tracks by the stream's position, so it needs at least as many tracks as
// streams.
const SlateTrack *track_of(const Slate &slate, const std::vector<const AVStream *> &streams, AVMediaType type)
{
    for (size_t i = 0; i < streams.size(); ++i)
        if (streams[i]->codecpar->codec_type == type)
            return &slate.tracks[i];
    return nullptr;
}

// Measurements of the last picture the decoder gave out, read from its luma plane, and a count of
// every picture decoded.
struct Picture {
    int width = 0;
    int height = 0;
    double mean_luma = 0;
    int max_luma = 0;
    int decoded = 0;
};

// Decodes a slate video loop with the codec's decoder; the picture is the last one.
Picture decode_loop(const SlateTrack &track, AVCodecID codec_id)
{
    Picture picture;
    const AVCodec *codec = avcodec_find_decoder(codec_id);
    std::unique_ptr<AVCodecContext, DecoderDeleter> dec(avcodec_alloc_context3(codec));
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    // On any setup failure the empty Picture comes back. Its decoded count of 0 then fails the
    // callers' expectations.
    if (!codec || !dec || !frame || avcodec_open2(dec.get(), codec, nullptr) < 0)
        return picture;
    // Drains every frame the decoder has ready. Each frame overwrites the measurements, so only
    // the last one's are kept, while decoded counts them all.
    auto take = [&] {
        while (avcodec_receive_frame(dec.get(), frame.get()) >= 0) {
            ++picture.decoded;
            picture.width = frame->width;
            picture.height = frame->height;
            double sum = 0;
            picture.max_luma = 0;
            for (int y = 0; y < frame->height; ++y)
                for (int x = 0; x < frame->width; ++x) {
                    // One byte per luma sample, as in 8-bit YUV. Each row starts at y times
                    // linesize, which may be wider than the picture because of padding.
                    const int v = frame->data[0][y * frame->linesize[0] + x];
                    sum += v;
                    picture.max_luma = std::max(picture.max_luma, v);
                }
            // For a 320x240 picture the sum is divided by 76800 samples.
            picture.mean_luma = sum / (frame->width * frame->height);
        }
    };
    // Each packet is sent and then drained at once, so a full output queue never makes the next
    // send fail.
    for (const PacketPtr &p : track.packets) {
        EXPECT_GE(avcodec_send_packet(dec.get(), p.get()), 0);
        take();
    }
    // A null packet puts the decoder into draining mode, which releases the frames it held back.
    // Without this step the count would fall short of the loop's 25 pictures.
    avcodec_send_packet(dec.get(), nullptr);
    take();
    return picture;
}

// An empty picture path builds the slate from the built-in picture. Both loops must come out in
// the source's own codecs and parameters, checked here by decoding the video back.
TEST(Slate, BuiltInPictureAndSilenceInTheSourcesOwnCodecs)
{
    const std::string media = test_media::h264_aac_mp4(1.0);
    ASSERT_FALSE(media.empty());
    InputPtr input = open_media(media);
    ASSERT_TRUE(input);
    const std::vector<const AVStream *> streams = streams_of(*input);

    Slate slate;
    ASSERT_TRUE(make_slate(slate, streams, ""));
    ASSERT_EQ(slate.tracks.size(), streams.size());

    const SlateTrack *video = track_of(slate, streams, AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    // One second of pictures a loop at the source's 25 fps, a keyframe first and only there.
    ASSERT_EQ(video->packets.size(), 25u);
    for (size_t i = 0; i < video->packets.size(); ++i)
        EXPECT_EQ((video->packets[i]->flags & AV_PKT_FLAG_KEY) != 0, i == 0) << i;
    // Start-code form with the parameter sets in band: a receiver joining at the loop's
    // start can decode it without the output's extradata.
    const AVPacket &first = *video->packets.front();
    ASSERT_GT(first.size, 4);
    // Accepts both start-code lengths, 00 00 01 and 00 00 00 01, the longer one through its fourth
    // byte.
    EXPECT_TRUE(first.data[0] == 0 && first.data[1] == 0 && (first.data[2] == 1 || first.data[3] == 1));
    const AVStream *video_stream = *std::find_if(streams.begin(), streams.end(), [](const AVStream *s) {
        return s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    });
    // One frame at 25 fps expressed in the stream's time base. For example, with a 1/12800 time
    // base av_rescale_q gives 512 ticks.
    EXPECT_EQ(video->frame_duration, av_rescale_q(1, AVRational{1, 25}, video_stream->time_base));
    const Picture picture = decode_loop(*video, AV_CODEC_ID_H264);
    EXPECT_EQ(picture.decoded, 25);
    EXPECT_EQ(picture.width, 320);
    EXPECT_EQ(picture.height, 240);
    EXPECT_LT(picture.mean_luma, 60) << "a dark picture";
    // Luma is 8-bit, 0 to 255: a low mean with a bright maximum means a dark picture with light
    // text.
    EXPECT_GT(picture.max_luma, 180) << "with a line of light text";

    const SlateTrack *audio = track_of(slate, streams, AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(audio, nullptr);
    // The audio loop is a single silent AAC frame.
    ASSERT_EQ(audio->packets.size(), 1u);
    const AVPacket &silence = *audio->packets.front();
    ASSERT_GT(silence.size, 7);
    EXPECT_EQ(silence.data[0], 0xff) << "ADTS-framed";
    EXPECT_EQ(silence.data[1] & 0xf0, 0xf0);
    // Rebuilds the 13-bit ADTS frame length from the low 2 bits of byte 3, all of byte 4 and the
    // top 3 bits of byte 5. That length includes the header, so it must equal the whole packet
    // size.
    EXPECT_EQ(((silence.data[3] & 3) << 11) | (silence.data[4] << 3) | (silence.data[5] >> 5), silence.size);
    EXPECT_EQ(audio->frame_duration, 1024); // the M4A track counts in samples at 44.1 kHz
}

// A 64x48 user picture must come out at the source's 320x240. An unreadable or missing file must
// still give a slate, only with the built-in picture.
TEST(Slate, UserPictureIsScaledToTheSourceAndABadOneFallsBack)
{
    const std::string media = test_media::h264_aac_mp4(1.0);
    ASSERT_FALSE(media.empty());
    InputPtr input = open_media(media);
    ASSERT_TRUE(input);
    const std::vector<const AVStream *> streams = streams_of(*input);
    const std::string dir = test_media::data_dir();
    const std::string png = dir + "/slate_white_64x48.png";
    const std::string jpeg = dir + "/slate_white_64x48.jpg";
    // Each picture is written by the ffmpeg command line from its lavfi colour source, one white
    // frame, with the format taken from the file's extension.
    for (const std::string &path : {png, jpeg}) {
        const ProcessResult made =
            run_process("/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                            "color=white:size=64x48", "-frames:v", "1", path});
        ASSERT_EQ(made.exit_code, 0) << made.err;
    }
    const std::string not_a_picture = dir + "/slate_not_a_picture.png";
    {
        // The temporary stream is flushed and closed at the end of this statement, before
        // make_slate reads the file.
        std::ofstream(not_a_picture) << "not a picture";
    }

    struct Case {
        const char *name;
        std::string image;
        bool bright;
    };
    for (const Case &c :
         {Case{"PNG", png, true}, Case{"JPEG", jpeg, true}, Case{"unreadable", not_a_picture, false},
          Case{"missing", dir + "/no_such_picture.png", false}}) {
        SCOPED_TRACE(c.name);
        Slate slate;
        // make_slate succeeds in every case; a bad file only changes which picture gets encoded.
        ASSERT_TRUE(make_slate(slate, streams, c.image));
        const SlateTrack *video = track_of(slate, streams, AVMEDIA_TYPE_VIDEO);
        ASSERT_NE(video, nullptr);
        const Picture picture = decode_loop(*video, AV_CODEC_ID_H264);
        EXPECT_EQ(picture.width, 320);
        EXPECT_EQ(picture.height, 240);
        if (c.bright)
            EXPECT_GT(picture.mean_luma, 200);
        else
            EXPECT_LT(picture.mean_luma, 60) << "the built-in picture";
    }
    // Only the garbage file is removed; the generated PNG and JPEG stay in the data directory.
    std::remove(not_a_picture.c_str());
}

// H.264 can be decoded and encoded, but VP6F can only be decoded. make_slate then returns false,
// yet still keeps one track per stream, left without packets.
TEST(Slate, CodecWithoutEncoderLeavesItsTrackEmpty)
{
    std::unique_ptr<AVFormatContext, FormatDeleter> held(avformat_alloc_context());
    ASSERT_TRUE(held);
    AVStream *s = avformat_new_stream(held.get(), nullptr);
    ASSERT_NE(s, nullptr);
    s->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    s->codecpar->codec_id = AV_CODEC_ID_VP6F; // decoder only
    s->codecpar->width = 320;
    s->codecpar->height = 240;
    s->time_base = AVRational{1, 90000};
    Slate slate;
    EXPECT_FALSE(make_slate(slate, {s}, ""));
    ASSERT_EQ(slate.tracks.size(), 1u);
    EXPECT_TRUE(slate.tracks[0].packets.empty());
}

// Streams made to order for the refusal rules.
struct Streams {
    // The context owns every stream added to it, and list only borrows their pointers. Those
    // pointers stay valid only while this Streams lives.
    std::unique_ptr<AVFormatContext, FormatDeleter> context{avformat_alloc_context()};
    std::vector<const AVStream *> list;
    void video(AVCodecID id, int width)
    {
        AVStream *s = avformat_new_stream(context.get(), nullptr);
        s->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        s->codecpar->codec_id = id;
        s->codecpar->width = width;
        // A 16:9 height: width 1280 gives 720, and 640 gives 360.
        s->codecpar->height = width * 9 / 16;
        list.push_back(s);
    }
    // `config`: the AudioSpecificConfig of bare AAC, none for AAC framed in band.
    void audio(AVCodecID id, int rate, int channels, const std::vector<uint8_t> &config = {})
    {
        AVStream *s = avformat_new_stream(context.get(), nullptr);
        s->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        s->codecpar->codec_id = id;
        s->codecpar->sample_rate = rate;
        // The default layout for the count, for example 2 gives stereo.
        av_channel_layout_default(&s->codecpar->ch_layout, channels);
        if (!config.empty()) {
            // Extradata must come from av_malloc-family calls, with AV_INPUT_BUFFER_PADDING_SIZE
            // extra bytes because readers may read past the end. av_mallocz also zeroes that
            // padding.
            s->codecpar->extradata =
                static_cast<uint8_t *>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            std::copy(config.begin(), config.end(), s->codecpar->extradata);
            s->codecpar->extradata_size = static_cast<int>(config.size());
        }
        list.push_back(s);
    }
};

// The held output is H.264 at 1280x720 plus 48 kHz stereo AAC. source_refusal returns an empty
// string to accept a candidate, and otherwise a message naming the mismatched track by its index.
TEST(SourceRefusal, ANewSourceMustFitTheHeldTracks)
{
    Streams held;
    held.video(AV_CODEC_ID_H264, 1280);
    held.audio(AV_CODEC_ID_AAC, 48000, 2);
    struct Case {
        const char *name;
        std::function<void(Streams &)> make;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"same tracks",
         [](Streams &s) {
             s.video(AV_CODEC_ID_H264, 1280);
             s.audio(AV_CODEC_ID_AAC, 48000, 2);
         },
         ""},
        {"another picture size",
         [](Streams &s) {
             // Accepted: the picture size may change even though the codec may not.
             s.video(AV_CODEC_ID_H264, 640);
             s.audio(AV_CODEC_ID_AAC, 48000, 2);
         },
         ""},
        {"missing audio", [](Streams &s) { s.video(AV_CODEC_ID_H264, 1280); },
         "the new source has 1 tracks, the output 2"},
        {"another video codec",
         [](Streams &s) {
             s.video(AV_CODEC_ID_HEVC, 1280);
             s.audio(AV_CODEC_ID_AAC, 48000, 2);
         },
         "track 0: hevc cannot continue h264"},
        {"tracks swapped",
         [](Streams &s) {
             // Refused at track 0 by media type, so tracks are matched by position, not by kind.
             s.audio(AV_CODEC_ID_AAC, 48000, 2);
             s.video(AV_CODEC_ID_H264, 1280);
         },
         "track 0: another media type"},
        {"another sample rate",
         [](Streams &s) {
             s.video(AV_CODEC_ID_H264, 1280);
             s.audio(AV_CODEC_ID_AAC, 44100, 2);
         },
         "track 1: sample rate 44100 Hz cannot continue 48000 Hz"},
        {"another channel count",
         [](Streams &s) {
             s.video(AV_CODEC_ID_H264, 1280);
             s.audio(AV_CODEC_ID_AAC, 48000, 6);
         },
         "track 1: 6 channels cannot continue 2"},
        {"bare AAC whose configuration has an ADTS form",
         [](Streams &s) {
             s.video(AV_CODEC_ID_H264, 1280);
             s.audio(AV_CODEC_ID_AAC, 48000, 2, {0x11, 0x90});
         },
         ""},
        {"bare AAC with channels in a program config element",
         [](Streams &s) {
             s.video(AV_CODEC_ID_H264, 1280);
             s.audio(AV_CODEC_ID_AAC, 48000, 2, {0x11, 0x80});
         },
         "track 1: an AAC configuration without ADTS form, unlike the output's"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Streams candidate;
        c.make(candidate);
        EXPECT_EQ(source_refusal(held.list, candidate.list), c.refusal);
    }
}

TEST(SourceRefusal, BareAacWithoutAdtsFormMayOnlyRepeatTheOutputsConfiguration)
{
    // The muxer frames such AAC with the first source's configuration: right only when
    // the new source's is the same.
    const std::vector<uint8_t> program_config = {0x11, 0x80};
    Streams held;
    held.audio(AV_CODEC_ID_AAC, 48000, 2, program_config);
    Streams same;
    same.audio(AV_CODEC_ID_AAC, 48000, 2, program_config);
    EXPECT_EQ(source_refusal(held.list, same.list), "");
    Streams other;
    // This configuration differs from the held one only by one trailing byte, and that alone is
    // enough to refuse it.
    other.audio(AV_CODEC_ID_AAC, 48000, 2, {0x11, 0x80, 0x00});
    EXPECT_EQ(source_refusal(held.list, other.list),
              "track 0: an AAC configuration without ADTS form, unlike the output's");
}

// A pipe stands in for standard input. Only lines ended by a newline are handed over: a trailing
// carriage return is dropped, and the empty line is skipped.
TEST(StdinLines, CompleteLinesArriveAndEndOfInputOrAStopEndsTheReader)
{
    {
        RunControl run;
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        StdinLines lines(run);
        start_stdin_lines(lines, fds[0]);
        const std::string text = "/tmp/a.json\n/tmp/b.json\r\n\n/tmp/partial";
        ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
        std::vector<std::string> got;
        // The reader runs on its own thread, so this polls for at most about 2 seconds (100 rounds
        // of 20 ms). take_stdin_lines removes what has arrived so far, which is why the later call
        // finds nothing.
        for (int i = 0; i < 100 && got.size() < 2; ++i) {
            for (std::string &l : take_stdin_lines(lines))
                got.push_back(l);
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_EQ(got, (std::vector<std::string>{"/tmp/a.json", "/tmp/b.json"}));
        ::close(fds[1]); // end of input: the reader ends by itself, the run goes on
        // Waits for the reader to see end of input; it returns without any stop being asked for.
        lines.reader.join();
        EXPECT_TRUE(run.running());
        EXPECT_TRUE(take_stdin_lines(lines).empty()) << "an unfinished last line is no path";
        ::close(fds[0]);
    }
    {
        RunControl run;
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        StdinLines lines(run);
        start_stdin_lines(lines, fds[0]);
        // Nothing was written and the write end is still open, so only the stop can end the reader
        // here.
        run.stop();
        lines.reader.join(); // bounded: the reader polls for the stop
        ::close(fds[0]);
        ::close(fds[1]);
    }
}

} // namespace
