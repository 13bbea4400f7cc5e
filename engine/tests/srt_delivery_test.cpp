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
#include <csignal>
#include <regex>
#include <thread>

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

TEST(SrtDelivery, StopWhileTheTailIsUnacknowledgedIsAStop)
{
    // The link cuts off the second half, so when the input ends the output waits for
    // acknowledgements that never come (two seconds without progress). A stop in that
    // wait ends the run as a stop: exit 0 and no "eof", which would claim a delivery.
    const std::string media = test_media::h264_aac_ts(4.0);
    ASSERT_FALSE(media.empty());
    const long long media_bytes = file_size(media);
    ASSERT_GT(media_bytes, 0);
    const std::string cut_short = "stop: not waiting for the receiver to acknowledge the last ";
    bool stopped_in_the_wait = false;
    // The wait is two seconds long; a loaded machine may move the input's end, so the
    // stop gets a few tries to land in it.
    for (int attempt = 0; attempt < 3 && !stopped_in_the_wait; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        RelayHarness relay;
        std::string error;
        ASSERT_TRUE(relay.start(error)) << error;
        LoopbackLossRelay link;
        ASSERT_TRUE(
            link.start(relay.listener.port(), {"--cut-after-bytes", std::to_string(media_bytes / 2)}, error))
            << error;
        ChildProcess engine;
        ASSERT_TRUE(engine.start(
            bin_path("kby_nuvix"),
            {"--media-url", relay.media_url(media), "--srt-url", link.srt_url("?streamid=relay")}, {}, error))
            << error;
        ASSERT_TRUE(engine.wait_for_stdout(event_line("running"), std::chrono::seconds(30)))
            << engine.stderr_text();
        std::this_thread::sleep_for(std::chrono::milliseconds(5000));
        engine.send_signal(SIGTERM);
        const ProcessResult result = engine.wait(std::chrono::seconds(15));
        link.stop();
        EXPECT_FALSE(result.timed_out);
        if (!contains(result.err, cut_short))
            continue; // the stop came before the input's end, or after the wait had failed
        stopped_in_the_wait = true;
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_FALSE(contains(result.out, event_line("eof"))) << result.out;
        EXPECT_FALSE(contains(result.out, "\"error\"")) << result.out;
        EXPECT_FALSE(contains(result.err, "SRT send failed")) << result.err;
    }
    EXPECT_TRUE(stopped_in_the_wait) << "no stop landed while the output waited for its acknowledgements";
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

TEST(SrtLossHint, RunningFileModeOutputThatFallsBehindOnLoss)
{
    struct Case {
        const char *name;
        int64_t sent, lost, retrans; // within the window
        double rtt_ms;
        int32_t buffer_ms;   // unacknowledged span now
        size_t queued_bytes; // of a 1000-byte queue
        bool live;
        std::string advice; // empty: no advice
    };
    const std::string prefix = "the link loses packets; live mode survives it: add transtype=live&latency=";
    const Case cases[] = {
        {"loss while the queue fills", 400, 40, 40, 20, 200, 500, false, prefix + "120 to the SRT address"},
        {"loss while libsrt holds a second unacknowledged", 400, 0, 30, 70.1, 1000, 0, false,
         prefix + "281 to the SRT address"},
        {"loss, but the output keeps up", 400, 80, 80, 20, 999, 499, false, ""},
        {"backlog without loss", 400, 19, 19, 20, 5000, 1000, false, ""},
        {"too few packets in the window", 49, 25, 25, 20, 5000, 1000, false, ""},
        {"just enough packets", 50, 3, 0, 20, 5000, 1000, false, prefix + "120 to the SRT address"},
        {"live mode already", 400, 80, 80, 20, 5000, 1000, true, ""},
    };
    for (const Case &c : cases) {
        LinkWindow window;
        // The window's counts are differences: the totals before it are not the link's now.
        window.start.sent = 10000;
        window.start.lost = 3000;
        window.start.retrans = 3000;
        window.end.sent = window.start.sent + c.sent;
        window.end.lost = window.start.lost + c.lost;
        window.end.retrans = window.start.retrans + c.retrans;
        window.end.rtt_ms = c.rtt_ms;
        window.end.buffer_ms = c.buffer_ms;
        window.queued_bytes = c.queued_bytes;
        window.queue_capacity = 1000;
        const SrtRefusalHint hint = stalling_link_hint(window, c.live);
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
        if (hint_events) {
            // Right before the error, or earlier when the running output was seen to
            // stall: once either way.
            size_t hints = 0;
            for (const std::string &line : run.events) {
                if (line.find("srt_hint") != std::string::npos) {
                    ++hints;
                    EXPECT_TRUE(std::regex_match(line, hint_event)) << line;
                }
            }
            EXPECT_EQ(hints, 1u) << run.process.out;
        } else {
            for (const std::string &line : run.events)
                EXPECT_EQ(line.find("srt_hint"), std::string::npos) << line;
        }
    }
}

TEST(SrtLossHint, StallingFileModeRunIsAdvisedWhileItRuns)
{
    // Eight seconds of media, so that a collapsed link still has the output running
    // well after the watch has seen enough of it.
    const std::string media = test_media::h264_aac_ts(8.0);
    ASSERT_FALSE(media.empty());
    const std::regex hint_event(
        "\\{\"event\":\"srt_hint\",\"detail\":\"lossy_link\",\"text\":\"the link loses "
        "packets; live mode survives it: add transtype=live&latency=[0-9]+ to the SRT "
        "address\"\\}");
    const auto count = [](const std::string &text, const std::string &part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
            ++n;
        return n;
    };
    struct Case {
        const char *loss; // null: straight to the receiver, no relay between
        bool advised;
    };
    // The clean link goes straight to the receiver: on a loaded machine the relay script
    // itself can drop a burst of datagrams, and that is a lossy link. The lossy links are
    // also narrower than the stream (about 650 kbit/s), so the output falls behind however
    // well libsrt copes with the loss on a given day: loss alone may or may not stall it.
    const Case cases[] = {{nullptr, false}, {"0.05", true}, {"0.1", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.loss ? std::string("loss ") + c.loss : std::string("clean link"));
        RelayHarness relay;
        std::string error;
        ASSERT_TRUE(relay.start(error)) << error;
        LoopbackLossRelay link;
        if (c.loss) {
            ASSERT_TRUE(link.start(relay.listener.port(),
                                   {"--loss", c.loss, "--seed", "7", "--delay-ms", "5", "--rate-kbps", "450"}, error))
                << error;
        }
        const EngineRun run = run_engine({"--media-url", relay.media_url(media), "--srt-url",
                                          c.loss ? link.srt_url("?streamid=relay") : relay.srt_url(),
                                          "--stats-interval", "1", "--hint-events"},
                                         std::chrono::seconds(120));
        if (c.loss)
            link.stop();
        size_t hints = 0, hint_at = 0, last_stats_at = 0, first_error_at = run.events.size();
        for (size_t i = 0; i < run.events.size(); ++i) {
            const std::string &line = run.events[i];
            if (contains(line, "\"srt_hint\"")) {
                ++hints;
                hint_at = i;
                EXPECT_TRUE(std::regex_match(line, hint_event)) << line;
            } else if (contains(line, "\"srt_stats\"")) {
                last_stats_at = i;
            } else if (contains(line, "\"error\"") && first_error_at == run.events.size()) {
                first_error_at = i;
            }
        }
        if (!c.advised) {
            EXPECT_EQ(hints, 0u);
            EXPECT_EQ(count(run.process.err, "SRT hint: "), 0u) << run.process.err;
            EXPECT_EQ(run.process.exit_code, 0) << run.process.err;
            ASSERT_FALSE(run.events.empty());
            EXPECT_EQ(run.events.back(), event_line("eof"));
            continue;
        }
        // Once, and while the output still ran: figures came after it, no failure before it.
        EXPECT_EQ(hints, 1u) << run.process.out;
        EXPECT_EQ(count(run.process.err, "SRT hint: "), 1u) << run.process.err;
        EXPECT_GT(last_stats_at, hint_at) << run.process.out;
        EXPECT_LT(hint_at, first_error_at) << run.process.out;
    }
}
