#include "srt_output.h"

#include "events_log.h"
#include "srt_address.h"
#include "protocol/engine_protocol.h"

// getaddrinfo and addrinfo come with srt.h, which includes each system's socket headers.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <system_error>
#include <thread>

namespace {

// Longest time the end of a graceful finish waits for the receiver to acknowledge
// one more byte of what libsrt still holds.
constexpr std::chrono::milliseconds DELIVERY_WAIT{SRT_SEND_TIMEOUT_MS};
// libsrt tells nobody when its send buffer has emptied: the drain looks again after
// this long (a stop ends the look-out at once).
constexpr std::chrono::milliseconds DELIVERY_CHECK{5};
// Beyond the receiver's latency, for its clock drift and the time to hand the data on.
constexpr std::chrono::milliseconds PLAYOUT_MARGIN{100};
// Longest a stop lets a socket still in its handshake finish it before closing it.
constexpr std::chrono::milliseconds HANDSHAKE_SETTLE{400};
constexpr std::chrono::milliseconds HANDSHAKE_CHECK{5};
// Most chunks the sender takes from the queue at once.
constexpr size_t SRT_SEND_BATCH_CHUNKS = 64;

// Owns one libsrt socket handle until it is released to someone else.
class OwnedSrtSocket {
public:
    explicit OwnedSrtSocket(SRTSOCKET s = SRT_INVALID_SOCK) : s_(s) { }
    ~OwnedSrtSocket() { reset(); }
    OwnedSrtSocket(const OwnedSrtSocket &) = delete;
    OwnedSrtSocket &operator=(const OwnedSrtSocket &) = delete;
    SRTSOCKET get() const { return s_; }
    SRTSOCKET release()
    {
        const SRTSOCKET s = s_;
        s_ = SRT_INVALID_SOCK;
        return s;
    }
    void reset(SRTSOCKET s = SRT_INVALID_SOCK)
    {
        if (s_ != SRT_INVALID_SOCK)
            srt_close(s_);
        s_ = s;
    }

private:
    SRTSOCKET s_;
};

class OwnedSrtEpoll {
public:
    explicit OwnedSrtEpoll(int id) : id_(id) { }
    ~OwnedSrtEpoll()
    {
        if (id_ >= 0)
            srt_epoll_release(id_);
    }
    OwnedSrtEpoll(const OwnedSrtEpoll &) = delete;
    OwnedSrtEpoll &operator=(const OwnedSrtEpoll &) = delete;
    int get() const { return id_; }

private:
    int id_;
};

bool set_options(SRTSOCKET s, const SrtAddress &address, std::string &error)
{
    for (const SrtSocketOption &option : srt_socket_options(address)) {
        if (srt_setsockopt(s, 0, option.id, option.value.data(), static_cast<int>(option.value.size()))
            == SRT_ERROR) {
            error = srt_getlasterror_str();
            return false;
        }
    }
    return true;
}

std::string bound_port(SRTSOCKET s, const std::string &fallback)
{
    sockaddr_storage bound{};
    int length = sizeof bound;
    if (srt_getsockname(s, reinterpret_cast<sockaddr *>(&bound), &length) == SRT_ERROR)
        return fallback;
    if (bound.ss_family == AF_INET6)
        return std::to_string(ntohs(reinterpret_cast<const sockaddr_in6 *>(&bound)->sin6_port));
    if (bound.ss_family == AF_INET)
        return std::to_string(ntohs(reinterpret_cast<const sockaddr_in *>(&bound)->sin_port));
    return fallback;
}

} // namespace

SrtOutput::SrtOutput(RunControl &run_control) : run(run_control)
{
    // Opened before any thread can wake it; start refuses to run without it.
    wake_pipe.open();
}

SrtOutput::~SrtOutput()
{
    close();
}

