#pragma once

#include "stop_event.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

// Poll interval of the parent watch: a process that ends tells nobody.
constexpr std::chrono::milliseconds PARENT_POLL_INTERVAL{100};

// How a run was told to stop.
enum class StopKind {
    STOP,  // a signal, the watched process gone, or the run driver's shutdown: the relay
           // loop ends at its next turn and closes the output on its stop path
    ABORT, // the stop event: in addition, whatever is open is cut short at once
};

// The stop state of one engine run. The run driver makes it and hands it by reference
// to the relay loop, the inputs and the outputs; nothing about a run's stop is kept
// process-wide. Stopping only ever goes one way: once stopped, a run stays stopped.
//
// Parts that block on something of their own (a socket, a connect) register a handler
// that cuts them short; parts that wait for time use wait_for/wait_until, which a stop
// ends at once.
class RunControl {
public:
    using StopHandler = std::function<void(StopKind)>;

    // Keeps a handler registered; unregisters it when destroyed or reset. Once reset
    // returns, the handler is not running and will not run again, so the part may go.
    class Registration {
    public:
        Registration() = default;
        Registration(RunControl &run, uint64_t id) : run_(&run), id_(id) { }
        Registration(Registration &&other) noexcept;
        Registration &operator=(Registration &&other) noexcept;
        ~Registration() { reset(); }
        void reset();

    private:
        RunControl *run_ = nullptr;
        uint64_t id_ = 0;
    };

    RunControl();
    ~RunControl(); // shut_down()
    RunControl(const RunControl &) = delete;
    RunControl &operator=(const RunControl &) = delete;

    // False once the run was stopped. Any thread, no lock.
    bool running() const { return running_.load(); }

    // Stops the run: waits end, handlers run once with STOP. Any thread; repeats are
    // harmless.
    void stop();
    // Stops the run and cuts short whatever is open: handlers run once with ABORT
    // (also after an earlier stop).
    void abort();

    // Sleeps for the time given or until the run stops. True when the full time passed
    // while running; false as soon as (or when already) stopped.
    bool wait_for(std::chrono::steady_clock::duration duration);
    bool wait_until(std::chrono::steady_clock::time_point until);

    // Registers how to cut a part short. A run that is already stopped calls the handler
    // at once with how it stopped. The handler runs on the stopping thread under the
    // registry lock: it must be quick and must not register, unregister or stop.
    [[nodiscard]] Registration on_stop(StopHandler handler);

    // The sources of a stop. Each starts one thread, joined by shut_down, and returns
    // false when it cannot (a thread that would not start is logged); the run then goes
    // on without that source.
    // The named stop event of this process: setting it aborts the run. False (logged)
    // when the event cannot be created, for instance because another user holds its name:
    // the run driver then refuses to start.
    bool watch_stop_event();
    // The process pid: once it is gone (or cannot be checked) the run stops.
    bool watch_process(int32_t pid);
    // SIGINT and SIGTERM (after install_stop_signal_handlers) stop the run. One run
    // control at a time may watch them.
    bool watch_stop_signals();

    // End of the run: stops it without aborting anything (the sources are disarmed
    // first, so the stop event set from here aborts nothing), joins the threads and
    // removes the stop event. Safe to repeat.
    void shut_down();

private:
    void notify(StopKind kind);
    void unregister(uint64_t id);

    std::atomic<bool> running_{true};
    std::atomic<bool> aborted_{false};
    std::atomic<bool> disarmed_{false}; // the sources no longer stop the run

    std::mutex wait_lock_; // pairs with wait_cond_; guards nothing else
    std::condition_variable wait_cond_;

    std::mutex handlers_lock_; // guards the two below; held while handlers run
    std::map<uint64_t, StopHandler> handlers_;
    uint64_t next_id_ = 1;

    StopEvent event_;
    std::thread event_thread_;
    std::thread watch_thread_;
    std::thread signal_thread_;
    std::atomic<bool> signal_watch_done_{false};
    uint64_t signal_baseline_ = 0; // signals counted before this run began
};

// Installs on_stop_signal for SIGINT and SIGTERM.
void install_stop_signal_handlers();

// The handler: counts the signal and wakes the thread that turns it into a stop. Any
// other signal number changes nothing.
void on_stop_signal(int signal_number);

// SIGINT and SIGTERM received by this process so far.
uint64_t stop_signal_count();
