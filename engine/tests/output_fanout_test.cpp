// One relay, several receivers: the real engine fans one TS stream out to receivers
// people run (srt-live-transmit, an ffmpeg listener, a caller into the engine's own
// listener) and to receivers of our own that fail on purpose; each recording is then
// judged as a receiver would judge it.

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
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// An unreadable or missing file yields an empty string, which the size check in
// expect_decodable_from_first_byte then rejects.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// About 10 Mbit/s: a receiver that reads nothing has its sender's buffers full within
// seconds, so its queue fills while the test runs.
std::string busy_media()
{
    // The noise filter changes every frame and the fixed quantiser of 20 keeps each picture large,
    // so the stream stays near its rate throughout; -g 25 puts a keyframe every 25 frames.
    return test_media::generate("noise_qp20_10s.ts", "va", 10.0,
                                {"-vf", "noise=alls=20:allf=t", "-c:v", "libx264", "-preset", "ultrafast",
                                 "-qp", "20", "-g", "25", "-c:a", "aac", "-shortest", "-f", "mpegts"});
}

// Matches a whole line exactly, unlike count_of, which matches a part of a line.
bool contains(const std::vector<std::string> &lines, const std::string &line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Counts the lines that contain part anywhere, so it can count event names as well as JSON
// fragments such as ",\"output\":1}".
size_t count_of(const std::vector<std::string> &lines, const std::string &part)
{
    return static_cast<size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string &l) { return l.find(part) != std::string::npos; }));
}

// Builds the exact line the engine prints for one output, keys in the order event, detail, output:
// ("output_lost", 3, "too_slow") gives {"event":"output_lost","detail":"too_slow","output":3}. The
// checks compare text, so the key order must match the engine's.
std::string output_event(const std::string &name, int output, const std::string &detail = std::string())
{
    std::string line = "{\"event\":\"" + name + "\"";
    if (!detail.empty())
        line += ",\"detail\":\"" + detail + "\"";
    return line + ",\"output\":" + std::to_string(output) + "}";
}

// Largest gap between neighbouring DTS values, turned into seconds by the stream's time base: with
// 1/90000, a gap of 45000 ticks is 0.5 s. Fewer than two DTS values give 0.
double largest_dts_step(const ProbedStream &s)
{
    double step = 0;
    for (size_t i = 1; i < s.dts.size(); ++i)
        step =
            std::max(step, static_cast<double>(s.dts[i] - s.dts[i - 1]) * s.time_base_num / s.time_base_den);
    return step;
}

// Where a recording's first PAT, first PMT and first PES start are, in TS packets.
struct StreamStart {
    // -1 means "not seen", and a field stays -1 if the packet it needs never turns up.
    long pat = -1;
    long pmt = -1;
    long pes = -1;
};

