// The SRT address as the engine meets it: IPv6 receivers on loopback end to end, and the
// address errors that used to surface only as libsrt's "Bad parameters" or a connect
// time-out, now refused before a socket exists.
#include "loopback_services.h"
#include "media_probe.h"
#include "relay_harness.h"
#include "srt_address.h"
#include "test_media.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Includes the process id, so concurrent runs never write the same received file.
std::string received_path(const std::string &tag)
{
    return test_media::data_dir() + "/srt_address." + std::to_string(::getpid()) + "." + tag + ".ts";
}

// Brackets mark an IPv6 literal for getaddrinfo, and passive asks for an address to listen on.
TEST(SrtAddressResolution, BracketedLiteralsResolveAsIPv6Only)
{
    struct Case {
        std::string host;
        bool passive;
        int family; // of the first result; 0: the lookup must fail
    };
    const std::vector<Case> cases = {
        {"[::1]", false, AF_INET6}, {"::1", false, AF_INET6}, {"127.0.0.1", false, AF_INET},
        {"[::]", true, AF_INET6},   {"", true, AF_INET}, // a listener without a host: every IPv4 address
        {"[127.0.0.1]", false, 0},                       // brackets hold IPv6 only
        {"[localhost]", false, 0},                       // and never start a name lookup
        {"[::1", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host);
        std::string error;
        const AddrInfoList list = resolve_srt_address(c.host, "9001", c.passive, error);
        if (c.family == 0) {
            EXPECT_FALSE(list);
            // rfind at position 0 only tests that the error starts with this prefix.
            EXPECT_EQ(error.rfind("getaddrinfo: ", 0), 0u) << error;
            continue;
        }
        ASSERT_TRUE(list) << error;
        EXPECT_EQ(list->ai_family, c.family);
    }
    // srt_host_node strips the brackets only when both are present: "[]" becomes empty, while "[x"
    // stays as given.
    EXPECT_EQ(srt_host_node("[::1]"), "::1");
    EXPECT_EQ(srt_host_node("[]"), "");
    EXPECT_EQ(srt_host_node("host"), "host");
    EXPECT_EQ(srt_host_node("[x"), "[x");
}

// The listener binds ::1 and the engine connects through the bracketed form. The received TS must
// then hold both tracks of the 1-second source.
TEST(SrtAddressEngine, RelaysToAnIPv6LoopbackReceiver)
{
    const std::string media = test_media::h264_aac_mp4(1.0);
    ASSERT_FALSE(media.empty());
    const std::string received = received_path("v6");
    LoopbackSrtListener listener;
    std::string error;
    ASSERT_TRUE(listener.start(received, {"--host", "::1"}, error)) << error;
    const std::string url = "srt://[::1]:" + std::to_string(listener.port()) + "?streamid=v6";
    const EngineRun run = run_engine({"--media-url", media, "--srt-url", url});
    EXPECT_EQ(run.process.exit_code, 0) << run.process.err;
    ASSERT_FALSE(run.events.empty());
    EXPECT_EQ(run.events.back(), event_line("eof"));
    ASSERT_TRUE(listener.wait_connection_closed(10s));
    // The listener reports the streamid with *lossless appended to what the URL gave.
    EXPECT_NE(listener.output_text().find("accepted streamid=v6*lossless"), std::string::npos)
        << listener.output_text();
    const ProbedMedia got = probe_media(received);
    ASSERT_TRUE(got.ok) << got.error;
    ASSERT_NE(got.find("video"), nullptr);
    ASSERT_NE(got.find("audio"), nullptr);
    EXPECT_GT(got.duration(), 0.8);
    std::remove(received.c_str());
}

TEST(SrtAddressEngine, AddressErrorsEndAsMuxOpenFailuresWithTheirCause)
{
    const std::string media = test_media::h264_aac_mp4(1.0);
    ASSERT_FALSE(media.empty());
    // Nobody listens here: before, most of these waited for the connect time-out.
    const std::string port = std::to_string(closed_loopback_port());
    struct Case {
        std::string url;
        std::string log;
    };
    const std::vector<Case> cases = {
        {"srt://127.0.0.1:" + port + "?streamid=a&passphrase=short",
         "SRT URL passphrase must be 10 to 79 characters"},
        {"srt://127.0.0.1:" + port + "?streamid=" + std::string(600, 's'),
         "SRT URL streamid must be at most 512 bytes including *lossless"},
        {"srt://127.0.0.1:" + port + "?streamid=a&passphrase=0123456789&pbkeylen=7",
         "SRT URL pbkeylen must be 16, 24 or 32"},
        {"srt://127.0.0.1:0?streamid=a", "SRT URL port must be 1 to 65535"},
        {"srt://127.0.0.1:65536?streamid=a", "SRT URL port must be 1 to 65535"},
        {"srt://127.0.0.1:" + port + "?transtype=live&latency=2147483647",
         "SRT URL latency must be at most 60000 milliseconds"},
        {"srt://[::1:" + port + "?streamid=a", "SRT URL must contain host:port"},
        {"srt://[127.0.0.1]:" + port + "?streamid=a", "getaddrinfo: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        // Each run is given up to 30 seconds.
        const EngineRun run = run_engine({"--media-url", media, "--srt-url", c.url}, 30s);
        EXPECT_EQ(run.process.exit_code, 3) << run.process.err;
        EXPECT_EQ(run.events, (std::vector<std::string>{event_line("opening_inputs"),
                                                        event_line("error", "mux_open_failed")}));
        // Every case gives exit code 3 and the same two events; only the logged cause tells the
        // cases apart.
        EXPECT_NE(run.process.err.find(c.log), std::string::npos) << run.process.err;
    }
}

} // namespace