bool SrtOutput::start(const std::string &url, const std::string &passphrase, std::string &error)
{
    if (!launch(url, passphrase, error))
        return false;
    std::unique_lock<std::mutex> handshake(handshake_lock);
    bool announced = false;
    for (;;) {
        handshake_cond.wait(handshake,
                            [this, announced] { return connect_done || (listening && !announced); });
        if (connect_done)
            break;
        announced = true;
        handshake.unlock();
        emit_event(engine_protocol::EVENT_SRT_LISTENING);
        handshake.lock();
    }
    handshake.unlock();
    return settle(error);
}

bool SrtOutput::launch(const std::string &url, const std::string &passphrase, std::string &error)
{
    if (!parse_srt_url(address, url, error))
        return false;
    if (!passphrase.empty())
        address.passphrase = passphrase;
    if (!wake_pipe.valid()) {
        error = "SRT connection failed";
        log_line("SRT connect failed: cannot make the wake-up pipe");
        return false;
    }
    // 1 means libsrt was already started in this process, which is fine.
    if (srt_startup() < 0) {
        error = "srt_startup failed";
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(lifecycle_lock);
        started = true;
    }
    failed = false;
    {
        std::lock_guard<std::mutex> lock(handshake_lock);
        connect_done = false;
        connected = false;
    }
    stop_registration = run.on_stop([this](StopKind kind) {
        if (kind == StopKind::ABORT)
            abort();
        else
            wake();
    });

    try {
        sender_thread = std::thread(&SrtOutput::sender_main, this);
    } catch (const std::system_error &e) {
        log_line(std::string("SRT connect failed: cannot start the sender thread: ") + e.what());
        failed = true;
        stop_registration.reset();
        error = "SRT connection failed";
        return false;
    }
    return true;
}

SrtOutput::Handshake SrtOutput::handshake_state()
{
    std::lock_guard<std::mutex> lock(handshake_lock);
    if (connect_done)
        return connected ? Handshake::CONNECTED : Handshake::FAILED;
    return listening ? Handshake::LISTENING : Handshake::PENDING;
}

bool SrtOutput::settle(std::string &error)
{
    bool ok;
    {
        std::lock_guard<std::mutex> lock(handshake_lock);
        ok = connected;
    }
    if (ok) {
        // An abort that came in during the handshake wins: the run is stopping.
        std::lock_guard<std::mutex> lock(lifecycle_lock);
        if (!aborted) {
            active = true;
            return true;
        }
    }
    error = "SRT connection failed";
    sender_thread.join();
    refusal_hint = transfer_mode_hint(reject_reason, address.live);
    if (!refusal_hint.code.empty())
        log_line(SRT_HINT_LOG_PREFIX + refusal_hint.advice);
    stop_registration.reset();
    return false;
}

bool SrtOutput::write(const uint8_t *data, int32_t size)
{
    if (!active || failed || data == nullptr || size <= 0)
        return false;
    if (queue.push(data, static_cast<size_t>(size)))
        return true;
    if (active) {
        log_line("SRT output queue stalled");
        failed = true;
    }
    queue.close_queue();
    return false;
}

SrtOutput::WriteResult SrtOutput::write_now(const uint8_t *data, int32_t size)
{
    if (!active || failed || data == nullptr || size <= 0)
        return WriteResult::FAILED;
    switch (queue.try_push(data, static_cast<size_t>(size))) {
    case TsOutputQueue::TryPush::PUSHED: return WriteResult::QUEUED;
    case TsOutputQueue::TryPush::FULL: return WriteResult::FULL;
    case TsOutputQueue::TryPush::CLOSED: break;
    }
    return WriteResult::FAILED;
}