StreamStart stream_start(const std::string &bytes)
{
    StreamStart at;
    // 0xffff is outside the 13-bit PID range, so no packet takes the PMT branch until a PAT has
    // set the PID.
    uint16_t pmt_pid = 0xffff;
    // Only whole 188-byte packets are read; a trailing partial packet is ignored.
    for (size_t i = 0; i + 188 <= bytes.size(); i += 188) {
        const auto *p = reinterpret_cast<const uint8_t *>(bytes.data() + i);
        // Stops at the first packet without the 0x47 sync byte; anything not found before it stays
        // -1.
        if (p[0] != 0x47)
            break;
        // The PID is the low 5 bits of byte 1 followed by all of byte 2; bit 0x40 of byte 1 marks
        // the start of a payload unit.
        const uint16_t pid = static_cast<uint16_t>(((p[1] & 0x1f) << 8) | p[2]);
        const bool unit_start = (p[1] & 0x40) != 0;
        size_t payload = 4;
        // With an adaptation field, the payload starts after the field's length byte and the field
        // itself.
        if (p[3] & 0x20)
            payload += 1 + p[4];
        const long index = static_cast<long>(i / 188);
        // Only the first PAT is used, and only when the packet leaves room for the pointer field
        // and the first 12 section bytes read below.
        if (pid == 0 && unit_start && at.pat < 0 && payload + 1 + 12 <= 188) {
            at.pat = index;
            // pointer field, then the section: the first programme's PMT PID.
            const uint8_t *section = p + payload + 1 + p[payload];
            // Section bytes 10 and 11 hold the PID of the first programme entry, after the 8-byte
            // section header and 2-byte programme number.
            pmt_pid = static_cast<uint16_t>(((section[10] & 0x1f) << 8) | section[11]);
        } else if (pid == pmt_pid && unit_start && at.pmt < 0) {
            // Only the first unit start on the PMT PID counts; later PMT repeats leave the
            // position alone.
            at.pmt = index;
        } else if (pid != 0 && pid != pmt_pid && pid != 0x11 && unit_start && at.pes < 0 && payload + 3 <= 188
                   && p[payload] == 0 && p[payload + 1] == 0 && p[payload + 2] == 1) {
            // Any other PID except PAT, PMT and 0x11 (SDT) counts as picture or sound once its
            // payload opens with the PES start code 00 00 01.
            at.pes = index;
        }
    }
    return at;
}

// The flags of the first video packet ffprobe reads ("K_" for a keyframe).
std::string first_video_packet_flags(const std::string &path)
{
    // -read_intervals "%+#1" reads a single packet from the start, and csv=p=0 prints only its
    // flags.
    const ProcessResult r = run_process("/usr/bin/ffprobe",
                                        {"-v", "error", "-select_streams", "v", "-show_entries",
                                         "packet=flags", "-of", "csv=p=0", "-read_intervals", "%+#1", path},
                                        30s);
    const std::vector<std::string> lines = split_lines(r.out);
    // An empty string when ffprobe printed nothing; the caller's substr(0, 1) then yields "" and
    // the keyframe check fails.
    return lines.empty() ? std::string() : lines.front();
}

// The recording of a receiver that stayed on from start to stop: one timeline, no step,
// every picture decodes.
void expect_unbroken(const std::string &path, double least_seconds, bool byte_exact)
{
    const ProbedMedia probed = probe_media(path);
    ASSERT_TRUE(probed.ok) << probed.error;
    // The recording must outlast least_seconds; a shorter one means the receiver lost its
    // connection before the stop.
    EXPECT_GT(probed.duration(), least_seconds) << "the recording ends early: the connection was cut";
    const ProbedStream *video = probed.find("video");
    const ProbedStream *audio = probed.find("audio");
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    for (const ProbedStream *s : {video, audio}) {
        EXPECT_TRUE(s->dts_increasing) << s->type;
        EXPECT_FALSE(s->has_missing_ts) << s->type;
    }
    // A gap above half a second in the video DTS counts as a break in the timeline.
    EXPECT_LE(largest_dts_step(*video), 0.5);
    // Byte-level TS conformance is checked only when the recording holds the engine's own bytes;
    // the ffmpeg listener rewrites the container with -f mpegts, so its file is not checked this
    // way.
    if (byte_exact) {
        const TsConformanceReport report = check_ts_file(path);
        EXPECT_TRUE(report.priority1_clean()) << report.summary();
    }
    // An empty string means no decoding error before the stop.
    EXPECT_EQ(decoding_errors_before_the_stop(path), "");
}

