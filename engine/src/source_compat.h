#pragma once

#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

// Whether a new source's tracks can continue a held output opened from `held`: the same
// number of tracks, the same media type and codec on each, and for sound the same sample
// rate and channel count. The picture size may change (the parameter sets travel in band).
// Bare AAC (configuration out of band) must have an ADTS form or be configured as the output.
// Empty when they can; otherwise the reason, for the log.
std::string source_refusal(const std::vector<const AVStream *> &held,
                           const std::vector<const AVStream *> &candidate);
