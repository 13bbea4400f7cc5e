/*
 * Exercises the named stop event and the process-liveness check across real processes. Each
 * StopEvent test creates the event under the test's own process id and blocks in wait() on a
 * Waiter thread. It then checks whether one action releases that wait: a signal by name from a
 * forked child, signals to other ids, an earlier set(), or a stale semaphore left under the same
 * name. The ProcessWatch test takes a forked child through the running, zombie and reaped states.
 */
#include "stop_event.h"

#include "process_watch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// This is where glibc keeps the named semaphore: the event name's first character is replaced by a
// dot and appended to /dev/shm/sem, so a name /x lives at /dev/shm/sem.x.
std::string shm_path(long pid)
{
    return "/dev/shm/sem" + stop_event_name(pid).replace(0, 1, ".");
}

bool exists(const std::string &path)
{
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0;
}

// Runs event.wait() on a thread; ready() tells whether it returned within the time.
class Waiter {
public:
    // The lambda reaches event_ through this. event_ is declared before done_, so it is bound
    // before the async thread starts.
    explicit Waiter(StopEvent &event)
        : event_(event), done_(std::async(std::launch::async, [&] { event_.wait(); }))
    {
    }
    ~Waiter()
    {
        // Never leave the thread blocked: set the event ourselves if the test did not.
        if (done_.wait_for(0s) != std::future_status::ready)
            event_.set();
        done_.wait();
    }
    bool ready_within(std::chrono::milliseconds limit)
    {
        return done_.wait_for(limit) == std::future_status::ready;
    }

private:
    StopEvent &event_;
    std::future<void> done_;
};

// A child process that ends on its own after `life` (or at once when life is 0).
pid_t spawn_child(std::chrono::milliseconds life)
{
    // If fork fails, pid is -1 and is returned as is, so callers must check that it is positive.
    const pid_t pid = fork();
    if (pid == 0) {
        if (life.count() > 0)
            usleep(static_cast<useconds_t>(life.count() * 1000));
        _exit(0);
    }
    return pid;
}

TEST(StopEvent, EventSetByNameFromAnotherProcessEndsTheWait)
{
    StopEvent event;
    const long self = current_process_id();
    ASSERT_TRUE(event.create(self));
    struct stat st { };
    ASSERT_EQ(::stat(shm_path(self).c_str(), &st), 0) << shm_path(self);
    // Only the owner's read and write bits may be set on the semaphore file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Waiter waiter(event);
    EXPECT_FALSE(waiter.ready_within(200ms)) << "a new event must start unset";
    // The child signals by its parent's id, which is this test process, and reports success
    // through its exit status.
    const pid_t child = fork();
    if (child == 0)
        _exit(signal_stop_event(getppid()) ? 0 : 1);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process could not set the event";
    EXPECT_TRUE(waiter.ready_within(5s));
}

TEST(StopEvent, EventNamedWithAnotherIdDoesNothing)
{
    StopEvent event;
    const long self = current_process_id();
    ASSERT_TRUE(event.create(self));
    Waiter waiter(event);
    // The line number (1) and a neighbour id name events nobody created.
    EXPECT_FALSE(signal_stop_event(1));
    EXPECT_FALSE(signal_stop_event(self + 100000));
    EXPECT_FALSE(signal_stop_event(0));
    EXPECT_FALSE(waiter.ready_within(300ms));
    EXPECT_TRUE(signal_stop_event(self));
    EXPECT_TRUE(waiter.ready_within(5s));
}

TEST(StopEvent, EventStaysSetAndItsNameGoesAwayOnClose)
{
    StopEvent event;
    const long self = current_process_id();
    ASSERT_TRUE(event.create(self));
    // set() comes before any wait, yet both later waits return, so a wait does not consume the set
    // state.
    event.set();
    for (int i = 0; i < 2; ++i) {
        Waiter waiter(event);
        EXPECT_TRUE(waiter.ready_within(2s)) << "wait " << i;
    }
    event.close();
    EXPECT_FALSE(event.valid());
    EXPECT_FALSE(exists(shm_path(self)));
    EXPECT_FALSE(signal_stop_event(self));
    event.close(); // a second close is harmless
}

TEST(StopEvent, StaleSetEventOfTheSameNameIsReplaced)
{
    const long self = current_process_id();
    // An initial value of 1 leaves a semaphore under the event's name that is already set, as a
    // crashed earlier run with the same id could.
    sem_t *stale = sem_open(stop_event_name(self).c_str(), O_CREAT, 0600, 1);
    ASSERT_NE(stale, SEM_FAILED);
    sem_close(stale);
    StopEvent event;
    ASSERT_TRUE(event.create(self));
    Waiter waiter(event);
    EXPECT_FALSE(waiter.ready_within(300ms)) << "a left-over set event stopped the new run";
}

TEST(ProcessWatch, ProcessIsRunningTellsLivingFromGoneProcesses)
{
    EXPECT_TRUE(process_is_running(current_process_id()));
    EXPECT_FALSE(process_is_running(0));
    EXPECT_FALSE(process_is_running(-1));

    const pid_t living = spawn_child(10s);
    ASSERT_GT(living, 0);
    EXPECT_TRUE(process_is_running(living));
    kill(living, SIGKILL);

    // Ended but not collected: still has an id, yet counts as gone.
    const auto until = Clock::now() + 5s;
    std::string state;
    // A killed child stays a zombie until it is reaped. Its state letter follows the closing
    // parenthesis of the command name in /proc/<pid>/stat, and this loop polls every 5 ms for up
    // to 5 s.
    while (Clock::now() < until) {
        std::ifstream stat_file("/proc/" + std::to_string(living) + "/stat");
        std::getline(stat_file, state);
        if (state.find(") Z ") != std::string::npos)
            break;
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_NE(state.find(") Z "), std::string::npos) << state;
    EXPECT_FALSE(process_is_running(living));
    // After reaping, the id no longer names any process.
    waitpid(living, nullptr, 0);
    EXPECT_FALSE(process_is_running(living));
}

} // namespace
