// The receiver's judge itself: a small, hand-built transport stream (PAT, PMT, one video
// PES stream carrying the PCR, one audio stream) that is clean, and the same stream with
// one fault each, so every check is seen to fire exactly where a strict receiver would
// complain and nowhere else. Then what the engine relays, judged by it.
#include "relay_harness.h"
#include "test_media.h"
#include "ts_conformance.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr uint16_t PMT_PID = 0x1000;
constexpr uint16_t VIDEO_PID = 0x100;
constexpr uint16_t AUDIO_PID = 0x101;
constexpr int64_t PCR_HZ = 27000000;

// Builds a TS in memory, one 188-byte packet at a time, keeping each PID's counter.
struct TsBuilder {
    std::vector<uint8_t> bytes;
    int cc[0x2000] = {};

    uint8_t *start(uint16_t pid, bool unit_start, bool payload, size_t adaptation_length)
    {
        bytes.resize(bytes.size() + 188, 0xFF);
        uint8_t *p = bytes.data() + bytes.size() - 188;
        p[0] = 0x47;
        p[1] = uint8_t((unit_start ? 0x40 : 0) | (pid >> 8));
        p[2] = uint8_t(pid & 0xFF);
        const int afc = (adaptation_length ? 2 : 0) | (payload ? 1 : 0);
        p[3] = uint8_t((afc << 4) | (cc[pid] & 0x0F));
        if (payload)
            cc[pid] = (cc[pid] + 1) & 0x0F;
        if (adaptation_length) {
            p[4] = uint8_t(adaptation_length);
            p[5] = 0;
        }
        return p;
    }

    void section(uint16_t pid, std::vector<uint8_t> body)
    {
        const size_t length = body.size() + 4 - 3; // section_length counts from after it, with the CRC
        body[1] = uint8_t(0xB0 | (length >> 8));
        body[2] = uint8_t(length & 0xFF);
        const uint32_t crc = mpeg_crc32(body.data(), body.size());
        for (int shift = 24; shift >= 0; shift -= 8)
            body.push_back(uint8_t(crc >> shift));
        uint8_t *p = start(pid, true, true, 0);
        p[4] = 0; // pointer field
        std::memcpy(p + 5, body.data(), body.size());
    }

    void pat()
    {
        section(0, {0x00, 0, 0, 0x00, 0x01, 0xC1, 0, 0, 0x00, 0x01, uint8_t(0xE0 | (PMT_PID >> 8)),
                    PMT_PID & 0xFF});
    }

    void pmt()
    {
        section(PMT_PID, {0x02,
                          0,
                          0,
                          0x00,
                          0x01,
                          0xC1,
                          0,
                          0,
                          uint8_t(0xE0 | (VIDEO_PID >> 8)),
                          VIDEO_PID & 0xFF,
                          0xF0,
                          0,
                          0x1B,
                          uint8_t(0xE0 | (VIDEO_PID >> 8)),
                          VIDEO_PID & 0xFF,
                          0xF0,
                          0,
                          0x0F,
                          uint8_t(0xE0 | (AUDIO_PID >> 8)),
                          AUDIO_PID & 0xFF,
                          0xF0,
                          0});
    }

    // The first packet of a PES with a PTS, with a PCR in its adaptation field when pcr >= 0.
    void pes(uint16_t pid, int64_t pts_90k, int64_t pcr_27m = -1, bool discontinuity = false)
    {
        uint8_t *p = start(pid, true, true, pcr_27m >= 0 || discontinuity ? 7 : 0);
        size_t at = 4;
        if (pcr_27m >= 0 || discontinuity) {
            p[5] = uint8_t((discontinuity ? 0x80 : 0) | (pcr_27m >= 0 ? 0x10 : 0));
            const int64_t base = pcr_27m >= 0 ? pcr_27m / 300 : 0;
            const int ext = pcr_27m >= 0 ? int(pcr_27m % 300) : 0;
            p[6] = uint8_t(base >> 25);
            p[7] = uint8_t(base >> 17);
            p[8] = uint8_t(base >> 9);
            p[9] = uint8_t(base >> 1);
            p[10] = uint8_t(((base & 1) << 7) | 0x7E | (ext >> 8));
            p[11] = uint8_t(ext & 0xFF);
            at = 12;
        }
        const uint8_t header[] = {0,
                                  0,
                                  1,
                                  uint8_t(pid == VIDEO_PID ? 0xE0 : 0xC0),
                                  0,
                                  0,
                                  0x80,
                                  0x80,
                                  5,
                                  uint8_t(0x21 | ((pts_90k >> 29) & 0x0E)),
                                  uint8_t(pts_90k >> 22),
                                  uint8_t(((pts_90k >> 14) & 0xFE) | 1),
                                  uint8_t(pts_90k >> 7),
                                  uint8_t(((pts_90k << 1) & 0xFE) | 1)};
        std::memcpy(p + at, header, sizeof header);
    }

    uint8_t *packet(size_t index) { return bytes.data() + 188 * index; }
};

