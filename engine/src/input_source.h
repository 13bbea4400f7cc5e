#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "packet_queue.h"
#include "packet_time.h"
#include "run_control.h"

struct AvFormatInputDeleter {
    void operator()(AVFormatContext *context) const { avformat_close_input(&context); }
};
using InputFormatPtr = std::unique_ptr<AVFormatContext, AvFormatInputDeleter>;

// One selected stream: which context, which stream, which media type.
struct InputTrack {
    AVFormatContext *format_context = nullptr; // not owned
    int stream_index = -1;
    int media_type = AVMEDIA_TYPE_UNKNOWN; // AVMEDIA_TYPE_VIDEO or AVMEDIA_TYPE_AUDIO
};

// Same 10 s for every protocol's I/O time-out option, in microseconds.
constexpr const char *INPUT_TIMEOUT_US = "10000000";
constexpr const char *INPUT_USER_AGENT =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 "
    "(KHTML, like Gecko) Version/18.6 Safari/605.1.15";

// Protocols an input may use. A remote address (and every playlist or segment it leads
// to) never reaches local files; an address the user gave as a local path may.
constexpr const char *INPUT_REMOTE_PROTOCOLS = "http,https,tcp,tls,crypto,httpproxy";
constexpr const char *INPUT_LOCAL_PROTOCOLS = "file,crypto,http,https,tcp,tls,httpproxy";

// The whole open (probe included) must finish within this, however slowly bytes trickle.
constexpr std::chrono::milliseconds INPUT_OPEN_DEADLINE{30000};
// While running, a read that yields no packet for this long fails. Longer than the ten
// seconds between segments a live playlist may legitimately wait.
constexpr std::chrono::milliseconds INPUT_STALL_DEADLINE{20000};
// Test-only knob: "<open ms>,<stall ms>" replaces both deadlines for every input.
constexpr const char *INPUT_DEADLINES_ENV = "KBY_NUVIX_TEST_INPUT_DEADLINES_MS";

// One media address read with libavformat, and the reader thread that fills its queue.
// Stays at one address for its whole life: the interrupt callback and the reader thread
// point at it. The reader is started and joined through the functions below; destruction
// stops it and closes the input.
struct InputSource {
    InputSource(RunControl &run, int32_t first_track_number);
    ~InputSource();
    InputSource(const InputSource &) = delete;
    InputSource &operator=(const InputSource &) = delete;

    RunControl &run;                         // a stop of the run interrupts every blocking call
    std::atomic<bool> stop_requested{false}; // this input alone: stop_reader, a merge cut
    int32_t first_track_number;
    InputFormatPtr format_context;
    std::vector<InputTrack> tracks;     // selection order, video first
    std::map<int, int> stream_to_track; // stream index -> track number
    TimestampState timestamps;          // reader thread only while it runs
    PacketQueue queue;
    std::thread reader;
    RunControl::Registration stop_registration; // while the reader runs: a stop closes the queue

    std::chrono::milliseconds open_deadline = INPUT_OPEN_DEADLINE;
    std::chrono::milliseconds stall_deadline = INPUT_STALL_DEADLINE;
    // Steady-clock nanoseconds after which the interrupt check aborts; 0: none armed.
    std::atomic<int64_t> deadline_ns{0};
    std::atomic<bool> deadline_expired{false}; // the last abort came from the deadline
};

// Opens `address` and selects the wanted stream types. On failure returns false and
// replaces `error` with the reason; nothing is logged.
bool open_input(InputSource &input, const std::string &address, bool want_video, bool want_audio,
                std::string &error);

// True for an address given as a local path (or a file: URL) rather than a network address.
bool is_local_address(const std::string &address);

// Options passed to avformat_open_input for `address` (caller frees with av_dict_free).
AVDictionary *input_open_options(const std::string &address);

// AVIOInterruptCB callback; `opaque` is the InputSource. 1 aborts the blocking call: a
// stop of the input or the run, or the armed deadline passed (sets deadline_expired).
int input_interrupt_check(void *opaque);

// Starts the input's reader thread (clears stop requested). Once per input; an input
// that never opened finishes its queue at once instead, so a taker is not left waiting.
// From here a stop of the run closes the queue, which ends the waits of both sides at
// once (what was queued is dropped, as a stop drops it anyway).
void start_reader(InputSource &input);

// Sets stop requested, closes the queue (freeing its packets) and joins the reader.
// Safe when the reader already ended or never started.
void stop_reader(InputSource &input);

// Takes the oldest packet into `holder`. False when the queue is closed, or finished
// and empty; blocks otherwise until a packet comes.
bool pop_packet(InputSource &input, QueuedPacket &holder);

// The reader's final code: 0 normal end or stop, negative FFmpeg code on read failure.
// Meaningful once pop_packet returned false, or after stop_reader.
int32_t reader_result(InputSource &input);

// Stops the reader, empties and closes the queue, closes the demuxer. Safe to repeat,
// also for an input that never opened.
void close_input(InputSource &input);
