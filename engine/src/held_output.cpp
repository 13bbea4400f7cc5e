#include "held_output.h"

#include "events_log.h"
#include "input_file.h"
#include "pacer.h"
#include "packet_source.h"
#include "protocol/engine_protocol.h"
#include "run_control.h"
#include "run_ending.h"
#include "run_stats.h"
#include "slate.h"
#include "source_compat.h"
#include "stdin_lines.h"
#include "ts_muxer.h"

extern "C" {
#include <libavcodec/bsf.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
const AVRational MICROSECONDS = {1, 1000000};

// A source that delivers nothing this long after its last packet was due is stalled: well
// inside the inputs' 10-s I/O time-out, yet above the jitter of a healthy source.
constexpr std::chrono::milliseconds STALL_MARGIN{700};
// A freshly opened source gets this long for its first packet.
constexpr std::chrono::milliseconds FIRST_PACKET_GRACE{3000};
// Back-off between reopen attempts: doubles from the first to the last.
constexpr std::chrono::milliseconds RETRY_FIRST{250};
constexpr std::chrono::milliseconds RETRY_LAST{1000};
// After a refused source the same addresses are tried again less often.
constexpr std::chrono::milliseconds RETRY_AFTER_REFUSAL{5000};
// Turn of the slate loop when there is no slate packet to pace on.
constexpr std::chrono::milliseconds IDLE_TURN{50};

struct BsfDeleter {
    void operator()(AVBSFContext *b) const { av_bsf_free(&b); }
};
using BsfPtr = std::unique_ptr<AVBSFContext, BsfDeleter>;

struct Addresses {
    std::string media_url;
    std::string video_url;
    std::string audio_url;
};

// One try at opening the source, on a thread of its own so the slate stays on air while
// a slow server answers. A stop of the run cuts the open short.
struct OpenAttempt {
    std::thread thread;
    std::atomic<bool> done{false};
    std::unique_ptr<PacketSource> source;
    bool ok = false;
    std::string error;

    ~OpenAttempt() { finish(); }
    void finish()
    {
        if (thread.joinable())
            thread.join();
    }
};

// One source on air: its packet source, its place on the output timeline and, for
// length-prefixed H.264/HEVC, its own conversion to start-code form, so each source's
// parameter sets reach the receiver in band with its keyframes.
struct SourceSession {
    std::unique_ptr<PacketSource> source;
    std::vector<const AVStream *> streams; // per track
    std::vector<BsfPtr> converters;        // per track; null when nothing to convert
    std::vector<QueuedPacket> behind;      // per track: the newest packet, not written yet
    bool mapped = false;                   // offset known (first keyframe seen)
    int64_t offset_us = 0;                 // added to every packet time of this source
    bool has_video = false;
    Clock::time_point deadline;   // stalled when nothing arrived by then
    bool written_pending = false; // split: packet_written waits for the next head
};

// The packet next_packet handed out is done with. In split mode taking the next head
// blocks, so it waits for the loop's next turn, which first checks that it has come.
void done_with_packet(SourceSession &session)
{
    if (session.source->split)
        session.written_pending = true;
    else
        packet_written(*session.source);
}

// The output's own record of its timeline, per track: the next free decode slot and the
// end of the latest presented frame. A new piece (slate or source) continues each track
// from there, so DTS and the PCR run on without a step and no frame is shown twice.
struct Timeline {
    std::vector<AVRational> time_base;
    std::vector<int64_t> last_dts;    // output time base; AV_NOPTS_VALUE before the first packet
    std::vector<int64_t> next_dts_us; // last DTS + its duration
    std::vector<int64_t> end_pts_us;  // latest PTS + its duration
};

struct FormatTemplateDeleter {
    void operator()(AVFormatContext *c) const { avformat_free_context(c); }
};

std::vector<const AVStream *> track_streams(const std::vector<InputTrack> &tracks)
{
    std::vector<const AVStream *> streams;
    for (const InputTrack &t : tracks)
        streams.push_back(t.format_context->streams[t.stream_index]);
    return streams;
}

// Stream parameters the muxer reads on every write, kept beyond the first source's life.
// The parameters are those after the source's conversion: what the muxer and the track
// watches see is start-code form, like every packet they get.
bool make_template(AVFormatContext &held, const std::vector<const AVStream *> &streams,
                   const std::vector<BsfPtr> &converters)
{
    for (size_t i = 0; i < streams.size(); ++i) {
        const AVStream *in = streams[i];
        AVStream *s = avformat_new_stream(&held, nullptr);
        const AVCodecParameters *par = converters[i] ? converters[i]->par_out : in->codecpar;
        if (!s || avcodec_parameters_copy(s->codecpar, par) < 0)
            return false;
        s->time_base = in->time_base;
        s->avg_frame_rate = in->avg_frame_rate;
        s->r_frame_rate = in->r_frame_rate;
    }
    return true;
}

bool is_length_prefixed(const AVCodecParameters &par)
{
    return (par.codec_id == AV_CODEC_ID_H264 || par.codec_id == AV_CODEC_ID_HEVC) && par.extradata
           && par.extradata_size > 0 && par.extradata[0] == 1;
}

bool make_converters(SourceSession &session, std::string &error)
{
    session.converters.clear();
    for (const AVStream *s : session.streams) {
        BsfPtr bsf;
        if (is_length_prefixed(*s->codecpar)) {
            const AVBitStreamFilter *filter = av_bsf_get_by_name(
                s->codecpar->codec_id == AV_CODEC_ID_H264 ? "h264_mp4toannexb" : "hevc_mp4toannexb");
            AVBSFContext *raw = nullptr;
            if (!filter || av_bsf_alloc(filter, &raw) < 0) {
                error = "No bitstream conversion for the source";
                return false;
            }
            bsf.reset(raw);
            if (avcodec_parameters_copy(bsf->par_in, s->codecpar) < 0) {
                error = "Bitstream conversion: parameters not copied";
                return false;
            }
            bsf->time_base_in = s->time_base;
            if (av_bsf_init(bsf.get()) < 0) {
                error = "Bitstream conversion failed to start";
                return false;
            }
        }
        if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            session.has_video = true;
        session.converters.push_back(std::move(bsf));
    }
    session.behind.clear();
    session.behind.resize(session.streams.size());
    return true;
}

// Converts in place; false when the converter gave nothing back for this packet.
bool convert(AVBSFContext *bsf, AVPacket &pkt)
{
    if (!bsf)
        return true;
    if (av_bsf_send_packet(bsf, &pkt) < 0) {
        av_packet_unref(&pkt);
        return false;
    }
    return av_bsf_receive_packet(bsf, &pkt) >= 0;
}

void start_attempt(std::unique_ptr<OpenAttempt> &attempt, const EngineOptions &options,
                   const Addresses &addresses, RunControl &run)
{
    attempt = std::make_unique<OpenAttempt>();
    EngineOptions opts = options;
    opts.media_url = addresses.media_url;
    opts.video_url = addresses.video_url;
    opts.audio_url = addresses.audio_url;
    opts.start_offset_us = 0; // a returning source is live again from where it is now
    OpenAttempt *a = attempt.get();
    a->thread = std::thread([a, opts, &run] {
        a->source = std::make_unique<PacketSource>(run, opts.media_url.empty());
        std::string detail;
        a->ok = open_packet_source(*a->source, opts, a->error, detail);
        if (!a->ok)
            close_packet_source(*a->source);
        a->done.store(true);
    });
}

// Writes one packet whose times are already on the output timeline (template time base).
int write_on_timeline(TsMuxer &muxer, Timeline &line, Pacer &pacer, RunControl &run, QueuedPacket &holder,
                      int64_t frame_duration, bool &stopped)
{
    const size_t t = static_cast<size_t>(holder.track_number);
    AVPacket &pkt = *holder.packet;
    const AVRational tb = line.time_base[t];
    holder.time_us = av_rescale_q(pkt.dts, tb, MICROSECONDS);
    if (!pacer_wait(pacer, holder.time_us, run)) {
        stopped = true;
        return 0;
    }
    const int64_t dur = pkt.duration > 0 ? pkt.duration : frame_duration;
    line.last_dts[t] = pkt.dts;
    line.next_dts_us[t] = av_rescale_q(pkt.dts + dur, tb, MICROSECONDS);
    line.end_pts_us[t] = std::max(line.end_pts_us[t], av_rescale_q(pkt.pts + dur, tb, MICROSECONDS));
    return mux_write(muxer, holder);
}

} // namespace

