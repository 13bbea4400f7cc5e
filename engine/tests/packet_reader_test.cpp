// Reader thread, packet queue and timestamp repair: synthetic packets for the repair
// rules, the queue on its own for capacity and shutdown, and real files served from disk
// and from the loopback HTTP server (with its stall mode) for the reader.

#include "input_source.h"
#include "packet_reader.h"

#include "ffmpeg_error.h"
#include "loopback_services.h"
#include "run_control.h"
#include "test_media.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
// The FFmpeg marker for a missing timestamp, used in the repair cases below.
constexpr int64_t NONE = AV_NOPTS_VALUE;

// Builds a queue entry whose 16-byte payload makes any unfreed entry visible to a leak checker.
QueuedPacket queued(int32_t track, int64_t time_us)
{
    QueuedPacket entry;
    entry.packet.reset(av_packet_alloc());
    av_new_packet(entry.packet.get(), 16); // a payload, so a leak would show
    entry.track_number = track;
    entry.time_us = time_us;
    return entry;
}

// Waits (bounded) until `condition` holds.
template <typename Condition>
bool wait_until(Condition condition, milliseconds limit)
{
    // Polls every 5 ms until the deadline. The final check after the loop lets a condition that
    // became true right at the limit still count.
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return condition();
}

// Keeps only stderr lines with '-' at index 4 and a space at index 19, returning each one's text
// from index 21. Anything else written to stderr, including short lines, is dropped.
std::vector<std::string> log_texts(const std::string &captured)
{
    std::vector<std::string> texts;
    std::istringstream in(captured);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > 21 && line[4] == '-' && line[19] == ' ')
            texts.push_back(line.substr(21));
    }
    return texts;
}

} // namespace

TEST(PacketTime, RepairsMissingTimestampsAndNeverGoesBack)
{
    struct In {
        int stream;
        int64_t pts;
        int64_t dts;
        int64_t duration;
    };
    struct Out {
        int64_t pts;
        int64_t dts;
        int64_t time_us;
    };
    struct Case {
        const char *name;
        std::vector<In> in;
        std::vector<Out> out;
    };
    // Time base 1/1000: one unit is 1000 microseconds.
    const Case cases[] = {
        {"no timestamps, no durations: steps of 1",
         {{0, NONE, NONE, 0}, {0, NONE, NONE, 0}, {0, NONE, NONE, 0}},
         {{0, 0, 0}, {1, 1, 1000}, {2, 2, 2000}}},
        {"no timestamps, duration 40",
         {{0, NONE, NONE, 40}, {0, NONE, NONE, 40}, {0, NONE, NONE, 40}},
         {{0, 0, 0}, {40, 40, 40000}, {80, 80, 80000}}},
        {"last positive duration is kept",
         {{0, NONE, NONE, 40}, {0, NONE, NONE, 0}, {0, NONE, NONE, -5}},
         {{0, 0, 0}, {40, 40, 40000}, {80, 80, 80000}}},
        {"own duration counts for its own packet",
         {{0, 100, 100, 0}, {0, NONE, NONE, 25}},
         {{100, 100, 100000}, {125, 125, 125000}}},
        {"only a PTS", {{0, 500, NONE, 0}}, {{500, 500, 500000}}},
        {"only a DTS", {{0, NONE, 700, 0}}, {{700, 700, 700000}}},
        {"both kept", {{0, 900, 800, 0}}, {{900, 800, 800000}}},
        {"DTS jumping back keeps the packet's DTS but not its time",
         {{0, 100, 100, 0}, {0, 50, 50, 0}, {0, 120, 120, 0}},
         {{100, 100, 100000}, {50, 50, 100000}, {120, 120, 120000}}},
        {"streams are independent",
         {{0, 1000, 1000, 0}, {1, NONE, NONE, 0}, {1, 10, 10, 0}, {0, 2000, 2000, 0}},
         {{1000, 1000, 1000000}, {0, 0, 0}, {10, 10, 10000}, {2000, 2000, 2000000}}},
        {"made-up DTS follows the last known one",
         {{0, 300, 300, 0}, {0, NONE, NONE, 0}},
         {{300, 300, 300000}, {301, 301, 301000}}},
    };
    for (const Case &c : cases) {
        // A fresh state for each case keeps one case's per-stream history from affecting the next.
        TimestampState state;
        ASSERT_EQ(c.in.size(), c.out.size());
        for (size_t i = 0; i < c.in.size(); ++i) {
            AVPacket *packet = av_packet_alloc();
            packet->pts = c.in[i].pts;
            packet->dts = c.in[i].dts;
            packet->duration = c.in[i].duration;
            // With time base 1/1000, one unit rescales to 1000 µs. Time follows the DTS: in "both
            // kept", pts 900 and dts 800 give 800,000 µs. When the DTS goes back (100 then 50),
            // the packet keeps dts 50 but its time stays 100,000.
            const int64_t time = repair_packet_time(state, c.in[i].stream, AVRational{1, 1000}, *packet);
            EXPECT_EQ(packet->pts, c.out[i].pts) << c.name << " #" << i;
            EXPECT_EQ(packet->dts, c.out[i].dts) << c.name << " #" << i;
            EXPECT_EQ(time, c.out[i].time_us) << c.name << " #" << i;
            av_packet_free(&packet);
        }
    }
}

