// The stop state of one run: stops and aborts, waits that a stop ends, the handlers of
// open parts, and the three sources of a stop (stop event, watched process, signals).

#include "run_control.h"

#include "stop_event.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the handlers of a run were told, in order.
class HandlerLog {
public:
    RunControl::StopHandler handler()
    {
        return [this](StopKind kind) {
            std::lock_guard<std::mutex> lock(mutex_);
            kinds_.push_back(kind);
        };
    }
    std::vector<StopKind> kinds()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return kinds_;
    }
    // A stop from another thread clears the run's flag before its handlers run: what the
    // handlers were told once at least count calls came, or the limit passed.
    std::vector<StopKind> kinds_after(size_t count, std::chrono::milliseconds limit)
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (kinds().size() < count && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return kinds();
    }

private:
    std::mutex mutex_;
    std::vector<StopKind> kinds_;
};

bool exists(const std::string &path)
{
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0;
}

std::string stop_event_path(long pid)
{
    return "/dev/shm/sem" + stop_event_name(pid).replace(0, 1, ".");
}

size_t thread_count()
{
    size_t n = 0;
    DIR *dir = opendir("/proc/self/task");
    while (dir != nullptr && readdir(dir) != nullptr)
        ++n;
    if (dir != nullptr)
        closedir(dir);
    return n;
}

// A child process that ends on its own after `life`.
pid_t spawn_child(std::chrono::milliseconds life)
{
    const pid_t pid = fork();
    if (pid == 0) {
        usleep(static_cast<useconds_t>(life.count() * 1000));
        _exit(0);
    }
    return pid;
}

// Waits up to `limit` for the run to stop; true when it did.
bool stops_within(RunControl &run, std::chrono::milliseconds limit)
{
    const auto until = Clock::now() + limit;
    while (run.running() && Clock::now() < until)
        std::this_thread::sleep_for(5ms);
    return !run.running();
}

} // namespace