void SrtOutput::sender_main()
{
    std::string error;
    const bool ok = connect_socket(error);
    {
        std::lock_guard<std::mutex> lock(handshake_lock);
        connected = ok;
        connect_done = true;
    }
    handshake_cond.notify_all();
    if (!ok) {
        if (!stopped_listening)
            log_line("SRT connect failed: " + error);
        failed = true;
        if (!aborted)
            close_socket();
        return;
    }

    // Everything queued is taken at once and handed to libsrt back to back, so a
    // packet's TS wakes this thread (and libsrt's sending thread) once, not per chunk.
    std::unique_ptr<uint8_t[]> batch(new uint8_t[SRT_SEND_BATCH_CHUNKS * SRT_CHUNK_SIZE]);
    bool drained = false;
    bool sending = true;
    while (sending) {
        const size_t n = queue.take_chunks(batch.get(), SRT_SEND_BATCH_CHUNKS);
        if (n == 0) {
            drained = !queue.closed();
            break;
        }
        for (size_t done = 0; done < n; done += SRT_CHUNK_SIZE) {
            if (!send_chunk(batch.get() + done, std::min(SRT_CHUNK_SIZE, n - done))) {
                queue.close_queue();
                sending = false;
                break;
            }
        }
    }
    if (drained)
        wait_for_delivery();
    close_socket();
}

// With linger off, srt_close discards whatever libsrt still holds, so a graceful end
// first waits until the receiver has acknowledged every byte handed to srt_send.
void SrtOutput::wait_for_delivery()
{
    SRTSOCKET s;
    {
        std::lock_guard<std::mutex> lock(socket_lock);
        s = sock;
    }
    if (s == SRT_INVALID_SOCK)
        return;
    using clock = std::chrono::steady_clock;
    size_t last_bytes = SIZE_MAX;
    clock::time_point last_progress = clock::now();
    while (!aborted) {
        size_t blocks = 0;
        size_t bytes = 0;
        const int buffer_rc = srt_getsndbuffer(s, &blocks, &bytes);
        if (buffer_rc < 0 || srt_getsockstate(s) != SRTS_CONNECTED) {
            // The connection broke with bytes still unacknowledged: they never arrived.
            if (buffer_rc >= 0 && bytes > 0) {
                log_line("SRT send failed: the connection ended before the receiver acknowledged the last "
                         + std::to_string(bytes) + " bytes");
                failed = true;
            }
            return;
        }
        if (bytes == 0) {
            if (address.live)
                hold_for_playout(s);
            return;
        }
        const clock::time_point now = clock::now();
        if (bytes < last_bytes) {
            last_bytes = bytes;
            last_progress = now;
        } else if (now - last_progress >= DELIVERY_WAIT) {
            log_line("SRT send failed: receiver did not acknowledge the last " + std::to_string(bytes)
                     + " bytes");
            failed = true;
            return;
        }
        if (!run.wait_for(DELIVERY_CHECK) && !aborted) {
            delivery_cut_short = true;
            log_line("stop: not waiting for the receiver to acknowledge the last " + std::to_string(bytes)
                     + " bytes");
            return;
        }
    }
}

// A live receiver hands each packet on only once its latency has passed since it was
// sent; closing as soon as everything is acknowledged would cut off that last stretch.
// The receiver leaving, an abort and any stop of the run end the hold at once.
void SrtOutput::hold_for_playout(SRTSOCKET s)
{
    int32_t latency_ms = 0;
    int length = sizeof latency_ms;
    if (srt_getsockflag(s, SRTO_PEERLATENCY, &latency_ms, &length) == SRT_ERROR || latency_ms <= 0)
        return;
    const int hold_ms = latency_ms + static_cast<int>(PLAYOUT_MARGIN.count());
    if (!aborted && run.running())
        wait_socket(s, SRT_EPOLL_ERR, hold_ms, true);
}

