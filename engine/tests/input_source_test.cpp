// Opening inputs: options, stream selection, failures with their texts, the interrupt
// check, and closing in every state. Real files and a real loopback HTTP server.

#include "input_source.h"

#include "ffmpeg_error.h"
#include "loopback_services.h"
#include "run_control.h"
#include "test_media.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Returns "<absent>" for a missing key, so a missing key can be compared like any other value,
// with no null check at the call site.
std::string dict_value(AVDictionary *dictionary, const char *key)
{
    const AVDictionaryEntry *entry = av_dict_get(dictionary, key, nullptr, 0);
    return entry != nullptr ? entry->value : "<absent>";
}

// A TCP listener on 127.0.0.1 that accepts connections into its backlog and never
// answers: an address whose host does not answer.
class SilentListener {
public:
    // The zeroed address has port 0, so bind lets the kernel pick a free loopback port, and
    // getsockname reads it back. If any step fails, port_ stays 0, which the tests reject with
    // ASSERT_GT. Connections complete into the backlog of 8 but are never accepted, so a client
    // waits on its reads until its own timeout.
    SilentListener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
            && ::listen(fd_, 8) == 0
            && ::getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~SilentListener()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // An HTTP address on the silent port; no request to it ever gets an answer.
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/live.ts"; }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

} // namespace

// The format is the numeric code, a blank, and the library's text in parentheses. For an unknown
// code the test checks only the prefix "-123456 (", the closing ')', and that the parentheses are
// not empty.
TEST(FfmpegErrorText, CodeBlankAndLibraryTextInParentheses)
{
    EXPECT_EQ(ffmpeg_error_text(AVERROR(EIO)), "-5 (Input/output error)");
    EXPECT_EQ(ffmpeg_error_text(AVERROR(ENOENT)), "-2 (No such file or directory)");
    EXPECT_EQ(ffmpeg_error_text(AVERROR_EOF), std::to_string(AVERROR_EOF) + " (End of file)");
    EXPECT_EQ(ffmpeg_error_text(AVERROR_EXIT), std::to_string(AVERROR_EXIT) + " (Immediate exit requested)");
    // A code the library does not know still gets a text.
    const std::string unknown = ffmpeg_error_text(-123456);
    EXPECT_EQ(unknown.rfind("-123456 (", 0), 0u) << unknown;
    EXPECT_EQ(unknown.back(), ')');
    EXPECT_GT(unknown.size(), std::string("-123456 ()").size());
}

// Every address gets rw_timeout, timeout and stimeout of 10000000 microseconds (10 s), a fixed
// user_agent and a protocol whitelist, which makes 5 entries. An address containing "m3u8" in any
// letter case and anywhere also gets http_multiple=0, which makes 6; "m3u-8" does not match. In
// these cases only the path starting with '/' gets the local whitelist.
TEST(InputOpenOptions, FixedOptionsAndHlsRule)
{
    struct Case {
        const char *address;
        bool hls;
    };
    const Case cases[] = {
        {"https://cdn.example/live/index.m3u8", true},
        {"https://cdn.example/live/INDEX.M3U8", true},
        {"https://cdn.example/play?type=M3u8&id=1", true},
        {"https://cdn.example/m3u8/segment", true},
        {"https://cdn.example/video.mp4", false},
        {"https://cdn.example/m3u-8/video.mp4", false},
        {"/tmp/file.ts", false},
    };
    for (const Case &c : cases) {
        AVDictionary *options = input_open_options(c.address);
        EXPECT_EQ(dict_value(options, "rw_timeout"), "10000000") << c.address;
        EXPECT_EQ(dict_value(options, "timeout"), "10000000") << c.address;
        EXPECT_EQ(dict_value(options, "stimeout"), "10000000") << c.address;
        EXPECT_EQ(dict_value(options, "user_agent"),
                  "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 "
                  "(KHTML, like Gecko) Version/18.6 Safari/605.1.15")
            << c.address;
        EXPECT_EQ(dict_value(options, "http_multiple"), c.hls ? "0" : "<absent>") << c.address;
        EXPECT_EQ(dict_value(options, "protocol_whitelist"),
                  c.address[0] == '/' ? INPUT_LOCAL_PROTOCOLS : INPUT_REMOTE_PROTOCOLS)
            << c.address;
        EXPECT_EQ(av_dict_count(options), c.hls ? 6 : 5) << c.address;
        av_dict_free(&options);
    }
}

