/*
 * Decides whether a new source can continue an output already opened from another one. It returns
 * an empty string when it can, or the first mismatch as a reason for the log. Tracks are compared
 * pairwise by index. Non-audio tracks need only the same type and codec; audio also needs the same
 * rate and channel count, and AAC also needs a usable configuration.
 */
#include "source_compat.h"

#include "adts_frame.h"

#include <cstring>

namespace {

std::string codec_name(AVCodecID id)
{
    const char *name = avcodec_get_name(id);
    return name ? name : "?";
}

bool same_extradata(const AVCodecParameters &a, const AVCodecParameters &b)
{
    // Two empty extradata blocks count as equal without reading their pointers.
    return a.extradata_size == b.extradata_size
           && (a.extradata_size == 0
               || std::memcmp(a.extradata, b.extradata, static_cast<size_t>(a.extradata_size)) == 0);
}

} // namespace

std::string source_refusal(const std::vector<const AVStream *> &held,
                           const std::vector<const AVStream *> &candidate)
{
    if (held.size() != candidate.size())
        return "the new source has " + std::to_string(candidate.size()) + " tracks, the output "
               + std::to_string(held.size());
    for (size_t i = 0; i < held.size(); ++i) {
        const AVCodecParameters &a = *held[i]->codecpar;
        const AVCodecParameters &b = *candidate[i]->codecpar;
        const std::string track = "track " + std::to_string(i) + ": ";
        if (a.codec_type != b.codec_type)
            return track + "another media type";
        if (a.codec_id != b.codec_id)
            return track + codec_name(b.codec_id) + " cannot continue " + codec_name(a.codec_id);
        // For video nothing beyond the codec is compared, so size changes pass.
        if (a.codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        if (a.sample_rate != b.sample_rate)
            return track + "sample rate " + std::to_string(b.sample_rate) + " Hz cannot continue "
                   + std::to_string(a.sample_rate) + " Hz";
        if (a.ch_layout.nb_channels != b.ch_layout.nb_channels)
            return track + std::to_string(b.ch_layout.nb_channels) + " channels cannot continue "
                   + std::to_string(a.ch_layout.nb_channels);
        // Bare AAC is framed with its own configuration on the way out; one that ADTS cannot
        // express is only framed right by the muxer, which knows the first source's alone.
        AdtsConfig adts;
        // Refused only when the candidate's AAC extradata has no ADTS form and also differs from
        // the held track's. AAC without extradata always passes this test.
        if (b.codec_id == AV_CODEC_ID_AAC && b.extradata_size > 0
            && !adts_config_from_extradata(b.extradata, b.extradata_size, adts) && !same_extradata(a, b))
            return track + "an AAC configuration without ADTS form, unlike the output's";
    }
    return std::string();
}
