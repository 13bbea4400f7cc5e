#include "run_stats.h"

#include "events_log.h"
#include "protocol/engine_protocol.h"
#include "srt_loss_hint.h"

namespace {

void watch_for_loss(LossWindow &window, OutputFanout &outputs, FanoutOutput &output)
{
    SrtOutput *srt = output.srt.get();
    if (!srt || srt->loss_advised || srt->address.live)
        return;
    SrtStats totals;
    if (!srt->sample_stats(totals, false))
        return;
    // A new connection of the output starts a window of its own (its object may take
    // the old one's address, but its counters start again from zero).
    if (!window.open || window.connection != srt || totals.sent < window.start.sent) {
        window.connection = srt;
        window.start = totals;
        window.open = true;
        return;
    }
    LinkWindow link;
    link.start = window.start;
    link.end = totals;
    link.queued_bytes = srt->queue.buffered();
    link.queue_capacity = SRT_QUEUE_CAPACITY;
    const SrtRefusalHint hint = stalling_link_hint(link, false);
    if (!hint.code.empty()) {
        srt->loss_advised = true;
        fanout_tell_advice(outputs, output, hint);
        return;
    }
    // A window too short to judge grows; one judged clean makes room for the next.
    if (totals.sent - window.start.sent >= LOSSY_LINK_MIN_WINDOW_PACKETS)
        window.start = totals;
}

void watch_outputs_for_loss(RunStats &stats, OutputFanout &outputs, std::chrono::steady_clock::time_point now)
{
    if (now < stats.loss_next_look)
        return;
    stats.loss_next_look = now + LOSS_WATCH_PERIOD;
    stats.loss_windows.resize(outputs.outputs.size());
    for (size_t i = 0; i < outputs.outputs.size(); ++i)
        watch_for_loss(stats.loss_windows[i], outputs, outputs.outputs[i]);
}

} // namespace

void start_run_stats(RunStats &stats, int32_t interval_seconds, bool hint_events)
{
    stats.interval = std::chrono::seconds(interval_seconds > 0 ? interval_seconds : 0);
    stats.next_due = std::chrono::steady_clock::now() + stats.interval;
    stats.hint_events = hint_events;
    stats.loss_windows.clear();
    stats.loss_next_look = std::chrono::steady_clock::now();
}

void report_run_stats(RunStats &stats, OutputFanout &outputs)
{
    watch_outputs_for_loss(stats, outputs, std::chrono::steady_clock::now());
    if (stats.interval == std::chrono::steady_clock::duration::zero())
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now < stats.next_due)
        return;
    // After a long wait for a packet the next line is one interval from now, not a burst.
    stats.next_due += stats.interval;
    if (stats.next_due <= now)
        stats.next_due = now + stats.interval;
    for (FanoutOutput &output : outputs.outputs) {
        SrtStats sample;
        if (output.srt && output.srt->sample_stats(sample))
            emit_event_object(with_output_member(stats_event_line(sample), output_member(outputs, output)));
    }
}

void log_run_stats_summary(const RunStats &stats, OutputFanout &outputs)
{
    if (stats.interval == std::chrono::steady_clock::duration::zero())
        return;
    for (const FanoutOutput &output : outputs.outputs) {
        SrtStats totals;
        if (!output_totals(output, totals))
            continue;
        if (output_member(outputs, output) < 0)
            log_line(stats_summary_text(totals));
        else
            log_line("SRT output " + std::to_string(output.number) + ": " + stats_summary_text(totals));
    }
}