SrtOutput::WaitResult SrtOutput::wait_socket(SRTSOCKET s, int events, int timeout_ms, bool watch_wake)
{
    const OwnedSrtEpoll poll(srt_epoll_create());
    if (poll.get() < 0 || srt_epoll_add_usock(poll.get(), s, &events) == SRT_ERROR)
        return WaitResult::FAILED;
    const int wake_events = SRT_EPOLL_IN;
    if (watch_wake && srt_epoll_add_ssock(poll.get(), wake_pipe.read_handle(), &wake_events) == SRT_ERROR)
        return WaitResult::FAILED;
    // Both lists: libsrt reports a socket that may write only in the second.
    SRTSOCKET readable[1];
    int readable_count = 1;
    SRTSOCKET writable[1];
    int writable_count = 1;
    SYSSOCKET woken[1];
    int woken_count = 1;
    const int n =
        srt_epoll_wait(poll.get(), readable, &readable_count, writable, &writable_count, timeout_ms,
                       watch_wake ? woken : nullptr, watch_wake ? &woken_count : nullptr, nullptr, nullptr);
    if (n <= 0)
        return srt_getlasterror(nullptr) == SRT_ETIMEOUT ? WaitResult::TIMEOUT : WaitResult::FAILED;
    if (watch_wake && woken_count > 0)
        return WaitResult::WOKEN;
    return WaitResult::READY;
}

bool SrtOutput::connect_socket(std::string &error)
{
    if (address.listener)
        return accept_socket(error);
    const SRTSOCKET s = srt_create_socket();
    if (s == SRT_INVALID_SOCK) {
        error = srt_getlasterror_str();
        return false;
    }
    if (!set_options(s, address, error)) {
        srt_close(s);
        return false;
    }
    {
        std::lock_guard<std::mutex> lifecycle(lifecycle_lock);
        if (aborted) {
            srt_close(s);
            error = "SRT dropped";
            return false;
        }
        std::lock_guard<std::mutex> lock(socket_lock);
        sock = s;
    }
    // From here on an abort wakes the watch below; the socket itself is closed by
    // release once its handshake has settled.

    const AddrInfoList list = resolve_srt_address(address.host, address.port, false, error);
    if (!list)
        return false;
    // libsrt lets a caller that binds no port of its own share the UDP socket of another
    // socket of this process, a listening one included, whose handshakes then go astray:
    // such a caller gets a UDP socket of its own. IPv4 callers share one on purpose.
    if (own_udp_socket && shared_udp_port > 0 && list.get()->ai_family == AF_INET) {
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(static_cast<uint16_t>(shared_udp_port));
        if (srt_bind(s, reinterpret_cast<const sockaddr *>(&any), sizeof any) == SRT_ERROR) {
            error = srt_getlasterror_str();
            return false;
        }
    } else if (own_udp_socket) {
        const bool reuse = false;
        if (srt_setsockflag(s, SRTO_REUSEADDR, &reuse, sizeof reuse) == SRT_ERROR) {
            error = srt_getlasterror_str();
            return false;
        }
    }
    for (const addrinfo *a = list.get(); a != nullptr; a = a->ai_next) {
        if (connect_address(s, a->ai_addr, static_cast<int>(a->ai_addrlen), error))
            return true;
    }
    return false;
}

// libsrt's srt_close waits for a blocking srt_connect to time out, which would make an
// abort wait for the network. So the connect runs non-blocking and this thread watches
// the socket state, which an abort's srt_close ends at once.
bool SrtOutput::connect_address(SRTSOCKET s, const sockaddr *addr, int addr_len, std::string &error)
{
    const bool blocking = false;
    if (srt_setsockflag(s, SRTO_RCVSYN, &blocking, sizeof(blocking)) == SRT_ERROR
        || srt_connect(s, addr, addr_len) == SRT_ERROR) {
        error = aborted ? "SRT dropped" : srt_getlasterror_str();
        return false;
    }
    // libsrt ends the attempt itself after SRTO_CONNTIMEO; the guard only bounds the loop.
    // Only an abort cuts the attempt short: any other stop lets it end, and the relay
    // loop then stops on its own.
    using clock = std::chrono::steady_clock;
    const auto guard =
        clock::now() + std::chrono::milliseconds(SRT_CONNECT_TIMEOUT_MS) + std::chrono::seconds(2);
    bool watch_wake = true;
    SRT_SOCKSTATUS state = srt_getsockstate(s);
    while (state == SRTS_CONNECTING && !aborted && clock::now() < guard) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(guard - clock::now());
        const WaitResult woke = wait_socket(s, SRT_EPOLL_OUT | SRT_EPOLL_ERR,
                                            static_cast<int>(std::max<int64_t>(left.count(), 1)), watch_wake);
        // The wake-up stays readable: after a plain stop, watch the socket alone.
        if (woke == WaitResult::WOKEN)
            watch_wake = false;
        else if (woke == WaitResult::FAILED)
            break;
        state = srt_getsockstate(s);
    }
    if (state == SRTS_CONNECTED && !aborted) {
        // Back to the default; sends never depended on it.
        const bool restore = true;
        srt_setsockflag(s, SRTO_RCVSYN, &restore, sizeof(restore));
        return true;
    }
    if (aborted)
        error = "SRT dropped";
    else if (state == SRTS_CONNECTING)
        error = "connection attempt did not end";
    else {
        reject_reason = srt_getrejectreason(s);
        error = std::string("Connection setup failure: ") + srt_rejectreason_str(reject_reason);
    }
    return false;
}