TEST(PacketTime, RescalesFromTheStreamTimeBase)
{
    TimestampState state;
    AVPacket *packet = av_packet_alloc();
    packet->dts = 135000;
    packet->pts = 138000;
    // 135000 / 90000 s is 1.5 s, which is 1,500,000 µs. The PTS of 138000 would give about
    // 1,533,333, so the DTS sets the time.
    EXPECT_EQ(repair_packet_time(state, 3, AVRational{1, 90000}, *packet), 1'500'000);
    av_packet_free(&packet);
}

TEST(PacketQueue, HoldsAtMostItsCapacityAndOneTakeLetsOneIn)
{
    PacketQueue queue;
    // The rest of this test depends on exactly 256 slots.
    ASSERT_EQ(queue.capacity, 256u);
    for (int i = 0; i < 256; ++i)
        ASSERT_TRUE(queue_push(queue, queued(0, i)));
    EXPECT_EQ(queue_count(queue), 256u);

    std::atomic<int> pushed{0};
    std::vector<std::future<bool>> blocked;
    for (int i = 0; i < 2; ++i) {
        // Two pushers start against the full queue. pushed counts how many of their calls have
        // returned.
        blocked.push_back(std::async(std::launch::async, [&queue, &pushed, i] {
            const bool ok = queue_push(queue, queued(0, 1000 + i));
            ++pushed;
            return ok;
        }));
    }
    std::this_thread::sleep_for(milliseconds(150));
    // After 150 ms neither pusher has returned, so push blocks while the queue is full rather than
    // failing.
    EXPECT_EQ(pushed.load(), 0);
    EXPECT_EQ(queue_count(queue), 256u);

    QueuedPacket holder;
    // The oldest entry (time 0) comes out first. Its freed slot must admit exactly one of the two
    // pushers.
    ASSERT_TRUE(queue_pop(queue, holder));
    EXPECT_EQ(holder.time_us, 0);
    ASSERT_TRUE(wait_until([&] { return pushed.load() == 1; }, milliseconds(2000)));
    std::this_thread::sleep_for(milliseconds(100));
    // The extra 100 ms shows the second pusher is still blocked, since the one taken slot was
    // filled again.
    EXPECT_EQ(pushed.load(), 1);
    EXPECT_EQ(queue_count(queue), 256u);

    // Closing wakes the remaining pusher with false and frees the queued entries, so the count
    // drops to 0.
    queue_close(queue);
    int accepted = 0;
    for (auto &result : blocked)
        accepted += result.get() ? 1 : 0;
    EXPECT_EQ(accepted, 1); // the second one found the queue closed
    EXPECT_EQ(queue_count(queue), 0u);
}

