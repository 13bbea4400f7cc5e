// The held output end to end: the real engine with --hold-output relays an HLS source from
// the loopback HTTP server to receivers people run (srt-live-transmit and an ffmpeg
// listener) while the source server goes away or stalls; the recording is then judged as
// a receiver would judge it.

#include "loopback_services.h"
#include "media_probe.h"
#include "process_runner.h"
#include "relay_harness.h"
#include "temp_folder.h"
#include "test_media.h"
#include "ts_conformance.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Mean luma of every decoded picture of `path`, in decode-output order (each picture
// scaled to 8x8 grey by ffmpeg).
std::vector<double> picture_brightness(const std::string &path)
{
    const ProcessResult r = run_process(
        "/usr/bin/ffmpeg",
        {"-nostdin", "-v", "error", "-i", path, "-an", "-vf", "scale=8:8,format=gray", "-f", "rawvideo", "-"},
        60s);
    std::vector<double> means;
    for (size_t at = 0; at + 64 <= r.out.size(); at += 64) {
        double sum = 0;
        for (size_t i = 0; i < 64; ++i)
            sum += static_cast<unsigned char>(r.out[at + i]);
        means.push_back(sum / 64);
    }
    return means;
}

// Longest run of pictures darker than the test pattern ever is: the slate on air.
size_t longest_dark_run(const std::vector<double> &means, double limit)
{
    size_t best = 0;
    size_t run = 0;
    for (double m : means) {
        run = m < limit ? run + 1 : 0;
        best = std::max(best, run);
    }
    return best;
}

// Largest step between consecutive DTS of a stream, in seconds.
double largest_dts_step(const ProbedStream &s)
{
    double step = 0;
    for (size_t i = 1; i < s.dts.size(); ++i)
        step =
            std::max(step, static_cast<double>(s.dts[i] - s.dts[i - 1]) * s.time_base_num / s.time_base_den);
    return step;
}

