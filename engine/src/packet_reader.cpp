/*
 * Reads one input's packets on its reader thread and queues them in time order. read_packets
 * builds a ReadLoop that borrows the caller's context, stream map, timestamp memory, queue and
 * stop check, and owns a DtsReorder seeded with the selected track numbers. run_loop then
 * alternates between releasing what the reorder lets go and reading one more packet into it. Its
 * raw code is turned into one result and passed to queue_finish once.
 */
#include "packet_reader.h"

#include <utility>
#include <vector>

#include "dts_reorder.h"
#include "events_log.h"
#include "ffmpeg_error.h"

namespace {

// Everything but the reorder is a reference, so those objects must outlive run_loop.
struct ReadLoop {
    AVFormatContext &context;
    const std::map<int, int> &stream_to_track;
    TimestampState &timestamps;
    PacketQueue &queue;
    const std::function<bool()> &should_stop;
    DtsReorder reorder;
};

// Queues what the reorder lets go. False when the loop must end, with `code`.
bool release_ready(ReadLoop &loop, int &code)
{
    while (reorder_ready(loop.reorder)) {
        if (!queue_wait_room(loop.queue, PACKET_QUEUE_REFILL)
            || !queue_push(loop.queue, reorder_take(loop.reorder))) {
            // A failed wait or push ends with AVERROR_EXIT; read_packets maps it to 0 on a stop
            // and to ETIMEDOUT on a timeout.
            code = AVERROR_EXIT;
            return false;
        }
        // Checked after each push, so a stop is seen within one release rather than after a whole
        // batch.
        if (loop.should_stop()) {
            code = 0;
            return false;
        }
    }
    return true;
}

// Reads until the end, a failure or a stop; returns the raw loop code.
int run_loop(ReadLoop &loop)
{
    // One packet is reused for every read; kept data is moved out of it below, so it is empty
    // before the next read.
    PacketPtr packet(av_packet_alloc());
    if (!packet)
        return AVERROR(ENOMEM);

    int code = 0;
    for (;;) {
        if (loop.should_stop())
            return 0;
        if (!release_ready(loop, code))
            return code;
        const int read_code = av_read_frame(&loop.context, packet.get());
        if (read_code < 0) {
            // A stop makes a failed read a plain end, and what the reorder still holds is dropped.
            if (loop.should_stop())
                return 0;
            // What was read before the end or the failure still goes out, in order.
            reorder_end(loop.reorder);
            if (!release_ready(loop, code))
                return code;
            // For a normal end this is AVERROR_EOF, which read_packets turns into 0.
            return read_code;
        }

        const auto track = loop.stream_to_track.find(packet->stream_index);
        if (track == loop.stream_to_track.end()) {
            // Packets of unselected streams are unreferenced so the reused packet is empty again.
            av_packet_unref(packet.get());
            continue;
        }

        QueuedPacket entry;
        entry.packet.reset(av_packet_alloc());
        if (!entry.packet) {
            av_packet_unref(packet.get());
            return AVERROR(ENOMEM);
        }
        av_packet_move_ref(entry.packet.get(), packet.get());
        entry.track_number = track->second;

        const AVStream *stream = loop.context.streams[entry.packet->stream_index];
        entry.time_us =
            repair_packet_time(loop.timestamps, entry.packet->stream_index, stream->time_base, *entry.packet);
        reorder_add(loop.reorder, std::move(entry));
    }
}

} // namespace

void read_packets(AVFormatContext &context, const std::map<int, int> &stream_to_track,
                  TimestampState &timestamps, PacketQueue &queue, const std::function<bool()> &should_stop,
                  const std::function<bool()> &timed_out)
{
    ReadLoop loop{context, stream_to_track, timestamps, queue, should_stop, DtsReorder{}};
    std::vector<int32_t> tracks;
    for (const auto &selected : stream_to_track)
        tracks.push_back(selected.second);
    reorder_init(loop.reorder, tracks);
    int code = run_loop(loop);
    // These steps run in this order: a clean end becomes 0 before the timeout check, so a stalled
    // read that looked like an end is reported as ETIMEDOUT.
    if (code == AVERROR_EOF || should_stop())
        code = 0;
    // Only 0 or AVERROR_EXIT can become ETIMEDOUT; a real read failure keeps its own code.
    if (timed_out && timed_out() && !should_stop() && (code == 0 || code == AVERROR_EXIT))
        code = AVERROR(ETIMEDOUT);
    if (code < 0)
        log_line("Input read failed: " + ffmpeg_error_text(code));
    queue_finish(queue, code);
}
