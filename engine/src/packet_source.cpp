/*
 * Presents one or two inputs to the relay loop as one stream of packets. In combined mode, packets
 * are popped straight from the first input into first_head. In split mode, each input keeps a head
 * packet. Its presence and time are recorded in MergeState, and merge_next chooses which head to
 * hand out. After the caller writes it, packet_written tells the merge and refills that head.
 * chosen carries the choice from next_packet to packet_written, so the two calls must alternate.
 */
#include "packet_source.h"

#include "protocol/engine_protocol.h"
#include "start_position.h"
#include "ts_muxer.h"

namespace {

// Takes the next packet of `input` into `head` and tells the merge about it.
void take_head(InputSource &input, QueuedPacket &head, bool &has_head, int64_t &time)
{
    // When pop_packet finds nothing, has_head goes false and time keeps its previous value.
    has_head = pop_packet(input, head);
    if (has_head)
        time = head.time_us;
}

void take_video_head(PacketSource &source)
{
    take_head(source.first, source.first_head, source.merge.video_has_head, source.merge.video_time);
}

void take_audio_head(PacketSource &source)
{
    take_head(source.second, source.second_head, source.merge.audio_has_head, source.merge.audio_time);
}

} // namespace

PacketSource::PacketSource(RunControl &run, bool split_inputs)
    : split(split_inputs), first(run, 0), second(run, 1)
{
}

bool open_packet_source(PacketSource &source, const EngineOptions &options, std::string &error,
                        std::string &detail)
{
    using namespace engine_protocol;
    if (!source.split) {
        if (!open_input(source.first, options.media_url, true, true, error)) {
            detail = DETAIL_INPUT_OPEN_FAILED;
            return false;
        }
        // Combined mode passes no second input, so the start position applies to the one input
        // alone.
        apply_start_position(source.first, nullptr, options.start_offset_us);
        return true;
    }
    if (!open_input(source.first, options.video_url, true, false, error)) {
        // The error from open_input is prefixed so the log line says which input failed.
        error = "Video input: " + error;
        detail = DETAIL_VIDEO_OPEN_FAILED;
        return false;
    }
    if (!open_input(source.second, options.audio_url, false, true, error)) {
        error = "Audio input: " + error;
        detail = DETAIL_AUDIO_OPEN_FAILED;
        return false;
    }
    apply_start_position(source.first, &source.second, options.start_offset_us);
    return true;
}

std::vector<InputTrack> packet_source_tracks(const PacketSource &source)
{
    // First input's tracks, then the second's, giving track-number order.
    std::vector<InputTrack> tracks = source.first.tracks;
    if (source.split)
        tracks.insert(tracks.end(), source.second.tracks.begin(), source.second.tracks.end());
    return tracks;
}

void start_packet_source(PacketSource &source, TsMuxer &muxer)
{
    start_packet_source_unaligned(source);
    // Alignment needs both heads; if either input delivered nothing, the muxer's offsets are left
    // as they are.
    if (source.split && source.merge.video_has_head && source.merge.audio_has_head)
        align_start(muxer, source.first_head, source.second_head);
}

void start_packet_source_unaligned(PacketSource &source)
{
    start_reader(source.first);
    if (!source.split)
        return;
    start_reader(source.second);
    take_video_head(source);
    take_audio_head(source);
}

QueuedPacket *next_packet(PacketSource &source)
{
    if (!source.split)
        return pop_packet(source.first, source.first_head) ? &source.first_head : nullptr;
    for (;;) {
        source.chosen = merge_next(source.merge);
        switch (source.chosen) {
        case MergeAction::END: return nullptr;
        // A cut stops one reader and loops for the merge's next decision without handing out a
        // packet.
        case MergeAction::CUT_AUDIO: source.second.stop_requested.store(true); break;
        case MergeAction::CUT_VIDEO: source.first.stop_requested.store(true); break;
        case MergeAction::WRITE_VIDEO: return &source.first_head;
        case MergeAction::WRITE_AUDIO: return &source.second_head;
        }
    }
}

void packet_written(PacketSource &source)
{
    if (!source.split)
        return;
    merge_written(source.merge, source.chosen);
    // Only the head just written is refilled; the other stays for the next comparison.
    if (source.chosen == MergeAction::WRITE_VIDEO)
        take_video_head(source);
    else
        take_audio_head(source);
}

bool packet_source_failed(PacketSource &source)
{
    // In combined mode the second reader is never started, so only the first reader's result
    // counts.
    return reader_result(source.first) < 0 || (source.split && reader_result(source.second) < 0);
}

void stop_packet_source(PacketSource &source)
{
    stop_reader(source.first);
    stop_reader(source.second);
}

void close_packet_source(PacketSource &source)
{
    // Heads are freed before the inputs close, and the second input is closed before the first.
    source.first_head.packet.reset();
    source.second_head.packet.reset();
    close_input(source.second);
    close_input(source.first);
}
