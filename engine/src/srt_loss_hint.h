#pragma once

#include "srt_refusal_hint.h"
#include "srt_stats.h"

#include <cstdint>

// Below this share of packets lost or sent again a failed output is not blamed on loss.
constexpr double LOSSY_LINK_SHARE = 0.05;
// Too few packets say nothing about the link.
constexpr int64_t LOSSY_LINK_MIN_PACKETS = 100;
// The latency advised is never below libsrt's own default.
constexpr int32_t LOSSY_LINK_MIN_LATENCY_MS = 120;

// Advice for a file-mode output that failed while libsrt counted heavy loss: live mode
// drops what it cannot deliver in time instead of stalling, given a latency of about
// four round trips. No advice (empty code) in live mode or on a clean link.
SrtRefusalHint lossy_link_hint(const SrtStats &totals, bool live);
