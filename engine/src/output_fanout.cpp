/*
 * Copies one muxer's byte stream to a list of SRT targets and moves each target through
 * CONNECTING, JOINING, ON_AIR, RETRYING and OUT. fanout_configure builds the outputs and
 * fanout_start launches them together, polling until one is on air. The pipeline thread then calls
 * fanout_write, fanout_poll and fanout_join, and ends with fanout_finish or fanout_close. Every
 * loss goes through lose: the output is either marked OUT, which sets fanout.failed once none is
 * left alive, or given a retry on a doubling back-off. retire folds each closed connection's
 * figures into totals, so output_totals can sum every connection. A single target without hold
 * skips the state machine, and each call goes straight to its one SrtOutput.
 */
#include "output_fanout.h"

#include "events_log.h"
#include "protocol/engine_protocol.h"
#include "srt_loss_hint.h"
#include "srt_url.h"

#include <algorithm>
#include <thread>

using namespace engine_protocol;

namespace {

using Clock = std::chrono::steady_clock;

// How often the start looks at the outputs still connecting.
constexpr std::chrono::milliseconds START_POLL{10};
// Once one output is connected, how long the start still waits for the other callers'
// handshakes (a round trip or two), so that they too get the stream from its first byte
// instead of from the first keyframe after it.
constexpr std::chrono::milliseconds START_GRACE{1000};

std::string output_name(const FanoutOutput &output)
{
    return "SRT output " + std::to_string(output.number);
}

// CONNECTING, JOINING and RETRYING all count as alive, so a held output waiting for its next try
// still keeps the run from failing.
bool alive(const FanoutOutput &output)
{
    return output.state != OutputState::OUT;
}

size_t alive_count(const OutputFanout &fanout)
{
    return static_cast<size_t>(std::count_if(fanout.outputs.begin(), fanout.outputs.end(), alive));
}

// Counters add up across connections, so a first connection of 1000 bytes and a second of 500 give
// 1500.
void add_stats(SrtStats &sum, const SrtStats &more)
{
    sum.bytes += more.bytes;
    sum.sent += more.sent;
    sum.lost += more.lost;
    sum.retrans += more.retrans;
    // The newest connection's link figures stand for the output.
    sum.rtt_ms = more.rtt_ms;
    sum.mbps = more.mbps;
    sum.buffer_ms = more.buffer_ms;
}

void tell_hint(OutputFanout &fanout, const FanoutOutput &output, const SrtRefusalHint &hint)
{
    // Writes only the event line. advise logs the advice itself, and try_failed writes the refusal
    // hint as an event only.
    if (hint.code.empty() || !fanout.hint_events)
        return;
    emit_event_object(
        with_output_member(event_text_line(EVENT_SRT_HINT, hint.code, hint.advice), output_member(fanout, output)));
}

// Closes the output's connection (queued bytes dropped) and keeps its figures.
void retire(FanoutOutput &output)
{
    // srt is null between a loss and the next try, so a second retire does nothing and cannot
    // count a connection's figures twice.
    if (!output.srt)
        return;
    output.srt->close();
    SrtStats last;
    // When final_stats yields nothing, totals stay as they were.
    if (output.srt->final_stats(last)) {
        if (output.has_totals)
            add_stats(output.totals, last);
        else
            output.totals = last;
        output.has_totals = true;
    }
    // A null srt marks the output as having no connection; launch makes a fresh SrtOutput for the
    // next try.
    output.srt.reset();
}

void advise(OutputFanout &fanout, FanoutOutput &output)
{
    SrtStats totals;
    // Needs the connection still present, which is why lose calls advise before retire.
    if (!output.srt || !output.srt->failed.load() || !output.srt->final_stats(totals))
        return;
    const SrtRefusalHint hint = lossy_link_hint(totals, output.srt->address.live);
    if (hint.code.empty())
        return;
    // With one target and no hold the advice line carries no output name, as in a run without
    // fan-out.
    log_line(fanout_single(fanout) ? SRT_HINT_LOG_PREFIX + hint.advice
                                   : output_name(output) + ": " + SRT_HINT_LOG_PREFIX + hint.advice);
    tell_hint(fanout, output, hint);
}

void schedule_retry(FanoutOutput &output)
{
    output.state = OutputState::RETRYING;
    // A listener is ready for its next receiver at once; a caller waits its turn.
    const bool at_once = output.listener && output.retry_delay == OUTPUT_RETRY_FIRST;
    output.next_try = Clock::now() + (at_once ? std::chrono::milliseconds(0) : output.retry_delay);
    output.retry_delay = std::min(output.retry_delay * 2, OUTPUT_RETRY_LAST);
}

// The output's receiver is gone (or never came): it is out, or with hold it tries again.
// The last output of a run without hold takes the run with it, which the run's own end
// line then tells.
void lose(OutputFanout &fanout, FanoutOutput &output, const char *detail)
{
    if (!fanout.run.running()) {
        // A stop aborts every output at once: the run ends, nothing was lost.
        retire(output);
        output.state = OutputState::OUT;
        return;
    }
    // Advice is needed only for a connection that failed by itself, not for one dropped as too
    // slow.
    if (output.srt && output.srt->failed.load())
        advise(fanout, output);
    retire(output);
    // The output is marked OUT before the count, so it does not count itself as alive.
    if (!fanout.hold) {
        output.state = OutputState::OUT;
        if (alive_count(fanout) == 0) {
            fanout.failed = true;
            log_line(output_name(output) + " lost (" + detail + "), no output left");
            return;
        }
    }
    // output_lost is written once per outage; connected clears the flag and writes
    // output_restored.
    if (!output.lost) {
        emit_output_event(EVENT_OUTPUT_LOST, detail, output_member(fanout, output));
        output.lost = true;
    }
    if (fanout.hold) {
        log_line(output_name(output) + " lost (" + detail + "), "
                 + (output.listener ? "waiting for the next receiver" : "calling again"));
        schedule_retry(output);
    } else {
        log_line(output_name(output) + " lost (" + detail + "), the others carry on");
    }
}

// A try at connecting ended without a connection.
void try_failed(OutputFanout &fanout, FanoutOutput &output)
{
    // The refusal hint is told only on the first failure of an outage, so the retries of a held
    // output stay quiet.
    if (output.srt && !output.lost)
        tell_hint(fanout, output, output.srt->refusal_hint);
    if (output.lost) {
        // Already told; another turn of the back-off.
        retire(output);
        schedule_retry(output);
        return;
    }
    lose(fanout, output, DETAIL_OUTPUT_CONNECT_FAILED);
}

void launch(OutputFanout &fanout, FanoutOutput &output)
{
    output.srt = std::make_unique<SrtOutput>(fanout.run);
    // caller_port.port stays 0 when the shared port was never opened.
    output.srt->own_udp_socket = fanout.outputs.size() > 1;
    output.srt->shared_udp_port = fanout.caller_port.port;
    output.state = OutputState::CONNECTING;
    std::string error;
    // A failed launch counts as a failed try: it backs off if the output is already lost, and
    // otherwise goes through lose.
    if (!output.srt->launch(output.target.url, output.target.passphrase, error)) {
        log_line(output_name(output) + ": " + error);
        try_failed(fanout, output);
    }
}

// The connection of an output that was connecting is made: it takes the stream from the
// next keyframe (at the start, from the first byte).
void connected(OutputFanout &fanout, FanoutOutput &output, OutputState next)
{
    output.state = next;
    // Resets the back-off, so the next loss starts again from the first step.
    output.retry_delay = OUTPUT_RETRY_FIRST;
    if (!output.connected_once) {
        output.connected_once = true;
        // ON_AIR is only given by fanout_start, whose outputs get srt_connected from
        // fanout_announce_connected. Here, only outputs that connect later write it.
        if (next != OutputState::ON_AIR)
            emit_output_event(EVENT_SRT_CONNECTED, std::string(), output_member(fanout, output));
    } else {
        emit_output_event(EVENT_OUTPUT_RESTORED, std::string(), output_member(fanout, output));
    }
    output.lost = false;
    log_line(output_name(output) + " connected"
             + (next == OutputState::JOINING ? ", on air from the next keyframe" : ""));
}

// One look at an output that is connecting; `next` is the state a connection gives.
void check_connecting(OutputFanout &fanout, FanoutOutput &output, OutputState next)
{
    switch (output.srt->handshake_state()) {
    case SrtOutput::Handshake::PENDING: return;
    case SrtOutput::Handshake::LISTENING:
        // listening_told is never cleared, so a listener that waits again after a loss is not told
        // twice.
        if (!output.listening_told) {
            output.listening_told = true;
            emit_output_event(EVENT_SRT_LISTENING, std::string(), output_member(fanout, output));
        }
        return;
    case SrtOutput::Handshake::CONNECTED:
    case SrtOutput::Handshake::FAILED: break;
    }
    std::string error;
    // settle decides the outcome of a finished handshake: true takes the connection, false treats
    // this try as failed.
    if (output.srt->settle(error))
        connected(fanout, output, next);
    else
        try_failed(fanout, output);
}

} // namespace

