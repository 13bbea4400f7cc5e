/*
 * Maps packet times to steady-clock instants, counting from an origin fixed by the first packet.
 * It waits through the run's control, so a stop cuts the wait short.
 */
#include "pacer.h"

#include "run_control.h"

std::chrono::steady_clock::time_point pacer_due(Pacer &pacer, int64_t time_us)
{
    if (!pacer.started) {
        pacer.started = true;
        pacer.origin_time_us = time_us;
        pacer.origin_instant = std::chrono::steady_clock::now();
    }
    // Packets from before the origin are due at once.
    const int64_t ahead_us = time_us > pacer.origin_time_us ? time_us - pacer.origin_time_us : 0;
    return pacer.origin_instant + std::chrono::microseconds(ahead_us);
}

bool pacer_wait(Pacer &pacer, int64_t time_us, RunControl &run)
{
    return run.wait_until(pacer_due(pacer, time_us));
}
