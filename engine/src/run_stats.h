#pragma once

#include "output_fanout.h"
#include "srt_stats.h"

#include <chrono>
#include <cstdint>
#include <vector>

// The opt-in live statistics of a run (--stats-interval): one "srt_stats" event line per
// interval while relaying and one summary log line at the end. Driven by the pipeline
// loop on the main thread, which keeps event lines single-writer; the loop turns at
// least once per packet, so the lines come on time while media flows.
//
// Always on, whatever the interval: the watch for a file-mode output that stalls on a
// lossy link. Once per LOSS_WATCH_PERIOD it looks at each output's libsrt totals; when a
// window shows heavy loss while that output falls behind, the output gets the lossy-link
// advice once per connection (log line, and the "srt_hint" event with hint_events),
// while it still runs.
constexpr std::chrono::seconds LOSS_WATCH_PERIOD{1};

// The window the loss watch judges for one output's current connection.
struct LossWindow {
    const SrtOutput *connection = nullptr; // the connection the window belongs to
    bool open = false;
    SrtStats start; // totals when the window opened
};

struct RunStats {
    std::chrono::steady_clock::duration interval{}; // zero: statistics are off
    std::chrono::steady_clock::time_point next_due{};

    bool hint_events = false;
    std::vector<LossWindow> loss_windows; // one per output, in the fan-out's order
    std::chrono::steady_clock::time_point loss_next_look{};
};

// Arms the statistics right after "running"; 0 seconds leaves them off.
void start_run_stats(RunStats &stats, int32_t interval_seconds, bool hint_events = false);

// Writes one "srt_stats" line per connected output when an interval has passed since the
// last ones; with several targets each carries its output's member.
void report_run_stats(RunStats &stats, OutputFanout &outputs);

// After the outputs have ended: logs the summary of each output's connections, when
// statistics are on ("SRT output N: SRT stats: ..." with several targets).
void log_run_stats_summary(const RunStats &stats, OutputFanout &outputs);
