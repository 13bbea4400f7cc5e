// The SRT output against the receivers people already run (Debian's srt-live-transmit and
// ffmpeg, started here on loopback) and the engine's own test listener: live mode,
// listener mode, the advice on a transfer-mode refusal, live statistics, the passphrase
// from the input file, and an engine whose readers have gone away.
#include "loopback_services.h"
#include "media_probe.h"
#include "process_runner.h"
#include "relay_harness.h"
#include "process_watch.h"
#include "stop_event.h"
#include "temp_folder.h"
#include "test_media.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// posix_spawn needs the environment passed explicitly, and no standard header declares environ, so
// it is declared here; spawn_engine_into_pipe hands it over so the engine inherits the test's
// environment unchanged.
extern char **environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Compared whole against a log message with its time stamp stripped, so the wording must match the
// engine's line exactly, including the "SRT hint: " prefix that the event line lacks.
const std::string TO_LIVE = "SRT hint: the receiver expects live mode; add transtype=live to the SRT address";
const std::string TO_FILE =
    "SRT hint: the receiver expects file mode; remove transtype=live from the SRT address";
// The stdout form of the same advice, printed only with --hint-events; the refusal test expects it
// between the opening_inputs and mux_open_failed event lines.
const std::string TO_LIVE_EVENT = "{\"event\":\"srt_hint\",\"detail\":\"use_live\",\"text\":\"the receiver "
                                  "expects live mode; add transtype=live to the SRT address\"}";
const std::string TO_FILE_EVENT = "{\"event\":\"srt_hint\",\"detail\":\"use_file\",\"text\":\"the receiver "
                                  "expects file mode; remove transtype=live from the SRT address\"}";