// The listener binds, says so, and waits without a time limit for one receiver; then the
// accepted socket carries the stream exactly as a caller's would. Only a stop of the run
// (or an abort) ends the wait early.
bool SrtOutput::accept_socket(std::string &error)
{
    OwnedSrtSocket listener(srt_create_socket());
    if (listener.get() == SRT_INVALID_SOCK) {
        error = srt_getlasterror_str();
        return false;
    }
    if (!set_options(listener.get(), address, error))
        return false;

    const AddrInfoList list = resolve_srt_address(address.host, address.port, true, error);
    if (!list)
        return false;
    bool bound = false;
    for (const addrinfo *a = list.get(); a != nullptr && !bound; a = a->ai_next)
        bound = srt_bind(listener.get(), a->ai_addr, static_cast<int>(a->ai_addrlen)) != SRT_ERROR;
    if (!bound || srt_listen(listener.get(), 1) == SRT_ERROR) {
        error = srt_getlasterror_str();
        return false;
    }
    log_line("SRT listening on " + (address.host.empty() ? std::string("*") : address.host) + ":"
             + bound_port(listener.get(), address.port) + ", waiting for a receiver");
    {
        std::lock_guard<std::mutex> lock(handshake_lock);
        listening = true;
    }
    handshake_cond.notify_all();

    // Waiting in epoll rather than in srt_accept lets a stop's wake-up end the wait.
    const WaitResult woke = aborted || !run.running()
                                ? WaitResult::WOKEN
                                : wait_socket(listener.get(), SRT_EPOLL_IN | SRT_EPOLL_ERR, -1, true);
    if (woke == WaitResult::WOKEN) {
        stopped_listening = true;
        log_line("SRT listening stopped, no receiver called in");
        error = "SRT dropped";
        return false;
    }
    if (woke != WaitResult::READY) {
        error = srt_getlasterror_str();
        return false;
    }
    OwnedSrtSocket accepted;
    sockaddr_storage peer{};
    int peer_length = sizeof peer;
    accepted.reset(srt_accept(listener.get(), reinterpret_cast<sockaddr *>(&peer), &peer_length));
    if (accepted.get() == SRT_INVALID_SOCK) {
        error = srt_getlasterror_str();
        return false;
    }
    std::lock_guard<std::mutex> lifecycle(lifecycle_lock);
    if (aborted) {
        stopped_listening = true;
        error = "SRT dropped";
        return false;
    }
    std::lock_guard<std::mutex> lock(socket_lock);
    sock = accepted.release();
    return true;
}

bool SrtOutput::send_chunk(const uint8_t *bytes, size_t count)
{
    SRTSOCKET s;
    {
        std::lock_guard<std::mutex> lock(socket_lock);
        s = sock;
    }
    if (s == SRT_INVALID_SOCK) {
        failed = true;
        return false;
    }
    size_t sent = 0;
    while (sent < count) {
        const int r =
            srt_send(s, reinterpret_cast<const char *>(bytes) + sent, static_cast<int>(count - sent));
        if (r >= 1) {
            sent += static_cast<size_t>(r);
            continue;
        }
        if (!aborted)
            log_line(std::string("SRT send failed: ") + srt_getlasterror_str());
        failed = true;
        return false;
    }
    return true;
}