// A reader that reads ahead finds its queue full most of the time; it must be woken once
// per batch of room, not by every take.
TEST(PacketQueue, WaitForRoomReturnsOnlyOnceTheBatchFits)
{
    PacketQueue queue;
    // With all 256 slots free, room for 64 is already there and the call returns true without
    // blocking.
    EXPECT_TRUE(queue_wait_room(queue, 64)); // not full: at once
    for (int i = 0; i < 256; ++i)
        ASSERT_TRUE(queue_push(queue, queued(0, i)));

    auto waiter = std::async(std::launch::async, [&queue] { return queue_wait_room(queue, 64); });
    auto waiting = [&queue] {
        // producers_waiting is read under the queue's own mutex to see that the waiter has really
        // gone to sleep.
        std::lock_guard<std::mutex> lock(queue.mutex);
        return queue.producers_waiting == 1;
    };
    ASSERT_TRUE(wait_until(waiting, milliseconds(2000)));
    QueuedPacket holder;
    // 63 takes leave room for only 63. A waiter that wakes on each take would return here; the
    // 64th take is what must release it.
    for (int i = 0; i < 63; ++i)
        ASSERT_TRUE(queue_pop(queue, holder));
    EXPECT_EQ(waiter.wait_for(milliseconds(150)), std::future_status::timeout) << "woken with room for 63";
    ASSERT_TRUE(queue_pop(queue, holder));
    ASSERT_EQ(waiter.wait_for(milliseconds(2000)), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
    // 256 - 64 = 192 entries remain.
    EXPECT_EQ(queue_count(queue), 192u);

    // Closing wakes it with false, as it does a blocked push.
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(queue_push(queue, queued(0, 1000 + i)));
    // The 64 pushes above refilled the queue to 256, so this second waiter blocks until the close.
    auto closed = std::async(std::launch::async, [&queue] { return queue_wait_room(queue, 64); });
    ASSERT_TRUE(wait_until(waiting, milliseconds(2000)));
    queue_close(queue);
    ASSERT_EQ(closed.wait_for(milliseconds(2000)), std::future_status::ready);
    EXPECT_FALSE(closed.get());
    // On a closed queue, even room for a single entry reports false.
    EXPECT_FALSE(queue_wait_room(queue, 1));
}

TEST(PacketQueue, KeepsOrderAndReplacesTheHoldersPacket)
{
    PacketQueue queue;
    // Tracks alternate 0, 1, 0, ... with times 0, 10, ..., 40, so order is checked across tracks.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(queue_push(queue, queued(i % 2, i * 10)));
    // Finishing with result 0 ends input but leaves the five entries available to take.
    queue_finish(queue, 0);
    // The holder already owns a packet; each take must swap in the entry's packet and leave it
    // non-null.
    QueuedPacket holder = queued(7, 999);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(queue_pop(queue, holder));
        EXPECT_EQ(holder.time_us, i * 10);
        EXPECT_EQ(holder.track_number, i % 2);
        ASSERT_TRUE(holder.packet);
    }
    EXPECT_FALSE(queue_pop(queue, holder));
}

TEST(PacketQueue, FinishedAndClosedStates)
{
    {
        // finished: what is queued can still be taken, then nothing more; result kept.
        PacketQueue queue;
        ASSERT_TRUE(queue_push(queue, queued(0, 1)));
        // The result passed to finish is kept and reported after the queue is drained.
        queue_finish(queue, AVERROR(EIO));
        QueuedPacket holder;
        EXPECT_TRUE(queue_pop(queue, holder));
        EXPECT_FALSE(queue_pop(queue, holder));
        EXPECT_EQ(queue_result(queue), AVERROR(EIO));
    }
    {
        // closed: entries are freed and nothing can be taken or added.
        PacketQueue queue;
        ASSERT_TRUE(queue_push(queue, queued(0, 1)));
        ASSERT_TRUE(queue_push(queue, queued(0, 2)));
        // Close drops entries at once, unlike finish, which leaves them to be taken.
        queue_close(queue);
        EXPECT_EQ(queue_count(queue), 0u);
        QueuedPacket holder;
        EXPECT_FALSE(queue_pop(queue, holder));
        EXPECT_FALSE(queue_push(queue, queued(0, 3)));
        EXPECT_EQ(queue_count(queue), 0u);
    }
    // A taker waiting on an empty queue is woken by both endings.
    for (bool close : {false, true}) {
        PacketQueue queue;
        auto taker = std::async(std::launch::async, [&queue] {
            QueuedPacket holder;
            return queue_pop(queue, holder);
        });
        // The taker stays blocked on the empty queue until one of the two endings arrives.
        EXPECT_EQ(taker.wait_for(milliseconds(100)), std::future_status::timeout);
        if (close)
            queue_close(queue);
        else
            queue_finish(queue, 0);
        ASSERT_EQ(taker.wait_for(milliseconds(2000)), std::future_status::ready);
        EXPECT_FALSE(taker.get());
    }
}