// A receiver that joined mid-stream decodes from its first byte: PAT and PMT come before
// any picture or sound (at most the SDT before them), and the first picture is a keyframe.
void expect_decodable_from_first_byte(const std::string &bytes)
{
    // At least 50 whole packets, so there is enough stream to judge its start.
    ASSERT_GT(bytes.size(), 50u * 188);
    EXPECT_EQ(bytes.size() % 188, 0u);
    const StreamStart start = stream_start(bytes);
    EXPECT_GE(start.pat, 0);
    EXPECT_GE(start.pmt, 0);
    // If no PES was found, pes stays -1 and both comparisons fail, so a recording with no picture
    // or sound fails here.
    EXPECT_LT(start.pat, start.pes);
    EXPECT_LT(start.pmt, start.pes);
    // PAT at packet 0 or 1: at most one packet, the SDT, may come first.
    EXPECT_LE(start.pat, 1) << "bytes before the first PAT";
    TempFile recording("joined.ts");
    // ffprobe and the conformance check read files, so the received bytes are written out first.
    std::ofstream(recording.path, std::ios::binary) << bytes;
    EXPECT_EQ(first_video_packet_flags(recording.path).substr(0, 1), "K");
    const TsConformanceReport report = check_ts_file(recording.path);
    EXPECT_TRUE(report.priority1_clean()) << report.summary();
    EXPECT_EQ(decoding_errors_before_the_stop(recording.path), "");
}

class OutputFanoutRun : public testing::Test {
protected:
    void SetUp() override
    {
        // Every test here runs srt-live-transmit and ffmpeg, so a missing tool stops the test in
        // SetUp.
        live_transmit = program_on_path("srt-live-transmit");
        ASSERT_FALSE(live_transmit.empty()) << "srt-live-transmit (srt-tools) is not installed";
        ASSERT_FALSE(program_on_path("ffmpeg").empty()) << "ffmpeg is not installed";
        std::string error;
        // The engine reads its media over HTTP from this server, which serves the test data
        // folder.
        ASSERT_TRUE(http.start(test_media::data_dir(), error)) << error;
    }

    // The URL the engine gets through --media-url.
    std::string media_url(const std::string &file) const { return http.url_for_file(file); }

