/*
 * Paces the per-output "srt_stats" lines and writes the end-of-run summary. Both do nothing unless
 * start_run_stats set a nonzero interval. report_run_stats is polled from the loop and checks the
 * clock itself.
 */
#include "run_stats.h"

#include "events_log.h"

void start_run_stats(RunStats &stats, int32_t interval_seconds)
{
    // Zero or negative seconds give a zero interval, which means statistics are off.
    stats.interval = std::chrono::seconds(interval_seconds > 0 ? interval_seconds : 0);
    stats.next_due = std::chrono::steady_clock::now() + stats.interval;
}

void report_run_stats(RunStats &stats, OutputFanout &outputs)
{
    if (stats.interval == std::chrono::steady_clock::duration::zero())
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now < stats.next_due)
        return;
    // After a long wait for a packet the next line is one interval from now, not a burst.
    stats.next_due += stats.interval;
    // Advancing by one interval can still land in the past after a long wait. Example: interval 5
    // s, due at 10, now 23: 15 ≤ 23, so the next is due at 28.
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
        // A negative member means a single-target run, whose summary line carries no output
        // number.
        if (output_member(outputs, output) < 0)
            log_line(stats_summary_text(totals));
        else
            log_line("SRT output " + std::to_string(output.number) + ": " + stats_summary_text(totals));
    }
}
