#pragma once

#include "engine_options.h"
#include "input_source.h"
#include "merge_decision.h"

#include <string>
#include <vector>

class RunControl;
struct TsMuxer;

// Where the relay loop takes its packets from: one input carrying video and audio
// (combined), or a video-only and an audio-only input merged in time order (split; see
// merge_decision.h). The relay loop sees one stream of packets either way.
//
// Calling order: open_packet_source, start_packet_source, then next_packet /
// packet_written in turn, then stop_packet_source; close_packet_source after the muxer,
// which reads the inputs' streams, has been closed.
struct PacketSource {
    PacketSource(RunControl &run, bool split);
    PacketSource(const PacketSource &) = delete;
    PacketSource &operator=(const PacketSource &) = delete;

    bool split;
    InputSource first;                     // the combined input, or the video input (track 0)
    InputSource second;                    // split only: the audio input (track 1)
    QueuedPacket first_head;               // the packet next_packet handed out (combined), the video head
    QueuedPacket second_head;              // split only: the audio head
    MergeState merge;                      // split only
    MergeAction chosen = MergeAction::END; // split only: the head next_packet handed out
};

// Opens the inputs of the run's mode and seeks them to the start position. On false,
// `error` is the line to log and `detail` the detail of the "error" event.
bool open_packet_source(PacketSource &source, const EngineOptions &options, std::string &error,
                        std::string &detail);

// The tracks of the opened inputs, in track-number order.
std::vector<InputTrack> packet_source_tracks(const PacketSource &source);

// Starts the readers. Split: takes the first head of each input and gives both one start
// offset in `muxer`.
void start_packet_source(PacketSource &source, TsMuxer &muxer);

// The same for a caller that maps the inputs' times onto its own timeline: the muxer's
// start offsets are left alone.
void start_packet_source_unaligned(PacketSource &source);

// The packet to write next, or null when there is none (input ended, or the merge has
// ended). Blocks until the reader delivers.
QueuedPacket *next_packet(PacketSource &source);

// The packet next_packet handed out has been written.
void packet_written(PacketSource &source);

// A reader ended with a read failure.
bool packet_source_failed(PacketSource &source);

// Stops the readers and frees what they queued.
void stop_packet_source(PacketSource &source);

// Frees the heads and closes the inputs. Safe to repeat.
void close_packet_source(PacketSource &source);
