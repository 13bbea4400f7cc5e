#pragma once

#include "packet_queue.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

// What the held output puts on air while its source is away, one entry per output track:
// a still picture as a short closed GOP, or silence, encoded once in the track's own
// codec and parameters and looped with fresh timestamps. Encoding is the engine's only
// use of an encoder; the relayed media is never touched.
struct SlateTrack {
    std::vector<PacketPtr> packets; // one loop in decode order; the first is a keyframe
    int64_t frame_duration = 0;     // per packet, in the track's time base
    AVRational time_base{1, 90000};
};

struct Slate {
    std::vector<SlateTrack> tracks; // empty packets: nothing on that track (no encoder)
};

// The built-in picture's line.
constexpr const char SLATE_TEXT[] = "SOURCE LOST - RECONNECTING";

// Encodes the slate for `streams` (the output's streams, in track order). A track whose
// codec has no encoder here, or whose parameters the encoder refuses, stays empty and
// gets a log line; `image_path` (PNG or JPEG) replaces the built-in picture when set and
// readable. Returns false when no track could be made.
bool make_slate(Slate &slate, const std::vector<const AVStream *> &streams, const std::string &image_path);

// The frame rate the slate picture runs at for `stream`: its average or base rate, else 25.
AVRational slate_frame_rate(const AVStream &stream);
