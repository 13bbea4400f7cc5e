#include "input_source.h"

#include <cstdlib>

#include "events_log.h"
#include "ffmpeg_error.h"
#include "packet_reader.h"
#include "run_control.h"

namespace {

bool contains_m3u8_any_case(const std::string &address)
{
    std::string lowered = address;
    for (char &c : lowered) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered.find("m3u8") != std::string::npos;
}

void select_stream(InputSource &input, AVMediaType type)
{
    const int stream_index = av_find_best_stream(input.format_context.get(), type, -1, -1, nullptr, 0);
    if (stream_index < 0)
        return;
    const int track_number = input.first_track_number + static_cast<int>(input.tracks.size());
    input.tracks.push_back(InputTrack{input.format_context.get(), stream_index, type});
    input.stream_to_track[stream_index] = track_number;
}

int64_t steady_now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void arm_deadline(InputSource &input, std::chrono::milliseconds from_now)
{
    input.deadline_ns.store(steady_now_ns()
                            + std::chrono::duration_cast<std::chrono::nanoseconds>(from_now).count());
}

std::string seconds_text(std::chrono::milliseconds duration)
{
    const auto ms = duration.count();
    if (ms % 1000 == 0)
        return std::to_string(ms / 1000) + " s";
    return std::to_string(ms / 1000) + "." + std::to_string((ms % 1000) / 100) + " s";
}

void apply_deadline_knob(InputSource &input)
{
    const char *value = std::getenv(INPUT_DEADLINES_ENV);
    if (value == nullptr)
        return;
    char *end = nullptr;
    const long open_ms = std::strtol(value, &end, 10);
    if (end == value || *end != ',' || open_ms <= 0)
        return;
    const char *second = end + 1;
    const long stall_ms = std::strtol(second, &end, 10);
    if (end == second || *end != '\0' || stall_ms <= 0)
        return;
    input.open_deadline = std::chrono::milliseconds(open_ms);
    input.stall_deadline = std::chrono::milliseconds(stall_ms);
}

} // namespace

InputSource::InputSource(RunControl &run_control, int32_t first_track)
    : run(run_control), first_track_number(first_track)
{
    apply_deadline_knob(*this);
}

bool is_local_address(const std::string &address)
{
    if (address.rfind("file:", 0) == 0)
        return true;
    const std::string::size_type colon = address.find("://");
    if (colon == std::string::npos || colon == 0)
        return true;
    for (std::string::size_type i = 0; i < colon; ++i) {
        const char c = address[i];
        const bool scheme_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                                 || c == '+' || c == '-' || c == '.';
        if (!scheme_char)
            return true; // "/media/a://b" is a path with an odd name
    }
    return false;
}

InputSource::~InputSource()
{
    close_input(*this);
}

AVDictionary *input_open_options(const std::string &address)
{
    AVDictionary *options = nullptr;
    av_dict_set(&options, "rw_timeout", INPUT_TIMEOUT_US, 0);
    av_dict_set(&options, "timeout", INPUT_TIMEOUT_US, 0);
    av_dict_set(&options, "stimeout", INPUT_TIMEOUT_US, 0);
    av_dict_set(&options, "user_agent", INPUT_USER_AGENT, 0);
    // Every nested open (playlists, segments, keys) inherits the list, so a remote
    // playlist cannot point the engine at a local file.
    av_dict_set(&options, "protocol_whitelist",
                is_local_address(address) ? INPUT_LOCAL_PROTOCOLS : INPUT_REMOTE_PROTOCOLS, 0);
    // HLS: one connection per segment is more reliable with the platforms' servers.
    if (contains_m3u8_any_case(address))
        av_dict_set(&options, "http_multiple", "0", 0);
    return options;
}

