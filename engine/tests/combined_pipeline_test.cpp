// The combined pipeline through the real program: one media address over loopback HTTP,
// a real SRT listener, exact event lines and exit codes for every outcome.

#include "relay_harness.h"

#include "media_probe.h"
#include "stop_event.h"
#include "test_media.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

const std::vector<std::string> RELAYED = {event_line("opening_inputs"), event_line("srt_connected"),
                                          event_line("running"), event_line("eof")};
const std::vector<std::string> STREAM_FAILED = {event_line("opening_inputs"), event_line("srt_connected"),
                                                event_line("running"), event_line("error", "stream_failed")};
const std::vector<std::string> STOPPED = {event_line("opening_inputs"), event_line("srt_connected"),
                                          event_line("running")};

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// What arrived must be the source's streams, starting near 0, each track increasing,
// as long as the source.
void expect_faithful_copy(const std::string &received, const std::string &source,
                          const std::vector<std::pair<std::string, std::string>> &streams)
{
    const ProbedMedia in = probe_media(source);
    const ProbedMedia out = probe_media(received);
    ASSERT_TRUE(in.ok) << in.error;
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.format, "mpegts");
    ASSERT_EQ(out.streams.size(), streams.size());
    for (const auto &s : streams) {
        const ProbedStream *p = out.find(s.first);
        ASSERT_NE(p, nullptr) << s.first;
        EXPECT_EQ(p->codec, s.second);
        EXPECT_TRUE(p->dts_increasing) << s.first;
        EXPECT_FALSE(p->has_missing_ts) << s.first;
    }
    EXPECT_LT(out.start_time, 0.2);
    EXPECT_NEAR(out.duration(), in.duration(), 0.5);
}

} // namespace