// One second per `seconds` of a clean programme: PAT and PMT every 100 ms, a video frame
// with a PCR every 40 ms, an audio frame every 20 ms. `hook` runs before each 20-ms tick
// and may skip it (return false) to leave out what that tick would write.
TsBuilder clean_stream(double seconds, const std::function<bool(TsBuilder &, int)> &hook = nullptr)
{
    TsBuilder ts;
    const int ticks = int(seconds * 50);
    for (int tick = 0; tick < ticks; ++tick) {
        if (hook && !hook(ts, tick))
            continue;
        const int64_t ms = tick * 20;
        if (tick % 5 == 0) {
            ts.pat();
            ts.pmt();
        }
        if (tick % 2 == 0)
            ts.pes(VIDEO_PID, 90 * (ms + 100), PCR_HZ / 1000 * ms);
        ts.pes(AUDIO_PID, 90 * (ms + 100));
    }
    return ts;
}

TsConformanceReport judge(const TsBuilder &ts)
{
    return check_ts_conformance(ts.bytes.data(), ts.bytes.size());
}

TEST(TsConformance, CleanStreamPassesEveryCheck)
{
    const TsConformanceReport report = judge(clean_stream(3));
    EXPECT_TRUE(report.priority1_clean()) << report.summary();
    EXPECT_TRUE(report.priority2_clean()) << report.summary();
    EXPECT_EQ(report.pcr_count, 75);
    EXPECT_NEAR(report.pcr_span_s, 2.96, 1e-6);
    EXPECT_NEAR(report.largest_pcr_step_s, 0.04, 1e-6);
    EXPECT_EQ(report.elementary_pids, (std::vector<uint16_t>{VIDEO_PID, AUDIO_PID}));
}

struct FaultCase {
    const char *name;
    std::function<void(TsBuilder &)> damage;    // applied to the finished clean stream
    std::function<bool(TsBuilder &, int)> hook; // or used while building it
    int64_t TsConformanceReport::*counter;
    int64_t expected;
};

TEST(TsConformance, EachFaultIsCaughtByItsCheckAlone)
{
    const std::vector<FaultCase> cases = {
        {"one sync byte damaged", [](TsBuilder &ts) { ts.packet(10)[0] = 0x46; }, nullptr,
         &TsConformanceReport::sync_byte_errors, 1},
        {"transport error bit", [](TsBuilder &ts) { ts.packet(12)[1] |= 0x80; }, nullptr,
         &TsConformanceReport::transport_errors, 1},
        {"PAT CRC damaged", [](TsBuilder &ts) { ts.packet(0)[10] ^= 0x01; }, nullptr,
         &TsConformanceReport::crc_errors, 1},
        {"a video packet lost (counter skips)", nullptr,
         [](TsBuilder &ts, int tick) {
             if (tick == 40)
                 ts.cc[VIDEO_PID] = (ts.cc[VIDEO_PID] + 1) & 0x0F;
             return true;
         },
         &TsConformanceReport::continuity_errors, 1},
        {"PAT missing for 0.7 s", nullptr,
         [](TsBuilder &ts, int tick) {
             if (tick >= 50 && tick < 80 && tick % 5 == 0) {
                 ts.pmt();
                 ts.pes(VIDEO_PID, 90 * (tick * 20 + 100), PCR_HZ / 1000 * tick * 20);
                 ts.pes(AUDIO_PID, 90 * (tick * 20 + 100));
                 return false;
             }
             return true;
         },
         &TsConformanceReport::pat_errors, 1},
        {"PCRs 80 ms apart", nullptr,
         [](TsBuilder &ts, int tick) {
             if (tick == 42) {
                 ts.pes(AUDIO_PID, 90 * (tick * 20 + 100));
                 return false;
             }
             return true;
         },
         &TsConformanceReport::pcr_repetition_errors, 1},
        {"audio stream silent for 1 s (no PTS)", nullptr,
         [](TsBuilder &ts, int tick) {
             if (tick >= 60 && tick < 110) {
                 if (tick % 5 == 0) {
                     ts.pat();
                     ts.pmt();
                 }
                 if (tick % 2 == 0)
                     ts.pes(VIDEO_PID, 90 * (tick * 20 + 100), PCR_HZ / 1000 * tick * 20);
                 return false;
             }
             return true;
         },
         &TsConformanceReport::pts_errors, 1},
    };
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.name);
        TsBuilder ts = clean_stream(3, c.hook);
        if (c.damage)
            c.damage(ts);
        const TsConformanceReport report = judge(ts);
        EXPECT_EQ(report.*c.counter, c.expected) << report.summary();
        // Every other check stays quiet: count what the fault is allowed to touch.
        TsConformanceReport others = report;
        others.*c.counter = 0;
        EXPECT_TRUE(others.priority1_clean() && others.priority2_clean()) << report.summary();
    }
}

