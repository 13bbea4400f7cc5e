/*
 * Decides when a file-mode SRT output is advised to use live mode. lossy_link_hint judges a failed
 * output's totals, and stalling_link_hint judges the difference between two samples of a running
 * output. Both share the loss test and the advised latency.
 */
#include "srt_loss_hint.h"

#include "protocol/engine_protocol.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

bool heavy_loss(int64_t sent, int64_t lost, int64_t retrans, int64_t min_packets)
{
    if (sent < min_packets)
        return false;
    // Example: sent 1000, lost 20, sent again 60: 60 ≥ 0.05 × 1000 = 50, so the loss is heavy.
    const int64_t worst = std::max(lost, retrans);
    return static_cast<double>(worst) >= LOSSY_LINK_SHARE * static_cast<double>(sent);
}

SrtRefusalHint live_mode_advice(double rtt_ms)
{
    // Four round trips rounded up, with a negative rtt taken as 0. Example: rtt 45.2 ms gives 181;
    // rtt 20 ms gives 80, raised to 120 below.
    const auto four_round_trips = static_cast<int32_t>(std::ceil(4.0 * std::max(0.0, rtt_ms)));
    const int32_t latency_ms = std::max(LOSSY_LINK_MIN_LATENCY_MS, four_round_trips);
    return {engine_protocol::HINT_LOSSY_LINK,
            "the link loses packets; live mode survives it: add transtype=live&latency="
                + std::to_string(latency_ms) + " to the SRT address"};
}

} // namespace

SrtRefusalHint lossy_link_hint(const SrtStats &totals, bool live)
{
    if (live || !heavy_loss(totals.sent, totals.lost, totals.retrans, LOSSY_LINK_MIN_PACKETS))
        return {};
    return live_mode_advice(totals.rtt_ms);
}

SrtRefusalHint stalling_link_hint(const LinkWindow &window, bool live)
{
    if (live)
        return {};
    // Counters are libsrt totals, so the window's share comes from end minus start.
    if (!heavy_loss(window.end.sent - window.start.sent, window.end.lost - window.start.lost,
                    window.end.retrans - window.start.retrans, LOSSY_LINK_MIN_WINDOW_PACKETS))
        return {};
    // A capacity of 0 skips the queue test, leaving only the unacknowledged-time test.
    const bool queue_backs_up = window.queue_capacity > 0 && window.queued_bytes * 2 >= window.queue_capacity;
    if (!queue_backs_up && window.end.buffer_ms < LOSSY_LINK_BACKLOG_MS)
        return {};
    return live_mode_advice(window.end.rtt_ms);
}
