#pragma once

#include "srt_refusal_hint.h"
#include "srt_stats.h"

#include <cstddef>
#include <cstdint>

// Below this share of packets lost or sent again a failed output is not blamed on loss.
constexpr double LOSSY_LINK_SHARE = 0.05;
// Too few packets say nothing about the link.
constexpr int64_t LOSSY_LINK_MIN_PACKETS = 100;
// The latency advised is never below libsrt's own default.
constexpr int32_t LOSSY_LINK_MIN_LATENCY_MS = 120;
// A link that has collapsed sends few packets: a running output's window is judged
// from this many on.
constexpr int64_t LOSSY_LINK_MIN_WINDOW_PACKETS = 50;
// A running output falls behind when its TS queue is half full, or when what libsrt
// holds unacknowledged spans this long: the source gives more than the link takes.
constexpr int32_t LOSSY_LINK_BACKLOG_MS = 1000;

// Advice for a file-mode output that failed while libsrt counted heavy loss: live mode
// drops what it cannot deliver in time instead of stalling, given a latency of about
// four round trips. No advice (empty code) in live mode or on a clean link.
SrtRefusalHint lossy_link_hint(const SrtStats &totals, bool live);

// What a running output's watch sees over one window of time.
struct LinkWindow {
    SrtStats start; // libsrt's totals when the window opened
    SrtStats end;   // libsrt's totals now (buffer_ms and rtt_ms as they are now)
    size_t queued_bytes = 0;   // TS bytes waiting for the sender
    size_t queue_capacity = 0; // what that queue holds at most
};

// The same advice while a file-mode output still runs: within the window at least
// LOSSY_LINK_SHARE of the packets sent were lost or sent again, and the output falls
// behind the source (its queue at least half full, or LOSSY_LINK_BACKLOG_MS of data
// unacknowledged). No advice in live mode, on a clean link, on a lossy link that
// keeps up, or over fewer than LOSSY_LINK_MIN_WINDOW_PACKETS packets.
SrtRefusalHint stalling_link_hint(const LinkWindow &window, bool live);