bool open_input(InputSource &input, const std::string &address, bool want_video, bool want_audio,
                std::string &error)
{
    AVFormatContext *context = avformat_alloc_context();
    if (context == nullptr) {
        error = "avformat_alloc_context failed";
        return false;
    }
    context->interrupt_callback.callback = input_interrupt_check;
    context->interrupt_callback.opaque = &input;
    context->flags |= AVFMT_FLAG_DISCARD_CORRUPT;
    // The run never uses the duration. Estimating it from the last timestamps seeks to the
    // end of a seekable MPEG-TS source several times; from a server that went silent each
    // seek costs a full I/O time-out, so the open took a minute instead of ten seconds.
    context->skip_estimate_duration_from_pts = 1;

    // One deadline for open and probe together: a server that trickles bytes resets
    // every I/O time-out but cannot stretch this.
    input.deadline_expired.store(false);
    arm_deadline(input, input.open_deadline);
    const std::string deadline_text =
        " (the input did not open within " + seconds_text(input.open_deadline) + ")";

    AVDictionary *options = input_open_options(address);
    int code = avformat_open_input(&context, address.c_str(), nullptr, &options);
    av_dict_free(&options); // what no component took is dropped
    if (code < 0) {
        input.deadline_ns.store(0);
        // FFmpeg freed the context and set the pointer to null.
        error = "avformat_open_input: " + ffmpeg_error_text(code);
        if (input.deadline_expired.load())
            error += deadline_text;
        return false;
    }
    input.format_context.reset(context);

    code = avformat_find_stream_info(context, nullptr);
    input.deadline_ns.store(0);
    if (code < 0) {
        error = "avformat_find_stream_info: " + ffmpeg_error_text(code);
        if (input.deadline_expired.load())
            error += deadline_text;
        return false;
    }
    if (input.deadline_expired.load()) {
        // Probing gives up quietly when interrupted; what it found is not to be trusted.
        error = "avformat_find_stream_info: " + ffmpeg_error_text(AVERROR_EXIT) + deadline_text;
        return false;
    }

    if (want_video)
        select_stream(input, AVMEDIA_TYPE_VIDEO);
    if (want_audio)
        select_stream(input, AVMEDIA_TYPE_AUDIO);
    if (input.tracks.empty()) {
        error = "No requested video or audio stream";
        return false;
    }
    return true;
}

int input_interrupt_check(void *opaque)
{
    auto *input = static_cast<InputSource *>(opaque);
    if (input == nullptr || input->stop_requested.load() || !input->run.running())
        return 1;
    const int64_t deadline = input->deadline_ns.load();
    if (deadline != 0 && steady_now_ns() > deadline) {
        input->deadline_expired.store(true);
        return 1;
    }
    return 0;
}

void start_reader(InputSource &input)
{
    if (input.reader.joinable())
        return;
    if (!input.format_context) {
        queue_finish(input.queue, AVERROR(EINVAL));
        return;
    }
    input.stop_requested.store(false);
    input.stop_registration = input.run.on_stop([&input](StopKind) { queue_close(input.queue); });
    input.deadline_expired.store(false);
    input.reader = std::thread([&input] {
        // The loop asks before every read and after every packet, so re-arming here gives
        // each read its own no-progress deadline; a wait for queue room is not counted.
        read_packets(
            *input.format_context, input.stream_to_track, input.timestamps, input.queue,
            [&input] {
                arm_deadline(input, input.stall_deadline);
                return input.stop_requested.load() || !input.run.running();
            },
            [&input] {
                if (!input.deadline_expired.load())
                    return false;
                log_line("Input stalled: no packet for " + seconds_text(input.stall_deadline));
                return true;
            });
        input.deadline_ns.store(0);
    });
}

void stop_reader(InputSource &input)
{
    input.stop_requested.store(true);
    input.stop_registration.reset();
    queue_close(input.queue);
    if (input.reader.joinable())
        input.reader.join();
}

bool pop_packet(InputSource &input, QueuedPacket &holder)
{
    return queue_pop(input.queue, holder);
}

int32_t reader_result(InputSource &input)
{
    return queue_result(input.queue);
}

void close_input(InputSource &input)
{
    stop_reader(input);
    input.tracks.clear();
    input.stream_to_track.clear();
    input.timestamps = TimestampState{};
    input.format_context.reset();
}