size_t index_of(const std::vector<std::string> &lines, const std::string &line)
{
    return static_cast<size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

class HeldOutput : public testing::Test {
protected:
    void SetUp() override
    {
        live_transmit = program_on_path("srt-live-transmit");
        ASSERT_FALSE(live_transmit.empty()) << "srt-live-transmit (srt-tools) is not installed";
        ASSERT_FALSE(program_on_path("ffmpeg").empty()) << "ffmpeg is not installed";
    }
    std::string live_transmit;
};

enum class Receiver { LIVE_TRANSMIT, FFMPEG };

const char *receiver_name(Receiver kind)
{
    return kind == Receiver::LIVE_TRANSMIT ? "srt-live-transmit" : "ffmpeg";
}

// A receiver people run, listening in live mode on a loopback port of its own and taking
// one connection: srt-live-transmit records byte for byte (its standard output), the
// ffmpeg listener remuxes into a file. Either ends when the engine closes the connection.
struct ListeningReceiver {
    explicit ListeningReceiver(Receiver k) : kind(k), recording("ts") { }

    // Empty once it listens, else what went wrong.
    std::string start(const std::string &live_transmit)
    {
        port = closed_loopback_port();
        if (port <= 0)
            return "no free loopback port";
        const std::string port_text = std::to_string(port);
        std::string error;
        const bool started =
            kind == Receiver::LIVE_TRANSMIT
                ? process.start(live_transmit,
                                {"-a:no", "srt://:" + port_text + "?mode=listener", "file://con"}, {}, error)
                : process.start("/usr/bin/ffmpeg",
                                {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i",
                                 "srt://127.0.0.1:" + port_text + "?mode=listener", "-c", "copy", "-f",
                                 "mpegts", recording.path},
                                {}, error);
        if (!started)
            return error;
        if (!wait_udp_port_bound(port, 10s))
            return "the receiver does not listen: " + process.stderr_text();
        return {};
    }

    // The address the engine sends to.
    std::string srt_url() const { return "srt://127.0.0.1:" + std::to_string(port) + "?transtype=live"; }

    // Waits for the receiver to end; the recording is then in recording.path.
    ProcessResult finish()
    {
        ProcessResult done = process.wait(15s);
        if (kind == Receiver::LIVE_TRANSMIT)
            std::ofstream(recording.path, std::ios::binary) << done.out;
        return done;
    }

    Receiver kind;
    int port = 0;
    TempFile recording;
    ChildProcess process;
};

struct Fault {
    const char *name;
    // Does the fault to the server while the engine relays; returns when it is over.
    std::function<void(std::unique_ptr<LoopbackHttpServer> &server, const std::string &root)> apply;
    std::vector<std::string> lost_details; // what the engine may call it
    // Least slate on air: the time away less what the engine had read ahead (about
    // 3.7 s of this media) and the stall margin.
    double least_slate_s;
};

TEST_F(HeldOutput, ReceiverStaysConnectedThroughSourceFaultsAndSeesTheSlate)
{
    const std::string playlist = test_media::hls_vod(30.0);
    ASSERT_FALSE(playlist.empty());
    const std::string root = test_media::data_dir();

    const std::vector<Fault> faults = {
        {"server stopped for 8 s",
         [](std::unique_ptr<LoopbackHttpServer> &server, const std::string &dir) {
             const int port = server->port();
             server->stop();
             std::this_thread::sleep_for(8s);
             server = std::make_unique<LoopbackHttpServer>();
             std::string error;
             ASSERT_TRUE(server->start(dir, error, port)) << error;
         },
         {"{\"event\":\"source_lost\",\"detail\":\"ended\"}",
          "{\"event\":\"source_lost\",\"detail\":\"read_failed\"}",
          "{\"event\":\"source_lost\",\"detail\":\"stalled\"}"},
         2.0},
        {"server stalls for 5 s",
         [](std::unique_ptr<LoopbackHttpServer> &server, const std::string &) {
             ASSERT_TRUE(server->freeze());
             std::this_thread::sleep_for(5s);
             ASSERT_TRUE(server->thaw());
         },
         {"{\"event\":\"source_lost\",\"detail\":\"stalled\"}"},
         0.3},
    };

    for (Receiver receiver_kind : {Receiver::LIVE_TRANSMIT, Receiver::FFMPEG}) {
        for (const Fault &fault : faults) {
            SCOPED_TRACE(std::string(receiver_name(receiver_kind)) + ", " + fault.name);
            auto server = std::make_unique<LoopbackHttpServer>();
            std::string error;
            ASSERT_TRUE(server->start(root, error)) << error;
            const std::string media = server->url_for_file(playlist);

            ListeningReceiver receiver(receiver_kind);
            ASSERT_EQ(receiver.start(live_transmit), "");
            const std::string &received = receiver.recording.path;

            ChildProcess engine;
            ASSERT_TRUE(engine.start(bin_path("kby_nuvix"),
                                     {"--media-url", media, "--srt-url", receiver.srt_url(), "--hold-output"},
                                     {}, error))
                << error;
            ASSERT_TRUE(engine.wait_for_stdout("\"running\"", 20s)) << engine.stderr_text();
            const auto connected = Clock::now();
            std::this_thread::sleep_for(3s);
            fault.apply(server, root);
            ASSERT_TRUE(engine.wait_for_stdout("source_restored", 20s)) << engine.stderr_text();
            std::this_thread::sleep_for(3s);
            const double relayed_s = std::chrono::duration<double>(Clock::now() - connected).count();
            engine.send_signal(SIGTERM);
            const ProcessResult engine_done = engine.wait(15s);
            const ProcessResult receiver_done = receiver.finish();
            server->stop();

            EXPECT_EQ(engine_done.exit_code, 0) << engine_done.err;
            const std::vector<std::string> events = split_lines(engine_done.out);
            ASSERT_GE(events.size(), 5u) << engine_done.out;
            EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 3),
                      (std::vector<std::string>{event_line("opening_inputs"), event_line("srt_connected"),
                                                event_line("running")}));
            size_t lost = events.size();
            for (const std::string &detail : fault.lost_details)
                lost = std::min(lost, index_of(events, detail));
            ASSERT_LT(lost, events.size()) << engine_done.out;
            EXPECT_LT(lost, index_of(events, event_line("source_restored"))) << engine_done.out;
            for (const std::string &e : events)
                EXPECT_EQ(e.find("error"), std::string::npos) << e;

            // The receiver's side: one connection from the start to the stop.
            EXPECT_FALSE(receiver_done.timed_out);
            const ProbedMedia probed = probe_media(received);
            ASSERT_TRUE(probed.ok) << probed.error;
            EXPECT_GT(probed.duration(), relayed_s - 2.0)
                << "the recording ends early: the connection was cut";
            const ProbedStream *video = probed.find("video");
            const ProbedStream *audio = probed.find("audio");
            ASSERT_NE(video, nullptr);
            ASSERT_NE(audio, nullptr);
            for (const ProbedStream *s : {video, audio}) {
                EXPECT_TRUE(s->dts_increasing) << s->type;
                EXPECT_FALSE(s->has_missing_ts) << s->type;
            }
            EXPECT_LE(largest_dts_step(*video), 0.5);

            // ffmpeg remuxes what it receives with a PCR pattern of its own: only the byte-exact
            // recording of srt-live-transmit shows the engine's transport stream.
            if (receiver_kind == Receiver::LIVE_TRANSMIT) {
                const TsConformanceReport report = check_ts_file(received);
                EXPECT_TRUE(report.priority1_clean()) << report.summary();
                EXPECT_TRUE(report.priority2_clean()) << report.summary();
            }

            EXPECT_EQ(decoding_errors_before_the_stop(received), "");

            // The slate was on air for most of the time away, and the source came back after it.
            const std::vector<double> brightness = picture_brightness(received);
            const size_t dark = longest_dark_run(brightness, 60.0);
            EXPECT_GE(dark, static_cast<size_t>(fault.least_slate_s * 25));
            EXPECT_LT(dark, brightness.size());
            EXPECT_GT(brightness.back(), 60.0) << "the source is not on air at the end";
        }
    }
}