TEST(TsConformance, PcrStepsAndDiscontinuityFlag)
{
    // The PCR jumps back by 5 s at tick 60: an error without the flag, accepted with it.
    for (const bool flagged : {false, true}) {
        SCOPED_TRACE(flagged ? "flagged" : "unflagged");
        TsBuilder ts;
        for (int tick = 0; tick < 150; ++tick) {
            const int64_t ms = tick * 20 - (tick >= 60 ? 5000 : 0) + 10000;
            if (tick % 5 == 0) {
                ts.pat();
                ts.pmt();
            }
            if (tick % 2 == 0)
                ts.pes(VIDEO_PID, 90 * (ms + 100), PCR_HZ / 1000 * ms, flagged && tick == 60);
            ts.pes(AUDIO_PID, 90 * (ms + 100));
        }
        const TsConformanceReport report = judge(ts);
        EXPECT_EQ(report.pcr_discontinuity_errors, flagged ? 0 : 1) << report.summary();
        // The step itself is measured either way: a flag excuses it, it does not hide it.
        EXPECT_NEAR(report.largest_pcr_step_s, 4.96, 1e-6);
    }
}

TEST(TsConformance, RepeatedPacketOnceIsAllowedTwiceIsNot)
{
    for (const int copies : {1, 2}) {
        SCOPED_TRACE(copies);
        TsBuilder ts = clean_stream(1);
        std::vector<uint8_t> audio(ts.packet(3), ts.packet(3) + 188); // tick 0's audio packet
        ASSERT_EQ(((audio[1] & 0x1F) << 8) | audio[2], AUDIO_PID);
        for (int i = 0; i < copies; ++i)
            ts.bytes.insert(ts.bytes.begin() + 4 * 188, audio.begin(), audio.end());
        const TsConformanceReport report = judge(ts);
        EXPECT_EQ(report.continuity_errors, copies == 1 ? 0 : 1) << report.summary();
    }
}

TEST(TsConformance, SyncLostAndFoundAgain)
{
    TsBuilder ts = clean_stream(2);
    // 100 stray bytes in the middle: the packets after them no longer line up.
    ts.bytes.insert(ts.bytes.begin() + 188 * 40, 100, 0x00);
    const TsConformanceReport report = judge(ts);
    EXPECT_EQ(report.sync_loss, 1) << report.summary();
    // Once found again, the rest of the stream is read: most packets were checked.
    EXPECT_GT(report.packets, int64_t(ts.bytes.size() / 188) - 5);
}

TEST(TsConformance, ElementaryStreamThePmtNamesButNeverSends)
{
    TsBuilder ts = clean_stream(7, [](TsBuilder &b, int tick) {
        if (tick % 5 == 0) {
            b.pat();
            b.pmt();
        }
        if (tick % 2 == 0)
            b.pes(VIDEO_PID, 90 * (tick * 20 + 100), PCR_HZ / 1000 * tick * 20);
        return false; // no audio at all
    });
    const TsConformanceReport report = judge(ts);
    EXPECT_EQ(report.pid_errors, 1) << report.summary();
}

TEST(TsConformance, MissingFileIsAnErrorNotAPass)
{
    const TsConformanceReport report = check_ts_file("/nonexistent/received.ts");
    EXPECT_EQ(report.packets, 0);
    ASSERT_FALSE(report.errors.empty());
}

// What the engine sends, judged as a receiver would: a whole relay of each kind of
// source into the test listener, over the engine's file and live modes.
TEST(TsConformance, RelayedStreamsAreCleanForAStrictReceiver)
{
    struct Source {
        const char *name;
        std::string path;
    };
    const std::vector<Source> sources = {
        {"mp4", test_media::h264_aac_mp4(4.0)},
        {"hls", test_media::hls_vod(4.0)},
    };
    for (const Source &source : sources) {
        for (const char *query : {"?streamid=conformance", "?streamid=conformance&transtype=live"}) {
            SCOPED_TRACE(std::string(source.name) + query);
            ASSERT_FALSE(source.path.empty());
            RelayHarness relay;
            std::string error;
            const bool live = std::string(query).find("live") != std::string::npos;
            const std::vector<std::string> listener_args =
                live ? std::vector<std::string>{"--transtype", "live"} : std::vector<std::string>{};
            ASSERT_TRUE(relay.start(error, listener_args)) << error;
            const EngineRun run = run_engine(
                {"--media-url", relay.media_url(source.path), "--srt-url", relay.listener.url(query)});
            ASSERT_EQ(run.process.exit_code, 0) << run.process.err;
            ASSERT_TRUE(relay.listener.wait_connection_closed(std::chrono::seconds(10)));
            relay.listener.stop();
            const TsConformanceReport report = check_ts_file(relay.received_path());
            EXPECT_GT(report.packets, 100);
            EXPECT_GT(report.pcr_span_s, 3.0) << report.summary();
            EXPECT_TRUE(report.priority1_clean()) << report.summary();
            EXPECT_TRUE(report.priority2_clean()) << report.summary();
        }
    }
}

} // namespace
