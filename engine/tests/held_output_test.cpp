// The held output end to end: the real engine with --hold-output relays an HLS source from
// the loopback HTTP server to receivers people run (srt-live-transmit and an ffmpeg
// listener) while the source server goes away or stalls; the recording is then judged as
// a receiver would judge it.

#include "loopback_services.h"
#include "media_probe.h"
#include "process_runner.h"
#include "relay_harness.h"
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

struct TempFile {
    explicit TempFile(const std::string &tag)
    {
        static std::atomic<int> counter{0};
        path = test_media::data_dir() + "/held_output." + std::to_string(::getpid()) + "."
               + std::to_string(counter.fetch_add(1)) + "." + tag;
    }
    ~TempFile() { std::remove(path.c_str()); }
    std::string path;
};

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

// What ffmpeg reports decoding `path` up to its last second. A stop drops what the output
// still held, so the recording's last picture may be cut short; everything before it must
// decode. The file is cut at the start of the first video packet of its last second.
std::string decoding_errors_before_the_stop(const std::string &path)
{
    const ProcessResult listing = run_process("/usr/bin/ffprobe",
                                              {"-v", "error", "-select_streams", "v", "-show_entries",
                                               "packet=dts_time,pos", "-of", "csv=p=0", path},
                                              60s);
    std::vector<std::pair<double, long>> packets;
    for (const std::string &line : split_lines(listing.out)) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos)
            continue;
        packets.emplace_back(std::atof(line.substr(0, comma).c_str()),
                             std::atol(line.substr(comma + 1).c_str()));
    }
    if (packets.empty())
        return "no video packets";
    const double cut_time = packets.back().first - 1.0;
    long cut = packets.back().second;
    for (const auto &p : packets)
        if (p.first > cut_time) {
            cut = p.second;
            break;
        }
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    TempFile head("head.ts");
    std::ofstream(head.path, std::ios::binary) << bytes.substr(0, static_cast<size_t>(cut));
    const ProcessResult decoded =
        run_process("/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-i", head.path, "-f", "null", "-"}, 60s);
    return decoded.exit_code == 0 ? decoded.err : "ffmpeg failed: " + decoded.err;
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
            SCOPED_TRACE(
                std::string(receiver_kind == Receiver::LIVE_TRANSMIT ? "srt-live-transmit, " : "ffmpeg, ")
                + fault.name);
            auto server = std::make_unique<LoopbackHttpServer>();
            std::string error;
            ASSERT_TRUE(server->start(root, error)) << error;
            const std::string media = server->url_for_file(playlist);

            const int port = closed_loopback_port();
            ASSERT_GT(port, 0);
            const std::string port_text = std::to_string(port);
            TempFile received("ts");
            ChildProcess receiver;
            if (receiver_kind == Receiver::LIVE_TRANSMIT)
                ASSERT_TRUE(receiver.start(live_transmit,
                                           {"-a:no", "srt://:" + port_text + "?mode=listener", "file://con"},
                                           {}, error))
                    << error;
            else
                ASSERT_TRUE(receiver.start("/usr/bin/ffmpeg",
                                           {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i",
                                            "srt://127.0.0.1:" + port_text + "?mode=listener", "-c", "copy",
                                            "-f", "mpegts", received.path},
                                           {}, error))
                    << error;
            ASSERT_TRUE(wait_udp_port_bound(port, 10s)) << receiver.stderr_text();

            ChildProcess engine;
            ASSERT_TRUE(engine.start(bin_path("kby_nuvix"),
                                     {"--media-url", media, "--srt-url",
                                      "srt://127.0.0.1:" + port_text + "?transtype=live", "--hold-output"},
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
            const ProcessResult receiver_done = receiver.wait(15s);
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
            if (receiver_kind == Receiver::LIVE_TRANSMIT)
                std::ofstream(received.path, std::ios::binary) << receiver_done.out;
            const ProbedMedia probed = probe_media(received.path);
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
                const TsConformanceReport report = check_ts_file(received.path);
                EXPECT_TRUE(report.priority1_clean()) << report.summary();
                EXPECT_TRUE(report.priority2_clean()) << report.summary();
            }

            EXPECT_EQ(decoding_errors_before_the_stop(received.path), "");

            // The slate was on air for most of the time away, and the source came back after it.
            const std::vector<double> brightness = picture_brightness(received.path);
            const size_t dark = longest_dark_run(brightness, 60.0);
            EXPECT_GE(dark, static_cast<size_t>(fault.least_slate_s * 25));
            EXPECT_LT(dark, brightness.size());
            EXPECT_GT(brightness.back(), 60.0) << "the source is not on air at the end";
        }
    }
}