// first_track is the number of the first selected stream. Numbers then rise in selection order,
// with video before audio: the combined file with 0 gives video 0 and audio 1, and the audio-only
// file with 1 gives audio 1. Wanting a type the file lacks is ignored when another wanted type
// exists. When none is found, the open fails with "No requested video or audio stream". On success
// the error text is left untouched.
TEST(InputSource, StreamSelectionOnLocalFiles)
{
    RunControl run;
    const std::string both = test_media::h264_aac_mp4();
    const std::string audio_only = test_media::audio_only_m4a();
    const std::string video_only = test_media::video_only_mp4();
    ASSERT_FALSE(both.empty());
    ASSERT_FALSE(audio_only.empty());
    ASSERT_FALSE(video_only.empty());

    struct Expected {
        int media_type;
        int track_number;
    };
    struct Case {
        const char *name;
        std::string path;
        int32_t first_track;
        bool want_video;
        bool want_audio;
        std::vector<Expected> tracks; // empty: the open fails
    };
    const Case cases[] = {
        {"both wanted, both present",
         both,
         0,
         true,
         true,
         {{AVMEDIA_TYPE_VIDEO, 0}, {AVMEDIA_TYPE_AUDIO, 1}}},
        {"video of a combined source", both, 0, true, false, {{AVMEDIA_TYPE_VIDEO, 0}}},
        {"split audio input", audio_only, 1, false, true, {{AVMEDIA_TYPE_AUDIO, 1}}},
        {"audio only, both wanted", audio_only, 0, true, true, {{AVMEDIA_TYPE_AUDIO, 0}}},
        {"video only, both wanted", video_only, 0, true, true, {{AVMEDIA_TYPE_VIDEO, 0}}},
        {"audio only, video wanted", audio_only, 0, true, false, {}},
        {"video only, audio wanted", video_only, 1, false, true, {}},
        {"nothing wanted", both, 0, false, false, {}},
    };
    for (const Case &c : cases) {
        InputSource input(run, c.first_track);
        std::string error = "previous text";
        const bool ok = open_input(input, c.path, c.want_video, c.want_audio, error);
        ASSERT_EQ(ok, !c.tracks.empty()) << c.name << ": " << error;
        if (!ok) {
            EXPECT_EQ(error, "No requested video or audio stream") << c.name;
            continue;
        }
        EXPECT_EQ(error, "previous text") << c.name;
        ASSERT_EQ(input.tracks.size(), c.tracks.size()) << c.name;
        ASSERT_EQ(input.stream_to_track.size(), c.tracks.size()) << c.name;
        // Each track must point at the input's format context and hold a valid stream index of the
        // expected type. stream_to_track must map that stream index back to the track number.
        for (size_t i = 0; i < c.tracks.size(); ++i) {
            const InputTrack &track = input.tracks[i];
            EXPECT_EQ(track.format_context, input.format_context.get()) << c.name;
            EXPECT_EQ(track.media_type, c.tracks[i].media_type) << c.name;
            ASSERT_GE(track.stream_index, 0);
            ASSERT_LT(track.stream_index, static_cast<int>(input.format_context->nb_streams));
            EXPECT_EQ(input.format_context->streams[track.stream_index]->codecpar->codec_type,
                      c.tracks[i].media_type)
                << c.name;
            EXPECT_EQ(input.stream_to_track.at(track.stream_index), c.tracks[i].track_number) << c.name;
        }
        // The interrupt callback's opaque must be this InputSource, since input_interrupt_check
        // reads its stop flag and run through it.
        EXPECT_TRUE(input.format_context->flags & AVFMT_FLAG_DISCARD_CORRUPT) << c.name;
        EXPECT_EQ(input.format_context->interrupt_callback.opaque, &input) << c.name;
    }
}

// Both the mp4 file and the HLS playlist served over HTTP must give a video track followed by an
// audio track.
TEST(InputSource, OpensOverLoopbackHttp)
{
    RunControl run;
    const std::string mp4 = test_media::h264_aac_mp4();
    const std::string playlist = test_media::hls_vod();
    ASSERT_FALSE(mp4.empty());
    ASSERT_FALSE(playlist.empty());
    LoopbackHttpServer server;
    std::string error;
    ASSERT_TRUE(server.start(test_media::data_dir(), error)) << error;

    for (const std::string &path : {mp4, playlist}) {
        InputSource input(run, 0);
        ASSERT_TRUE(open_input(input, server.url_for_file(path), true, true, error)) << path << ": " << error;
        ASSERT_EQ(input.tracks.size(), 2u) << path;
        EXPECT_EQ(input.tracks[0].media_type, AVMEDIA_TYPE_VIDEO);
        EXPECT_EQ(input.tracks[1].media_type, AVMEDIA_TYPE_AUDIO);
    }
}