    // srt_test_listener with extra arguments; its port once it listens.
    int start_listener(ChildProcess &listener, const std::vector<std::string> &extra)
    {
        // Port 0 lets the listener pick a free port, and --max-seconds bounds its life if a test
        // never stops it.
        std::vector<std::string> args = {"--port", "0", "--max-seconds", "120"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::string error;
        // Returns 0 when the listener cannot start or prints no "listening " line within 10 s;
        // callers assert a port above 0.
        if (!listener.start(bin_path("srt_test_listener"), args, {}, error)
            || !listener.wait_for_stdout("listening ", 10s))
            return 0;
        int port = 0;
        // The line may be seen before its port digits arrive, so parsing is retried for up to 100
        // × 10 ms = 1 s.
        for (int i = 0; i < 100 && (port = parse_listening_port(listener.stdout_text())) == 0; ++i)
            std::this_thread::sleep_for(10ms);
        return port;
    }

    bool start_live_transmit_listener(ChildProcess &receiver, int port)
    {
        std::string error;
        return receiver.start(live_transmit,
                              {"-a:no", "srt://:" + std::to_string(port) + "?mode=listener", "file://con"},
                              {}, error)
               && wait_udp_port_bound(port, 10s);
    }

    std::string live_transmit;
    LoopbackHttpServer http;
};

// Four receivers at once with --hold-output: srt-live-transmit as listener (killed at
// 10 s, started again at 15 s), an ffmpeg listener in live mode, srt-live-transmit calling
// into the engine's own listener, and a receiver that accepts and never reads.
TEST_F(OutputFanoutRun, ReceiversComeAndGoWhileTheOthersGetAnUnbrokenStream)
{
    const std::string media = busy_media();
    ASSERT_FALSE(media.empty());
    std::string error;

    // Three ports for SRT listeners: the killed receiver, ffmpeg and the engine's own listener.
    const int killed_port = closed_loopback_port();
    const int ffmpeg_port = closed_loopback_port();
    const int engine_listener_port = closed_loopback_port();
    ASSERT_GT(killed_port, 0);
    ASSERT_GT(ffmpeg_port, 0);
    ASSERT_GT(engine_listener_port, 0);

    ChildProcess killed;
    // Receivers in listener mode must be bound before the engine starts, or its callers find no
    // one.
    ASSERT_TRUE(start_live_transmit_listener(killed, killed_port)) << killed.stderr_text();
    TempFile ffmpeg_recording("ffmpeg.ts");
    ChildProcess ffmpeg;
    ASSERT_TRUE(ffmpeg.start("/usr/bin/ffmpeg",
                             {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i",
                              "srt://127.0.0.1:" + std::to_string(ffmpeg_port) + "?mode=listener", "-c",
                              "copy", "-f", "mpegts", ffmpeg_recording.path},
                             {}, error))
        << error;
    ASSERT_TRUE(wait_udp_port_bound(ffmpeg_port, 10s)) << ffmpeg.stderr_text();
    // A small receive buffer: the sender's own buffer is what fills.
    ChildProcess reads_nothing;
    // The noread mode accepts the connection and never reads from it.
    const int noread_port =
        start_listener(reads_nothing, {"--mode", "noread", "--accepts", "0", "--rcvbuf", "100000"});
    ASSERT_GT(noread_port, 0) << reads_nothing.stderr_text();

    ChildProcess engine;
    // Output indexes follow the order of the URLs: 0 the killed receiver, 1 ffmpeg, 2 the engine's
    // listener, 3 the receiver that reads nothing.
    ASSERT_TRUE(engine.start(
        bin_path("kby_nuvix"),
        {"--media-url", media_url(media), "--hold-output", "--srt-url",
         "srt://127.0.0.1:" + std::to_string(killed_port) + "?transtype=live", "--also-srt-url",
         "srt://127.0.0.1:" + std::to_string(ffmpeg_port) + "?transtype=live", "--also-srt-url",
         "srt://127.0.0.1:" + std::to_string(engine_listener_port) + "?mode=listener&transtype=live",
         "--also-srt-url", "srt://127.0.0.1:" + std::to_string(noread_port) + "?streamid=slow"},
        {}, error))
        << error;
    // The caller is started only once output 2 is listening, or it would have nothing to connect
    // to.
    ASSERT_TRUE(engine.wait_for_stdout(output_event("srt_listening", 2), 20s)) << engine.stderr_text();
    ChildProcess caller;
    ASSERT_TRUE(caller.start(
        live_transmit,
        {"-a:no", "srt://127.0.0.1:" + std::to_string(engine_listener_port) + "?mode=caller", "file://con"},
        {}, error))
        << error;
    ASSERT_TRUE(engine.wait_for_stdout(output_event("srt_connected", 2), 20s)) << engine.stderr_text();
    // Start of the relay time that the surviving recordings are measured against.
    const auto begin = std::chrono::steady_clock::now();

    std::this_thread::sleep_for(10s);
    // SIGKILL ends the receiver without an SRT shutdown, so the engine finds out only from the
    // connection itself.
    ASSERT_TRUE(killed.send_signal(SIGKILL));
    killed.wait(5s);
    std::this_thread::sleep_for(5s);
    ChildProcess restarted;
    // Reuses the killed receiver's port, so the engine's held output 0 can call it again.
    ASSERT_TRUE(start_live_transmit_listener(restarted, killed_port)) << restarted.stderr_text();
    EXPECT_TRUE(engine.wait_for_stdout(output_event("output_restored", 0), 15s)) << engine.stderr_text();
    // By now output 3 must have been dropped for not reading, shown by the too_slow detail.
    EXPECT_TRUE(engine.wait_for_stdout(output_event("output_lost", 3, "too_slow"), 15s))
        << engine.stderr_text();
    std::this_thread::sleep_for(4s);
    // Covers the 10 s, 5 s and 4 s sleeps plus the event waits, e.g. about 19 s in all, so a
    // surviving recording must last more than about 16 s.
    const double relayed_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

    // The engine is stopped first; the receivers that still get its stream are then waited for.
    engine.send_signal(SIGTERM);
    const ProcessResult engine_done = engine.wait(15s);
    const ProcessResult ffmpeg_done = ffmpeg.wait(15s);
    const ProcessResult caller_done = caller.wait(15s);
    const ProcessResult restarted_done = restarted.wait(15s);
    // The receiver that reads nothing has no sender left by now, so it is stopped by signal.
    reads_nothing.send_signal(SIGTERM);
    reads_nothing.wait(5s);

    EXPECT_EQ(engine_done.exit_code, 0) << engine_done.err;
    const std::vector<std::string> events = split_lines(engine_done.out);
    EXPECT_EQ(events.front(), event_line("opening_inputs"));
    EXPECT_TRUE(contains(events, output_event("output_lost", 0, "disconnected"))) << engine_done.out;
    EXPECT_TRUE(contains(events, output_event("output_restored", 0))) << engine_done.out;
    // Any line containing "error" fails the run, whatever its event.
    EXPECT_EQ(count_of(events, "\"error\""), 0u) << engine_done.out;
    // Only the receivers that went away were lost.
    EXPECT_EQ(count_of(events, ",\"output\":1}"), 1u) << engine_done.out; // its srt_connected
    EXPECT_EQ(count_of(events, "\"output_lost\",\"detail\":\"disconnected\",\"output\":2"), 0u)
        << engine_done.out;

    // The receivers that stayed: unbroken from the start to the stop.
    {
        SCOPED_TRACE("ffmpeg listener");
        EXPECT_FALSE(ffmpeg_done.timed_out);
        // Three seconds of slack between the relay time and the recording's duration.
        expect_unbroken(ffmpeg_recording.path, relayed_s - 3.0, false);
    }
    {
        SCOPED_TRACE("caller into the engine's listener");
        TempFile recording("caller.ts");
        // The caller's stdout is the engine's TS as received, so it is checked byte-exact.
        std::ofstream(recording.path, std::ios::binary) << caller_done.out;
        expect_unbroken(recording.path, relayed_s - 3.0, true);
    }
    {
        SCOPED_TRACE("restarted srt-live-transmit");
        // The restarted receiver joined mid-stream, so its recording must be decodable from its
        // first byte.
        expect_decodable_from_first_byte(restarted_done.out);
    }
}

// Listeners wait for their receivers without a time limit; a stop then ends the run as
// stopped, with no final event and nothing lost.
TEST_F(OutputFanoutRun, StopWhileEveryListenerWaitsEndsQuietly)
{
    const std::string media = test_media::h264_aac_ts(6.0);
    ASSERT_FALSE(media.empty());
    ChildProcess engine;
    std::string error;
    // Both targets listen on port 0, so the engine picks the ports and no receiver ever connects.
    ASSERT_TRUE(engine.start(bin_path("kby_nuvix"),
                             {"--media-url", media_url(media), "--srt-url", "srt://127.0.0.1:0?mode=listener",
                              "--also-srt-url", "srt://127.0.0.1:0?mode=listener"},
                             {}, error))
        << error;
    ASSERT_TRUE(engine.wait_for_stdout(output_event("srt_listening", 0), 20s)) << engine.stderr_text();
    ASSERT_TRUE(engine.wait_for_stdout(output_event("srt_listening", 1), 20s)) << engine.stderr_text();
    engine.send_signal(SIGTERM);
    const ProcessResult done = engine.wait(15s);
    EXPECT_EQ(done.exit_code, 0) << done.err;
    std::vector<std::string> events = split_lines(done.out);
    // The two srt_listening lines can come in either order, so all lines after opening_inputs are
    // sorted before the exact comparison.
    std::sort(events.begin() + 1, events.end());
    EXPECT_EQ(events,
              (std::vector<std::string>{event_line("opening_inputs"), output_event("srt_listening", 0),
                                        output_event("srt_listening", 1)}));
}

// --hold-output holds the receiver's side of a one-target run too: a receiver that hangs
// up is called again, and the events name no output.
TEST_F(OutputFanoutRun, OneTargetWithHoldCallsAgain)
{
    const std::string media = test_media::h264_aac_ts(6.0);
    ASSERT_FALSE(media.empty());
    TempFile recording("again.ts");
    ChildProcess listener;
    // The listener drops each connection after 150000 bytes; the test reads the second
    // connection's recording from recording.path + ".2".
    const int port = start_listener(
        listener, {"--accepts", "0", "--out", recording.path, "--mode", "close-after-bytes=150000"});
    ASSERT_GT(port, 0);
    ChildProcess engine;
    std::string error;
    ASSERT_TRUE(engine.start(bin_path("kby_nuvix"),
                             {"--media-url", media_url(media), "--hold-output", "--srt-url",
                              "srt://127.0.0.1:" + std::to_string(port) + "?streamid=a"},
                             {}, error))
        << error;
    // The trailing "\n" makes the match the whole line, not the start of a line that also names an
    // output.
    ASSERT_TRUE(engine.wait_for_stdout(event_line("output_restored") + "\n", 20s)) << engine.stderr_text();
    // The second connection gets enough to judge its start.
    ASSERT_TRUE(listener.wait_for_stdout("accepted", 5s));
    std::this_thread::sleep_for(2s);
    engine.send_signal(SIGTERM);
    const ProcessResult done = engine.wait(15s);
    listener.send_signal(SIGTERM);
    listener.wait(5s);

    EXPECT_EQ(done.exit_code, 0) << done.err;
    const std::vector<std::string> events = split_lines(done.out);
    // At least opening_inputs, srt_connected, running, output_lost and output_restored.
    ASSERT_GE(events.size(), 5u) << done.out;
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 3),
              (std::vector<std::string>{event_line("opening_inputs"), event_line("srt_connected"),
                                        event_line("running")}));
    EXPECT_TRUE(contains(events, event_line("output_lost", "disconnected"))) << done.out;
    // With one target, no event line carries an output number.
    EXPECT_EQ(count_of(events, "\"output\":"), 0u) << done.out;
    expect_decodable_from_first_byte(read_file(recording.path + ".2"));
    // The ".2" file is not the TempFile's own path, so it is removed here.
    std::remove((recording.path + ".2").c_str());
}

