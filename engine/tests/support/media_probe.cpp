/*
 * Inspects media files for tests. probe_media demuxes a whole file packet by packet with
 * libavformat, recording per-stream codec, time base, raw timestamps, first and last times in
 * seconds and whether DTS ever fails to increase, then derives the file's start and end from its
 * streams. decoding_errors_before_the_stop uses the ffprobe and ffmpeg tools instead. It finds the
 * byte offset where the last second of video begins, copies the bytes before it to a temporary
 * file and returns what ffmpeg reports when decoding that file.
 */
#include "media_probe.h"

#include "process_runner.h"
#include "relay_harness.h"
#include "temp_folder.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>

namespace {

struct InputCloser {
    // avformat_close_input takes the pointer's address and nulls it, hence the local copy.
    void operator()(AVFormatContext *ctx) const { avformat_close_input(&ctx); }
};
struct PacketFree {
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};

double seconds(int64_t ts, AVRational tb)
{
    // For example, 126000 ticks at time base 1/90000 is 1.4 s.
    return ts * av_q2d(tb);
}

} // namespace

const ProbedStream *ProbedMedia::find(const std::string &type) const
{
    for (const auto &s : streams)
        if (s.type == type)
            return &s;
    return nullptr;
}

ProbedMedia probe_media(const std::string &path)
{
    ProbedMedia media;
    AVFormatContext *raw = nullptr;
    int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    if (rc < 0) {
        media.error = "open failed: " + std::to_string(rc);
        return media;
    }
    // Ownership is taken only after a successful open, because a failed avformat_open_input frees
    // the context it allocated.
    std::unique_ptr<AVFormatContext, InputCloser> ctx(raw);
    rc = avformat_find_stream_info(ctx.get(), nullptr);
    if (rc < 0) {
        media.error = "find_stream_info failed: " + std::to_string(rc);
        return media;
    }
    media.format = ctx->iformat ? ctx->iformat->name : "";
    const unsigned n = ctx->nb_streams;
    media.streams.resize(n);
    std::vector<int64_t> last_dts(n, AV_NOPTS_VALUE);
    for (unsigned i = 0; i < n; ++i) {
        const AVCodecParameters *par = ctx->streams[i]->codecpar;
        const char *type = av_get_media_type_string(par->codec_type);
        media.streams[i].type = type ? type : "unknown";
        media.streams[i].codec = avcodec_get_name(par->codec_id);
        media.streams[i].time_base_num = ctx->streams[i]->time_base.num;
        media.streams[i].time_base_den = ctx->streams[i]->time_base.den;
    }
    std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
    while ((rc = av_read_frame(ctx.get(), pkt.get())) >= 0) {
        const unsigned si = static_cast<unsigned>(pkt->stream_index);
        if (si < n) {
            ProbedStream &s = media.streams[si];
            const AVRational tb = ctx->streams[si]->time_base;
            if (pkt->dts == AV_NOPTS_VALUE) {
                s.has_missing_ts = true;
            } else {
                // first_dts comes from the first packet that carries a DTS, even if earlier
                // packets had none. A DTS equal to the previous one also clears dts_increasing.
                if (s.packets == 0 || last_dts[si] == AV_NOPTS_VALUE) {
                    s.first_dts = seconds(pkt->dts, tb);
                } else if (pkt->dts <= last_dts[si]) {
                    s.dts_increasing = false;
                }
                last_dts[si] = pkt->dts;
                s.last_dts = seconds(pkt->dts, tb);
            }
            // PTS falls back to DTS. The stream end is the largest PTS plus duration, with
            // negative durations counted as 0, so PTS 90000 with duration 3000 at 1/90000 ends at
            // about 1.0333 s.
            const int64_t pts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
            if (pts != AV_NOPTS_VALUE) {
                if (s.packets == 0)
                    s.first_pts = seconds(pts, tb);
                s.end_time = std::max(s.end_time, seconds(pts + std::max<int64_t>(pkt->duration, 0), tb));
            }
            // Raw values are kept even when missing, as AV_NOPTS_VALUE, so both vectors line up
            // with packet order.
            s.dts.push_back(pkt->dts);
            s.pts.push_back(pkt->pts);
            ++s.packets;
        }
        av_packet_unref(pkt.get());
    }
    // Any read error other than end of file leaves ok false, with the streams filled only up to
    // that point.
    if (rc != AVERROR_EOF) {
        media.error = "read failed: " + std::to_string(rc);
        return media;
    }
    double start = std::numeric_limits<double>::max();
    for (const auto &s : media.streams) {
        if (s.packets == 0)
            continue;
        // Streams without packets are skipped. When no stream has any, start keeps its maximum and
        // is reported as 0.
        start = std::min({start, s.first_dts, s.first_pts});
        media.end_time = std::max(media.end_time, s.end_time);
    }
    media.start_time = start == std::numeric_limits<double>::max() ? 0 : start;
    media.ok = true;
    return media;
}

int64_t file_size(const std::string &path)
{
    struct stat st { };
    if (::stat(path.c_str(), &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_size);
}

std::string decoding_errors_before_the_stop(const std::string &path)
{
    const ProcessResult listing = run_process("/usr/bin/ffprobe",
                                              {"-v", "error", "-select_streams", "v", "-show_entries",
                                               "packet=dts_time,pos", "-of", "csv=p=0", path},
                                              std::chrono::seconds(60));
    std::vector<std::pair<double, long>> packets;
    for (const std::string &line : split_lines(listing.out)) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos)
            continue;
        packets.emplace_back(std::atof(line.substr(0, comma).c_str()),
                             std::atol(line.substr(comma + 1).c_str()));
    }
    if (packets.empty())
        return "no video packets";
    // ffprobe lists packets in file order as dts_time,pos. With a last DTS of 10.0 s, cut_time is
    // 9.0, and the first packet after 9.0 s gives the byte offset to cut at.
    const double cut_time = packets.back().first - 1.0;
    long cut = packets.back().second;
    for (const auto &p : packets)
        if (p.first > cut_time) {
            cut = p.second;
            break;
        }
    std::ifstream in(path, std::ios::binary);
    // The whole file is read into memory, and only its first cut bytes are written to the
    // temporary file.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    TempFile head("head.ts");
    std::ofstream(head.path, std::ios::binary) << bytes.substr(0, static_cast<size_t>(cut));
    const ProcessResult decoded =
        run_process("/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-i", head.path, "-f", "null", "-"},
                    std::chrono::seconds(60));
    // A zero exit with empty stderr means the head decoded cleanly.
    return decoded.exit_code == 0 ? decoded.err : "ffmpeg failed: " + decoded.err;
}
