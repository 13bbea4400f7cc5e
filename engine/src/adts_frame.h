#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/packet.h>
}

// AAC in a transport stream travels in ADTS frames, each with a 7-byte header that says
// what the decoder needs (profile, sample rate, channels). MP4, fragmented MP4 and
// Matroska carry that once, out of band (the AudioSpecificConfig in the extradata), and
// their packets are bare. Framing each source's packets with its own configuration keeps
// a held output decodable when a later source differs from the first.

struct AdtsConfig {
    int profile = 1;           // MPEG-4 audio object type minus one (1: AAC LC)
    int sample_rate_index = 4; // index into the MPEG-4 sampling frequency table
    int channel_config = 2;    // 1..7
};

// The ADTS header fields of an AudioSpecificConfig; false when it has no ADTS form (an
// object type beyond AAC LTP, an explicit sample rate, or channels given by a program
// config element).
bool adts_config_from_extradata(const uint8_t *extradata, int size, AdtsConfig &config);

// AAC LC with `sample_rate` and `channels`; false when ADTS cannot express them.
bool adts_config_for(int sample_rate, int channels, AdtsConfig &config);

// True when the packet already starts with an ADTS header (the syncword).
bool is_adts_frame(const AVPacket &pkt);

// Puts an ADTS header in front of the packet's data, in place; timestamps, flags and side
// data stay. False (packet unchanged) when it is too large for one frame or memory runs out.
bool wrap_adts(AVPacket &pkt, const AdtsConfig &config);