// A listener output whose receiver was killed waits for the next one, which gets the
// stream from a keyframe.
TEST_F(OutputFanoutRun, OneListenerWithHoldTakesTheNextReceiver)
{
    const std::string media = test_media::h264_aac_ts(6.0);
    ASSERT_FALSE(media.empty());
    const int port = closed_loopback_port();
    ASSERT_GT(port, 0);
    const std::string engine_side = "srt://127.0.0.1:" + std::to_string(port);
    ChildProcess engine;
    std::string error;
    ASSERT_TRUE(engine.start(bin_path("kby_nuvix"),
                             {"--media-url", media_url(media), "--hold-output", "--srt-url",
                              engine_side + "?mode=listener&transtype=live"},
                             {}, error))
        << error;
    // The engine listens and waits before any caller exists.
    ASSERT_TRUE(engine.wait_for_stdout(event_line("srt_listening"), 20s)) << engine.stderr_text();
    ChildProcess first;
    ASSERT_TRUE(first.start(live_transmit, {"-a:no", engine_side + "?mode=caller", "file://con"}, {}, error))
        << error;
    ASSERT_TRUE(engine.wait_for_stdout(event_line("running"), 20s)) << engine.stderr_text();
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(first.send_signal(SIGKILL));
    first.wait(5s);
    // The engine must report the killed caller as disconnected before the next one is started.
    ASSERT_TRUE(engine.wait_for_stdout(event_line("output_lost", "disconnected"), 15s))
        << engine.stderr_text();
    ChildProcess next;
    ASSERT_TRUE(next.start(live_transmit, {"-a:no", engine_side + "?mode=caller", "file://con"}, {}, error))
        << error;
    ASSERT_TRUE(engine.wait_for_stdout(event_line("output_restored"), 15s)) << engine.stderr_text();
    std::this_thread::sleep_for(3s);
    engine.send_signal(SIGTERM);
    const ProcessResult done = engine.wait(15s);
    const ProcessResult next_done = next.wait(15s);

    EXPECT_EQ(done.exit_code, 0) << done.err;
    const std::vector<std::string> events = split_lines(done.out);
    // A single srt_listening line: the next receiver is taken without a second one.
    EXPECT_EQ(count_of(events, "srt_listening"), 1u) << done.out;
    EXPECT_EQ(count_of(events, "\"output\":"), 0u) << done.out;
    // The next receiver joined mid-stream, so its bytes must decode from the start.
    expect_decodable_from_first_byte(next_done.out);
}

