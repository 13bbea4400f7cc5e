#pragma once

#include <string>

// The log line of advice starts with this; the advice follows it.
constexpr const char SRT_HINT_LOG_PREFIX[] = "SRT hint: ";

// Advice for a receiver's refusal of the handshake, when the reason (srt_getrejectreason)
// says the transfer modes differ: what to change in the SRT address, judged from the
// engine's own mode (live: it sent transtype=live).
struct SrtRefusalHint {
    std::string code;   // engine_protocol::HINT_USE_LIVE or HINT_USE_FILE; empty: no advice
    std::string advice; // for people, without the log line's prefix
};

// No advice (empty code and advice) for every reason but a transfer-mode clash.
SrtRefusalHint transfer_mode_hint(int reject_reason, bool live);
