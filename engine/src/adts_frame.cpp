/*
 * Builds the 7-byte ADTS header for AAC packets. Its three fields come either from a source's
 * AudioSpecificConfig, parsed bit by bit with BitReader, or from a plain sample rate and channel
 * count. wrap_adts then writes them in front of a packet's payload in a new buffer, and
 * is_adts_frame lets a caller skip packets that are framed already.
 */
#include "adts_frame.h"

#include <cstring>

extern "C" {
#include <libavcodec/defs.h>
#include <libavutil/buffer.h>
}

namespace {

constexpr int HEADER_SIZE = 7;
constexpr int LARGEST_FRAME = 0x1fff; // 13-bit frame length, header included

const int SAMPLE_RATES[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                            22050, 16000, 12000, 11025, 8000,  7350};

struct BitReader {
    const uint8_t *data;
    int size_bits;
    int at = 0;
    bool overrun = false;

    // Reads bits most significant first; past the end it sets overrun and yields 0, so a caller
    // can keep reading and check overrun once at the end.
    unsigned read(int bits)
    {
        unsigned value = 0;
        for (int i = 0; i < bits; ++i) {
            if (at >= size_bits) {
                overrun = true;
                return 0;
            }
            value = (value << 1) | ((data[at >> 3] >> (7 - (at & 7))) & 1);
            ++at;
        }
        return value;
    }

    unsigned object_type()
    {
        const unsigned type = read(5);
        // Type 31 is the escape value: the real type is 32 plus the next six bits.
        return type == 31 ? 32 + read(6) : type;
    }
};

} // namespace

bool adts_config_from_extradata(const uint8_t *extradata, int size, AdtsConfig &config)
{
    if (!extradata || size < 2)
        return false;
    // Example: the two bytes 0x12 0x10 give type 2, rate index 4 and 2 channels, which becomes
    // profile 1.
    BitReader bits{extradata, size * 8};
    unsigned type = bits.object_type();
    const unsigned rate_index = bits.read(4);
    if (rate_index == 15)
        return false; // an explicit 24-bit rate: ADTS has only the index
    const unsigned channels = bits.read(4);
    // Explicitly signalled SBR/PS (HE-AAC): the extension's rate, then the core's type.
    // ADTS carries the core; a decoder finds SBR in the frames by itself.
    if (type == 5 || type == 29) {
        if (bits.read(4) == 15)
            bits.read(24);
        type = bits.object_type();
    }
    if (bits.overrun || type < 1 || type > 4 || rate_index > 12 || channels < 1 || channels > 7)
        return false;
    config.profile = static_cast<int>(type) - 1;
    config.sample_rate_index = static_cast<int>(rate_index);
    config.channel_config = static_cast<int>(channels);
    return true;
}

bool adts_config_for(int sample_rate, int channels, AdtsConfig &config)
{
    if (channels < 1 || channels > 7)
        return false;
    for (int i = 0; i < 13; ++i)
        if (SAMPLE_RATES[i] == sample_rate) {
            config = AdtsConfig{1, i, channels};
            return true;
        }
    return false;
}

bool is_adts_frame(const AVPacket &pkt)
{
    return pkt.size >= 2 && pkt.data[0] == 0xff && (pkt.data[1] & 0xf0) == 0xf0;
}

bool wrap_adts(AVPacket &pkt, const AdtsConfig &config)
{
    // A 371-byte payload makes size 378, well under the 13-bit limit of 8191 bytes for the whole
    // frame.
    const int size = pkt.size + HEADER_SIZE;
    if (pkt.size < 0 || size > LARGEST_FRAME)
        return false;
    AVBufferRef *buffer = av_buffer_alloc(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE);
    if (!buffer)
        return false;
    uint8_t *h = buffer->data;
    h[0] = 0xff;
    h[1] = 0xf1; // MPEG-4, layer 0, no CRC
    // Example with profile 1, index 3 and two channels: h[2] is 0x4c and h[3] is 0x80; a size of
    // 378 splits into 0 in h[3], 47 in h[4] and 0x5f in h[5].
    h[2] = static_cast<uint8_t>((config.profile << 6) | (config.sample_rate_index << 2)
                                | ((config.channel_config >> 2) & 1));
    h[3] = static_cast<uint8_t>(((config.channel_config & 3) << 6) | ((size >> 11) & 3));
    h[4] = static_cast<uint8_t>((size >> 3) & 0xff);
    h[5] = static_cast<uint8_t>(((size & 7) << 5) | 0x1f); // buffer fullness 0x7ff: variable rate
    h[6] = 0xfc;                                           // one raw data block
    if (pkt.size > 0)
        std::memcpy(h + HEADER_SIZE, pkt.data, static_cast<size_t>(pkt.size));
    // FFmpeg requires the padding after the data to be zeroed.
    std::memset(h + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    // The payload was copied out of the old buffer first, so dropping its reference now cannot
    // lose the data.
    av_buffer_unref(&pkt.buf);
    pkt.buf = buffer;
    pkt.data = buffer->data;
    pkt.size = size;
    return true;
}