// Without --hold-output a lost output is out for good: the run carries on while one is
// left and fails like a one-target run when the last one goes.
TEST_F(OutputFanoutRun, WithoutHoldTheRunEndsWithItsLastOutput)
{
    const std::string media = test_media::h264_aac_ts(6.0);
    ASSERT_FALSE(media.empty());
    struct Case {
        const char *name;
        std::vector<std::string> second_receiver; // srt_test_listener arguments
        std::vector<std::string> first_receiver;
        int exit_code;
        std::vector<std::string> last_events;
        size_t lost_lines;
    };
    // When only the second receiver hangs up, the run ends at eof with exit 0; when both do, it
    // ends with exit 4 and stream_failed, with only one disconnected line.
    const std::vector<Case> cases = {
        {"one of two lost", {"--mode", "close-after-bytes=100000"}, {}, 0, {event_line("eof")}, 1},
        {"both lost",
         {"--mode", "close-after-bytes=100000"},
         {"--mode", "close-after-bytes=300000"},
         4,
         {event_line("error", "stream_failed")},
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempFile first_recording("first.ts");
        std::vector<std::string> first_args = {"--out", first_recording.path};
        first_args.insert(first_args.end(), c.first_receiver.begin(), c.first_receiver.end());
        ChildProcess first;
        ChildProcess second;
        const int first_port = start_listener(first, first_args);
        const int second_port = start_listener(second, c.second_receiver);
        ASSERT_GT(first_port, 0);
        ASSERT_GT(second_port, 0);
        const EngineRun run =
            run_engine({"--media-url", media_url(media), "--srt-url",
                        "srt://127.0.0.1:" + std::to_string(first_port) + "?streamid=a", "--also-srt-url",
                        "srt://127.0.0.1:" + std::to_string(second_port) + "?streamid=b"});
        EXPECT_EQ(run.process.exit_code, c.exit_code) << run.process.err;
        ASSERT_GE(run.events.size(), 3u) << run.process.out;
        // Compares only the last events against the case's expected tail.
        EXPECT_EQ(std::vector<std::string>(run.events.end() - static_cast<long>(c.last_events.size()),
                                           run.events.end()),
                  c.last_events)
            << run.process.out;
        EXPECT_EQ(count_of(run.events, "\"output_lost\",\"detail\":\"disconnected\""), c.lost_lines)
            << run.process.out;
        // Only when the run ended cleanly is the output that stayed judged.
        if (c.exit_code == 0) {
            EXPECT_TRUE(contains(run.events, output_event("output_lost", 1, "disconnected")))
                << run.process.out;
            // Lets the first receiver finish writing before its file is probed.
            first.wait(10s);
            const ProbedMedia probed = probe_media(first_recording.path);
            ASSERT_TRUE(probed.ok) << probed.error;
            // The media is 6 s long, so more than 5.5 s means the stream was not cut short.
            EXPECT_GT(probed.duration(), 5.5) << "the output that stayed did not get the whole stream";
        }
    }
}

// At the start: an address error names its target before anything connects, and a caller
// that cannot connect is out unless it is the last one.
TEST_F(OutputFanoutRun, StartRulesForSeveralTargets)
{
    const std::string media = test_media::h264_aac_ts(6.0);
    ASSERT_FALSE(media.empty());
    ChildProcess listener;
    const int port = start_listener(listener, {"--accepts", "0"});
    ASSERT_GT(port, 0);
    const std::string good = "srt://127.0.0.1:" + std::to_string(port) + "?streamid=a";
    // closed_loopback_port gives a port with nothing bound, so a caller there cannot connect.
    const std::string unreachable =
        "srt://127.0.0.1:" + std::to_string(closed_loopback_port()) + "?streamid=b";
    const std::string unreachable_too =
        "srt://127.0.0.1:" + std::to_string(closed_loopback_port()) + "?streamid=c";

    struct Case {
        const char *name;
        std::vector<std::string> targets;
        int exit_code;
        std::vector<std::string> events;
        const char *log; // "" when nothing in particular
    };
    // Exit 3 with mux_open_failed for any bad address or when no caller connects; a caller that
    // fails next to a working one is only lost, and the run ends at eof with exit 0.
    const std::vector<Case> cases = {
        {"bad further address",
         {"--srt-url", good, "--also-srt-url", good, "--also-srt-url", "udp://127.0.0.1:9"},
         3,
         {event_line("opening_inputs"), event_line("error", "mux_open_failed")},
         "SRT output 2: SRT URL must start with srt://"},
        {"bad first address of several",
         {"--srt-url", "srt://127.0.0.1", "--also-srt-url", good},
         3,
         {event_line("opening_inputs"), event_line("error", "mux_open_failed")},
         "SRT output 0: SRT URL must contain host:port"},
        {"bad address of one target, as ever",
         {"--srt-url", "udp://127.0.0.1:9"},
         3,
         {event_line("opening_inputs"), event_line("error", "mux_open_failed")},
         "  SRT URL must start with srt://"},
        {"a caller that cannot connect",
         {"--srt-url", unreachable, "--also-srt-url", good},
         0,
         {event_line("opening_inputs"), output_event("srt_connected", 1), event_line("running"),
          output_event("output_lost", 0, "connect_failed"), event_line("eof")},
         ""},
        {"no caller can connect",
         {"--srt-url", unreachable, "--also-srt-url", unreachable_too},
         3,
         {event_line("opening_inputs"), "output_lost", event_line("error", "mux_open_failed")},
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The listener is shared by all cases, so its accepted count before each run is the
        // baseline for the check below.
        const size_t accepted_before = count_of(split_lines(listener.stdout_text()), "accepted");
        std::vector<std::string> args = {"--media-url", media_url(media)};
        args.insert(args.end(), c.targets.begin(), c.targets.end());
        const EngineRun run = run_engine(args);
        EXPECT_EQ(run.process.exit_code, c.exit_code) << run.process.err;
        ASSERT_EQ(run.events.size(), c.events.size()) << run.process.out;
        for (size_t i = 0; i < c.events.size(); ++i) {
            // Either unreachable caller may be reported first, so the placeholder matches any
            // output number after the connect_failed prefix.
            if (c.events[i] == "output_lost")
                EXPECT_NE(run.events[i].find(
                              "{\"event\":\"output_lost\",\"detail\":\"connect_failed\",\"output\":"),
                          std::string::npos)
                    << run.events[i];
            else
                EXPECT_EQ(run.events[i], c.events[i]);
        }
        // An empty log always matches, since find("") returns 0.
        EXPECT_NE(run.process.err.find(c.log), std::string::npos) << run.process.err;
        // Only the "bad …" address cases must leave the listener untouched; their error must come
        // before any target connects.
        if (c.exit_code == 3 && std::string(c.name).find("bad") == 0) {
            EXPECT_EQ(count_of(split_lines(listener.stdout_text()), "accepted"), accepted_before)
                << "a target was connected before every address was checked";
        }
    }
}

} // namespace