SharedUdpPort::~SharedUdpPort()
{
    // The socket is closed before srt_cleanup. started stays set even when the socket could not be
    // made, so every successful srt_startup is paired with a cleanup.
    if (socket != SRT_INVALID_SOCK)
        srt_close(socket);
    if (started)
        srt_cleanup();
}

bool SharedUdpPort::open()
{
    // A second open reuses the port already bound.
    if (socket != SRT_INVALID_SOCK)
        return true;
    if (srt_startup() < 0)
        return false;
    started = true;
    socket = srt_create_socket();
    if (socket == SRT_INVALID_SOCK)
        return false;
    // A zeroed address binds every interface on port 0, so the system picks a free port, which
    // getsockname then reads back.
    sockaddr_in any{};
    any.sin_family = AF_INET;
    sockaddr_in bound{};
    int length = sizeof bound;
    if (srt_bind(socket, reinterpret_cast<const sockaddr *>(&any), sizeof any) == SRT_ERROR
        || srt_getsockname(socket, reinterpret_cast<sockaddr *>(&bound), &length) == SRT_ERROR) {
        // started is left set, so the destructor still calls srt_cleanup.
        srt_close(socket);
        socket = SRT_INVALID_SOCK;
        return false;
    }
    port = ntohs(bound.sin_port);
    return true;
}

