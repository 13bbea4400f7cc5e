#include "run_control.h"

#include "events_log.h"
#include "process_watch.h"
#include "wake_pipe.h"

#include <csignal>
#include <system_error>
#include <utility>

namespace {

// A signal handler may touch nothing but lock-free atomics and async-signal-safe calls:
// it counts the signal and writes one byte into this pipe, and the signal thread of the
// run control that watches signals turns that into a stop. The pipe is made once, before
// the handler is installed, and lives as long as the process.
std::atomic<uint64_t> stop_signals{0};
WakePipe signal_pipe;
std::atomic<bool> signal_pipe_ready{false};
std::atomic<bool> signal_watcher_taken{false};

bool open_signal_pipe()
{
    static std::once_flag once;
    std::call_once(once, [] { signal_pipe_ready.store(signal_pipe.open()); });
    return signal_pipe_ready.load();
}

} // namespace

void on_stop_signal(int signal_number)
{
    if (signal_number != SIGINT && signal_number != SIGTERM)
        return;
    stop_signals.fetch_add(1);
    if (signal_pipe_ready.load())
        signal_pipe.wake();
}

void install_stop_signal_handlers()
{
    open_signal_pipe();
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
}

uint64_t stop_signal_count()
{
    return stop_signals.load();
}

RunControl::Registration::Registration(Registration &&other) noexcept
    : run_(std::exchange(other.run_, nullptr)), id_(std::exchange(other.id_, 0))
{
}

RunControl::Registration &RunControl::Registration::operator=(Registration &&other) noexcept
{
    if (this != &other) {
        reset();
        run_ = std::exchange(other.run_, nullptr);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void RunControl::Registration::reset()
{
    if (run_ != nullptr)
        run_->unregister(id_);
    run_ = nullptr;
    id_ = 0;
}

RunControl::RunControl() : signal_baseline_(stop_signals.load()) { }

RunControl::~RunControl()
{
    shut_down();
}

void RunControl::notify(StopKind kind)
{
    {
        // Taken so that a waiter between its check and its sleep cannot miss the wake-up.
        std::lock_guard<std::mutex> lock(wait_lock_);
    }
    wait_cond_.notify_all();
    std::lock_guard<std::mutex> lock(handlers_lock_);
    for (auto &entry : handlers_)
        entry.second(kind);
}

void RunControl::stop()
{
    if (running_.exchange(false))
        notify(StopKind::STOP);
}

void RunControl::abort()
{
    // Cleared first, so a relay loop whose write fails from the abort ends as stopped.
    running_.exchange(false);
    if (!aborted_.exchange(true))
        notify(StopKind::ABORT);
}

bool RunControl::wait_until(std::chrono::steady_clock::time_point until)
{
    std::unique_lock<std::mutex> lock(wait_lock_);
    return !wait_cond_.wait_until(lock, until, [this] { return !running_.load(); });
}

bool RunControl::wait_for(std::chrono::steady_clock::duration duration)
{
    return wait_until(std::chrono::steady_clock::now() + duration);
}

RunControl::Registration RunControl::on_stop(StopHandler handler)
{
    std::lock_guard<std::mutex> lock(handlers_lock_);
    if (aborted_.load())
        handler(StopKind::ABORT);
    else if (!running_.load())
        handler(StopKind::STOP);
    const uint64_t id = next_id_++;
    handlers_.emplace(id, std::move(handler));
    return Registration(*this, id);
}

void RunControl::unregister(uint64_t id)
{
    std::lock_guard<std::mutex> lock(handlers_lock_);
    handlers_.erase(id);
}

bool RunControl::watch_stop_event()
{
    if (event_thread_.joinable())
        return false;
    if (!event_.create(current_process_id())) {
        log_line("cannot create the stop event: " + event_.error());
        return false;
    }
    try {
        event_thread_ = std::thread([this] {
            event_.wait();
            if (!disarmed_.load())
                abort();
        });
    } catch (const std::system_error &e) {
        // Without a waiter the event would be set in vain: remove it, so the front-end
        // finds no event and ends the process at once.
        log_line(std::string("cannot start the stop-event thread: ") + e.what());
        event_.close();
        return false;
    }
    return true;
}

bool RunControl::watch_process(int32_t pid)
{
    if (watch_thread_.joinable() || pid < 1)
        return false;
    try {
        watch_thread_ = std::thread([this, pid] {
            do {
                if (!process_is_running(pid)) {
                    if (!disarmed_.load())
                        stop();
                    return;
                }
            } while (wait_for(PARENT_POLL_INTERVAL));
        });
    } catch (const std::system_error &e) {
        log_line(std::string("cannot start the parent-watch thread: ") + e.what());
        return false;
    }
    return true;
}

bool RunControl::watch_stop_signals()
{
    if (signal_thread_.joinable() || !open_signal_pipe() || signal_watcher_taken.exchange(true))
        return false;
    signal_watch_done_.store(false);
    try {
        signal_thread_ = std::thread([this] {
            while (!signal_watch_done_.load()) {
                if (stop_signals.load() != signal_baseline_) {
                    if (!disarmed_.load())
                        stop();
                    return;
                }
                signal_pipe.wait();
            }
        });
    } catch (const std::system_error &e) {
        log_line(std::string("cannot start the signal thread: ") + e.what());
        signal_watcher_taken.store(false);
        return false;
    }
    return true;
}

void RunControl::shut_down()
{
    disarmed_.store(true);
    stop();
    if (event_thread_.joinable()) {
        event_.set();
        event_thread_.join();
    }
    event_.close();
    if (watch_thread_.joinable())
        watch_thread_.join();
    if (signal_thread_.joinable()) {
        signal_watch_done_.store(true);
        signal_pipe.wake();
        signal_thread_.join();
        signal_watcher_taken.store(false);
    }
}