void SrtOutput::close_socket()
{
    SRTSOCKET s;
    {
        std::lock_guard<std::mutex> lock(socket_lock);
        s = sock;
        sock = SRT_INVALID_SOCK;
    }
    if (s == SRT_INVALID_SOCK)
        return;
    // The last figures of the connection, for the end-of-run summary.
    SRT_TRACEBSTATS trace{};
    if (srt_bstats(s, &trace, 0) != SRT_ERROR) {
        std::lock_guard<std::mutex> lock(stats_lock);
        last_stats = stats_from_trace(trace);
        has_final_stats = true;
    }
    srt_close(s);
}

bool SrtOutput::sample_stats(SrtStats &out, bool restart_interval)
{
    SRTSOCKET s;
    {
        std::lock_guard<std::mutex> lock(socket_lock);
        s = sock;
    }
    SRT_TRACEBSTATS trace{};
    // Clearing restarts libsrt's interval, so the rate covers the time since the last sample.
    if (s == SRT_INVALID_SOCK || srt_bstats(s, &trace, restart_interval ? 1 : 0) == SRT_ERROR)
        return false;
    out = stats_from_trace(trace);
    return true;
}

bool SrtOutput::final_stats(SrtStats &out)
{
    std::lock_guard<std::mutex> lock(stats_lock);
    if (has_final_stats)
        out = last_stats;
    return has_final_stats;
}

void SrtOutput::abort()
{
    std::lock_guard<std::mutex> lock(lifecycle_lock);
    if (aborted.exchange(true))
        return;
    active = false;
    queue.close_queue();
    if (!in_handshake())
        close_socket();
    wake_pipe.wake();
    log_line("SRT closed, buffered TS dropped");
}

void SrtOutput::wake()
{
    wake_pipe.wake();
}

void SrtOutput::finish()
{
    bool graceful;
    {
        std::lock_guard<std::mutex> lock(lifecycle_lock);
        const bool was_active = active.exchange(false);
        graceful = was_active && !aborted;
    }
    if (graceful)
        queue.mark_finishing();
    if (sender_thread.joinable())
        sender_thread.join();
    if (graceful)
        log_line("SRT queue high-water " + std::to_string(queue.high_water()) + "/"
                 + std::to_string(SRT_QUEUE_CAPACITY) + " bytes");
    release();
}

void SrtOutput::close()
{
    abort();
    if (sender_thread.joinable())
        sender_thread.join();
    release();
}

void SrtOutput::release()
{
    stop_registration.reset();
    std::lock_guard<std::mutex> lock(lifecycle_lock);
    let_handshake_settle();
    close_socket();
    if (started) {
        srt_cleanup();
        started = false;
    }
}

bool SrtOutput::in_handshake()
{
    std::lock_guard<std::mutex> lock(socket_lock);
    return sock != SRT_INVALID_SOCK && srt_getsockstate(sock) == SRTS_CONNECTING;
}

// libsrt 1.5.1 can deadlock in the srt_cleanup that ends its last user when a socket
// was closed in the middle of its handshake: the cleanup's collector holds the global
// lock while it joins the receive thread, which may be handling the receiver's answer
// to that handshake and need the same lock. Leaving libsrt started instead crashes it
// at exit. So a stop lets a handshake under way finish or fail first: a receiver that
// answers does so within a round trip, and one that never answers sends nothing that
// could race the cleanup. The wait is short enough for a stop to end the engine well
// within the 800 ms its starter allows.
void SrtOutput::let_handshake_settle()
{
    const auto limit = std::chrono::steady_clock::now() + HANDSHAKE_SETTLE;
    while (in_handshake() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(HANDSHAKE_CHECK);
}
