#include "srt_stats.h"

#include "protocol/engine_protocol.h"

#include <cmath>
#include <cstdio>

namespace {

// libsrt counts each packet's bytes together with its headers (IPv4 20, UDP 8, SRT 16),
// whatever the address family; the figures report the payload.
constexpr uint64_t PACKET_HEADER_BYTES = 44;

// Fixed-point text independent of any locale; a value libsrt could not measure
// (not a number, infinite, negative) reads as 0.
std::string fixed(double value, int decimals)
{
    if (!std::isfinite(value) || value < 0)
        value = 0;
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

} // namespace

SrtStats stats_from_trace(const SRT_TRACEBSTATS &trace)
{
    SrtStats stats;
    stats.mbps = trace.mbpsSendRate;
    stats.rtt_ms = trace.msRTT;
    stats.sent = trace.pktSentTotal;
    stats.lost = trace.pktSndLossTotal;
    stats.retrans = trace.pktRetransTotal;
    stats.buffer_ms = trace.msSndBuf;
    const uint64_t headers =
        static_cast<uint64_t>(trace.pktSentTotal > 0 ? trace.pktSentTotal : 0) * PACKET_HEADER_BYTES;
    stats.bytes = trace.byteSentTotal > headers ? trace.byteSentTotal - headers : 0;
    return stats;
}

std::string stats_event_line(const SrtStats &stats)
{
    using namespace engine_protocol;
    const auto member = [](const char *name, const std::string &value) {
        return ",\"" + std::string(name) + "\":" + value;
    };
    return "{\"event\":\"" + std::string(EVENT_SRT_STATS) + "\"" + member(STATS_MBPS, fixed(stats.mbps, 2))
           + member(STATS_RTT_MS, fixed(stats.rtt_ms, 1)) + member(STATS_SENT, std::to_string(stats.sent))
           + member(STATS_LOST, std::to_string(stats.lost))
           + member(STATS_RETRANS, std::to_string(stats.retrans))
           + member(STATS_BUFFER_MS, std::to_string(stats.buffer_ms))
           + member(STATS_BYTES, std::to_string(stats.bytes)) + "}";
}

std::string stats_summary_text(const SrtStats &stats)
{
    return "SRT stats: " + std::to_string(stats.bytes) + " bytes in " + std::to_string(stats.sent)
           + " packets, lost " + std::to_string(stats.lost) + ", retransmitted "
           + std::to_string(stats.retrans) + ", RTT " + fixed(stats.rtt_ms, 1) + " ms";
}