// Writes or truncates the file; any failure to open or write is silent, so a later probe of the
// file is what would notice.
void write_file(const std::string &path, const std::string &bytes)
{
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the function returns.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Tells whether the engine's stop event, a named POSIX semaphore, still exists after the engine
// has ended; the tests expect it to be gone.
bool stop_event_exists(long pid)
{
    struct stat st { };
    // Under glibc a named semaphore "/name" lives in /dev/shm as "sem.name", so swapping the
    // name's first character for a dot and prefixing "/dev/shm/sem" gives that file's path.
    const std::string path = "/dev/shm/sem" + stop_event_name(pid).replace(0, 1, ".");
    return ::stat(path.c_str(), &st) == 0;
}

// About 2 Mbit/s at a constant rate (filler included), so that the send rate libsrt
// measures can be held against the source's own bitrate.
std::string cbr_media()
{
    // Equal -minrate, -maxrate and -b:v with nal-hrd=cbr, no B-frames and a 25-frame GOP keep the
    // bitrate flat, so any whole one-second interval carries about the same number of bytes.
    return test_media::generate(
        "cbr2m_5.0s.mp4", "va", 5.0,
        {"-c:v",     "libx264", "-preset",      "veryfast",    "-pix_fmt", "yuv420p", "-g",       "25",
         "-bf",      "0",       "-b:v",         "2M",          "-minrate", "2M",      "-maxrate", "2M",
         "-bufsize", "1M",      "-x264-params", "nal-hrd=cbr", "-c:a",     "aac",     "-b:a",     "64k",
         "-ac",      "2",       "-movflags",    "+faststart",  "-shortest"});
}

// The received TS holds the source's H.264 and AAC streams over its whole length.
void expect_same_programme(const std::string &received, const std::string &source)
{
    // The received file is probed first so that its failure message can report how many bytes
    // arrived.
    const ProbedMedia got = probe_media(received);
    const ProbedMedia want = probe_media(source);
    ASSERT_TRUE(want.ok) << want.error;
    ASSERT_TRUE(got.ok) << got.error << " (" << file_size(received) << " bytes received)";
    EXPECT_EQ(got.format, "mpegts");
    // Exactly two streams: an extra stream in the received TS fails here before any codec is
    // checked.
    ASSERT_EQ(got.streams.size(), 2u);
    ASSERT_NE(got.find("video"), nullptr);
    ASSERT_NE(got.find("audio"), nullptr);
    EXPECT_EQ(got.find("video")->codec, "h264");
    EXPECT_EQ(got.find("audio")->codec, "aac");
    // Half a second of slack covers timestamp rounding between the source container and the TS,
    // not missing media; the packet counts below check completeness.
    EXPECT_NEAR(got.duration(), want.duration(), 0.5);
    // Nothing lost on loopback, not even the last moment a live receiver still holds
    // back when the sender ends.
    ASSERT_NE(want.find("video"), nullptr);
    ASSERT_NE(want.find("audio"), nullptr);
    // Equal packet counts per stream mean nothing was dropped anywhere, including the stretch a
    // live receiver holds back when the sender finishes.
    EXPECT_EQ(got.find("video")->packets, want.find("video")->packets);
    EXPECT_EQ(got.find("audio")->packets, want.find("audio")->packets);
}

// Log lines without their time stamps.
std::vector<std::string> log_messages(const std::string &err)
{
    std::vector<std::string> messages;
    // Static so it is compiled once; it expects a date, a time and then two spaces before the
    // message, and lines without that stamp are dropped from the result.
    static const std::regex stamp("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  (.*)$");
    for (const auto &line : split_lines(err)) {
        std::smatch m;
        if (std::regex_match(line, m, stamp))
            messages.push_back(m[1]);
    }
    return messages;
}

// Port from "SRT listening on <host>:<port>, waiting for a receiver"; 0 when absent.
int listening_port(const std::string &err, std::string *host = nullptr)
{
    // The host group is greedy, so it runs up to the last colon before the digits: "SRT listening
    // on *:40123, waiting for a receiver" gives host "*" and port 40123.
    static const std::regex line("SRT listening on (.*):(\\d+), waiting for a receiver");
    std::smatch m;
    // 0 doubles as "not found" because the engine never reports listening on port 0; callers
    // assert the port is positive.
    if (!std::regex_search(err, m, line))
        return 0;
    if (host)
        *host = m[1];
    // stoi cannot throw here because the group matched only digits.
    return std::stoi(m[2]);
}

// Starts the engine as a listener and waits until it says where it listens.
int start_listening_engine(ChildProcess &engine, const std::vector<std::string> &args)
{
    std::string error;
    // ADD_FAILURE rather than ASSERT because gtest's fatal assertions only compile in functions
    // returning void; the caller asserts on the returned 0 instead.
    if (!engine.start(bin_path("kby_nuvix"), args, {}, error)) {
        ADD_FAILURE() << error;
        return 0;
    }
    // The port is read only after this line appears, because the engines here ask for port 0 and
    // only the log says which port was chosen.
    if (!engine.wait_for_stderr("waiting for a receiver", 30s)) {
        ADD_FAILURE() << "the engine never listened: " << engine.stderr_text();
        return 0;
    }
    // The whole stderr is searched, so if the line somehow appeared twice the first one wins.
    return listening_port(engine.stderr_text());
}

// One of the three ways a running engine is stopped from outside: SIGTERM, its stop
// event, or the end of the process it watches (made here, living 30 s unless ended).
class OutsideStop {
public:
    // PARENT_ENDS stops the engine by ending the process given to it with --watch-pid, not the
    // real parent.
    enum How { SIGNAL_TERM, STOP_EVENT, PARENT_ENDS };
    explicit OutsideStop(How how) : how_(how) { }
    // Ending the watched child here means no sleeping process outlives a test that returned early
    // on a failed assertion.
    ~OutsideStop() { end_watched(); }
    // Copies are forbidden because two owners would each kill and reap the same pid.
    OutsideStop(const OutsideStop &) = delete;
    OutsideStop &operator=(const OutsideStop &) = delete;

    // Adds what the way needs to the engine's arguments; false when it cannot.
    bool prepare(std::vector<std::string> &args)
    {
        // Only PARENT_ENDS needs extra arguments; the other ways act on the engine directly and
        // always succeed here.
        if (how_ != PARENT_ENDS)
            return true;
        // The child only sleeps and exits; _exit skips the test binary's atexit handlers and stdio
        // flushing, which belong to the parent.
        watched_ = fork();
        if (watched_ == 0) {
            usleep(30 * 1000 * 1000);
            _exit(0);
        }
        // The argument is appended even when fork failed (pid -1), but the false return makes the
        // caller's assertion stop the test before the engine starts.
        args.insert(args.end(), {"--watch-pid", std::to_string(watched_)});
        return watched_ > 0;
    }
    // Must be called after prepare and while the engine runs; for PARENT_ENDS it kills the watched
    // child, which the engine then notices.
    void stop(ChildProcess &engine)
    {
        if (how_ == SIGNAL_TERM)
            engine.send_signal(SIGTERM);
        else if (how_ == STOP_EVENT)
            EXPECT_TRUE(signal_stop_event(engine.pid()));
        else
            end_watched();
    }

private:
    // SIGKILL and then waitpid reap the child so no zombie stays; setting -1 makes later calls,
    // including the destructor's, do nothing.
    void end_watched()
    {
        if (watched_ <= 0)
            return;
        kill(watched_, SIGKILL);
        waitpid(watched_, nullptr, 0);
        watched_ = -1;
    }

    How how_;
    pid_t watched_ = -1;
};

// The tests drive srt-live-transmit and ffmpeg as receivers, so SetUp fails every test at once
// when either is missing rather than letting each fail obscurely.
class SrtModes : public testing::Test {
protected:
    void SetUp() override
    {
        live_transmit = program_on_path("srt-live-transmit");
        ffmpeg = program_on_path("ffmpeg");
        ASSERT_FALSE(live_transmit.empty()) << "srt-live-transmit (srt-tools) is not installed";
        ASSERT_FALSE(ffmpeg.empty()) << "ffmpeg is not installed";
    }

    std::string live_transmit;
    std::string ffmpeg;
};

// srt-live-transmit and ffmpeg each listen with their defaults, the engine calls them in live
// mode, and the received TS must match the source.
TEST_F(SrtModes, LiveModeReachesThirdPartyReceiversInTheirDefaultSetUp)
{
    const std::string media = test_media::h264_aac_mp4(4.0);
    ASSERT_FALSE(media.empty());
    enum Tool { LIVE_TRANSMIT, FFMPEG };
    for (Tool tool : {LIVE_TRANSMIT, FFMPEG}) {
        SCOPED_TRACE(tool == LIVE_TRANSMIT ? "srt-live-transmit" : "ffmpeg");
        // A fresh loopback port per tool, so the second receiver never meets a port still held by
        // the first.
        const int port = closed_loopback_port();
        ASSERT_GT(port, 0);
        TempFile received("ts");
        ChildProcess receiver;
        std::string error;
        const std::string port_text = std::to_string(port);
        if (tool == LIVE_TRANSMIT)
            ASSERT_TRUE(receiver.start(
                live_transmit, {"-a:no", "srt://:" + port_text + "?mode=listener", "file://con"}, {}, error))
                << error;
        else
            ASSERT_TRUE(receiver.start(ffmpeg,
                                       {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i",
                                        "srt://127.0.0.1:" + port_text + "?mode=listener", "-c", "copy", "-f",
                                        "mpegts", received.path},
                                       {}, error))
                << error;
        // Waiting until the receiver has bound its UDP port keeps the engine's connect from racing
        // the receiver's start-up.
        ASSERT_TRUE(wait_udp_port_bound(port, 10s)) << receiver.stderr_text();

        // A media server's stream id, sent as typed.
        const EngineRun run =
            run_engine({"--media-url", media, "--srt-url",
                        "srt://127.0.0.1:" + port_text + "?streamid=publish:cam1&transtype=live"});
        // The exact event list also proves that no hint or error line came between the events.
        EXPECT_EQ(run.process.exit_code, 0) << run.process.err;
        EXPECT_EQ(run.events,
                  (std::vector<std::string>{event_line("opening_inputs"), event_line("srt_connected"),
                                            event_line("running"), event_line("eof")}));
        // The receiver must end on its own once the stream ends; a time-out here means it never
        // saw the end.
        const ProcessResult done = receiver.wait(15s);
        EXPECT_FALSE(done.timed_out) << "the receiver did not see the end of the stream";
        EXPECT_EQ(done.exit_code, 0) << done.err;
        // Only srt-live-transmit's bytes are in done.out; ffmpeg has already written
        // received.path.
        if (tool == LIVE_TRANSMIT)
            write_file(received.path, done.out);
        expect_same_programme(received.path, media);
    }
}

// Each case runs a fresh receiver; the refusal must always end with exit code 3 and a
// mux_open_failed error event.
TEST_F(SrtModes, FileModeDefaultIsRefusedByALiveReceiverWithAdvice)
{
    // A file-mode engine against a live receiver, and the other way round against a
    // file-mode receiver; a refusal for another reason gets no advice. The advice is
    // always logged; as an event line only when asked for with --hint-events.
    const std::string media = test_media::h264_aac_mp4(1.0);
    ASSERT_FALSE(media.empty());
    enum Receiver { LIVE_TRANSMIT, OWN_FILE_LISTENER, OWN_ENCRYPTED_LISTENER };
    struct Case {
        const char *name;
        Receiver receiver;
        std::string query;
        bool hint_events;
        std::string hint;
        // Empty for log-only cases and for refusals that get no advice.
        std::string hint_event; // the event line between the two others, if any
    };
    const std::vector<Case> cases = {
        {"file-mode engine, live receiver", LIVE_TRANSMIT, "?streamid=x", false, TO_LIVE, ""},
        {"file-mode engine, live receiver, hint events", LIVE_TRANSMIT, "?streamid=x", true, TO_LIVE,
         TO_LIVE_EVENT},
        {"live engine, file receiver", OWN_FILE_LISTENER, "?streamid=x&transtype=live", false, TO_FILE, ""},
        {"live engine, file receiver, hint events", OWN_FILE_LISTENER, "?streamid=x&transtype=live", true,
         TO_FILE, TO_FILE_EVENT},
        {"missing passphrase", OWN_ENCRYPTED_LISTENER, "?streamid=x", false, "", ""},
        {"missing passphrase, hint events", OWN_ENCRYPTED_LISTENER, "?streamid=x", true, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess third_party;
        LoopbackSrtListener own;
        std::string error;
        int port = 0;
        // srt-live-transmit serves as the live receiver; the own listener serves as the file-mode
        // receiver, or as an encrypted one the engine has no passphrase for.
        if (c.receiver == LIVE_TRANSMIT) {
            port = closed_loopback_port();
            ASSERT_TRUE(third_party.start(live_transmit,
                                          {"srt://:" + std::to_string(port) + "?mode=listener", "file://con"},
                                          {}, error))
                << error;
            ASSERT_TRUE(wait_udp_port_bound(port, 10s));
        } else {
            std::vector<std::string> args;
            if (c.receiver == OWN_ENCRYPTED_LISTENER)
                args = {"--passphrase", "0123456789abc"};
            // Output goes to /dev/null because these connections are refused and never carry data.
            ASSERT_TRUE(own.start("/dev/null", args, error)) << error;
            port = own.port();
        }
        std::vector<std::string> args = {"--media-url", media, "--srt-url",
                                         "srt://127.0.0.1:" + std::to_string(port) + c.query};
        // The option goes at the front of the argument list; the expected events depend only on
        // whether it is present.
        if (c.hint_events)
            args.insert(args.begin(), "--hint-events");
        const EngineRun run = run_engine(args, 30s);
        EXPECT_EQ(run.process.exit_code, 3) << run.process.err;
        std::vector<std::string> events = {event_line("opening_inputs"),
                                           event_line("error", "mux_open_failed")};
        if (!c.hint_event.empty())
            events.insert(events.begin() + 1, c.hint_event);
        EXPECT_EQ(split_lines(run.process.out), events);
        const std::vector<std::string> log = log_messages(run.process.err);
        // rfind with position 0 is a prefix test: it finds the first message that starts with the
        // connect failure.
        const auto failed = std::find_if(log.begin(), log.end(), [](const std::string &m) {
            return m.rfind("SRT connect failed: ", 0) == 0;
        });
        ASSERT_NE(failed, log.end()) << run.process.err;
        // Confirms that two messages follow the failure, so dereferencing failed + 1 and failed +
        // 2 below stays inside the vector.
        ASSERT_LT(failed + 2, log.end()) << run.process.err;
        // Without advice the general failure must directly follow the connect failure, and "SRT
        // hint: " must appear nowhere in stderr.
        if (c.hint.empty()) {
            EXPECT_EQ(run.process.err.find("SRT hint: "), std::string::npos) << run.process.err;
            EXPECT_EQ(*(failed + 1), "SRT connection failed");
        } else {
            // A mode mismatch is recognised only by libsrt's collision reason; the hint has to
            // come right after it and before the general failure.
            EXPECT_EQ(*failed,
                      "SRT connect failed: Connection setup failure: MessageAPI/StreamAPI collision");
            EXPECT_EQ(*(failed + 1), c.hint);
            EXPECT_EQ(*(failed + 2), "SRT connection failed");
        }
        // srt-live-transmit would go on listening after the refused caller, so it is told to end
        // before the next case starts.
        if (c.receiver == LIVE_TRANSMIT)
            third_party.send_signal(SIGTERM);
    }
}

TEST_F(SrtModes, LiveStreamIdAndPassphraseArriveAsGiven)
{
    const std::string media = test_media::h264_aac_mp4(1.0);
    ASSERT_FALSE(media.empty());
    struct Case {
        std::string query;
        std::vector<std::string> listener_args;
        std::string accepted; // the listener's line for the connection
    };
    // The second case sends a percent-encoded stream id with '!', ':', '/' and ','; the listener
    // must report it decoded but otherwise untouched.
    const std::vector<Case> cases = {
        {"?streamid=publish:cam1&transtype=live",
         {"--transtype", "live"},
         "accepted streamid=publish:cam1\n"},
        {"?streamid=%23!::r=live/a,m=publish&transtype=live&latency=300",
         {"--transtype", "live"},
         "accepted streamid=#!::r=live/a,m=publish\n"},
        {"?transtype=live", {"--transtype", "live"}, "accepted streamid=\n"},
        {"?streamid=enc&transtype=live&passphrase=0123456789abc&pbkeylen=32",
         {"--transtype", "live", "--passphrase", "0123456789abc"},
         "accepted streamid=enc\n"},
        // The default is untouched: file mode, marked stream id.
        {"?streamid=plain", {}, "accepted streamid=plain*lossless\n"},
    };
    // Each case gets its own listener and output file, so a connection from an earlier case cannot
    // satisfy a later one.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        TempFile received("ts");
        LoopbackSrtListener listener;
        std::string error;
        ASSERT_TRUE(listener.start(received.path, c.listener_args, error)) << error;
        const EngineRun run = run_engine({"--media-url", media, "--srt-url", listener.url(c.query)});
        EXPECT_EQ(run.process.exit_code, 0) << run.process.err;
        EXPECT_EQ(run.events.back(), event_line("eof"));
        // The listener has to see the connection close before its output line is read and the file
        // probed, or the TS could still be growing.
        ASSERT_TRUE(listener.wait_connection_closed(10s));
        EXPECT_NE(listener.output_text().find(c.accepted), std::string::npos) << listener.output_text();
        expect_same_programme(received.path, media);
    }
}

TEST_F(SrtModes, PassphraseFromTheInputFileOverridesTheAddress)
{
    const std::string media = test_media::h264_aac_mp4(1.0);
    ASSERT_FALSE(media.empty());
    struct Case {
        // Text spliced into the input JSON right after media_url, leading comma included; an empty
        // string leaves the member out.
        std::string srt_passphrase_member;
        int exit_code;
    };
    // The listener wants "file pass&1"; the address carries a wrong one.
    const std::vector<Case> cases = {
        {",\n  \"srt_passphrase\": \"file pass&1\"", 0},
        {"", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.srt_passphrase_member);
        LoopbackSrtListener listener;
        std::string error;
        ASSERT_TRUE(listener.start("/dev/null", {"--passphrase", "file pass&1"}, error)) << error;
        TempFile input("json");
        // The passphrase contains a space and '&', which a JSON string carries as typed but which
        // would have to be escaped inside the address.
        write_file(input.path, "{\n  \"media_url\": \"" + media + "\"" + c.srt_passphrase_member + "\n}\n");
        // Watching the test's own pid ties the engine to the test process, which stays alive for
        // the whole run.
        const EngineRun run =
            run_engine({"--input-file", input.path, "--watch-pid", std::to_string(::getpid()), "--srt-url",
                        listener.url("?streamid=s&passphrase=wrong-pass-1")});
        // With the member the engine connects and exits 0; without it the address's wrong
        // passphrase makes the connect fail and the run ends with exit code 3.
        EXPECT_EQ(run.process.exit_code, c.exit_code) << run.process.err;
        // Only the "file pass" part is searched, which appears in no message except one that leaks
        // the passphrase.
        EXPECT_EQ(run.process.err.find("file pass"), std::string::npos) << "the passphrase was logged";
    }
}

TEST_F(SrtModes, ListenerModeServesOneReceiverThatCallsIn)
{
    const std::string media = test_media::h264_aac_mp4(4.0);
    ASSERT_FALSE(media.empty());
    struct Case {
        std::string engine_url;
        std::string shown_host;
        std::string receiver_query;
    };
    // Port 0 lets the system choose the port; the host shown in the log is "*" for an empty host,
    // otherwise the address as given.
    const std::vector<Case> cases = {
        {"srt://127.0.0.1:0?mode=listener&transtype=live", "127.0.0.1", ""},
        {"srt://:0?mode=listener", "*", "?transtype=file"},
        {"srt://0.0.0.0:0?mode=listener&transtype=live&latency=200", "0.0.0.0", "?latency=200"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.engine_url);
        ChildProcess engine;
        const int port = start_listening_engine(engine, {"--media-url", media, "--srt-url", c.engine_url});
        ASSERT_GT(port, 0);
        std::string host;
        // The port was already taken by start_listening_engine; this second parse only collects
        // the host.
        listening_port(engine.stderr_text(), &host);
        EXPECT_EQ(host, c.shown_host);
        ASSERT_TRUE(engine.wait_for_stdout(event_line("srt_listening"), 5s)) << engine.stdout_text();
        // Nobody has called in yet: the engine waits, however long that takes.
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(engine.stdout_text().find("srt_connected"), std::string::npos);

        ChildProcess receiver;
        std::string error;
        // srt-live-transmit calls in live mode by default, so the file-mode engine's case gives it
        // transtype=file, and the latency case repeats the engine's latency.
        ASSERT_TRUE(receiver.start(
            live_transmit,
            {"-a:no", "srt://127.0.0.1:" + std::to_string(port) + c.receiver_query, "file://con"}, {}, error))
            << error;
        // The engine is awaited before the receiver because the receiver only ends once the engine
        // closes the connection.
        const ProcessResult run = engine.wait(60s);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(split_lines(run.out),
                  (std::vector<std::string>{event_line("opening_inputs"), event_line("srt_listening"),
                                            event_line("srt_connected"), event_line("running"),
                                            event_line("eof")}));
        const ProcessResult done = receiver.wait(15s);
        EXPECT_EQ(done.exit_code, 0) << done.err;
        TempFile received("ts");
        write_file(received.path, done.out);
        expect_same_programme(received.path, media);
    }
}

TEST_F(SrtModes, ListenerWaitingForAReceiverEndsQuietlyOnAStop)
{
    const std::string media = test_media::h264_aac_mp4(1.0);
    ASSERT_FALSE(media.empty());
    // SCOPED_TRACE prints the enum's numeric value, in the order SIGNAL_TERM, STOP_EVENT,
    // PARENT_ENDS.
    for (const auto how : {OutsideStop::SIGNAL_TERM, OutsideStop::STOP_EVENT, OutsideStop::PARENT_ENDS}) {
        SCOPED_TRACE(how);
        OutsideStop stopper(how);
        std::vector<std::string> args = {"--media-url", media, "--srt-url",
                                         "srt://127.0.0.1:0?mode=listener"};
        // prepare has to run before the engine starts, since PARENT_ENDS adds --watch-pid to the
        // arguments.
        ASSERT_TRUE(stopper.prepare(args));
        ChildProcess engine;
        ASSERT_GT(start_listening_engine(engine, args), 0);
        // Longer than a caller's connect time-out, which does not apply here.
        std::this_thread::sleep_for(3500ms);
        // The pid is kept before the wait so the stop event can still be looked up once the
        // process is gone.
        const long pid = engine.pid();
        const auto begin = Clock::now();
        stopper.stop(engine);
        const ProcessResult run = engine.wait(10s);
        // Two seconds from the stop to the exit, while the listener would otherwise wait without
        // limit.
        EXPECT_LT(Clock::now() - begin, 2s) << "the wait did not notice the stop";
        EXPECT_EQ(run.exit_code, 0) << run.err;
        // No srt_connected or eof: nobody called in, so the run is only a stop, not a delivery.
        EXPECT_EQ(split_lines(run.out),
                  (std::vector<std::string>{event_line("opening_inputs"), event_line("srt_listening")}));
        EXPECT_NE(run.err.find("SRT listening stopped, no receiver called in"), std::string::npos) << run.err;
        EXPECT_FALSE(stop_event_exists(pid));
    }
}

// At the end of a live run the engine holds the connection for the receiver's latency, so
// the receiver can still play out the last stretch; a stop must not have to wait for it.
TEST_F(SrtModes, EveryStopEndsTheEndOfRunHoldAtOnce)
{
    const std::string media = test_media::h264_aac_mp4(1.0);
    ASSERT_FALSE(media.empty());
    for (const auto how : {OutsideStop::SIGNAL_TERM, OutsideStop::STOP_EVENT, OutsideStop::PARENT_ENDS}) {
        SCOPED_TRACE(how);
        LoopbackSrtListener listener;
        std::string error;
        // A live listener, because the end-of-run hold under test belongs to live mode.
        ASSERT_TRUE(listener.start("/dev/null", {"--transtype", "live"}, error)) << error;
        OutsideStop stopper(how);
        // An 8-second latency: the hold lasts from about 1 s into the run until about 9 s.
        std::vector<std::string> args = {"--media-url", media, "--srt-url",
                                         listener.url("?streamid=hold&transtype=live&latency=8000")};
        ASSERT_TRUE(stopper.prepare(args));
        ChildProcess engine;
        ASSERT_TRUE(engine.start(bin_path("kby_nuvix"), args, {}, error)) << error;
        ASSERT_TRUE(engine.wait_for_stdout(event_line("running"), 30s)) << engine.stderr_text();
        // By 2.5 s into the run the clip has been sent and the engine is holding the connection.
        std::this_thread::sleep_for(2500ms);
        const long pid = engine.pid();
        ASSERT_TRUE(process_is_running(pid)) << "the run ended before its hold: " << engine.stderr_text();
        // eof is written only when the hold ends; seeing it already would mean the hold never
        // began or has ended.
        EXPECT_EQ(engine.stdout_text().find(event_line("eof")), std::string::npos) << "no longer holding";
        const auto begin = Clock::now();
        stopper.stop(engine);
        const ProcessResult run = engine.wait(20s);
        // Under two seconds, against about six more seconds of hold left, shows the stop cut the
        // hold short.
        EXPECT_LT(Clock::now() - begin, 2s) << "the hold did not end on the stop";
        EXPECT_EQ(run.exit_code, 0) << run.err;
        // Everything was delivered before the hold began: the input's end stands.
        EXPECT_EQ(split_lines(run.out),
                  (std::vector<std::string>{event_line("opening_inputs"), event_line("srt_connected"),
                                            event_line("running"), event_line("eof")}));
        EXPECT_FALSE(stop_event_exists(pid));
    }
}

TEST_F(SrtModes, ReceiverLeavingAListenerMidRunIsAStreamFailure)
{
    // Thirty seconds of media keeps the run going well after the receiver leaves one second in.
    const std::string media = test_media::h264_aac_mp4(30.0);
    ASSERT_FALSE(media.empty());
    ChildProcess engine;
    const int port = start_listening_engine(
        engine, {"--media-url", media, "--srt-url", "srt://127.0.0.1:0?mode=listener&transtype=live"});
    ASSERT_GT(port, 0);
    ChildProcess receiver;
    std::string error;
    ASSERT_TRUE(receiver.start(live_transmit,
                               {"-a:no", "srt://127.0.0.1:" + std::to_string(port), "file://con"}, {}, error))
        << error;
    ASSERT_TRUE(engine.wait_for_stdout(event_line("running"), 10s)) << engine.stderr_text();
    std::this_thread::sleep_for(1s);
    receiver.send_signal(SIGTERM);
    // The receiver is reaped first so its departure has happened before the engine's exit is
    // awaited.
    receiver.wait(10s);
    const ProcessResult run = engine.wait(20s);
    EXPECT_FALSE(run.timed_out);
    // Exit code 4 with a stream_failed event: a receiver that leaves is a failure, not an end of
    // input.
    EXPECT_EQ(run.exit_code, 4) << run.err;
    const std::vector<std::string> events = split_lines(run.out);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), event_line("error", "stream_failed"));
    EXPECT_NE(run.err.find("SRT send failed: "), std::string::npos) << run.err;
}

