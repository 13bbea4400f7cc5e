#pragma once

#include "engine_options.h"
#include "run_control.h"
#include "srt_output.h"
#include "srt_stats.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One receiver address of a run, with the passphrase from the ingest input file that
// replaces the address's own (empty: the address's own, if any).
struct OutputTarget {
    std::string url;
    std::string passphrase;
};

enum class OutputState {
    CONNECTING, // its connection is being made; a listener waits for its receiver
    JOINING,    // connected, takes the stream from the next keyframe on
    ON_AIR,     // takes every byte the muxer writes
    RETRYING,   // lost; the next try is due at next_try (only with --hold-output)
    OUT,        // lost for good
};

// One target and its current connection. Each try gets a fresh SrtOutput, since an
// SrtOutput never reopens; srt is null between a loss and the next try.
struct FanoutOutput {
    int number = 0; // 0: the --srt-url target; n: the n-th --also-srt-url target
    OutputTarget target;
    bool listener = false;
    std::unique_ptr<SrtOutput> srt;
    OutputState state = OutputState::CONNECTING;
    bool listening_told = false; // its srt_listening line is written
    bool connected_once = false; // its srt_connected line is written
    bool lost = false;           // output_lost written, output_restored not yet
    std::chrono::steady_clock::time_point next_try{};
    std::chrono::milliseconds retry_delay{0};
    SrtStats totals; // of its connections closed so far
    bool has_totals = false;
};

// The TS byte stream of one muxer, copied into one SrtOutput per target. With one target
// and without hold every call is exactly what that one SrtOutput does on its own (a full
// queue waits up to SRT_WRITE_WAIT, a failure ends the run). Otherwise a write never
// waits: an output whose queue is full is dropped ("too_slow") and the others carry on.
// With hold every output recovers by itself: a caller calls again after a back-off, a
// listener waits for its next receiver, and a returning output takes the stream from the
// next keyframe, which the muxer then starts with PAT and PMT.
//
// Pipeline thread only, and it holds no lock: each SrtOutput guards itself, and the
// outputs never touch one another.
// A bound, never connected libsrt socket on a free IPv4 port: the callers of the run bind
// to the same port and so share one UDP socket and libsrt's threads behind it.
struct SharedUdpPort {
    SharedUdpPort() = default;
    ~SharedUdpPort();
    SharedUdpPort(const SharedUdpPort &) = delete;
    SharedUdpPort &operator=(const SharedUdpPort &) = delete;
    bool open(); // false: each caller keeps a UDP socket of its own
    SRTSOCKET socket = SRT_INVALID_SOCK;
    int port = 0;
    bool started = false; // srt_cleanup due
};

struct OutputFanout {
    explicit OutputFanout(RunControl &run);
    OutputFanout(const OutputFanout &) = delete;
    OutputFanout &operator=(const OutputFanout &) = delete;

    RunControl &run;
    SharedUdpPort caller_port; // declared first: outlives every output's socket
    std::vector<FanoutOutput> outputs;
    bool hold = false;        // --hold-output: every output recovers by itself
    bool hint_events = false; // --hint-events
    bool failed = false;      // every output is lost for good: the stream has nowhere to go
};

// The targets of a run: --srt-url first, then each --also-srt-url with its passphrase.
std::vector<OutputTarget> output_targets(const EngineOptions &options);

// Back-off of a caller whose receiver went away: doubles from the first to the last.
constexpr std::chrono::milliseconds OUTPUT_RETRY_FIRST{250};
constexpr std::chrono::milliseconds OUTPUT_RETRY_LAST{2000};

// Sets the targets (the first is --srt-url) before the start; a connection object is
// made for each.
void fanout_configure(OutputFanout &fanout, const std::vector<OutputTarget> &targets, bool hold,
                      bool hint_events);

// Exactly one target and no hold: every event and log line as a run without fan-out.
bool fanout_single(const OutputFanout &fanout);

// The "output" member of an output's event lines; -1 (none) with one target.
int output_member(const OutputFanout &fanout, const FanoutOutput &output);

// Checks every address, then starts every output together and returns once the first
// one is connected and every other caller has connected or failed, at most a second
// later (true), or when none could be connected (false, error says why; with several
// targets an address error names its target: "SRT output N: ..."). A listener waits for
// its receiver without a time limit; a stop ends that wait. The outputs still connecting
// go on doing so and are taken in by fanout_poll.
bool fanout_start(OutputFanout &fanout, std::string &error);

// After a successful start: "srt_connected" for each output connected so far.
void fanout_announce_connected(OutputFanout &fanout);

// Hands one write of the muxer to every output on air. False when the stream cannot go
// on: the one output of a single-target run failed, or the last output is lost.
bool fanout_write(OutputFanout &fanout, const uint8_t *data, int32_t size);

// Once per turn of the relay loop: outputs that connected, failed or are due another try.
// Writes their event lines. Nothing to do for a single-target run.
void fanout_poll(OutputFanout &fanout);

// True while an output waits for a keyframe to join at.
bool fanout_joining(const OutputFanout &fanout);
// The next write starts a keyframe with PAT and PMT: every waiting output joins there.
void fanout_join(OutputFanout &fanout);

// Normal end: each output on air drains and closes, the others close. False when the
// stream was not delivered: a single output failed, or every output that was on air at
// the end failed (the unacknowledged tail counts). With several targets each output that
// failed while another delivered gives "output_lost".
bool fanout_finish(OutputFanout &fanout);

// End after a stop: every output closes at once, queued bytes dropped.
void fanout_close(OutputFanout &fanout);

// Advice on a lossy link for each output that failed in file mode over one.
void fanout_advise_on_loss(OutputFanout &fanout);

// The summary of every connection an output had: what its closed connections sent
// together with the one it has now. False when it never had a connection.
bool output_totals(const FanoutOutput &output, SrtStats &out);