std::vector<std::string> picture_widths(const std::string &path)
{
    const ProcessResult r = run_process(
        "/usr/bin/ffprobe",
        {"-v", "error", "-select_streams", "v", "-show_entries", "frame=width", "-of", "csv=p=0", path}, 60s);
    std::vector<std::string> widths;
    for (std::string w : split_lines(r.out)) {
        w = w.substr(0, w.find(','));
        if (!w.empty() && (widths.empty() || widths.back() != w))
            widths.push_back(w);
    }
    return widths;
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
    const int port = closed_loopback_port();
    const std::string port_text = std::to_string(port);
    TempFile received("ts");
    ChildProcess receiver;
    ASSERT_TRUE(receiver.start(live_transmit,
                               {"-a:no", "srt://:" + port_text + "?mode=listener", "file://con"}, {}, error))
        << error;
    ASSERT_TRUE(wait_udp_port_bound(port, 10s)) << receiver.stderr_text();

    TempFile refused_file("json");
    TempFile taken_file("json");
    std::ofstream(refused_file.path) << "{\"media_url\": \"" << harness.http.url_for_file(video_only)
                                     << "\"}";
    std::ofstream(taken_file.path) << "{\"media_url\": \"" << harness.http.url_for_file(larger) << "\"}";

    ChildProcess engine;
    engine.use_stdin_pipe();
    ASSERT_TRUE(engine.start(bin_path("kby_nuvix"),
                             {"--media-url", harness.http.url_for_file(first), "--srt-url",
                              "srt://127.0.0.1:" + port_text + "?transtype=live", "--hold-output"},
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
    const ProcessResult receiver_done = receiver.wait(15s);

    EXPECT_EQ(engine_done.exit_code, 0) << engine_done.err;
    const std::vector<std::string> events = split_lines(engine_done.out);
    const size_t refused = index_of(events, event_line("source_lost", "refused"));
    ASSERT_LT(refused, events.size()) << engine_done.out;
    EXPECT_LT(index_of(events, event_line("source_lost", "ended")), refused) << engine_done.out;
    EXPECT_LT(refused, index_of(events, event_line("source_restored"))) << engine_done.out;

    std::ofstream(received.path, std::ios::binary) << receiver_done.out;
    const ProbedMedia probed = probe_media(received.path);
    ASSERT_TRUE(probed.ok) << probed.error;
    for (const ProbedStream &s : probed.streams)
        EXPECT_TRUE(s.dts_increasing) << s.type;
    const TsConformanceReport report = check_ts_file(received.path);
    EXPECT_TRUE(report.priority1_clean()) << report.summary();
    EXPECT_TRUE(report.priority2_clean()) << report.summary();
    EXPECT_EQ(decoding_errors_before_the_stop(received.path), "");
    // The first source, the slate at its size, then the larger source.
    EXPECT_EQ(picture_widths(received.path), (std::vector<std::string>{"320", "640"}));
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
    const int port = closed_loopback_port();
    const std::string port_text = std::to_string(port);
    TempFile received("ts");
    ChildProcess receiver;
    ASSERT_TRUE(receiver.start(live_transmit,
                               {"-a:no", "srt://:" + port_text + "?mode=listener", "file://con"}, {}, error))
        << error;
    ASSERT_TRUE(wait_udp_port_bound(port, 10s)) << receiver.stderr_text();

    ChildProcess engine;
    ASSERT_TRUE(engine.start(bin_path("kby_nuvix"),
                             {"--video-url", harness.http.url_for_file(video), "--audio-url",
                              harness.http.url_for_file(audio), "--srt-url",
                              "srt://127.0.0.1:" + port_text + "?transtype=live", "--hold-output"},
                             {}, error))
        << error;
    ASSERT_TRUE(engine.wait_for_stdout("source_restored", 20s)) << engine.stderr_text();
    std::this_thread::sleep_for(2s);
    engine.send_signal(SIGTERM);
    const ProcessResult engine_done = engine.wait(15s);
    const ProcessResult receiver_done = receiver.wait(15s);

    EXPECT_EQ(engine_done.exit_code, 0) << engine_done.err;
    const std::vector<std::string> events = split_lines(engine_done.out);
    const size_t lost = index_of(events, event_line("source_lost", "ended"));
    ASSERT_LT(lost, events.size()) << engine_done.out;
    EXPECT_LT(lost, index_of(events, event_line("source_restored"))) << engine_done.out;

    std::ofstream(received.path, std::ios::binary) << receiver_done.out;
    const ProbedMedia probed = probe_media(received.path);
    ASSERT_TRUE(probed.ok) << probed.error;
    ASSERT_NE(probed.find("video"), nullptr);
    ASSERT_NE(probed.find("audio"), nullptr);
    for (const ProbedStream &s : probed.streams)
        EXPECT_TRUE(s.dts_increasing) << s.type;
    EXPECT_LE(largest_dts_step(*probed.find("video")), 0.5);
    const TsConformanceReport report = check_ts_file(received.path);
    EXPECT_TRUE(report.priority1_clean()) << report.summary();
    EXPECT_TRUE(report.priority2_clean()) << report.summary();
    EXPECT_EQ(decoding_errors_before_the_stop(received.path), "");
}

} // namespace
