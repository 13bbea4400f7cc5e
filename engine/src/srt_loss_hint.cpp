#include "srt_loss_hint.h"

#include "protocol/engine_protocol.h"

#include <algorithm>
#include <cmath>
#include <string>

SrtRefusalHint lossy_link_hint(const SrtStats &totals, bool live)
{
    if (live || totals.sent < LOSSY_LINK_MIN_PACKETS)
        return {};
    const int64_t worst = std::max(totals.lost, totals.retrans);
    if (static_cast<double>(worst) < LOSSY_LINK_SHARE * static_cast<double>(totals.sent))
        return {};
    const auto four_round_trips = static_cast<int32_t>(std::ceil(4.0 * std::max(0.0, totals.rtt_ms)));
    const int32_t latency_ms = std::max(LOSSY_LINK_MIN_LATENCY_MS, four_round_trips);
    return {engine_protocol::HINT_LOSSY_LINK,
            "the link loses packets; live mode survives it: add transtype=live&latency="
                + std::to_string(latency_ms) + " to the SRT address"};
}
