#include "run_stats.h"

#include "events_log.h"
#include "protocol/engine_protocol.h"
#include "srt_loss_hint.h"

namespace {

void watch_for_loss(RunStats &stats, SrtOutput &output, std::chrono::steady_clock::time_point now)
{
    if (output.loss_advised || output.address.live || now < stats.loss_next_look)
        return;
    stats.loss_next_look = now + LOSS_WATCH_PERIOD;
    SrtStats totals;
    if (!output.sample_stats(totals, false))
        return;
    if (!stats.loss_window_open) {
        stats.loss_window_start = totals;
        stats.loss_window_open = true;
        return;
    }
    LinkWindow window;
    window.start = stats.loss_window_start;
    window.end = totals;
    window.queued_bytes = output.queue.buffered();
    window.queue_capacity = SRT_QUEUE_CAPACITY;
    const SrtRefusalHint hint = stalling_link_hint(window, false);
    if (!hint.code.empty()) {
        output.loss_advised = true;
        log_line(SRT_HINT_LOG_PREFIX + hint.advice);
        if (stats.hint_events)
            emit_event_text(engine_protocol::EVENT_SRT_HINT, hint.code, hint.advice);
        return;
    }
    // A window too short to judge grows; one judged clean makes room for the next.
    if (totals.sent - stats.loss_window_start.sent >= LOSSY_LINK_MIN_WINDOW_PACKETS)
        stats.loss_window_start = totals;
}

} // namespace

void start_run_stats(RunStats &stats, int32_t interval_seconds, bool hint_events)
{
    stats.interval = std::chrono::seconds(interval_seconds > 0 ? interval_seconds : 0);
    stats.next_due = std::chrono::steady_clock::now() + stats.interval;
    stats.hint_events = hint_events;
    stats.loss_window_open = false;
    stats.loss_next_look = std::chrono::steady_clock::now();
}

void report_run_stats(RunStats &stats, SrtOutput &output)
{
    watch_for_loss(stats, output, std::chrono::steady_clock::now());
    if (stats.interval == std::chrono::steady_clock::duration::zero())
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now < stats.next_due)
        return;
    // After a long wait for a packet the next line is one interval from now, not a burst.
    stats.next_due += stats.interval;
    if (stats.next_due <= now)
        stats.next_due = now + stats.interval;
    SrtStats sample;
    if (output.sample_stats(sample))
        emit_event_object(stats_event_line(sample));
}

void log_run_stats_summary(const RunStats &stats, SrtOutput &output)
{
    if (stats.interval == std::chrono::steady_clock::duration::zero())
        return;
    SrtStats totals;
    if (output.final_stats(totals))
        log_line(stats_summary_text(totals));
}