OutputFanout::OutputFanout(RunControl &run_control) : run(run_control) { }

std::vector<OutputTarget> output_targets(const EngineOptions &options)
{
    std::vector<OutputTarget> targets{{options.srt_url, options.srt_passphrase}};
    for (size_t i = 0; i < options.also_srt_urls.size(); ++i) {
        // Passphrases pair with extra URLs by index. A missing one is empty, which leaves the
        // URL's own passphrase.
        const std::string passphrase =
            i < options.also_srt_passphrases.size() ? options.also_srt_passphrases[i] : std::string();
        targets.push_back({options.also_srt_urls[i], passphrase});
    }
    return targets;
}

void fanout_configure(OutputFanout &fanout, const std::vector<OutputTarget> &targets, bool hold,
                      bool hint_events)
{
    // Closes the connections of any earlier configuration before their objects are dropped.
    fanout_close(fanout);
    fanout.outputs.clear();
    fanout.hold = hold;
    fanout.hint_events = hint_events;
    fanout.failed = false;
    int number = 0;
    for (const OutputTarget &target : targets) {
        FanoutOutput output;
        output.number = number++;
        output.target = target;
        output.retry_delay = OUTPUT_RETRY_FIRST;
        output.srt = std::make_unique<SrtOutput>(fanout.run);
        output.srt->own_udp_socket = targets.size() > 1;
        fanout.outputs.push_back(std::move(output));
    }
}

bool fanout_single(const OutputFanout &fanout)
{
    return fanout.outputs.size() == 1 && !fanout.hold;
}

int output_member(const OutputFanout &fanout, const FanoutOutput &output)
{
    // -1 whenever there is one target, even with hold.
    return fanout.outputs.size() > 1 ? output.number : -1;
}

