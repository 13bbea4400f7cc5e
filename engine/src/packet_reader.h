#pragma once

#include <cstdint>
#include <functional>
#include <map>

extern "C" {
#include <libavformat/avformat.h>
}

#include "packet_queue.h"
#include "packet_time.h"

// The read loop of one input's reader thread. It queues the input's packets in time
// order across the input's streams (see dts_reorder.h), reading ahead of what it has
// queued; when the queue is full it waits for room for a batch.
//
// Reads `context` until its end, a read failure or `should_stop`, keeping the packets of
// the streams in `stream_to_track` (stream index -> track number) with repaired times,
// and ends the queue with the result: 0 for the end or a stop, the negative FFmpeg code
// of a read failure (logged). Packets read ahead but not yet queued are dropped by a stop.
// When `timed_out` says so at the end, the end is a read failure (ETIMEDOUT): demuxers
// report an interrupted read as an end of input, and an input that stalled did not end.
void read_packets(AVFormatContext &context, const std::map<int, int> &stream_to_track,
                  TimestampState &timestamps, PacketQueue &queue, const std::function<bool()> &should_stop,
                  const std::function<bool()> &timed_out = nullptr);