// The picture sizes ("320x240") of the decoded frames of `path`, in order, each change once.
std::vector<std::string> picture_sizes(const std::string &path)
{
    const ProcessResult r = run_process("/usr/bin/ffprobe",
                                        {"-v", "error", "-select_streams", "v", "-show_entries",
                                         "frame=width,height", "-of", "csv=p=0:s=x", path},
                                        60s);
    std::vector<std::string> sizes;
    for (const std::string &line : split_lines(r.out)) {
        // A frame with side data has more fields after these two.
        unsigned width = 0;
        unsigned height = 0;
        if (std::sscanf(line.c_str(), "%ux%u", &width, &height) != 2)
            continue;
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        if (sizes.empty() || sizes.back() != size)
            sizes.push_back(size);
    }
    return sizes;
}

bool file_exists(const std::string &path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

TEST_F(HeldOutput, NewAddressesOnStandardInputAreTakenRefusedOrIgnored)
{
    // The first source ends after 3 s. Meanwhile standard input names: a file that is no
    // ingest file (ignored), then a video-only source (refused: a track is missing), then
    // a source with another picture size (taken: the receiver sees it decode).
    const std::string first = test_media::h264_aac_mp4(3.0);
    const std::string video_only = test_media::video_only_mp4(3.0);
    const std::string larger =
        test_media::generate("h264_aac_640x360_4.0s.ts", "va", 4.0,
                             {"-s", "640x360", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt",
                              "yuv420p", "-g", "25", "-c:a", "aac", "-ac", "2", "-f", "mpegts"});
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(video_only.empty());
    ASSERT_FALSE(larger.empty());

    RelayHarness harness;
    std::string error;
    ASSERT_TRUE(harness.http.start(test_media::data_dir(), error)) << error;
    ListeningReceiver receiver(Receiver::LIVE_TRANSMIT);
    ASSERT_EQ(receiver.start(live_transmit), "");
    const std::string &received = receiver.recording.path;

    TempFile refused_file("json");
    TempFile taken_file("json");
    std::ofstream(refused_file.path) << "{\"media_url\": \"" << harness.http.url_for_file(video_only)
                                     << "\"}";
    std::ofstream(taken_file.path) << "{\"media_url\": \"" << harness.http.url_for_file(larger) << "\"}";

    ChildProcess engine;
    engine.use_stdin_pipe();
    ASSERT_TRUE(engine.start(
        bin_path("kby_nuvix"),
        {"--media-url", harness.http.url_for_file(first), "--srt-url", receiver.srt_url(), "--hold-output"},
        {}, error))
        << error;
    ASSERT_TRUE(engine.wait_for_stdout("\"running\"", 20s)) << engine.stderr_text();
    const std::string missing = test_media::data_dir() + "/no-such-ingest-file.json";
    ASSERT_TRUE(engine.write_stdin(missing + "\n" + refused_file.path + "\n"));
    EXPECT_TRUE(engine.wait_for_stderr("New source " + missing + " ignored", 10s)) << engine.stderr_text();
    ASSERT_TRUE(engine.wait_for_stdout("refused", 15s)) << engine.stderr_text();
    EXPECT_TRUE(engine.wait_for_stderr("New source refused: the new source has 1 tracks, the output 2", 1s))
        << engine.stderr_text();
    EXPECT_FALSE(file_exists(refused_file.path)) << "an ingest file is deleted once read";
    ASSERT_TRUE(engine.write_stdin(taken_file.path + "\n"));
    ASSERT_TRUE(engine.wait_for_stdout("source_restored", 15s)) << engine.stderr_text();
    std::this_thread::sleep_for(2s);
    engine.send_signal(SIGTERM);
    const ProcessResult engine_done = engine.wait(15s);
    const ProcessResult receiver_done = receiver.finish();

    EXPECT_EQ(engine_done.exit_code, 0) << engine_done.err;
    const std::vector<std::string> events = split_lines(engine_done.out);
    const size_t refused = index_of(events, event_line("source_lost", "refused"));
    ASSERT_LT(refused, events.size()) << engine_done.out;
    EXPECT_LT(index_of(events, event_line("source_lost", "ended")), refused) << engine_done.out;
    EXPECT_LT(refused, index_of(events, event_line("source_restored"))) << engine_done.out;

    EXPECT_FALSE(receiver_done.timed_out);
    const ProbedMedia probed = probe_media(received);
    ASSERT_TRUE(probed.ok) << probed.error;
    for (const ProbedStream &s : probed.streams)
        EXPECT_TRUE(s.dts_increasing) << s.type;
    const TsConformanceReport report = check_ts_file(received);
    EXPECT_TRUE(report.priority1_clean()) << report.summary();
    EXPECT_TRUE(report.priority2_clean()) << report.summary();
    EXPECT_EQ(decoding_errors_before_the_stop(received), "");
    // The first source, the slate at its size, then the larger source.
    EXPECT_EQ(picture_sizes(received), (std::vector<std::string>{"320x240", "640x360"}));
}

// What is wrong with the presentation times of a stream, or "": each one once, and none
// before its decode time (with B-frames they are out of order in the file).
std::string presentation_time_fault(const ProbedStream &s)
{
    for (size_t i = 0; i < s.pts.size() && i < s.dts.size(); ++i)
        if (s.pts[i] < s.dts[i])
            return "packet " + std::to_string(i) + ": PTS " + std::to_string(s.pts[i]) + " before DTS "
                   + std::to_string(s.dts[i]);
    std::vector<int64_t> sorted = s.pts;
    std::sort(sorted.begin(), sorted.end());
    const auto twice = std::adjacent_find(sorted.begin(), sorted.end());
    if (twice != sorted.end())
        return "PTS " + std::to_string(*twice) + " twice";
    return {};
}

struct Takeover {
    const char *name;
    bool fmp4_segments; // parameter sets in the init segment, not in the stream
    Receiver receiver;
};

TEST_F(HeldOutput, HlsSourceWithAnotherPictureSizeTakesOverFromStandardInput)
{
    // An ingest file handed over on standard input names a 640x360 HLS source (with
    // B-frames); the 320x240 HLS source on air ends, the slate goes on air, and the new
    // source takes over on the same connection and timeline.
    const std::string first = test_media::hls_vod(3.0);
    ASSERT_FALSE(first.empty());
    const std::vector<std::string> larger_codec = {
        "-s", "640x360", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
        "-g", "25",      "-c:a", "aac",     "-b:a",    "64k",      "-ac",      "2"};
    const std::vector<Takeover> cases = {
        {"HLS with MPEG-TS segments, srt-live-transmit", false, Receiver::LIVE_TRANSMIT},
        {"HLS with fMP4 segments, srt-live-transmit", true, Receiver::LIVE_TRANSMIT},
        {"HLS with fMP4 segments, ffmpeg", true, Receiver::FFMPEG},
    };
    for (const Takeover &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string larger = test_media::hls_vod_variant("640x360", 6.0, larger_codec, c.fmp4_segments);
        ASSERT_FALSE(larger.empty());

        RelayHarness harness;
        std::string error;
        ASSERT_TRUE(harness.http.start(test_media::data_dir(), error)) << error;
        ListeningReceiver receiver(c.receiver);
        ASSERT_EQ(receiver.start(live_transmit), "");
        const std::string &received = receiver.recording.path;
        TempFile ingest_file("json");
        std::ofstream(ingest_file.path) << "{\"media_url\": \"" << harness.http.url_for_file(larger) << "\"}";

        ChildProcess engine;
        engine.use_stdin_pipe();
        ASSERT_TRUE(engine.start(bin_path("kby_nuvix"),
                                 {"--media-url", harness.http.url_for_file(first), "--srt-url",
                                  receiver.srt_url(), "--hold-output"},
                                 {}, error))
            << error;
        ASSERT_TRUE(engine.wait_for_stdout("\"running\"", 20s)) << engine.stderr_text();
        const auto connected = Clock::now();
        // Handed over while the first source still plays: the next try, once it has ended,
        // opens the new addresses instead of reopening the old ones.
        ASSERT_TRUE(engine.write_stdin(ingest_file.path + "\n"));
        ASSERT_TRUE(engine.wait_for_stdout(event_line("source_lost", "ended"), 20s)) << engine.stderr_text();
        ASSERT_TRUE(engine.wait_for_stdout("source_restored", 20s)) << engine.stderr_text();
        std::this_thread::sleep_for(3s);
        const double relayed_s = std::chrono::duration<double>(Clock::now() - connected).count();
        engine.send_signal(SIGTERM);
        const ProcessResult engine_done = engine.wait(15s);
        const ProcessResult receiver_done = receiver.finish();

        EXPECT_EQ(engine_done.exit_code, 0) << engine_done.err;
        const std::vector<std::string> events = split_lines(engine_done.out);
        EXPECT_EQ(std::count(events.begin(), events.end(), event_line("srt_connected")), 1)
            << engine_done.out;
        EXPECT_EQ(events, (std::vector<std::string>{event_line("opening_inputs"), event_line("srt_connected"),
                                                    event_line("running"), event_line("source_lost", "ended"),
                                                    event_line("source_restored")}))
            << engine_done.out;
        EXPECT_FALSE(file_exists(ingest_file.path)) << "an ingest file is deleted once read";

        // One connection from the start to the stop: the receiver took one and recorded it all.
        EXPECT_FALSE(receiver_done.timed_out);
        const ProbedMedia probed = probe_media(received);
        ASSERT_TRUE(probed.ok) << probed.error;
        EXPECT_GT(probed.duration(), relayed_s - 2.0) << "the recording ends early: the connection was cut";
        const ProbedStream *video = probed.find("video");
        ASSERT_NE(video, nullptr);
        ASSERT_NE(probed.find("audio"), nullptr);
        for (const ProbedStream &s : probed.streams) {
            EXPECT_TRUE(s.dts_increasing) << s.type;
            EXPECT_FALSE(s.has_missing_ts) << s.type;
            EXPECT_EQ(presentation_time_fault(s), "") << s.type;
        }
        EXPECT_LE(largest_dts_step(*video), 0.5);
        // ffmpeg remuxes with a clock of its own: only srt-live-transmit's recording shows ours.
        if (c.receiver == Receiver::LIVE_TRANSMIT) {
            const TsConformanceReport report = check_ts_file(received);
            EXPECT_TRUE(report.priority1_clean()) << report.summary();
            EXPECT_TRUE(report.priority2_clean()) << report.summary();
            EXPECT_LE(report.largest_pcr_step_s, 0.100) << report.summary();
        }
        EXPECT_EQ(decoding_errors_before_the_stop(received), "");
        EXPECT_EQ(picture_sizes(received), (std::vector<std::string>{"320x240", "640x360"}));
    }
}

TEST_F(HeldOutput, SplitSourceEndsAndComesBackOnOneTimeline)
{
    // A video-only and an audio-only address that end after 3 s and are reopened.
    const std::string video = test_media::video_only_mp4(3.0);
    const std::string audio = test_media::audio_only_m4a(3.0);
    ASSERT_FALSE(video.empty());
    ASSERT_FALSE(audio.empty());
    RelayHarness harness;
    std::string error;
    ASSERT_TRUE(harness.http.start(test_media::data_dir(), error)) << error;
    ListeningReceiver receiver(Receiver::LIVE_TRANSMIT);
    ASSERT_EQ(receiver.start(live_transmit), "");
    const std::string &received = receiver.recording.path;

    ChildProcess engine;
    ASSERT_TRUE(
        engine.start(bin_path("kby_nuvix"),
                     {"--video-url", harness.http.url_for_file(video), "--audio-url",
                      harness.http.url_for_file(audio), "--srt-url", receiver.srt_url(), "--hold-output"},
                     {}, error))
        << error;
    ASSERT_TRUE(engine.wait_for_stdout("source_restored", 20s)) << engine.stderr_text();
    std::this_thread::sleep_for(2s);
    engine.send_signal(SIGTERM);
    const ProcessResult engine_done = engine.wait(15s);
    const ProcessResult receiver_done = receiver.finish();

    EXPECT_EQ(engine_done.exit_code, 0) << engine_done.err;
    const std::vector<std::string> events = split_lines(engine_done.out);
    const size_t lost = index_of(events, event_line("source_lost", "ended"));
    ASSERT_LT(lost, events.size()) << engine_done.out;
    EXPECT_LT(lost, index_of(events, event_line("source_restored"))) << engine_done.out;

    EXPECT_FALSE(receiver_done.timed_out);
    const ProbedMedia probed = probe_media(received);
    ASSERT_TRUE(probed.ok) << probed.error;
    ASSERT_NE(probed.find("video"), nullptr);
    ASSERT_NE(probed.find("audio"), nullptr);
    for (const ProbedStream &s : probed.streams)
        EXPECT_TRUE(s.dts_increasing) << s.type;
    EXPECT_LE(largest_dts_step(*probed.find("video")), 0.5);
    const TsConformanceReport report = check_ts_file(received);
    EXPECT_TRUE(report.priority1_clean()) << report.summary();
    EXPECT_TRUE(report.priority2_clean()) << report.summary();
    EXPECT_EQ(decoding_errors_before_the_stop(received), "");
}

} // namespace
