/*
 * Muxes packets of one or more input tracks into one MPEG-TS stream written through a custom I/O
 * context into a fanout of outputs. mux_open makes one output stream per track, in track order,
 * starts the fanout and writes the header. mux_write then rebases each packet's timestamps onto
 * its input's start, keeps DTS rising per track and flushes every packet straight out. Tracks from
 * one format context share a start offset through input_index; align_start, called before the
 * first write, gives all inputs one offset. mux_finish, mux_abandon or mux_close end a run.
 */
#include "ts_muxer.h"

#include "events_log.h"
#include "ffmpeg_error.h"

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

namespace {

// Common unit for start offsets, so inputs with different time bases can be compared and shifted
// alike.
const AVRational MICROSECONDS = {1, 1000000};

// Frees the watches' parsers, the I/O context with its buffer and the output context.
// Every pointer ends up null, so this is safe to repeat.
void release_output(TsMuxer &muxer)
{
    muxer.watches.clear();
    // Detached first so the output context no longer points at the I/O context once that is freed.
    if (muxer.output)
        muxer.output->pb = nullptr;
    muxer.io.reset();
    muxer.io_buffer.reset();
    muxer.output.reset();
}

// Expects a valid track number; callers check has_valid_track first.
const AVStream *input_stream(const TsMuxer &muxer, int track)
{
    const InputTrack &t = muxer.tracks[static_cast<size_t>(track)];
    return t.format_context->streams[t.stream_index];
}

bool has_valid_track(const TsMuxer &muxer, const QueuedPacket &holder)
{
    return holder.packet && holder.track_number >= 0
           && static_cast<size_t>(holder.track_number) < muxer.tracks.size();
}

// DTS is preferred as it rises in decode order; PTS stands in when DTS is missing.
int64_t packet_start_time(const AVPacket &packet)
{
    return packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
}

} // namespace

TsMuxer::TsMuxer(RunControl &run) : fanout(run) { }

TsMuxer::~TsMuxer()
{
    mux_close(*this);
}

// Reports the whole size as written only when there is an output and the fanout took the bytes;
// anything else returns EIO, which reaches the muxer as a write error.
int ts_write_callback(void *opaque, uint8_t *bytes, int size)
{
    auto *muxer = static_cast<TsMuxer *>(opaque);
    if (muxer && !muxer->fanout.outputs.empty() && fanout_write(muxer->fanout, bytes, size))
        return size;
    return AVERROR(EIO);
}

bool mux_open(TsMuxer &muxer, const std::vector<InputTrack> &tracks, const std::string &srt_url,
              const std::string &srt_passphrase, std::string &error)
{
    // Single-output form: one SRT target, then the general open.
    fanout_configure(muxer.fanout, {OutputTarget{srt_url, srt_passphrase}}, false, false);
    return mux_open(muxer, tracks, error);
}