// One srt_stats event line, its fields in the order the test's regex captures them.
struct StatsLine {
    double mbps;
    double rtt_ms;
    long long sent, lost, retrans, buffer_ms, bytes;
};

TEST_F(SrtModes, LiveStatisticsComeOnlyWithTheOption)
{
    const std::string media = cbr_media();
    ASSERT_FALSE(media.empty());
    const ProbedMedia source = probe_media(media);
    ASSERT_TRUE(source.ok) << source.error;
    // The average rate of the file over its playing time: a 1,290,000-byte file lasting 5.0 s
    // gives 1290000 × 8 / 5 / 1e6 = 2.064 Mbit/s.
    const double source_mbps = static_cast<double>(file_size(media)) * 8 / source.duration() / 1e6;

    for (bool with_stats : {false, true}) {
        SCOPED_TRACE(with_stats ? "--stats-interval 1" : "no option");
        LoopbackSrtListener listener;
        TempFile received("ts");
        std::string error;
        ASSERT_TRUE(listener.start(received.path, {"--transtype", "live"}, error)) << error;
        std::vector<std::string> args = {"--media-url", media, "--srt-url", listener.url("?transtype=live")};
        if (with_stats)
            args.insert(args.end(), {"--stats-interval", "1"});
        const EngineRun run = run_engine(args);
        EXPECT_EQ(run.process.exit_code, 0) << run.process.err;
        ASSERT_GE(run.events.size(), 4u);
        // Index 2 follows opening_inputs and srt_connected, so statistics lines can start only at
        // index 3.
        EXPECT_EQ(run.events[2], event_line("running"));
        EXPECT_EQ(run.events.back(), event_line("eof"));
        // mbps has two decimals and rtt one; buffer_ms may be negative, so a minus sign is allowed
        // there.
        static const std::regex shape(
            "\\{\"event\":\"srt_stats\",\"mbps\":(\\d+\\.\\d\\d),\"rtt_ms\":(\\d+\\.\\d),"
            "\"sent\":(\\d+),\"lost\":(\\d+),\"retrans\":(\\d+),\"buffer_ms\":(-?\\d+),"
            "\"bytes\":(\\d+)\\}");
        std::vector<StatsLine> stats;
        // Every line between running and the final eof must be a statistics line; any other event
        // there fails the match.
        for (size_t i = 3; i + 1 < run.events.size(); ++i) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(run.events[i], m, shape)) << run.events[i];
            stats.push_back({std::stod(m[1]), std::stod(m[2]), std::stoll(m[3]), std::stoll(m[4]),
                             std::stoll(m[5]), std::stoll(m[6]), std::stoll(m[7])});
        }
        static const std::regex summary(
            "SRT stats: (\\d+) bytes in (\\d+) packets, lost (\\d+), retransmitted "
            "(\\d+), RTT (\\d+\\.\\d) ms");
        std::smatch m;
        const bool has_summary = std::regex_search(run.process.err, m, summary);
        if (!with_stats) {
            // Four events are opening_inputs, srt_connected, running and eof, with nothing between
            // them.
            EXPECT_EQ(run.events.size(), 4u) << "event lines without the option";
            EXPECT_FALSE(has_summary) << run.process.err;
            continue;
        }
        // A 5-second clip: a line per second while it plays.
        ASSERT_GE(stats.size(), 3u);
        EXPECT_LE(stats.size(), 6u);
        // The counters are running totals, so each line must be strictly above the one before
        // while data still flows.
        for (size_t i = 1; i < stats.size(); ++i) {
            EXPECT_GT(stats[i].bytes, stats[i - 1].bytes);
            EXPECT_GT(stats[i].sent, stats[i - 1].sent);
            EXPECT_GE(stats[i].lost + stats[i].retrans, 0);
        }
        // Whole intervals of steady sending measure the source's rate (TS and SRT
        // headers add a few per cent); one late wake-up on a busy machine moves a single
        // interval, so their mean is held against it.
        double sum = 0;
        // The first and last lines cover partial intervals at the start and end of sending, so
        // only the lines between them are averaged.
        for (size_t i = 1; i + 1 < stats.size(); ++i) {
            EXPECT_GT(stats[i].mbps, 0.0) << "line " << i;
            sum += stats[i].mbps;
        }
        EXPECT_NEAR(sum / static_cast<double>(stats.size() - 2), source_mbps, 0.2 * source_mbps);
        // While the clip plays every packet carries a full 1316-byte chunk of TS.
        for (const StatsLine &line : stats)
            EXPECT_EQ(line.bytes, line.sent * 1316);
        // Loopback round trips stay far below 100 ms; a larger value means a wrong unit or field.
        EXPECT_LE(stats.back().rtt_ms, 100.0);
        ASSERT_TRUE(has_summary) << run.process.err;
        // Groups 1 and 4 of the summary are the payload bytes and the retransmitted packet count.
        const long long total_bytes = std::stoll(m[1]);
        const long long retransmitted = std::stoll(m[4]);
        EXPECT_GE(total_bytes, stats.back().bytes);
        EXPECT_GE(std::stoll(m[2]), stats.back().sent);
        // The payload total is what the receiver got, plus whatever went twice.
        ASSERT_TRUE(listener.wait_connection_closed(10s));
        // The payload total lies between the received file's size and that size plus one 1316-byte
        // chunk per retransmitted packet.
        EXPECT_GE(total_bytes, file_size(received.path));
        EXPECT_LE(total_bytes, file_size(received.path) + retransmitted * 1316);
        // The search starts one character past the first summary, so any second summary is found.
        EXPECT_EQ(run.process.err.find("SRT stats: ", static_cast<size_t>(m.position(0)) + 1),
                  std::string::npos)
            << "one summary only";
    }
}