// Finite sources relayed to their end: "eof" after the drain, exit 0, paced in real time.
TEST(CombinedPipeline, RelaysSourcesToTheEnd)
{
    struct Case {
        const char *name;
        std::string file;
        std::vector<std::pair<std::string, std::string>> streams;
    };
    const std::vector<Case> cases = {
        {"MP4 H.264 + AAC", test_media::h264_aac_mp4(), {{"video", "h264"}, {"audio", "aac"}}},
        {"HLS VOD playlist", test_media::hls_vod(), {{"video", "h264"}, {"audio", "aac"}}},
        {"video only", test_media::video_only_mp4(), {{"video", "h264"}}},
        {"audio only", test_media::audio_only_m4a(), {{"audio", "aac"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.file.empty());
        RelayHarness relay;
        std::string error;
        ASSERT_TRUE(relay.start(error)) << error;
        const EngineRun run =
            run_engine({"--media-url", relay.media_url(c.file), "--srt-url", relay.srt_url()});
        EXPECT_EQ(run.process.exit_code, 0) << run.process.err;
        EXPECT_EQ(run.events, RELAYED) << run.process.err;
        // 3 s of media take about 3 s: never much faster (pacing), not far slower.
        EXPECT_GT(run.seconds, 2.5);
        EXPECT_LT(run.seconds, 8.0);
        ASSERT_TRUE(relay.listener.wait_connection_closed(10s));
        relay.listener.stop();
        expect_faithful_copy(relay.received_path(), c.file, c.streams);
    }
}

// MPEG-TS segments from FFmpeg's HLS muxer interleave loosely: audio is gathered into
// long PES packets that stand in the file after video due well before their end. Each
// video frame must still leave on its own schedule, not wait behind such audio. The
// arrival record comes from bin/ts_arrival_receiver, which stamps every chunk libsrt
// hands over; a video frame's lag is its arrival minus its DTS, less the smallest such
// difference of the run. Paced in file order, most frames come 80 ms late or more.
TEST(CombinedPipeline, HlsVideoArrivesOnItsSchedule)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    // The receiver is instrumented too: its slow start holds back libsrt's acknowledgements,
    // and file mode then drains the backlog at little more than the media's own rate, which
    // measures the receiver, not the engine's pacing.
    GTEST_SKIP() << "arrival timing is not meaningful with an instrumented receiver";
#endif
    const std::string playlist = test_media::hls_vod(8.0);
    ASSERT_FALSE(playlist.empty());
    LoopbackHttpServer http;
    std::string error;
    ASSERT_TRUE(http.start(test_media::data_dir(), error)) << error;

    const std::string record = test_media::data_dir() + "/arrivals." + std::to_string(::getpid()) + ".txt";
    ChildProcess receiver;
    ASSERT_TRUE(receiver.start(bin_path("ts_arrival_receiver"),
                               {"--port", "0", "--record", record, "--max-seconds", "120"}, {}, error))
        << error;
    ASSERT_TRUE(receiver.wait_for_stdout("listening ", 10s));
    const int port = parse_listening_port(receiver.stdout_text());
    ASSERT_GT(port, 0);

    const EngineRun run = run_engine({"--media-url", http.url_for_file(playlist), "--srt-url",
                                      "srt://127.0.0.1:" + std::to_string(port) + "?streamid=arrivals"});
    EXPECT_EQ(run.process.exit_code, 0) << run.process.err;
    EXPECT_EQ(run.events, RELAYED) << run.process.err;
    const ProcessResult received = receiver.wait(10s);
    EXPECT_EQ(received.exit_code, 0) << received.err;

    std::vector<double> offsets_ms;
    std::ifstream in(record);
    std::string kind;
    while (in >> kind) {
        if (kind == "dts") {
            long long arrival_ns = 0;
            long long dts_90k = 0;
            in >> arrival_ns >> dts_90k;
            offsets_ms.push_back(static_cast<double>(arrival_ns) / 1e6 - static_cast<double>(dts_90k) / 90.0);
        } else {
            std::string rest;
            std::getline(in, rest);
        }
    }
    in.close();
    std::remove(record.c_str());
    ASSERT_GT(offsets_ms.size(), 150u); // 8 s of 25 fps video

    const double earliest = *std::min_element(offsets_ms.begin(), offsets_ms.end());
    std::vector<double> lags;
    for (const double offset : offsets_ms)
        lags.push_back(offset - earliest);
    std::sort(lags.begin(), lags.end());
    // Wide on purpose: a loaded machine or a sanitizer build delays single frames, and a
    // slow start can put a whole first second behind the schedule of the rest.
    EXPECT_LT(lags[lags.size() / 2], 25.0);
    EXPECT_LT(lags[lags.size() * 3 / 4], 60.0);
}

TEST(CombinedPipeline, OpenFailuresEndEarlyWithTheirCode)
{
    RelayHarness relay;
    std::string error;
    ASSERT_TRUE(relay.start(error)) << error;
    const std::string good = relay.media_url(test_media::h264_aac_mp4());
    const std::string nobody = "http://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/a.mp4";
    const std::string no_srt = "srt://127.0.0.1:" + std::to_string(closed_loopback_port()) + "?streamid=x";

    struct Case {
        const char *name;
        std::string media, srt;
        std::string detail;
        int code;
        std::string log;
    };
    std::vector<Case> cases = {
        {"unreachable media address", nobody, relay.srt_url(), "input_open_failed", 2,
         "avformat_open_input: "},
        {"missing file", relay.media_url("no-such-file.mp4"), relay.srt_url(), "input_open_failed", 2,
         "avformat_open_input: "},
        {"nobody listens for SRT", good, no_srt, "mux_open_failed", 3, "SRT connection failed"},
        {"SRT address without streamid", good, "srt://127.0.0.1:9", "mux_open_failed", 3,
         "SRT URL has no streamid"},
    };
    if (test_media::has_av1_encoder())
        cases.push_back({"AV1 video", relay.media_url(test_media::av1_mp4()), relay.srt_url(),
                         "mux_open_failed", 3, "AV1 is not supported by Nuvix"});

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const EngineRun run = run_engine({"--media-url", c.media, "--srt-url", c.srt});
        EXPECT_EQ(run.process.exit_code, c.code);
        EXPECT_EQ(run.events,
                  (std::vector<std::string>{event_line("opening_inputs"), event_line("error", c.detail)}));
        EXPECT_TRUE(contains(run.process.err, c.log)) << run.process.err;
    }
    // Refusals come before any connection: the listener never saw a caller.
    EXPECT_FALSE(contains(relay.listener.output_text(), "accepted")) << relay.listener.output_text();
}