bool mux_open(TsMuxer &muxer, const std::vector<InputTrack> &tracks, std::string &error)
{
    if (tracks.empty()) {
        error = "No input tracks";
        return false;
    }

    // input_index: tracks from contexts A, A, B get 0, 0, 1, so two start offsets exist.
    muxer.tracks = tracks;
    std::vector<const AVFormatContext *> inputs;
    muxer.input_index.clear();
    for (const InputTrack &t : tracks) {
        size_t i = 0;
        while (i < inputs.size() && inputs[i] != t.format_context)
            ++i;
        if (i == inputs.size())
            inputs.push_back(t.format_context);
        muxer.input_index.push_back(static_cast<unsigned>(i));
    }
    // AV_NOPTS_VALUE marks an offset not set yet; the first timed packet of that input or
    // align_start fills it.
    muxer.start_offset_us.assign(inputs.size(), AV_NOPTS_VALUE);
    muxer.last_dts.assign(tracks.size(), AV_NOPTS_VALUE);

    AVFormatContext *raw = nullptr;
    const int alloc_rc = avformat_alloc_output_context2(&raw, nullptr, "mpegts", nullptr);
    muxer.output.reset(raw);
    if (alloc_rc < 0 || !muxer.output) {
        error = "MPEG-TS output allocation failed: "
                + ffmpeg_error_text(alloc_rc < 0 ? alloc_rc : AVERROR(ENOMEM));
        release_output(muxer);
        return false;
    }
    AVFormatContext *out = muxer.output.get();
    // CUSTOM_IO because pb is supplied below; AUTO_BSF lets the muxer add the bitstream filters
    // the TS format needs.
    out->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_AUTO_BSF;
    out->avoid_negative_ts = AVFMT_AVOID_NEG_TS_MAKE_NON_NEGATIVE;

    for (const InputTrack &t : tracks) {
        if (!t.format_context || t.stream_index < 0
            || static_cast<unsigned>(t.stream_index) >= t.format_context->nb_streams) {
            error = "Invalid input track";
            release_output(muxer);
            return false;
        }
        const AVStream *in = t.format_context->streams[t.stream_index];
        if (!in || !in->codecpar) {
            error = "Input track has no codec parameters";
            release_output(muxer);
            return false;
        }
        // Refused before any connection is made: nothing reaches the receiver.
        if (in->codecpar->codec_id == AV_CODEC_ID_AV1) {
            error = "AV1 is not supported by Nuvix";
            release_output(muxer);
            return false;
        }
        AVStream *os = avformat_new_stream(out, nullptr);
        if (!os) {
            error = "Failed to create MPEG-TS stream";
            release_output(muxer);
            return false;
        }
        const int rc = avcodec_parameters_copy(os->codecpar, in->codecpar);
        if (rc < 0) {
            error = "Failed to copy codec parameters: " + ffmpeg_error_text(rc);
            release_output(muxer);
            return false;
        }
        // Cleared so the TS muxer picks its own tag instead of the input container's.
        os->codecpar->codec_tag = 0;
        // Only a request; the header write may set another time base, which is why mux_write reads
        // out->time_base for each packet.
        os->time_base = in->time_base;
    }

    muxer.has_video = false;
    for (const InputTrack &t : tracks)
        muxer.has_video = muxer.has_video || t.format_context->streams[t.stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;

    // Started before the header because the header's bytes already go out through
    // ts_write_callback.
    if (!fanout_start(muxer.fanout, error)) {
        release_output(muxer);
        return false;
    }

    muxer.io_buffer.reset(static_cast<uint8_t *>(av_malloc(TS_IO_BUFFER_SIZE)));
    if (!muxer.io_buffer) {
        error = "Failed to allocate AVIO buffer";
        // From here on a failure closes the fanout as well as the output.
        fanout_close(muxer.fanout);
        release_output(muxer);
        return false;
    }
    muxer.io.reset(avio_alloc_context(muxer.io_buffer.get(), TS_IO_BUFFER_SIZE, 1, &muxer, nullptr,
                                      ts_write_callback, nullptr));
    if (!muxer.io) {
        error = "Failed to create AVIO context";
        fanout_close(muxer.fanout);
        release_output(muxer);
        return false;
    }
    // Released only after avio_alloc_context succeeded; before that a failure frees the buffer
    // through io_buffer.
    muxer.io_buffer.release(); // the I/O context owns it now
    out->pb = muxer.io.get();

    const int header_rc = avformat_write_header(out, nullptr);
    if (header_rc < 0) {
        error = "MPEG-TS header failed: " + ffmpeg_error_text(header_rc);
        fanout_close(muxer.fanout);
        release_output(muxer);
        return false;
    }
    muxer.opened = true;

    // Built only after a successful header, so a failed open leaves no watches.
    muxer.watches.clear();
    for (const InputTrack &t : tracks)
        muxer.watches.push_back(make_track_watch(t.format_context->streams[t.stream_index]->codecpar));
    return true;
}

// Returns EINVAL when not open or for a bad track; otherwise the packet is unreferenced after the
// write whatever the outcome, and a failure is logged and returned.
int mux_write(TsMuxer &muxer, QueuedPacket &holder)
{
    if (!muxer.opened || !muxer.output || !has_valid_track(muxer, holder))
        return AVERROR(EINVAL);

    const int track = holder.track_number;
    const AVStream *in = input_stream(muxer, track);
    const AVStream *out = muxer.output->streams[track];
    AVPacket *pkt = holder.packet.get();

    watch_parameters(muxer.watches, track, in, pkt);

    // The first timed packet of an input sets its offset unless align_start did. With time base
    // 1/90000 and first DTS 900000 the offset is 10000000 us, and a later DTS of 909000 becomes
    // 9000.
    int64_t &offset = muxer.start_offset_us[muxer.input_index[static_cast<size_t>(track)]];
    const int64_t first = packet_start_time(*pkt);
    if (first != AV_NOPTS_VALUE && offset == AV_NOPTS_VALUE)
        offset = av_rescale_q(first, in->time_base, MICROSECONDS);
    if (offset != AV_NOPTS_VALUE) {
        // The shared microsecond offset is converted into each stream's own time base, so tracks
        // of one input shift by the same time.
        const int64_t shift = av_rescale_q(offset, MICROSECONDS, in->time_base);
        if (pkt->dts != AV_NOPTS_VALUE)
            pkt->dts -= shift;
        if (pkt->pts != AV_NOPTS_VALUE)
            pkt->pts -= shift;
    }

    av_packet_rescale_ts(pkt, in->time_base, out->time_base);
    pkt->stream_index = track;
    pkt->pos = -1;

    int64_t &last = muxer.last_dts[static_cast<size_t>(track)];
    // Missing DTS falls back to PTS, then to the last DTS plus the duration (at least 1), or 0 for
    // a track's first packet.
    if (pkt->dts == AV_NOPTS_VALUE)
        pkt->dts = pkt->pts;
    if (pkt->dts == AV_NOPTS_VALUE)
        pkt->dts = last == AV_NOPTS_VALUE ? 0 : last + std::max<int64_t>(pkt->duration, 1);
    if (pkt->pts == AV_NOPTS_VALUE)
        pkt->pts = pkt->dts;

    // Keeps PTS - DTS unchanged, so a frame's presentation delay survives the nudge.
    if (last != AV_NOPTS_VALUE && pkt->dts <= last) {
        pkt->pts += last - pkt->dts + 1;
        pkt->dts = last + 1;
    }
    last = pkt->dts;

    // The readers and the merge already hand packets over in time order, so the muxer's
    // own interleaving would only hold each one back until every other track has a
    // later packet. The flush hands the packet's TS to the SRT output at once instead of
    // when the I/O buffer fills.
    // A returning output starts with this packet: a keyframe of the picture (any packet
    // without one), which the TS muxer then starts with the PAT and PMT. Every earlier
    // packet's bytes have left the I/O buffer, so this write is the output's first byte.
    if (fanout_joining(muxer.fanout)
        && (!muxer.has_video || (in->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && (pkt->flags & AV_PKT_FLAG_KEY)))) {
        av_opt_set(muxer.output->priv_data, "mpegts_flags", "+resend_headers", 0);
        fanout_join(muxer.fanout);
    }
    // av_write_frame, not the interleaving write, for the reason given above.
    int rc = av_write_frame(muxer.output.get(), pkt);
    av_packet_unref(pkt);
    if (rc >= 0) {
        avio_flush(muxer.io.get());
        // Catches a failure of ts_write_callback during the flush that the write itself did not
        // report.
        if (muxer.io->error < 0)
            rc = muxer.io->error;
    }
    if (rc < 0)
        log_line("MPEG-TS write failed: " + ffmpeg_error_text(rc));
    return rc;
}

// Takes the earlier of the two first packets, in microseconds, as the offset of every input, so
// the gap between inputs survives: A starting at 10 s and B at 10.5 s gives offset 10 s, and B's
// first packet lands at 0.5 s. A packet without a valid track or time is ignored; if neither has
// one, nothing changes.
void align_start(TsMuxer &muxer, const QueuedPacket &first_a, const QueuedPacket &first_b)
{
    int64_t earliest = AV_NOPTS_VALUE;
    for (const QueuedPacket *holder : {&first_a, &first_b}) {
        if (!has_valid_track(muxer, *holder))
            continue;
        const int64_t t = packet_start_time(*holder->packet);
        if (t == AV_NOPTS_VALUE)
            continue;
        const int64_t us =
            av_rescale_q(t, input_stream(muxer, holder->track_number)->time_base, MICROSECONDS);
        if (earliest == AV_NOPTS_VALUE || us < earliest)
            earliest = us;
    }
    if (earliest == AV_NOPTS_VALUE)
        return;
    for (int64_t &offset : muxer.start_offset_us)
        offset = earliest;
}

bool mux_finish(TsMuxer &muxer, bool ok)
{
    // Nothing open: succeeds without touching the fanout.
    if (!muxer.output && !muxer.io) {
        muxer.watches.clear();
        return true;
    }
    // The trailer is written only for a good run; its failure is logged but does not change the
    // result.
    if (muxer.opened && ok && muxer.output) {
        const int rc = av_write_trailer(muxer.output.get());
        if (rc < 0)
            log_line("MPEG-TS trailer failed: " + ffmpeg_error_text(rc));
    }
    muxer.opened = false;
    // With no outputs there is nothing to deliver, so the run counts as delivered; otherwise
    // fanout_finish decides.
    const bool delivered = muxer.fanout.outputs.empty() || fanout_finish(muxer.fanout);
    release_output(muxer);
    return delivered;
}

// Ends a run without a trailer and without finishing the fanout: its outputs are closed at once.
void mux_abandon(TsMuxer &muxer)
{
    muxer.opened = false;
    fanout_close(muxer.fanout);
    release_output(muxer);
}

// Also run by the destructor. If output is open it finishes the fanout and ignores the result,
// then closes it and clears all per-run state so a later mux_open starts fresh.
void mux_close(TsMuxer &muxer)
{
    if (muxer.output || muxer.io) {
        muxer.opened = false;
        if (!muxer.fanout.outputs.empty())
            fanout_finish(muxer.fanout);
        release_output(muxer);
    } else {
        muxer.watches.clear();
    }
    fanout_close(muxer.fanout);
    muxer.watches.clear();
    muxer.last_dts.clear();
    muxer.start_offset_us.clear();
    muxer.input_index.clear();
    muxer.tracks.clear();
}
