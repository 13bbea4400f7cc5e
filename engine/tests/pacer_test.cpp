// The real-time clock of a run: origin from the first packet, due instants for later
// ones, and release at once on a stop of the run.

#include "pacer.h"

#include "run_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Whole milliseconds elapsed since start, truncated by duration_cast, so a 49.9 ms wait reads as
// 49.
milliseconds since(Clock::time_point start)
{
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

} // namespace

TEST(Pacer, FirstPacketFixesTheOriginAndLaterOnesWaitTheirDistance)
{
    RunControl run;
    Pacer pacer;
    const auto start = Clock::now();
    // The first packet of a fresh pacer sets the origin and is released without waiting. Its time
    // of 5,000,000 µs becomes origin_time_us.
    EXPECT_TRUE(pacer_wait(pacer, 5'000'000, run));
    EXPECT_LT(since(start), milliseconds(50));
    EXPECT_TRUE(pacer.started);
    EXPECT_EQ(pacer.origin_time_us, 5'000'000);
    const Clock::time_point origin = pacer.origin_instant;

    struct Step {
        int64_t time_us;
        milliseconds due_after_origin;
    };
    // Each due instant is origin_instant plus (time_us - origin_time_us). For example, 5,300,000
    // µs gives 300,000 µs, which is 300 ms. The repeated 5,300,000 is already past when it is
    // called, so it returns at once.
    const Step steps[] = {
        {5'100'000, milliseconds(100)},
        {5'300'000, milliseconds(300)},
        {4'000'000, milliseconds(0)}, // before the origin: at once
        {5'300'000, milliseconds(300)},
    };
    for (const Step &step : steps) {
        const auto called = Clock::now();
        EXPECT_TRUE(pacer_wait(pacer, step.time_us, run));
        const auto released = Clock::now();
        const auto due = origin + step.due_after_origin;
        EXPECT_GE(released, due) << step.time_us;
        // The upper bound is the later of the call and the due instant, plus 250 ms of slack. A
        // packet that is already due must therefore not wait a full distance again.
        EXPECT_LT(released, std::max(called, due) + milliseconds(250)) << step.time_us;
    }
}

TEST(Pacer, PacketBeforeTheOriginIsReleasedAtOnce)
{
    RunControl run;
    Pacer pacer;
    ASSERT_TRUE(pacer_wait(pacer, 10'000'000, run));
    const auto start = Clock::now();
    EXPECT_TRUE(pacer_wait(pacer, 0, run));
    EXPECT_LT(since(start), milliseconds(50));
}

TEST(Pacer, AStopOfTheRunCutsALongWaitShort)
{
    struct Case {
        const char *name;
        void (RunControl::*stop)();
    };
    // A member pointer runs the same check for both stop and abort.
    for (const Case c : {Case{"stopped", &RunControl::stop}, Case{"aborted", &RunControl::abort}}) {
        RunControl run;
        Pacer pacer;
        ASSERT_TRUE(pacer_wait(pacer, 0, run));
        std::thread stopper([&] {
            std::this_thread::sleep_for(milliseconds(100));
            (run.*c.stop)();
        });
        const auto start = Clock::now();
        // 60,000,000 µs after an origin of 0 is a minute away. Returning false shows the stopper
        // at about 100 ms ended the wait.
        EXPECT_FALSE(pacer_wait(pacer, 60'000'000, run)) << c.name;
        const auto waited = since(start);
        stopper.join();
        EXPECT_LT(waited, milliseconds(100 + 200)) << c.name;
        // The 90 ms floor shows the wait held until the stop came, rather than returning early.
        EXPECT_GE(waited, milliseconds(90)) << c.name;
    }
}

TEST(Pacer, AStoppedRunReleasesNothingEvenWhenDue)
{
    RunControl run;
    Pacer pacer;
    run.stop();
    // Once the run is stopped, even a first packet, which would otherwise set the origin, is
    // refused. So is a negative time.
    EXPECT_FALSE(pacer_wait(pacer, 0, run));
    EXPECT_FALSE(pacer_wait(pacer, -1'000'000, run));
}
