// The end of a file-mode run over a link that loses its tail: bytes the receiver never
// acknowledged make the run a failure, never an end of input. Real engine, real SRT
// listener, the lossy UDP relay between them.

#include "srt_loss_hint.h"

#include "loopback_services.h"
#include "loss_relay.h"
#include "relay_harness.h"
#include "test_media.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <regex>

namespace {

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

long long file_size(const std::string &path)
{
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

} // namespace

TEST(SrtDelivery, UnacknowledgedTailIsAStreamFailure)
{
    const std::string media = test_media::h264_aac_ts();
    ASSERT_FALSE(media.empty());
    const long long media_bytes = file_size(media);
    ASSERT_GT(media_bytes, 0);

    struct Case {
        const char *name;
        long long cut_after; // -1: nothing cut
        int code;
        std::string last_event;
    };
    // The cut comes late in the run: everything is handed to libsrt, only the tail is
    // never acknowledged.
    const Case cases[] = {
        {"clean link", -1, 0, event_line("eof")},
        {"tail cut off", media_bytes * 8 / 10, 4, event_line("error", "stream_failed")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RelayHarness relay;
        std::string error;
        ASSERT_TRUE(relay.start(error)) << error;
        LoopbackLossRelay link;
        ASSERT_TRUE(
            link.start(relay.listener.port(), {"--cut-after-bytes", std::to_string(c.cut_after)}, error))
            << error;
        const EngineRun run =
            run_engine({"--media-url", relay.media_url(media), "--srt-url", link.srt_url("?streamid=relay")},
                       std::chrono::seconds(60));
        const ProcessResult link_result = link.stop();
        EXPECT_EQ(run.process.exit_code, c.code) << run.process.err;
        ASSERT_FALSE(run.events.empty());
        EXPECT_EQ(run.events.back(), c.last_event) << run.process.err;
        if (c.code != 0) {
            for (const std::string &line : run.events)
                EXPECT_NE(line, event_line("eof"));
        }
        if (c.code != 0) {
            const std::regex tail_lost("SRT send failed: (receiver did not acknowledge|the connection ended "
                                       "before the receiver acknowledged) the last [0-9]+ bytes");
            EXPECT_TRUE(std::regex_search(run.process.err, tail_lost)) << run.process.err;
            EXPECT_TRUE(contains(link_result.out, "dropped ")) << link_result.out;
        } else {
            EXPECT_FALSE(contains(run.process.err, "SRT hint")) << run.process.err;
        }
    }
}

TEST(SrtLossHint, OnlyFileModeOverAHeavilyLossyLink)
{
    struct Case {
        const char *name;
        SrtStats totals;
        bool live;
        std::string advice; // empty: no advice
    };
    const auto stats = [](int64_t sent, int64_t lost, int64_t retrans, double rtt_ms) {
        SrtStats s;
        s.sent = sent;
        s.lost = lost;
        s.retrans = retrans;
        s.rtt_ms = rtt_ms;
        return s;
    };
    const std::string prefix = "the link loses packets; live mode survives it: add transtype=live&latency=";
    const Case cases[] = {
        {"heavy loss, long round trip", stats(1000, 200, 250, 80.2), false,
         prefix + "321 to the SRT address"},
        {"retransmissions alone count", stats(1000, 0, 50, 60), false, prefix + "240 to the SRT address"},
        {"short round trip keeps the floor", stats(1000, 100, 100, 1.5), false,
         prefix + "120 to the SRT address"},
        {"just below the share", stats(1000, 49, 49, 80), false, ""},
        {"clean link", stats(5000, 0, 0, 80), false, ""},
        {"too few packets to judge", stats(99, 50, 50, 80), false, ""},
        {"live mode already", stats(1000, 200, 200, 80), true, ""},
    };
    for (const Case &c : cases) {
        const SrtRefusalHint hint = lossy_link_hint(c.totals, c.live);
        EXPECT_EQ(hint.advice, c.advice) << c.name;
        EXPECT_EQ(hint.code, c.advice.empty() ? "" : "lossy_link") << c.name;
    }
}

TEST(SrtLossHint, FailedRunOverALossyLinkAdvisesLiveMode)
{
    const std::string media = test_media::h264_aac_ts();
    ASSERT_FALSE(media.empty());
    const long long media_bytes = file_size(media);
    ASSERT_GT(media_bytes, 0);
    const std::string advice = "the link loses packets; live mode survives it: "
                               "add transtype=live&latency=[0-9]+ to the SRT address";
    const std::regex logged("SRT hint: " + advice);
    const std::regex hint_event("\\{\"event\":\"srt_hint\",\"detail\":\"lossy_link\",\"text\":\"" + advice
                                + "\"\\}");
    for (const bool hint_events : {false, true}) {
        SCOPED_TRACE(hint_events ? "with hint events" : "log only");
        RelayHarness relay;
        std::string error;
        ASSERT_TRUE(relay.start(error)) << error;
        // A fifth of the datagrams lost both ways, in a fixed pattern, and the tail cut off
        // so that the run fails for certain.
        LoopbackLossRelay link;
        ASSERT_TRUE(link.start(relay.listener.port(),
                               {"--loss", "0.2", "--seed", "11", "--delay-ms", "5", "--cut-after-bytes",
                                std::to_string(media_bytes * 7 / 10)},
                               error))
            << error;
        std::vector<std::string> args = {"--media-url", relay.media_url(media), "--srt-url",
                                         link.srt_url("?streamid=relay")};
        if (hint_events)
            args.push_back("--hint-events");
        const EngineRun run = run_engine(args, std::chrono::seconds(60));
        link.stop();
        EXPECT_EQ(run.process.exit_code, 4) << run.process.err;
        ASSERT_GE(run.events.size(), 2u);
        EXPECT_EQ(run.events.back(), event_line("error", "stream_failed"));
        EXPECT_TRUE(std::regex_search(run.process.err, logged)) << run.process.err;
        const std::string &before_error = run.events[run.events.size() - 2];
        if (hint_events) {
            EXPECT_TRUE(std::regex_match(before_error, hint_event)) << before_error;
        } else {
            for (const std::string &line : run.events)
                EXPECT_EQ(line.find("srt_hint"), std::string::npos) << line;
        }
    }
}
