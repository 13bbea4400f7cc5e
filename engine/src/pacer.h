#pragma once

#include <chrono>
#include <cstdint>

class RunControl;

// Real-time clock shared by every packet of one run, whichever input it comes from. The
// first packet that reaches it fixes the origin; every later packet is due at origin
// instant + (time - origin time). The relay loop paces each packet just before writing
// it, on its own thread only.
struct Pacer {
    bool started = false;
    int64_t origin_time_us = 0;
    std::chrono::steady_clock::time_point origin_instant{};
};

// The instant at which packet time `time_us` is due; the first call fixes the origin.
std::chrono::steady_clock::time_point pacer_due(Pacer &pacer, int64_t time_us);

// Waits until the packet time `time_us` is due. False (at once) when the run stops.
bool pacer_wait(Pacer &pacer, int64_t time_us, RunControl &run);
