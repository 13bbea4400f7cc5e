#pragma once

#include "engine_options.h"

class RunControl;

// The run of --hold-output: like run_relay, but the muxer and the SRT output are opened
// once, from the first source's tracks, and outlive every source. A source that ends,
// fails to read or stalls is replaced by the slate (a "source_lost" event) while the
// engine reopens the addresses with a bounded back-off, or the addresses of an ingest
// input file named on standard input; a source that comes back goes on air at its next
// keyframe ("source_restored"), on one continuous timeline. The receivers' side is held
// as well: every output that loses its receiver gets it back by itself (see
// OutputFanout). Only a stop, or a failure of the muxer itself, ends the run. Returns the
// exit code.
int run_held_relay(const EngineOptions &options, RunControl &run);
