// Inputs that never finish on their own: a server trickling bytes, playlists that list
// themselves or never grow, and playlists that point at local files. Real loopback HTTP.

#include "input_source.h"

#include "ffmpeg_error.h"
#include "loopback_services.h"
#include "relay_harness.h"
#include "run_control.h"
#include "temp_folder.h"
#include "test_media.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Reads the whole file in binary mode. A path that cannot be opened gives an empty string, because
// the stream iterator then equals the end iterator at once.
std::string read_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Cuts at the last '/', so "/a/b/c.m3u8" gives "/a/b". A path with no '/' comes back whole,
// because rfind returns npos and substr(0, npos) keeps every character.
std::string folder_of(const std::string &path)
{
    return path.substr(0, path.rfind('/'));
}

// Substring test, used on error texts and on the process's stderr output.
bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// A served folder holding the first segments of the generated HLS media and whatever
// playlists a test writes next to them.
struct PlaylistFolder {
    // Each PlaylistFolder gets its own temporary folder. Tests in different blocks can therefore
    // reuse playlist names such as "live.m3u8" without overwriting each other.
    TempFolder folder{"playlists"};
    LoopbackHttpServer server;
    // Local paths returned by folder.write for seg000.ts to seg002.ts. A test points at them with
    // "file:" to try to reach local files from a remote playlist.
    std::string segments[3];

    // Takes the folder of the generated 3-second HLS VOD playlist and copies its first three
    // segments into this folder under the same names. Only then does it start the server, so the
    // segments are already present when serving begins. It fails with "no test media" when either
    // the playlist or the temporary folder is missing.
    bool start(std::string &error)
    {
        const std::string playlist = test_media::hls_vod(3.0);
        if (playlist.empty() || folder.path().empty()) {
            error = "no test media";
            return false;
        }
        for (int i = 0; i < 3; ++i) {
            const std::string name = "seg00" + std::to_string(i) + ".ts";
            segments[i] = folder.write(name, read_bytes(folder_of(playlist) + "/" + name));
        }
        return server.start(folder.path(), error);
    }
    // Writes a playlist into the served folder and returns its loopback URL. This lets a test add
    // a playlist after start() without restarting the server.
    std::string serve(const std::string &name, const std::string &text)
    {
        folder.write(name, text);
        return server.url(name);
    }
};

// Builds an HLS media playlist with a 1-second target duration, starting at sequence 0, with one
// 1-second entry per segment. Three segments therefore give 3 s of media. Without the ENDLIST tag
// the playlist reads as live, so a demuxer keeps reloading it and waits for new segments. With the
// tag it reads as finished and ends after its last segment.
std::string media_playlist(const std::vector<std::string> &segments, bool finished)
{
    std::ostringstream text;
    text << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n";
    for (const std::string &segment : segments)
        text << "#EXTINF:1.0,\n" << segment << "\n";
    if (finished)
        text << "#EXT-X-ENDLIST\n";
    return text.str();
}

} // namespace

