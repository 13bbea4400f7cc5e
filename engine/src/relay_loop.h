#pragma once

#include "engine_options.h"

class RunControl;

// One run of the engine from "opening_inputs" to its last event: opens the packet
// source of the options' mode and the SRT output, relays paced packets until the input
// ends, a failure or a stop of `run`, and ends the output. Returns the exit code.
int run_relay(const EngineOptions &options, RunControl &run);
