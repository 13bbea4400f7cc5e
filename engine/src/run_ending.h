#pragma once

#include "ts_muxer.h"

#include <string>

// Ends the output side of a run that has stopped relaying. A stop abandons the muxer and
// counts as success with no final event, also when it comes while the outputs drain;
// otherwise the muxer finishes and the run's last event line ("eof" or
// "error"/"stream_failed") is written. Returns the run's result.
// When an SRT output failed in file mode over a link that lost many packets, advice to
// use live mode is logged first, and with the fanout's hint_events also written as
// "srt_hint".
int end_run_output(TsMuxer &muxer, bool stopped, int result);

// After mux_open failed: logs error and writes "error"/"mux_open_failed" (result 3), except
// for a listener that a stop ended while it waited for its receiver: that run was
// stopped, not failed (result 0, no event); with several targets any stop while the
// outputs connected counts so. With hint_events, advice the receiver's
// refusal gave comes first as its own "srt_hint" event line.
int end_failed_open(TsMuxer &muxer, const std::string &error, bool hint_events);