bool fanout_start(OutputFanout &fanout, std::string &error)
{
    if (fanout.outputs.empty()) {
        error = "SRT connection failed";
        return false;
    }
    // One target, with or without hold, uses SrtOutput::start and takes its result as final.
    // connected_once and listening_told are preset so that connected and check_connecting write no
    // srt_connected or srt_listening line for it.
    if (fanout.outputs.size() == 1) {
        FanoutOutput &only = fanout.outputs.front();
        if (!only.srt->start(only.target.url, only.target.passphrase, error))
            return false;
        only.listener = only.srt->address.listener;
        only.listening_told = only.listener;
        only.connected_once = true;
        only.state = OutputState::ON_AIR;
        return true;
    }

    // Every address is checked before any connection is made.
    for (FanoutOutput &output : fanout.outputs) {
        SrtAddress address;
        if (!parse_srt_url(address, output.target.url, error)) {
            error = output_name(output) + ": " + error;
            return false;
        }
        output.listener = address.listener;
    }
    // If the shared port cannot be opened, shared_udp_port stays 0 and each caller keeps its own
    // UDP socket.
    if (fanout.caller_port.open()) {
        for (FanoutOutput &output : fanout.outputs)
            output.srt->shared_udp_port = fanout.caller_port.port;
    }
    for (FanoutOutput &output : fanout.outputs) {
        // One failed launch aborts the whole start and closes the outputs already launched.
        if (!output.srt->launch(output.target.url, output.target.passphrase, error)) {
            error = output_name(output) + ": " + error;
            fanout_close(fanout);
            return false;
        }
    }
    bool grace_started = false;
    Clock::time_point grace_end{};
    for (;;) {
        bool waiting = false;
        for (FanoutOutput &output : fanout.outputs) {
            if (output.state != OutputState::CONNECTING)
                continue;
            // An output is last when no other is connecting or on air. For example, of three
            // outputs with two OUT, the one still CONNECTING is last.
            const bool last = std::none_of(fanout.outputs.begin(), fanout.outputs.end(), [&](const FanoutOutput &o) {
                return &o != &output && (o.state == OutputState::CONNECTING || o.state == OutputState::ON_AIR);
            });
            // A failure that is neither the last nor after a stop goes through check_connecting
            // and try_failed instead, and is reported as a lost output while the others carry on.
            if ((last || !fanout.run.running())
                && output.srt->handshake_state() == SrtOutput::Handshake::FAILED) {
                // The last one's failure is the run's, which the run's own end tells; after
                // a stop nothing was lost.
                std::string why;
                // Called for its error text; the result is ignored.
                output.srt->settle(why);
                if (last) {
                    tell_hint(fanout, output, output.srt->refusal_hint);
                    error = why;
                }
                output.state = OutputState::OUT;
                continue;
            }
            // Connections made during the start go straight ON_AIR and take the stream from its
            // first byte.
            check_connecting(fanout, output, OutputState::ON_AIR);
            waiting = waiting || output.state == OutputState::CONNECTING;
        }
        const bool any_on_air = std::any_of(fanout.outputs.begin(), fanout.outputs.end(),
                                            [](const FanoutOutput &o) { return o.state == OutputState::ON_AIR; });
        const bool callers_pending = std::any_of(fanout.outputs.begin(), fanout.outputs.end(), [](const FanoutOutput &o) {
            return o.state == OutputState::CONNECTING && !o.listener;
        });
        // Listeners still waiting do not hold the start back; fanout_poll takes them in later.
        if (any_on_air && (!callers_pending || !fanout.run.running()))
            return true;
        // The first output on air opens a START_GRACE window. Callers still pending when it closes
        // are left to fanout_poll and join at a keyframe.
        if (any_on_air && !grace_started) {
            grace_started = true;
            grace_end = Clock::now() + START_GRACE;
        } else if (any_on_air && Clock::now() >= grace_end) {
            return true;
        }
        // Nothing on air and nothing connecting: every output failed or is out. The last one's
        // settle error is used if there was one.
        if (!waiting) {
            if (error.empty())
                error = "SRT connection failed";
            fanout.failed = true;
            return false;
        }
        // A stop ends the listeners' waits and lets the callers' attempts run out; until
        // then this only looks on.
        if (!fanout.run.wait_for(START_POLL))
            std::this_thread::sleep_for(START_POLL);
    }
}

void fanout_announce_connected(OutputFanout &fanout)
{
    for (FanoutOutput &output : fanout.outputs) {
        // Outputs still connecting or joining write their srt_connected line later, from
        // connected.
        if (output.state == OutputState::ON_AIR)
            emit_output_event(EVENT_SRT_CONNECTED, std::string(), output_member(fanout, output));
    }
}

bool fanout_write(OutputFanout &fanout, const uint8_t *data, int32_t size)
{
    // The one SrtOutput's result is the run's own.
    if (fanout_single(fanout))
        return fanout.outputs.front().srt->write(data, size);
    // One target with hold: the write still waits for queue space.
    const bool waits = fanout.outputs.size() == 1;
    for (FanoutOutput &output : fanout.outputs) {
        if (output.state != OutputState::ON_AIR)
            continue;
        if (waits) {
            // One target with hold: the write waits for space as without hold, and what
            // would end such a run makes the output try again.
            const bool failed_before = output.srt->failed.load();
            // A failure already flagged before the write counts as a disconnect. A write that
            // fails on a healthy connection counts as too slow.
            if (!output.srt->write(data, size))
                lose(fanout, output, failed_before ? DETAIL_OUTPUT_DISCONNECTED : DETAIL_OUTPUT_TOO_SLOW);
            continue;
        }
        // write_now never waits, so one slow receiver cannot hold up the others.
        switch (output.srt->write_now(data, size)) {
        case SrtOutput::WriteResult::QUEUED: break;
        case SrtOutput::WriteResult::FULL:
            log_line(output_name(output) + " queue full: its receiver fell "
                     + std::to_string(SRT_QUEUE_CAPACITY) + " bytes behind");
            lose(fanout, output, DETAIL_OUTPUT_TOO_SLOW);
            break;
        case SrtOutput::WriteResult::FAILED: lose(fanout, output, DETAIL_OUTPUT_DISCONNECTED); break;
        }
    }
    // Only lose sets failed during the run, and only without hold, once no output is alive.
    return !fanout.failed;
}

