#include "relay_loop.h"

#include "events_log.h"
#include "held_output.h"
#include "pacer.h"
#include "packet_source.h"
#include "protocol/engine_protocol.h"
#include "run_control.h"
#include "run_ending.h"
#include "run_stats.h"
#include "ts_muxer.h"

int run_relay(const EngineOptions &options, RunControl &run)
{
    using namespace engine_protocol;
    if (options.hold_output)
        return run_held_relay(options, run);
    // Declaration order is teardown order in reverse: the muxer goes before the inputs
    // whose streams it reads. The readers read ahead unpaced into their queues; this
    // thread paces each packet on one clock just before writing it, so the threads meet
    // once per refill of a queue instead of once per packet.
    Pacer pacer;
    PacketSource source(run, options.media_url.empty());
    std::string error;

    emit_event(EVENT_OPENING_INPUTS);
    std::string detail;
    if (!open_packet_source(source, options, error, detail)) {
        log_line(error);
        emit_event(EVENT_ERROR, detail);
        close_packet_source(source);
        return EXIT_INPUT_OPEN_FAILED;
    }

    TsMuxer muxer(run);
    fanout_configure(muxer.fanout, output_targets(options), false, options.hint_events);
    if (!mux_open(muxer, packet_source_tracks(source), error)) {
        const int result = end_failed_open(muxer, error, options.hint_events);
        mux_close(muxer);
        close_packet_source(source);
        return result;
    }
    fanout_announce_connected(muxer.fanout);
    emit_event(EVENT_RUNNING);
    RunStats stats;
    start_run_stats(stats, options.stats_interval);

    start_packet_source(source, muxer);
    int result = EXIT_OK;
    while (run.running()) {
        QueuedPacket *packet = next_packet(source);
        if (packet == nullptr || !pacer_wait(pacer, packet->time_us, run))
            break;
        if (mux_write(muxer, *packet) < 0) {
            result = EXIT_MUX_WRITE_FAILED;
            break;
        }
        packet_written(source);
        fanout_poll(muxer.fanout);
        if (muxer.fanout.failed) {
            result = EXIT_MUX_WRITE_FAILED;
            break;
        }
        report_run_stats(stats, muxer.fanout);
    }

    const bool stopped = !run.running();
    if (packet_source_failed(source) && !stopped)
        result = EXIT_INPUT_READ_FAILED;
    stop_packet_source(source);

    result = end_run_output(muxer, stopped, result);
    log_run_stats_summary(stats, muxer.fanout);

    mux_close(muxer);
    close_packet_source(source);
    return result;
}