int run_held_relay(const EngineOptions &options, RunControl &run)
{
    using namespace engine_protocol;
    Pacer pacer;
    std::string error;
    std::string detail;

    emit_event(EVENT_OPENING_INPUTS);
    SourceSession session;
    session.source = std::make_unique<PacketSource>(run, options.media_url.empty());
    if (!open_packet_source(*session.source, options, error, detail)) {
        log_line(error);
        emit_event(EVENT_ERROR, detail);
        close_packet_source(*session.source);
        return EXIT_INPUT_OPEN_FAILED;
    }
    session.streams = track_streams(packet_source_tracks(*session.source));
    if (!make_converters(session, error)) {
        log_line(error);
        emit_event(EVENT_ERROR, DETAIL_INPUT_OPEN_FAILED);
        close_packet_source(*session.source);
        return EXIT_INPUT_OPEN_FAILED;
    }

    // The output's streams are copies of the first source's, so the output keeps them
    // when that source goes; every later source must fit them.
    std::unique_ptr<AVFormatContext, FormatTemplateDeleter> held(avformat_alloc_context());
    if (!held || !make_template(*held, session.streams, session.converters)) {
        log_line("Cannot keep the source's stream parameters");
        emit_event(EVENT_ERROR, DETAIL_MUX_OPEN_FAILED);
        close_packet_source(*session.source);
        return EXIT_MUX_OPEN_FAILED;
    }
    std::vector<InputTrack> held_tracks;
    std::vector<const AVStream *> held_streams;
    for (unsigned i = 0; i < held->nb_streams; ++i) {
        held_tracks.push_back(
            InputTrack{held.get(), static_cast<int>(i), held->streams[i]->codecpar->codec_type});
        held_streams.push_back(held->streams[i]);
    }

    TsMuxer muxer(run);
    fanout_configure(muxer.fanout, output_targets(options), true, options.hint_events);
    if (!mux_open(muxer, held_tracks, error)) {
        const int result = end_failed_open(muxer, error, options.hint_events);
        mux_close(muxer);
        close_packet_source(*session.source);
        return result;
    }
    fanout_announce_connected(muxer.fanout);
    emit_event(EVENT_RUNNING);

    Slate slate;
    const std::clock_t slate_cpu_start = std::clock();
    if (!make_slate(slate, held_streams, options.slate_image))
        log_line(
            "No slate for this source: the output is held without picture or sound while the source is away");
    else
        log_line("Slate encoded, " + std::to_string((std::clock() - slate_cpu_start) * 1000 / CLOCKS_PER_SEC)
                 + " ms CPU");

    Timeline line;
    for (const AVStream *s : held_streams) {
        line.time_base.push_back(s->time_base);
        line.last_dts.push_back(AV_NOPTS_VALUE);
        line.next_dts_us.push_back(0);
        line.end_pts_us.push_back(0);
    }
    std::vector<int64_t> default_duration;
    for (size_t i = 0; i < held_streams.size(); ++i)
        default_duration.push_back(slate.tracks[i].frame_duration > 0 ? slate.tracks[i].frame_duration : 1);

    Addresses addresses{options.media_url, options.video_url, options.audio_url};
    StdinLines stdin_lines(run);
    start_stdin_lines(stdin_lines);

    RunStats stats;
    start_run_stats(stats, options.stats_interval);

    start_packet_source_unaligned(*session.source);
    session.deadline = Clock::now() + FIRST_PACKET_GRACE;

    std::unique_ptr<OpenAttempt> attempt;
    Clock::time_point next_try = Clock::now();
    std::chrono::milliseconds retry = RETRY_FIRST;
    bool refused_before = false;
    std::vector<size_t> slate_index(held_streams.size(), 0);
    std::vector<int64_t> slate_next(held_streams.size(), 0);  // DTS of the next slate packet
    std::vector<int64_t> slate_delay(held_streams.size(), 0); // its PTS - DTS

    auto end_session = [&](const char *why) {
        if (!session.source)
            return;
        stop_packet_source(*session.source);
        close_packet_source(*session.source);
        session = SourceSession();
        emit_event(EVENT_SOURCE_LOST, why);
        log_line(std::string("Source lost (") + why + "): the slate is on air until it returns");
        // The slate keeps the source's presentation delay, so its first picture follows the
        // source's last one on screen while its decode times follow on without a gap.
        for (size_t t = 0; t < slate_next.size(); ++t) {
            const AVRational tb = line.time_base[t];
            slate_next[t] = av_rescale_q(line.next_dts_us[t], MICROSECONDS, tb);
            if (line.last_dts[t] != AV_NOPTS_VALUE && slate_next[t] <= line.last_dts[t])
                slate_next[t] = line.last_dts[t] + 1;
            slate_delay[t] =
                std::max<int64_t>(0, av_rescale_q(line.end_pts_us[t], MICROSECONDS, tb) - slate_next[t]);
            slate_index[t] = 0;
        }
        next_try = Clock::now();
        retry = RETRY_FIRST;
    };

    int result = EXIT_OK;
    bool stopped = false;
    while (run.running() && !stopped) {
        fanout_poll(muxer.fanout);
        // New addresses: every later try uses them; a slate on air tries them at once.
        for (const std::string &path : take_stdin_lines(stdin_lines)) {
            EngineOptions from_file;
            from_file.input_file = path;
            std::string file_error;
            if (!read_input_file(from_file, file_error)) {
                log_line("New source " + path + " ignored: " + file_error);
                continue;
            }
            const bool combined = !from_file.media_url.empty();
            const bool split = !from_file.video_url.empty() && !from_file.audio_url.empty();
            if (combined == split) {
                log_line("New source " + path + " ignored: it names no media address");
                continue;
            }
            addresses = Addresses{from_file.media_url, from_file.video_url, from_file.audio_url};
            log_line("New source addresses from " + path);
            next_try = Clock::now();
            retry = RETRY_FIRST;
            refused_before = false;
        }

        if (session.source) {
            PacketSource &source = *session.source;
            // The next packet must be there by the deadline: the combined input's queue, or
            // in split mode the queue of the input whose head was written last.
            PacketQueue *next_queue = &source.first.queue;
            if (source.split && session.written_pending && source.chosen == MergeAction::WRITE_AUDIO)
                next_queue = &source.second.queue;
            if ((!source.split || session.written_pending)
                && !queue_wait_ready(*next_queue, session.deadline)) {
                if (Clock::now() >= session.deadline)
                    end_session(DETAIL_SOURCE_STALLED);
                continue;
            }
            if (session.written_pending) {
                session.written_pending = false;
                packet_written(source);
            }
            QueuedPacket *holder = next_packet(source);
            if (holder == nullptr) {
                if (!run.running())
                    break;
                end_session(packet_source_failed(source) ? DETAIL_SOURCE_READ_FAILED : DETAIL_SOURCE_ENDED);
                continue;
            }
            const size_t t = static_cast<size_t>(holder->track_number);
            AVPacket &pkt = *holder->packet;
            const AVStream *in = session.streams[t];
            const bool is_video = in->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
            if (!session.mapped) {
                // A source goes on air at a keyframe of its picture.
                const int64_t first = pkt.dts != AV_NOPTS_VALUE ? pkt.dts : pkt.pts;
                if ((session.has_video && !(is_video && (pkt.flags & AV_PKT_FLAG_KEY)))
                    || first == AV_NOPTS_VALUE) {
                    done_with_packet(session);
                    continue;
                }
                const bool returning = line.last_dts[t] != AV_NOPTS_VALUE;
                // Its first decode time takes the next slot and its first picture comes
                // after the last one shown, whichever needs the later offset.
                const int64_t first_pts = pkt.pts != AV_NOPTS_VALUE ? pkt.pts : first;
                session.offset_us =
                    std::max(line.next_dts_us[t] - av_rescale_q(first, in->time_base, MICROSECONDS),
                             line.end_pts_us[t] - av_rescale_q(first_pts, in->time_base, MICROSECONDS));
                session.mapped = true;
                if (returning) {
                    emit_event(EVENT_SOURCE_RESTORED);
                    log_line("Source back on air");
                }
            }
            bool usable = !(pkt.flags & AV_PKT_FLAG_CORRUPT) && convert(session.converters[t].get(), pkt);
            QueuedPacket &behind = session.behind[t];
            if (usable) {
                const AVRational tb = line.time_base[t];
                const int64_t shift = av_rescale_q(session.offset_us, MICROSECONDS, tb);
                if (pkt.dts == AV_NOPTS_VALUE)
                    pkt.dts = pkt.pts;
                pkt.dts = av_rescale_q(pkt.dts, in->time_base, tb) + shift;
                pkt.pts =
                    pkt.pts == AV_NOPTS_VALUE ? pkt.dts : av_rescale_q(pkt.pts, in->time_base, tb) + shift;
                pkt.duration = av_rescale_q(pkt.duration, in->time_base, tb);
                // What would overlap the slate or the previous source is left out.
                const int64_t last = behind.packet ? behind.packet->dts : line.last_dts[t];
                usable = last == AV_NOPTS_VALUE || pkt.dts > last;
            }
            if (usable) {
                // One packet per track stays in hand until the next one arrives: a source
                // that is cut off mid-transfer leaves a truncated last packet, which then
                // never reaches the receiver.
                const int64_t newest_us = av_rescale_q(pkt.dts, line.time_base[t], MICROSECONDS);
                QueuedPacket current;
                current.packet = std::move(holder->packet);
                current.track_number = static_cast<int32_t>(t);
                if (behind.packet) {
                    const int rc =
                        write_on_timeline(muxer, line, pacer, run, behind, default_duration[t], stopped);
                    if (rc < 0) {
                        result = EXIT_MUX_WRITE_FAILED;
                        break;
                    }
                    report_run_stats(stats, muxer.fanout);
                }
                behind = std::move(current);
                session.deadline = pacer_due(pacer, newest_us) + STALL_MARGIN;
            }
            if (!holder->packet)
                holder->packet.reset(av_packet_alloc());
            av_packet_unref(holder->packet.get());
            done_with_packet(session);
            continue;
        }

        // Held: the next try at the source, then the slate.
        if (!attempt && Clock::now() >= next_try)
            start_attempt(attempt, options, addresses, run);
        if (attempt && attempt->done.load()) {
            attempt->finish();
            if (attempt->ok) {
                SourceSession candidate;
                candidate.source = std::move(attempt->source);
                candidate.streams = track_streams(packet_source_tracks(*candidate.source));
                std::string why = source_refusal(held_streams, candidate.streams);
                if (why.empty() && !make_converters(candidate, why))
                    why = "its bitstream cannot be converted";
                if (!why.empty()) {
                    log_line("New source refused: " + why);
                    if (!refused_before)
                        emit_event(EVENT_SOURCE_LOST, DETAIL_SOURCE_REFUSED);
                    refused_before = true;
                    close_packet_source(*candidate.source);
                    next_try = Clock::now() + RETRY_AFTER_REFUSAL;
                } else {
                    refused_before = false;
                    session = std::move(candidate);
                    start_packet_source_unaligned(*session.source);
                    session.deadline = Clock::now() + FIRST_PACKET_GRACE;
                }
            } else {
                log_line("Source not back yet: " + attempt->error);
                next_try = Clock::now() + retry;
                retry = std::min(retry * 2, RETRY_LAST);
            }
            attempt.reset();
            if (session.source)
                continue;
        }

        // The slate track that is due first.
        size_t pick = slate_next.size();
        for (size_t t = 0; t < slate_next.size(); ++t) {
            if (slate.tracks[t].packets.empty())
                continue;
            if (pick == slate_next.size()
                || av_compare_ts(slate_next[t], line.time_base[t], slate_next[pick], line.time_base[pick])
                       < 0)
                pick = t;
        }
        if (pick == slate_next.size()) {
            run.wait_for(IDLE_TURN);
            continue;
        }
        const SlateTrack &st = slate.tracks[pick];
        QueuedPacket holder;
        holder.packet.reset(av_packet_alloc());
        if (!holder.packet || av_packet_ref(holder.packet.get(), st.packets[slate_index[pick]].get()) < 0) {
            result = EXIT_MUX_WRITE_FAILED;
            break;
        }
        holder.track_number = static_cast<int32_t>(pick);
        holder.packet->dts = slate_next[pick];
        holder.packet->pts = slate_next[pick] + slate_delay[pick];
        holder.packet->duration = st.frame_duration;
        slate_next[pick] += st.frame_duration;
        slate_index[pick] = (slate_index[pick] + 1) % st.packets.size();
        if (write_on_timeline(muxer, line, pacer, run, holder, st.frame_duration, stopped) < 0) {
            result = EXIT_MUX_WRITE_FAILED;
            break;
        }
        report_run_stats(stats, muxer.fanout);
    }

    stopped = stopped || !run.running();
    if (session.source)
        stop_packet_source(*session.source);
    if (attempt) {
        // Only a stop or a failed output gets here; a stop cuts the open short.
        if (!stopped)
            run.stop();
        attempt->finish();
        if (attempt->source)
            close_packet_source(*attempt->source);
    }
    result = end_run_output(muxer, stopped, result);
    log_run_stats_summary(stats, muxer.fanout);
    mux_close(muxer);
    if (session.source)
        close_packet_source(*session.source);
    run.stop(); // ends the standard-input reader
    return result;
}