// Starts kby_nuvix with both standard outputs into one pipe; returns the read end.
pid_t spawn_engine_into_pipe(const std::vector<std::string> &args, int &read_end)
{
    int fds[2];
    // O_CLOEXEC keeps the pipe's own descriptors out of the engine; dup2 clears the flag on fds 1
    // and 2, so those survive the exec.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin from /dev/null, so the engine never waits on the test's terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    // The test's own SIGPIPE setting must not decide the outcome.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    // The signal set takes effect only with POSIX_SPAWN_SETSIGDEF, which puts SIGPIPE back to its
    // default action in the child even if the test ignores it.
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> texts = {bin_path("kby_nuvix")};
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // &t[0] gives the writable char * that argv needs; texts must stay alive until posix_spawn
    // returns.
    for (auto &t : texts)
        argv.push_back(&t[0]);
    argv.push_back(nullptr);
    pid_t pid = -1;
    // On a spawn failure the pid is set to -1, and the caller's ASSERT_GT stops the test.
    if (::posix_spawn(&pid, texts[0].c_str(), &actions, &attr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    read_end = fds[0];
    return pid;
}

// Exit status of pid within timeout; killed and -1 when it does not end.
int wait_exit(pid_t pid, std::chrono::milliseconds timeout, int &term_signal)
{
    // Polls rather than blocking, so a hung engine cannot stall the test past the deadline.
    const auto deadline = Clock::now() + timeout;
    int status = 0;
    term_signal = 0;
    while (Clock::now() < deadline) {
        // WNOHANG returns 0 while the child still runs; pid is returned only once it has ended and
        // been reaped.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            if (WIFSIGNALED(status))
                term_signal = WTERMSIG(status);
            // A death by signal gives -1 with the signal in term_signal, so a SIGPIPE death cannot
            // pass as exit 0.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(20ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    // On time-out the child is killed and reaped, so no zombie stays; term_signal stays 0 here.
    return -1;
}

// Reads from fd until text has arrived (or timeout).
bool read_until(int fd, const std::string &text, std::chrono::milliseconds timeout)
{
    std::string seen;
    const auto deadline = Clock::now() + timeout;
    char buffer[4096];
    while (Clock::now() < deadline) {
        // A 100 ms poll bounds each pass, so the deadline is checked even when the engine writes
        // nothing.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // 0 is end of file and negative is an error; either way the text can no longer arrive.
        if (n <= 0)
            return false;
        // Output is accumulated, so text split across two reads is still found.
        seen.append(buffer, static_cast<size_t>(n));
        if (seen.find(text) != std::string::npos)
            return true;
    }
    return false;
}

TEST_F(SrtModes, ReadersThatGoAwayDoNotKillTheEngine)
{
    const std::string media = test_media::h264_aac_mp4(2.0);
    const std::string long_media = test_media::h264_aac_mp4(30.0);
    ASSERT_FALSE(media.empty());
    ASSERT_FALSE(long_media.empty());
    LoopbackSrtListener listener;
    std::string error;
    ASSERT_TRUE(listener.start("/dev/null", {"--accepts", "0"}, error)) << error;
    {
        // Reads one line and closes the pipe, as `| head -n 1` does; the engine's later writes all
        // go to a pipe with no reader.
        SCOPED_TRACE("| head -n 1");
        int out = -1;
        const pid_t pid =
            spawn_engine_into_pipe({"--media-url", media, "--srt-url", listener.url("?streamid=p")}, out);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(read_until(out, "\n", 10s));
        ::close(out); // everything the engine writes from now on goes nowhere
        int term_signal = 0;
        // Exit 0 and no terminating signal: with SIGPIPE at its default, a write into the closed
        // pipe would have shown as a SIGPIPE death here.
        EXPECT_EQ(wait_exit(pid, 30s, term_signal), 0);
        EXPECT_EQ(term_signal, 0);
        EXPECT_FALSE(stop_event_exists(pid));
    }
    {
        SCOPED_TRACE("window killed while streaming");
        const pid_t window = fork();
        if (window == 0) {
            usleep(60 * 1000 * 1000);
            _exit(0);
        }
        ASSERT_GT(window, 0);
        int out = -1;
        const pid_t pid =
            spawn_engine_into_pipe({"--media-url", long_media, "--srt-url", listener.url("?streamid=w"),
                                    "--watch-pid", std::to_string(window)},
                                   out);
        ASSERT_GT(pid, 0);
        // The result is kept and asserted only after the cleanup below, so the sleeping child is
        // killed and reaped even when running never arrived.
        const bool running = read_until(out, event_line("running"), 20s);
        ::close(out);
        ::kill(window, SIGKILL);
        ::waitpid(window, nullptr, 0);
        ASSERT_TRUE(running);
        int term_signal = 0;
        // Losing both its reader and its watched process must end the engine with exit 0 within
        // ten seconds, not with a signal.
        EXPECT_EQ(wait_exit(pid, 10s, term_signal), 0);
        EXPECT_EQ(term_signal, 0);
        EXPECT_FALSE(stop_event_exists(pid)) << "stop event left behind";
    }
}

} // namespace
