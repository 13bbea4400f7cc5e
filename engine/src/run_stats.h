#pragma once

#include "srt_output.h"
#include "srt_stats.h"

#include <chrono>
#include <cstdint>

// The opt-in live statistics of a run (--stats-interval): one "srt_stats" event line per
// interval while relaying and one summary log line at the end. Driven by the pipeline
// loop on the main thread, which keeps event lines single-writer; the loop turns at
// least once per packet, so the lines come on time while media flows.
//
// Always on, whatever the interval: the watch for a file-mode output that stalls on a
// lossy link. Once per LOSS_WATCH_PERIOD it looks at libsrt's totals; when a window
// shows heavy loss while the output falls behind, the run gets the lossy-link advice
// once (log line, and the "srt_hint" event with hint_events), while it still runs.
constexpr std::chrono::seconds LOSS_WATCH_PERIOD{1};

struct RunStats {
    std::chrono::steady_clock::duration interval{}; // zero: statistics are off
    std::chrono::steady_clock::time_point next_due{};

    bool hint_events = false;
    bool loss_window_open = false;
    SrtStats loss_window_start; // totals when the watch's window opened
    std::chrono::steady_clock::time_point loss_next_look{};
};

// Arms the statistics right after "running"; 0 seconds leaves them off.
void start_run_stats(RunStats &stats, int32_t interval_seconds, bool hint_events = false);

// Writes one "srt_stats" line when an interval has passed since the last one, and
// lets the lossy-link watch look when its period has passed.
void report_run_stats(RunStats &stats, SrtOutput &output);

// After the output has ended: logs the summary of the connection, when statistics are on.
void log_run_stats_summary(const RunStats &stats, SrtOutput &output);
