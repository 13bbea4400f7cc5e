#pragma once

#include "run_control.h"
#include "srt_refusal_hint.h"
#include "srt_stats.h"
#include "srt_url.h"
#include "ts_output_queue.h"
#include "wake_pipe.h"

#include <srt/srt.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

// One SRT connection carrying the TS byte stream of a run: as caller (the default), or as
// listener that waits for one receiver to call in (mode=listener). The muxer starts it,
// feeds it with write, and ends it with finish (graceful) or close (drop). While
// started it is registered with its run: a stop wakes its waits for the network and the
// end-of-run hold, an abort (the stop event) aborts it.
//
// Lock order: the run's handler lock, then lifecycle_lock, then the queue lock or
// socket_lock; handshake_lock nests with none of them, and the locks of two outputs of
// one run never nest. No lock is held across
// getaddrinfo or a libsrt call that may wait for the network (the connect runs
// non-blocking, so srt_close under a lock returns at once).
struct SrtOutput {
    explicit SrtOutput(RunControl &run);
    ~SrtOutput();
    SrtOutput(const SrtOutput &) = delete;
    SrtOutput &operator=(const SrtOutput &) = delete;

    // Parses url, starts the sender thread and blocks until it has connected (true)
    // or failed; error then holds the address error, "srt_startup failed" or
    // "SRT connection failed", and refusal_hint any advice for the address. A non-empty
    // passphrase replaces the address's own. A listener emits "srt_listening" once bound
    // and waits without a time limit; a stop ends that wait (stopped_listening). Called
    // once, from the relay (main) thread, the only writer of event lines.
    bool start(const std::string &url, const std::string &passphrase, std::string &error);
    // start in steps, for a caller that watches several outputs at once: launch parses
    // url and starts the sender thread without waiting (false: address error or no
    // thread, as start says); handshake_state then tells how far the connection got, and
    // once it is CONNECTED or FAILED, settle finishes the start as start would (without
    // any event line) and returns its result.
    bool launch(const std::string &url, const std::string &passphrase, std::string &error);
    enum class Handshake { PENDING, LISTENING, CONNECTED, FAILED };
    Handshake handshake_state();
    bool settle(std::string &error);
    // Queues TS bytes (producer side). False when not connected, after any failure, or
    // when the receiver took nothing for SRT_WRITE_WAIT; every later call is refused.
    bool write(const uint8_t *data, int32_t size);
    // Queues TS bytes without ever waiting: all of them when they fit now (QUEUED), none
    // when the queue is too full (FULL); FAILED as write would refuse them.
    enum class WriteResult { QUEUED, FULL, FAILED };
    WriteResult write_now(const uint8_t *data, int32_t size);
    // Graceful end: the queued bytes are sent (and acknowledged) before the socket closes.
    void finish();
    // Immediate end: queued bytes are dropped.
    void close();
    // Any thread, any time; effective once. Drops the queue and closes the socket
    // (one still in its handshake is closed by release), joins nothing.
    void abort();
    // Any thread: ends every wait of the sender thread that a stop cuts short.
    void wake();

    // Pipeline thread: what libsrt measured since the previous sample. False when there
    // is no connected socket. Without restart_interval the rate's interval runs on
    // (a look at the totals that leaves the next sample's rate alone).
    bool sample_stats(SrtStats &out, bool restart_interval = true);
    // The totals taken just before the connection's socket was closed. False when no
    // socket was ever closed.
    bool final_stats(SrtStats &out);

    // Internal steps, public for tests.
    bool connect_socket(std::string &error);
    bool accept_socket(std::string &error);
    bool connect_address(SRTSOCKET s, const sockaddr *addr, int addr_len, std::string &error);
    bool send_chunk(const uint8_t *bytes, size_t count);
    void close_socket();
    void sender_main();
    void wait_for_delivery();
    void hold_for_playout(SRTSOCKET s);
    // Waits up to timeout_ms (-1: no limit) for `events` on s, or for a wake-up. The
    // wake-up stays readable once given.
    enum class WaitResult { READY, WOKEN, TIMEOUT, FAILED };
    WaitResult wait_socket(SRTSOCKET s, int events, int timeout_ms, bool watch_wake);
    // Sender joined: closes the socket, runs the due srt_cleanup, unregisters.
    void release();
    bool in_handshake();
    void let_handshake_settle();

    RunControl &run;
    // Set before the start when other outputs of the run live in this process: a caller
    // then never shares their UDP sockets.
    bool own_udp_socket = false;
    // With own_udp_socket: the port of the run's shared UDP socket, which an IPv4 caller
    // binds to so that all of them share libsrt's sending and receiving threads; 0: none.
    int shared_udp_port = 0;
    RunControl::Registration stop_registration; // pipeline thread only
    WakePipe wake_pipe;                         // opened by start, before the sender thread
    TsOutputQueue queue;
    SrtAddress address; // host, port, stream_id, passphrase, pbkeylen

    SRTSOCKET sock = SRT_INVALID_SOCK; // guarded by socket_lock
    bool started = false;              // srt_cleanup due; guarded by lifecycle_lock
    std::atomic<bool> aborted{false};  // set once by abort
    std::atomic<bool> failed{false};   // connect, send or queue failure
    std::atomic<bool> active{false};   // connected and accepting writes
    // A stop ended the graceful end's wait while the receiver still had bytes to
    // acknowledge. Written by the sender thread, read after it is joined.
    std::atomic<bool> delivery_cut_short{false};
    std::thread sender_thread; // touched only by the pipeline thread

    std::mutex lifecycle_lock; // abort, finish, close, socket registration
    std::mutex socket_lock;    // guards sock only
    std::mutex handshake_lock; // guards connect_done, connected
    std::condition_variable handshake_cond;
    bool connect_done = false;
    bool connected = false;
    bool listening = false; // listener bound; guarded by handshake_lock

    // Written by the sender thread before it publishes connect_done.
    int reject_reason = SRT_REJ_UNKNOWN;        // the receiver's refusal of the last connect
    std::atomic<bool> stopped_listening{false}; // a stop ended the wait for a receiver
    SrtRefusalHint refusal_hint;                // set by a failed start, pipeline thread
    bool loss_advised = false;                  // the lossy-link advice was given; pipeline thread

    std::mutex stats_lock; // guards the two below; nests with no other lock
    bool has_final_stats = false;
    SrtStats last_stats;
};