void fanout_poll(OutputFanout &fanout)
{
    if (fanout_single(fanout))
        return;
    for (FanoutOutput &output : fanout.outputs) {
        switch (output.state) {
        // A connection made after the start joins at the next keyframe, not mid-stream.
        case OutputState::CONNECTING: check_connecting(fanout, output, OutputState::JOINING); break;
        case OutputState::JOINING:
        case OutputState::ON_AIR:
            // JOINING outputs receive no writes, so only this poll notices their connection
            // failing.
            if (output.srt->failed.load())
                lose(fanout, output, DETAIL_OUTPUT_DISCONNECTED);
            break;
        case OutputState::RETRYING:
            // No new try is started once the run stops.
            if (Clock::now() >= output.next_try && fanout.run.running())
                launch(fanout, output);
            break;
        case OutputState::OUT: break;
        }
    }
}

bool fanout_joining(const OutputFanout &fanout)
{
    return std::any_of(fanout.outputs.begin(), fanout.outputs.end(),
                       [](const FanoutOutput &o) { return o.state == OutputState::JOINING; });
}

void fanout_join(OutputFanout &fanout)
{
    for (FanoutOutput &output : fanout.outputs) {
        if (output.state == OutputState::JOINING) {
            // Called before the keyframe is written, so the joining output's first bytes are that
            // keyframe with its PAT and PMT.
            output.state = OutputState::ON_AIR;
            log_line(output_name(output) + " on air");
        }
    }
}

bool fanout_finish(OutputFanout &fanout)
{
    if (fanout_single(fanout)) {
        SrtOutput &srt = *fanout.outputs.front().srt;
        srt.finish();
        return !srt.failed.load();
    }
    bool delivered = false;
    bool any_failed = false;
    for (FanoutOutput &output : fanout.outputs) {
        // Skips outputs caught between a loss and their next try.
        if (!output.srt)
            continue;
        if (output.state == OutputState::ON_AIR) {
            output.srt->finish();
            if (output.srt->failed.load())
                any_failed = true;
            else
                delivered = true;
        } else {
            // Outputs not on air are closed without draining.
            output.srt->close();
        }
    }
    // With no output delivering, the result is false if any output on air failed. For example, two
    // outputs on air that both failed give false.
    if (!delivered)
        return !any_failed;
    // Only while another output delivered: the failed ones get advice and output_lost here, and
    // the run itself counts as delivered.
    for (FanoutOutput &output : fanout.outputs) {
        if (output.state == OutputState::ON_AIR && output.srt->failed.load()) {
            advise(fanout, output);
            emit_output_event(EVENT_OUTPUT_LOST, DETAIL_OUTPUT_DISCONNECTED, output_member(fanout, output));
        }
    }
    return true;
}

void fanout_close(OutputFanout &fanout)
{
    for (FanoutOutput &output : fanout.outputs) {
        // close keeps the SrtOutput, so output_totals can still read its figures.
        if (output.srt)
            output.srt->close();
    }
}

void fanout_advise_on_loss(OutputFanout &fanout)
{
    // advise skips outputs with no connection or a connection that has not failed.
    for (FanoutOutput &output : fanout.outputs)
        advise(fanout, output);
}

bool output_totals(const FanoutOutput &output, SrtStats &out)
{
    // Closed connections plus the current one: 1000 bytes retired and 300 now give 1300, with the
    // link figures from the current connection.
    SrtStats sum = output.totals;
    bool any = output.has_totals;
    SrtStats last;
    if (output.srt && output.srt->final_stats(last)) {
        if (any)
            add_stats(sum, last);
        else
            sum = last;
        any = true;
    }
    if (any)
        out = sum;
    return any;
}