TEST(CombinedPipeline, FailuresWhileRunningAreStreamFailures)
{
    const std::string source = test_media::h264_aac_ts();
    ASSERT_FALSE(source.empty());
    struct Case {
        const char *name;
        std::vector<std::string> listener_args;
        std::string fault;
        int code;
        std::string log;
    };
    const std::vector<Case> cases = {
        {"receiver closes mid-run", {"--mode", "close-after-bytes=30000"}, "", 4, "MPEG-TS write failed: "},
        {"source breaks off mid-run", {}, "cut/120000/", 5, "Input read failed: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RelayHarness relay;
        std::string error;
        ASSERT_TRUE(relay.start(error, c.listener_args)) << error;
        const EngineRun run =
            run_engine({"--media-url", relay.media_url(source, c.fault), "--srt-url", relay.srt_url()});
        EXPECT_EQ(run.process.exit_code, c.code) << run.process.err;
        EXPECT_EQ(run.events, STREAM_FAILED) << run.process.err;
        EXPECT_TRUE(contains(run.process.err, c.log)) << run.process.err;
    }
}

TEST(CombinedPipeline, StartPositionFromTheInputFile)
{
    struct Case {
        const char *name;
        std::string file;
        int start_sec;
        std::string log;
        double duration; // of what arrives; 0: not checked
    };
    const std::vector<Case> cases = {
        {"seek into the file", test_media::h264_aac_mp4(), 1, "Start at 1s", 2.0},
        // An HLS VOD playlist cannot be seeked past its end. FFmpeg's HLS demuxer then
        // cannot go back to 0 either and goes on where probing left it, so how much
        // arrives is the demuxer's business; the run itself must carry on normally.
        {"seek that fails", test_media::hls_vod(), 100, "Start seek failed, reading from the beginning", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RelayHarness relay;
        std::string error;
        ASSERT_TRUE(relay.start(error)) << error;
        const std::string json = test_media::data_dir() + "/input." + std::to_string(::getpid()) + ".json";
        {
            std::ofstream f(json);
            f << "{\"media_url\":\"" << relay.media_url(c.file) << "\",\"start_sec\":" << c.start_sec << "}";
        }
        const EngineRun run = run_engine(
            {"--input-file", json, "--watch-pid", std::to_string(::getpid()), "--srt-url", relay.srt_url()});
        std::remove(json.c_str());
        EXPECT_EQ(run.process.exit_code, 0) << run.process.err;
        EXPECT_EQ(run.events, RELAYED) << run.process.err;
        EXPECT_TRUE(contains(run.process.err, c.log)) << run.process.err;
        ASSERT_TRUE(relay.listener.wait_connection_closed(10s));
        relay.listener.stop();
        const ProbedMedia out = probe_media(relay.received_path());
        ASSERT_TRUE(out.ok) << out.error;
        if (c.duration > 0) {
            EXPECT_NEAR(out.duration(), c.duration, 0.5);
        }
        EXPECT_GT(out.duration(), 0.5);
        EXPECT_LT(out.start_time, 0.2);
        for (const auto &st : out.streams)
            EXPECT_TRUE(st.dts_increasing) << st.type;
    }
}

// A stop after the start ends the run with 0 and no final event line.
TEST(CombinedPipeline, StopsEndWithoutAFinalEvent)
{
    const std::string source = test_media::h264_aac_mp4(6.0);
    ASSERT_FALSE(source.empty());
    enum class How { STOP_EVENT, SIGINT_SIGNAL, SIGTERM_SIGNAL, PARENT_ENDS };
    struct Case {
        const char *name;
        How how;
    };
    const std::vector<Case> cases = {
        {"stop event", How::STOP_EVENT},
        {"SIGINT", How::SIGINT_SIGNAL},
        {"SIGTERM", How::SIGTERM_SIGNAL},
        {"watched process ends", How::PARENT_ENDS},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RelayHarness relay;
        std::string error;
        ASSERT_TRUE(relay.start(error)) << error;
        std::vector<std::string> args = {"--media-url", relay.media_url(source), "--srt-url",
                                         relay.srt_url()};
        ChildProcess parent;
        if (c.how == How::PARENT_ENDS) {
            ASSERT_TRUE(parent.start("/bin/sleep", {"2"}, {}, error)) << error;
            args.push_back("--watch-pid");
            args.push_back(std::to_string(parent.pid()));
        }
        ChildProcess engine;
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(engine.start(bin_path("kby_nuvix"), args, {}, error)) << error;
        ASSERT_TRUE(engine.wait_for_stdout(event_line("running"), 15s)) << engine.stderr_text();
        if (c.how == How::PARENT_ENDS) {
            parent.wait(10s);
        } else if (c.how == How::STOP_EVENT) {
            std::this_thread::sleep_for(1s);
            EXPECT_TRUE(signal_stop_event(engine.pid()));
        } else {
            std::this_thread::sleep_for(1s);
            engine.send_signal(c.how == How::SIGINT_SIGNAL ? SIGINT : SIGTERM);
        }
        const ProcessResult r = engine.wait(15s);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(split_lines(r.out), STOPPED) << r.err;
        EXPECT_LT(seconds, 5.0) << "the 6 s source must not have been relayed to its end";
        EXPECT_TRUE(contains(r.err, "SRT closed, buffered TS dropped")) << r.err;
        EXPECT_FALSE(contains(r.err, "SRT queue high-water")) << "a stopped run drops, it does not drain";
    }
}