TEST(RunControl, StopsReachEveryHandlerOnceAndAnAbortAlsoAfterAStop)
{
    struct Case {
        const char *name;
        std::vector<void (RunControl::*)()> calls;
        std::vector<StopKind> told;
    };
    const Case cases[] = {
        {"stop", {&RunControl::stop, &RunControl::stop}, {StopKind::STOP}},
        {"abort", {&RunControl::abort, &RunControl::abort, &RunControl::stop}, {StopKind::ABORT}},
        {"stop then abort", {&RunControl::stop, &RunControl::abort}, {StopKind::STOP, StopKind::ABORT}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RunControl run;
        HandlerLog first, second, gone;
        const auto keep_first = run.on_stop(first.handler());
        const auto keep_second = run.on_stop(second.handler());
        run.on_stop(gone.handler()).reset(); // unregistered before any stop
        EXPECT_TRUE(run.running());
        for (const auto call : c.calls)
            (run.*call)();
        EXPECT_FALSE(run.running());
        EXPECT_EQ(first.kinds(), c.told);
        EXPECT_EQ(second.kinds(), c.told);
        EXPECT_TRUE(gone.kinds().empty());
    }
}

TEST(RunControl, PartsOpenedAfterAStopAreCutShortAtOnce)
{
    for (const bool abort : {false, true}) {
        SCOPED_TRACE(abort ? "aborted" : "stopped");
        RunControl run;
        abort ? run.abort() : run.stop();
        HandlerLog late;
        const auto keep = run.on_stop(late.handler());
        EXPECT_EQ(late.kinds(), std::vector<StopKind>{abort ? StopKind::ABORT : StopKind::STOP});
    }
}

TEST(RunControl, RegistrationMovesAndUnregistersOnce)
{
    RunControl run;
    HandlerLog log;
    RunControl::Registration kept;
    {
        RunControl::Registration first = run.on_stop(log.handler());
        kept = std::move(first);
    } // the moved-from handle unregisters nothing
    run.stop();
    EXPECT_EQ(log.kinds(), std::vector<StopKind>{StopKind::STOP});
    kept.reset();
    kept.reset();
}

TEST(RunControl, WaitsEndAtOnceOnAStopAndRunTheirTimeOtherwise)
{
    RunControl run;
    auto begin = Clock::now();
    EXPECT_TRUE(run.wait_for(100ms));
    EXPECT_GE(Clock::now() - begin, 100ms);

    std::thread stopper([&run] {
        std::this_thread::sleep_for(100ms);
        run.stop();
    });
    begin = Clock::now();
    EXPECT_FALSE(run.wait_for(60s));
    EXPECT_LT(Clock::now() - begin, 1s);
    stopper.join();

    begin = Clock::now();
    EXPECT_FALSE(run.wait_until(Clock::now() + 60s)) << "a stopped run waited";
    EXPECT_FALSE(run.wait_for(0ms));
    EXPECT_LT(Clock::now() - begin, 100ms);
}

TEST(RunControl, StopEventSetByNameAbortsTheRun)
{
    RunControl run;
    HandlerLog log;
    const auto keep = run.on_stop(log.handler());
    ASSERT_TRUE(run.watch_stop_event());
    const long self = current_process_id();
    EXPECT_TRUE(exists(stop_event_path(self)));
    EXPECT_TRUE(run.wait_for(200ms)) << "a new stop event must start unset";

    // By name, as the front-end does (stop_event_test sets it from another process).
    EXPECT_TRUE(signal_stop_event(self));
    EXPECT_TRUE(stops_within(run, 5s));
    run.shut_down();
    EXPECT_EQ(log.kinds(), std::vector<StopKind>{StopKind::ABORT});
    EXPECT_FALSE(exists(stop_event_path(self)));
}

TEST(RunControl, WatchedProcessStopsTheRunWhenItIsOrBecomesGone)
{
    struct Case {
        const char *name;
        std::chrono::milliseconds life; // how long the watched process lives
    };
    for (const Case &c : {Case{"already gone", 0ms}, Case{"ends later", 400ms}}) {
        SCOPED_TRACE(c.name);
        const pid_t child = spawn_child(c.life);
        ASSERT_GT(child, 0);
        if (c.life.count() == 0)
            waitpid(child, nullptr, 0);
        RunControl run;
        HandlerLog log;
        const auto keep = run.on_stop(log.handler());
        const auto begin = Clock::now();
        ASSERT_TRUE(run.watch_process(child));
        if (c.life.count() > 0) {
            EXPECT_TRUE(run.wait_for(c.life - 100ms)) << "stopped while the process still lived";
            EXPECT_EQ(waitpid(child, nullptr, 0), child);
        }
        const auto ended = Clock::now() - begin;
        // One poll interval plus generous slack for a loaded machine.
        EXPECT_TRUE(stops_within(run, 100ms + 400ms)) << "ended after " << ended.count();
        EXPECT_EQ(log.kinds_after(1, 1s), std::vector<StopKind>{StopKind::STOP})
            << "the parent watch must not abort";
    }
}

TEST(RunControl, SigintAndSigtermStopTheRunThatWatchesThem)
{
    install_stop_signal_handlers();
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        RunControl run;
        HandlerLog log;
        const auto keep = run.on_stop(log.handler());
        ASSERT_TRUE(run.watch_stop_signals());
        RunControl second;
        EXPECT_FALSE(second.watch_stop_signals()) << "one run control at a time watches signals";
        on_stop_signal(SIGUSR1);
        on_stop_signal(SIGHUP);
        EXPECT_TRUE(run.wait_for(100ms)) << "another signal stopped the run";
        const uint64_t before = stop_signal_count();
        ASSERT_EQ(std::raise(sig), 0);
        EXPECT_EQ(stop_signal_count(), before + 1);
        EXPECT_TRUE(stops_within(run, 2s));
        run.shut_down();
        EXPECT_EQ(log.kinds(), std::vector<StopKind>{StopKind::STOP});
        EXPECT_TRUE(second.running());
    }
    // A signal that came before a run began is not that run's.
    RunControl later;
    ASSERT_TRUE(later.watch_stop_signals());
    EXPECT_TRUE(later.wait_for(200ms));
    later.shut_down();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

TEST(RunControl, ShutdownEndsEverySourceAtOnceWithoutAbortingAndRemovesTheEvent)
{
    install_stop_signal_handlers();
    const pid_t watched = spawn_child(30s);
    ASSERT_GT(watched, 0);
    {
        // Warm-up: what the runtime starts once (a sanitizer's own thread) is there from now.
        RunControl warm_up;
        warm_up.watch_stop_event();
        warm_up.watch_process(watched);
        warm_up.watch_stop_signals();
    }
    const size_t threads_before = thread_count();
    HandlerLog log;
    {
        RunControl run;
        const auto keep = run.on_stop(log.handler());
        ASSERT_TRUE(run.watch_stop_event());
        ASSERT_TRUE(run.watch_process(watched));
        ASSERT_TRUE(run.watch_stop_signals());
        EXPECT_EQ(thread_count(), threads_before + 3);
        EXPECT_TRUE(run.wait_for(300ms)) << "a living watched process stopped the run";

        const auto begin = Clock::now();
        run.shut_down();
        // The parent watch is woken from its sleep, not left to its next poll.
        EXPECT_LT(Clock::now() - begin, 50ms);
        EXPECT_FALSE(run.running());
        // A joined thread can stay listed in /proc for a moment while the kernel lets it go.
        for (int i = 0; i < 100 && thread_count() != threads_before; ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(thread_count(), threads_before);
        EXPECT_FALSE(exists(stop_event_path(current_process_id())));
        run.shut_down(); // again: harmless
    }
    EXPECT_EQ(log.kinds(), std::vector<StopKind>{StopKind::STOP}) << "the run driver's own wake-up aborted";
    kill(watched, SIGKILL);
    waitpid(watched, nullptr, 0);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}