TEST(InputSource, OpenFailuresCarryTheirTexts)
{
    RunControl run;
    const int closed_port = closed_loopback_port();
    ASSERT_GT(closed_port, 0);
    const std::string missing = test_media::data_dir() + "/does-not-exist.ts";
    // The name carries this process's id, so parallel runs do not share the file; it is removed at
    // the end of the test.
    const std::string not_media = test_media::data_dir() + "/zeros-" + std::to_string(::getpid()) + ".bin";
    {
        std::FILE *file = std::fopen(not_media.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        const std::vector<char> zeros(4096, 0);
        std::fwrite(zeros.data(), 1, zeros.size(), file);
        std::fclose(file);
    }
    struct Case {
        std::string address;
        std::string error; // expected text; a trailing '*' matches any rest
    };
    // Each failure is reported as "avformat_open_input: " followed by ffmpeg_error_text of the
    // code. An expected text ending in '*' is matched only as a prefix.
    const Case cases[] = {
        {missing, "avformat_open_input: -2 (No such file or directory)"},
        {"http://127.0.0.1:" + std::to_string(closed_port) + "/live.m3u8",
         "avformat_open_input: -111 (Connection refused)"},
        {not_media, "avformat_open_input: " + ffmpeg_error_text(AVERROR_INVALIDDATA)},
    };
    for (const Case &c : cases) {
        InputSource input(run, 0);
        std::string error;
        EXPECT_FALSE(open_input(input, c.address, true, true, error)) << c.address;
        if (c.error.back() == '*')
            EXPECT_EQ(error.rfind(c.error.substr(0, c.error.size() - 1), 0), 0u) << error;
        else
            EXPECT_EQ(error, c.error) << c.address;
        EXPECT_FALSE(input.format_context) << c.address;
        EXPECT_TRUE(input.tracks.empty());
        // A close after a failed open must do no harm, since the destructor closes once more.
        close_input(input); // after a failed open, and again in the destructor
    }
    std::remove(not_media.c_str());
}

// A null pointer counts as stopped. Otherwise the check returns 1 when either the input's own stop
// request or the run's stop is set, and 0 when neither is.
TEST(InputSource, InterruptCheckFollowsTheInputAndTheRun)
{
    EXPECT_EQ(input_interrupt_check(nullptr), 1);

    RunControl run;
    InputSource input(run, 0);
    EXPECT_EQ(input_interrupt_check(&input), 0);
    input.stop_requested = true;
    EXPECT_EQ(input_interrupt_check(&input), 1);
    input.stop_requested = false;
    run.stop();
    EXPECT_EQ(input_interrupt_check(&input), 1);
}

// A second thread stops after 300 ms, while the open is waiting on the silent listener. Every stop
// route must end the open with AVERROR_EXIT's text in under 3 s, long before the 10 s I/O timeout.
// The thread captures run and input by reference and is joined before they leave scope.
TEST(InputSource, EitherStopAbortsAnOpenThatWouldHang)
{
    struct Case {
        const char *name;
        void (*stop)(RunControl &run, InputSource &input);
    };
    const Case cases[] = {
        {"input stop request", [](RunControl &, InputSource &input) { input.stop_requested = true; }},
        {"run stopped", [](RunControl &run, InputSource &) { run.stop(); }},
        {"run aborted", [](RunControl &run, InputSource &) { run.abort(); }},
    };
    SilentListener silent;
    ASSERT_GT(silent.port(), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RunControl run;
        InputSource input(run, 0);
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            c.stop(run, input);
        });
        std::string error;
        const auto started = Clock::now();
        const bool ok = open_input(input, silent.url(), true, true, error);
        const auto elapsed = Clock::now() - started;
        stopper.join();
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, "avformat_open_input: " + ffmpeg_error_text(AVERROR_EXIT));
        EXPECT_LT(elapsed, std::chrono::seconds(3));
    }
}

// With nothing stopping it, the open ends only through the 10 s timeout set in the open options.
// The 9 s lower bound allows timer slack, and 30 s caps the wait.
TEST(InputSource, SilentHostFailsAfterTheTenSecondTimeout)
{
    RunControl run;
    SilentListener silent;
    ASSERT_GT(silent.port(), 0);
    InputSource input(run, 0);
    std::string error;
    const auto started = Clock::now();
    EXPECT_FALSE(open_input(input, silent.url(), true, true, error));
    const auto elapsed = Clock::now() - started;
    EXPECT_EQ(error.rfind("avformat_open_input: ", 0), 0u) << error;
    EXPECT_GE(elapsed, std::chrono::seconds(9));
    EXPECT_LT(elapsed, std::chrono::seconds(30));
}

// Closing twice without an open must be harmless. Closing an opened input clears the context and
// the tracks and sets stop_requested, so an interrupt check on it returns 1.
TEST(InputSource, CloseIsHarmlessInEveryState)
{
    RunControl run;
    {
        InputSource never_opened(run, 0);
        close_input(never_opened);
        close_input(never_opened);
    }
    const std::string path = test_media::h264_aac_mp4();
    ASSERT_FALSE(path.empty());
    InputSource input(run, 0);
    std::string error;
    ASSERT_TRUE(open_input(input, path, true, true, error)) << error;
    close_input(input);
    EXPECT_FALSE(input.format_context);
    EXPECT_TRUE(input.tracks.empty());
    EXPECT_TRUE(input.stop_requested);
}