TEST(PacketReader, ReadsEveryPacketOfTheSelectedStreams)
{
    RunControl run;
    const std::string path = test_media::h264_aac_ts();
    // An empty path means the test media could not be produced.
    ASSERT_FALSE(path.empty());

    // What a plain demux of the same file holds, per stream.
    std::map<int, int> expected_counts;
    {
        AVFormatContext *context = nullptr;
        ASSERT_EQ(avformat_open_input(&context, path.c_str(), nullptr, nullptr), 0);
        AVPacket *packet = av_packet_alloc();
        // A plain demux gives the reference packet count per stream index.
        while (av_read_frame(context, packet) >= 0) {
            ++expected_counts[packet->stream_index];
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        avformat_close_input(&context);
    }

    struct Case {
        const char *name;
        bool want_video;
        bool want_audio;
        int32_t first_track;
    };
    // first_track is passed to InputSource. The audio-only case starts at 1, so track numbers and
    // stream indexes differ.
    for (const Case c : {Case{"both", true, true, 0}, Case{"audio as track 1", false, true, 1}}) {
        InputSource input(run, c.first_track);
        std::string error;
        ASSERT_TRUE(open_input(input, path, c.want_video, c.want_audio, error)) << error;
        start_reader(input);
        std::map<int32_t, int> counts;
        std::map<int32_t, int64_t> last_time;
        int64_t last_any = INT64_MIN;
        QueuedPacket holder;
        // pop_packet returns false once the reader has ended and the queue is empty.
        while (pop_packet(input, holder)) {
            ASSERT_TRUE(holder.packet);
            // Repair must leave every delivered packet with both timestamps set.
            ASSERT_NE(holder.packet->dts, AV_NOPTS_VALUE);
            ASSERT_NE(holder.packet->pts, AV_NOPTS_VALUE);
            const auto track = holder.track_number;
            // Each entry's track_number must match the track its stream was mapped to.
            ASSERT_EQ(input.stream_to_track.at(holder.packet->stream_index), track) << c.name;
            if (last_time.count(track) != 0) {
                EXPECT_GE(holder.time_us, last_time[track]) << c.name;
            }
            // Across tracks too, although the file interleaves them loosely.
            EXPECT_GE(holder.time_us, last_any) << c.name;
            // time_us must never decrease, within a track or across all tracks.
            last_any = holder.time_us;
            last_time[track] = holder.time_us;
            ++counts[track];
        }
        EXPECT_EQ(reader_result(input), 0) << c.name;
        // Every selected track must have delivered at least one packet.
        ASSERT_EQ(counts.size(), input.tracks.size()) << c.name;
        for (const InputTrack &track : input.tracks) {
            const int32_t number = input.stream_to_track.at(track.stream_index);
            // Matching the plain demux per stream shows the reader neither dropped nor added
            // packets.
            EXPECT_EQ(counts[number], expected_counts[track.stream_index]) << c.name;
        }
        // stop_reader joins the reader thread, so joinable() is false afterwards.
        stop_reader(input);
        EXPECT_FALSE(input.reader.joinable());
    }
}

TEST(PacketReader, StopReaderEndsAReaderBlockedOnAFullQueue)
{
    RunControl run;
    const std::string path = test_media::h264_aac_ts(8.0);
    ASSERT_FALSE(path.empty());
    InputSource input(run, 0);
    std::string error;
    ASSERT_TRUE(open_input(input, path, true, true, error)) << error;
    start_reader(input);
    // A file long enough to fill all 256 slots; up to 10 s is allowed to get there.
    ASSERT_TRUE(wait_until([&] { return queue_count(input.queue) == 256; }, milliseconds(10000)));
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(queue_count(input.queue), 256u); // the reader waits for room

    const auto start = Clock::now();
    // The reader is blocked waiting for room, and stop_reader must wake it well within a second.
    // It also empties the queue, and since a stop is not a failure the result stays 0.
    stop_reader(input);
    EXPECT_LT(Clock::now() - start, milliseconds(1000));
    EXPECT_FALSE(input.reader.joinable());
    EXPECT_EQ(queue_count(input.queue), 0u);
    EXPECT_EQ(reader_result(input), 0);
    QueuedPacket holder;
    EXPECT_FALSE(pop_packet(input, holder));
    stop_reader(input); // again: harmless
}

TEST(PacketReader, StalledNetworkSource)
{
    // MP4 with its index first: opening reads only the start, so only reading stalls.
    const std::string path = test_media::h264_aac_mp4(8.0);
    ASSERT_FALSE(path.empty());
    LoopbackHttpServer server;
    std::string error;
    ASSERT_TRUE(server.start(test_media::data_dir(), error)) << error;
    // The first two thirds arrive, then the server goes quiet without closing.
    std::FILE *file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::fseek(file, 0, SEEK_END);
    // The file size in bytes comes from seeking to the end.
    const long size = std::ftell(file);
    std::fclose(file);
    const std::string name = path.substr(path.rfind('/') + 1);
    // The URL asks the loopback server to send size * 2 / 3 bytes of the named file. For example,
    // 900,000 bytes means 600,000 are served.
    const std::string url = server.url("stall/" + std::to_string(size * 2 / 3) + "/" + name);

    enum class Stop { INPUT, RUN, NONE };
    struct Case {
        const char *name;
        Stop stop;
    };
    for (const Case c :
         {Case{"input stopped while reading", Stop::INPUT}, Case{"run stopped while reading", Stop::RUN},
          Case{"time-out is a read failure", Stop::NONE}}) {
        RunControl run;
        // Video only: the queue never fills, so the reader ends up inside av_read_frame.
        InputSource input(run, 0);
        ASSERT_TRUE(open_input(input, url, true, false, error)) << error;
        // Stderr is captured so each case can check exactly what the reader logged.
        testing::internal::CaptureStderr();
        start_reader(input);
        uint64_t seen = 0;
        ASSERT_TRUE(wait_until(
            [&] {
                // Settled means a non-zero count that did not change over one 200 ms poll. The
                // delivered part has then been queued, and the reader is waiting inside the
                // stalled read.
                const uint64_t now = queue_count(input.queue);
                const bool settled = now > 0 && now == seen;
                seen = now;
                std::this_thread::sleep_for(milliseconds(200));
                return settled;
            },
            milliseconds(8000)))
            << c.name;
        if (c.stop != Stop::NONE) {
            const auto start = Clock::now();
            if (c.stop == Stop::INPUT) {
                // Stopping the input directly must interrupt a read that has no data coming.
                stop_reader(input);
            } else {
                // The queue closes at once, whatever was in it; the reader ends by itself.
                auto taker = std::async(std::launch::async, [&input] {
                    QueuedPacket holder;
                    // Drains what was queued, so the final take can only block until the run
                    // stops.
                    while (queue_count(input.queue) > 0)
                        pop_packet(input, holder);
                    return pop_packet(input, holder); // waits: the reader is stuck in a read
                });
                EXPECT_EQ(taker.wait_for(milliseconds(300)), std::future_status::timeout) << c.name;
                // Stopping the run must close the queue and release the blocked taker within 500
                // ms, even though the reader is still inside a read.
                run.stop();
                ASSERT_EQ(taker.wait_for(milliseconds(500)), std::future_status::ready) << c.name;
                EXPECT_FALSE(taker.get()) << c.name;
                const bool reader_ended = wait_until(
                    [&] {
                        // finished is read under the queue mutex. It becomes true only when the
                        // reader thread itself has ended.
                        std::lock_guard<std::mutex> lock(input.queue.mutex);
                        return input.queue.finished;
                    },
                    milliseconds(1500));
                EXPECT_TRUE(reader_ended) << "the stop of the run did not end the read";
                stop_reader(input);
            }
            EXPECT_LT(Clock::now() - start, milliseconds(1500)) << c.name;
            // Neither kind of stop counts as a read failure. Both leave the result at 0 and log
            // nothing.
            EXPECT_EQ(reader_result(input), 0) << c.name;
            EXPECT_EQ(log_texts(testing::internal::GetCapturedStderr()), std::vector<std::string>{})
                << c.name;
        } else {
            // The 10-second I/O time-out ends the read as a failure, logged once.
            QueuedPacket holder;
            const auto start = Clock::now();
            // Takes packets until the reader, ended by the time-out, has nothing more to give.
            while (pop_packet(input, holder)) {
            }
            const auto waited = Clock::now() - start;
            const int32_t result = reader_result(input);
            const auto lines = log_texts(testing::internal::GetCapturedStderr());
            EXPECT_LT(result, 0) << c.name;
            // Exactly one log line is expected, carrying the FFmpeg text of the failing result.
            EXPECT_EQ(lines, std::vector<std::string>{"Input read failed: " + ffmpeg_error_text(result)})
                << c.name;
            // The 25 s bound leaves room for the ten-second time-out plus the earlier reading and
            // slack.
            EXPECT_LT(waited, std::chrono::seconds(25)) << c.name;
            stop_reader(input);
        }
    }
}

TEST(PacketReader, InputThatNeverOpenedEndsAtOnce)
{
    RunControl run;
    InputSource input(run, 0);
    // Starting a reader on an input that was never opened ends the reader at once with EINVAL. A
    // waiting take gets false instead of blocking.
    start_reader(input);
    auto taker = std::async(std::launch::async, [&input] {
        QueuedPacket holder;
        return pop_packet(input, holder);
    });
    ASSERT_EQ(taker.wait_for(milliseconds(2000)), std::future_status::ready);
    EXPECT_FALSE(taker.get());
    EXPECT_EQ(reader_result(input), AVERROR(EINVAL));
    stop_reader(input);
}