// Each address must be classified as local or remote, and its open options must carry exactly the
// matching protocol whitelist. The cases show what counts as local: "file:" forms, a bare relative
// name, and a path that holds "://" only after a slash. An upper-case scheme still counts as
// remote.
TEST(InputAddress, LocalOrRemote)
{
    struct Case {
        const char *address;
        bool local;
    };
    const Case cases[] = {
        {"/tmp/media.mp4", true},
        {"media.mp4", true},
        {"file:/tmp/media.mp4", true},
        {"file:///tmp/media.mp4", true},
        {"/media/odd://name.ts", true},
        {"http://127.0.0.1:8000/a.m3u8", false},
        {"https://cdn.example/a.mp4", false},
        {"HTTPS://cdn.example/a.mp4", false},
        {"srt://127.0.0.1:9000", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(is_local_address(c.address), c.local) << c.address;
        // The caller owns the returned dictionary; av_dict_free at the end of each pass releases
        // it.
        AVDictionary *options = input_open_options(c.address);
        const AVDictionaryEntry *entry = av_dict_get(options, "protocol_whitelist", nullptr, 0);
        // ASSERT rather than EXPECT, because entry->value is read on the next line.
        ASSERT_NE(entry, nullptr) << c.address;
        EXPECT_EQ(std::string(entry->value), c.local ? INPUT_LOCAL_PROTOCOLS : INPUT_REMOTE_PROTOCOLS)
            << c.address;
        // Only the local whitelist may contain "file". This is what keeps a remote address from
        // opening files on this machine.
        EXPECT_EQ(contains(entry->value, "file"), c.local) << c.address;
        av_dict_free(&options);
    }
}

TEST(InputDeadline, TricklingServerCannotHoldTheOpen)
{
    const std::string mp4 = test_media::h264_aac_mp4();
    ASSERT_FALSE(mp4.empty());
    LoopbackHttpServer server;
    std::string error;
    ASSERT_TRUE(server.start(test_media::data_dir(), error)) << error;

    RunControl run;
    InputSource input(run, 0);
    input.open_deadline = milliseconds(1500);
    // The clock starts just before the open, so elapsed measures only the open.
    const auto started = Clock::now();
    // 188 bytes a second: every I/O time-out is satisfied, the probe never is.
    EXPECT_FALSE(open_input(input, server.url("trickle/188/" + mp4.substr(test_media::data_dir().size() + 1)),
                            true, true, error));
    const auto elapsed = Clock::now() - started;
    // The deadline of 1500 ms is printed as "1.5 s" inside the error text.
    EXPECT_TRUE(contains(error, "(the input did not open within 1.5 s)")) << error;
    // The lower bound leaves 100 ms of slack under the deadline for timer granularity. The upper
    // bound shows that the open did not wait for the trickled file.
    EXPECT_GE(elapsed, milliseconds(1400));
    EXPECT_LT(elapsed, std::chrono::seconds(8));
    // A failed open must not leave both a format context and tracks behind.
    EXPECT_FALSE(input.tracks.size() > 0 && input.format_context);
}

// Three playlists served from one folder. Only the first uses open_deadline; the other two use
// stall_deadline, which bounds the wait between packets after a successful open.
TEST(InputDeadline, EndlessPlaylistsEnd)
{
    PlaylistFolder served;
    std::string error;
    ASSERT_TRUE(served.start(error)) << error;

    // A master playlist naming itself as its only variant: the demuxer keeps loading it.
    {
        RunControl run;
        InputSource input(run, 0);
        // 2000 ms, which appears in the expected text below as "2 s".
        input.open_deadline = milliseconds(2000);
        const std::string self =
            served.serve("self.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100000\nself.m3u8\n");
        const auto started = Clock::now();
        EXPECT_FALSE(open_input(input, self, true, true, error));
        // Ten seconds is well above the 2 s deadline but bounds a demuxer that would otherwise
        // reload the playlist indefinitely.
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
        EXPECT_TRUE(contains(error, "(the input did not open within 2 s)")) << error;
    }

    // A live playlist that never gains a segment: it opens, its media is read, then the
    // reader fails instead of reloading the playlist for ever.
    {
        RunControl run;
        InputSource input(run, 0);
        input.stall_deadline = milliseconds(1500);
        const std::string live =
            served.serve("live.m3u8", media_playlist({"seg000.ts", "seg001.ts", "seg002.ts"}, false));
        // The open succeeds, because the playlist has real segments. The stall comes only after
        // they are read, once the reader is waiting for a segment that never appears.
        ASSERT_TRUE(open_input(input, live, true, true, error)) << error;
        start_reader(input);
        QueuedPacket packet;
        int packets = 0;
        const auto started = Clock::now();
        // pop_packet returns false once the reader ends. The 30 s cap stops the loop even if the
        // stall deadline never fires, so the test cannot hang.
        while (pop_packet(input, packet) && Clock::now() - started < std::chrono::seconds(30))
            ++packets;
        const auto elapsed = Clock::now() - started;
        EXPECT_GT(packets, 50); // three seconds of audio and video came first
        // The reader must end with ETIMEDOUT and set deadline_expired. Together these tell a stall
        // apart from an ordinary end of input.
        EXPECT_EQ(reader_result(input), AVERROR(ETIMEDOUT));
        // Elapsed runs from the first pop, so it covers the segment reading and then at least the
        // 1.5 s stall.
        EXPECT_GE(elapsed, milliseconds(1400));
        EXPECT_LT(elapsed, std::chrono::seconds(10));
        EXPECT_TRUE(input.deadline_expired.load());
    }

    // The same playlist finished is an ordinary end: the deadline does not cut it.
    {
        RunControl run;
        InputSource input(run, 0);
        // Same stall deadline as the live case. Here the playlist ends with ENDLIST, so the reader
        // must finish with 0 and leave deadline_expired false.
        input.stall_deadline = milliseconds(1500);
        const std::string vod =
            served.serve("vod.m3u8", media_playlist({"seg000.ts", "seg001.ts", "seg002.ts"}, true));
        ASSERT_TRUE(open_input(input, vod, true, true, error)) << error;
        start_reader(input);
        QueuedPacket packet;
        // Drains every packet until the reader ends.
        while (pop_packet(input, packet)) {
        }
        EXPECT_EQ(reader_result(input), 0);
        EXPECT_FALSE(input.deadline_expired.load());
    }
}

// The playlist is served over HTTP but lists its segments as "file:" plus absolute local paths.
// The open must fail, because a remote address gets the whitelist without "file".
TEST(InputProtocols, RemotePlaylistCannotReachLocalFiles)
{
    PlaylistFolder served;
    std::string error;
    ASSERT_TRUE(served.start(error)) << error;
    const std::string pointing_home = served.serve(
        "local.m3u8", media_playlist({"file:" + served.segments[0], "file:" + served.segments[1]}, true));

    RunControl run;
    InputSource refused(run, 0);
    EXPECT_FALSE(open_input(refused, pointing_home, true, true, error));
    // Success would mean both a context and at least one track; neither may be left set together.
    EXPECT_FALSE(refused.format_context && !refused.tracks.empty()) << error;

    // The same segments over HTTP are fine, and a local playlist the user names may
    // still use local segments.
    InputSource remote(run, 0);
    // The same segments named relatively resolve against the playlist's HTTP address, so they stay
    // within the remote whitelist.
    EXPECT_TRUE(open_input(remote,
                           served.serve("remote.m3u8", media_playlist({"seg000.ts", "seg001.ts"}, true)),
                           true, true, error))
        << error;
    InputSource local(run, 0);
    // folder.write returns a local path. Opening by that path gives the local whitelist, so the
    // playlist's segments are read as local files.
    const std::string local_playlist =
        served.folder.write("mine.m3u8", media_playlist({"seg000.ts", "seg001.ts"}, true));
    EXPECT_TRUE(open_input(local, local_playlist, true, true, error)) << error;
}

// Runs the engine binary against the relay harness. Going by the expected logs, "3000,1500" in the
// environment sets a 3 s open deadline and a 1.5 s stall deadline. Each case checks the exit code,
// the exact list of stdout event lines, and one part of stderr.
TEST(InputDeadline, EngineEndsEndlessInputsWithTheirFailure)
{
    RelayHarness relay;
    std::string error;
    ASSERT_TRUE(relay.start(error)) << error;
    PlaylistFolder served;
    ASSERT_TRUE(served.start(error)) << error;
    const std::string mp4 = test_media::h264_aac_mp4();
    ASSERT_FALSE(mp4.empty());

    struct Case {
        const char *name;
        std::string media;
        int code;
        std::vector<std::string> events;
        std::string log;
    };
    // The trickling server never opens, so the run stops after input_open_failed with exit code 2.
    // The live playlist does open, reaches srt_connected and running, then fails the stream on the
    // stall with exit code 5.
    const Case cases[] = {
        {"trickling server",
         relay.media_url(mp4, "trickle/188/"),
         2,
         {event_line("opening_inputs"), event_line("error", "input_open_failed")},
         "did not open within 3 s"},
        {"live playlist that never grows",
         served.serve("live.m3u8", media_playlist({"seg000.ts", "seg001.ts", "seg002.ts"}, false)),
         5,
         {event_line("opening_inputs"), event_line("srt_connected"), event_line("running"),
          event_line("error", "stream_failed")},
         "Input stalled: no packet for 1.5 s"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto started = Clock::now();
        // The process limit is 40 s, while the check below expects an end within 20 s; both
        // deadlines should end the run long before either.
        const ProcessResult result =
            run_process(bin_path("kby_nuvix"), {"--media-url", c.media, "--srt-url", relay.srt_url()},
                        std::chrono::seconds(40), {{INPUT_DEADLINES_ENV, "3000,1500"}});
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(20));
        EXPECT_EQ(result.exit_code, c.code) << result.err;
        // An exact comparison: any extra or missing event line fails the case.
        EXPECT_EQ(split_lines(result.out), c.events);
        EXPECT_TRUE(contains(result.err, c.log)) << result.err;
    }
}
