#pragma once

// The contract between the front-end and the engine: the command-line options the
// front-end passes, the event lines the engine writes on standard output, the exit codes,
// and the keys of the ingest input file. Both programs include this header, so a name
// changed here changes on both sides at once. Plain C strings: the engine compares them
// as std::string, the front-end wraps them in QLatin1String.

namespace engine_protocol {

// Command-line options.
inline constexpr const char OPT_INPUT_FILE[] = "--input-file";
inline constexpr const char OPT_SRT_URL[] = "--srt-url";
inline constexpr const char OPT_MEDIA_URL[] = "--media-url";
inline constexpr const char OPT_VIDEO_URL[] = "--video-url";
inline constexpr const char OPT_AUDIO_URL[] = "--audio-url";
inline constexpr const char OPT_LINE[] = "--line";
inline constexpr const char OPT_WATCH_PID[] = "--watch-pid";
inline constexpr const char OPT_STATS_INTERVAL[] = "--stats-interval";
// Asks for advice the front-end acts on as event lines of their own (EVENT_SRT_HINT);
// without it the engine's standard output is exactly what it always was.
inline constexpr const char OPT_HINT_EVENTS[] = "--hint-events";
// Keeps the output (muxer and SRT connection) alive across source faults, with a slate
// on air while the source is away; the engine then also reads new ingest input files
// from standard input, one path a line.
inline constexpr const char OPT_HOLD_OUTPUT[] = "--hold-output";
// The picture of the slate (PNG or JPEG), scaled to the source's size.
inline constexpr const char OPT_SLATE_IMAGE[] = "--slate-image";
// One further SRT target of the same run, repeatable: the same TS bytes go to every
// target, each through its own queue and sender. The first target stays OPT_SRT_URL.
inline constexpr const char OPT_ALSO_SRT_URL[] = "--also-srt-url";

// Event lines: {"event":"<name>"} or {"event":"<name>","detail":"<detail>"}.
inline constexpr const char EVENT_OPENING_INPUTS[] = "opening_inputs";
inline constexpr const char EVENT_SRT_LISTENING[] = "srt_listening";
inline constexpr const char EVENT_SRT_CONNECTED[] = "srt_connected";
inline constexpr const char EVENT_RUNNING[] = "running";
inline constexpr const char EVENT_SRT_STATS[] = "srt_stats";
inline constexpr const char EVENT_EOF[] = "eof";
inline constexpr const char EVENT_ERROR[] = "error";
// Only with OPT_HINT_EVENTS: {"event":"srt_hint","detail":"<code>","text":"<advice>"}.
inline constexpr const char EVENT_SRT_HINT[] = "srt_hint";
// Only with OPT_HOLD_OUTPUT: the source went away ({"event":"source_lost","detail":"<how>"})
// and the slate is on air; the source is back on air ({"event":"source_restored"}). The
// SRT connection stays up throughout.
inline constexpr const char EVENT_SOURCE_LOST[] = "source_lost";
inline constexpr const char EVENT_SOURCE_RESTORED[] = "source_restored";
// One output's receiver went away ({"event":"output_lost","detail":"<why>"}) or is
// back ({"event":"output_restored"}). In a run with more than one target these two,
// srt_listening, srt_connected and srt_stats carry MEMBER_OUTPUT (0: the first target);
// a one-target run writes no such member.
inline constexpr const char EVENT_OUTPUT_LOST[] = "output_lost";
inline constexpr const char EVENT_OUTPUT_RESTORED[] = "output_restored";
inline constexpr const char MEMBER_OUTPUT[] = "output";

// Details of EVENT_ERROR.
inline constexpr const char DETAIL_BAD_ARGUMENTS[] = "bad_arguments";
inline constexpr const char DETAIL_INPUT_OPEN_FAILED[] = "input_open_failed";
inline constexpr const char DETAIL_VIDEO_OPEN_FAILED[] = "video_open_failed";
inline constexpr const char DETAIL_AUDIO_OPEN_FAILED[] = "audio_open_failed";
inline constexpr const char DETAIL_MUX_OPEN_FAILED[] = "mux_open_failed";
inline constexpr const char DETAIL_STREAM_FAILED[] = "stream_failed";

// Details of EVENT_SOURCE_LOST.
inline constexpr const char DETAIL_SOURCE_ENDED[] = "ended";
inline constexpr const char DETAIL_SOURCE_READ_FAILED[] = "read_failed";
inline constexpr const char DETAIL_SOURCE_STALLED[] = "stalled";
inline constexpr const char DETAIL_SOURCE_REFUSED[] = "refused"; // tracks cannot continue the stream

// Details of EVENT_OUTPUT_LOST.
inline constexpr const char DETAIL_OUTPUT_DISCONNECTED[] = "disconnected";     // the connection broke or was closed
inline constexpr const char DETAIL_OUTPUT_TOO_SLOW[] = "too_slow";             // the receiver fell a whole queue behind
inline constexpr const char DETAIL_OUTPUT_CONNECT_FAILED[] = "connect_failed"; // a caller could not connect

// Details of EVENT_SRT_HINT: what the receiver's refusal says to change.
inline constexpr const char HINT_USE_LIVE[] = "use_live"; // add transtype=live
inline constexpr const char HINT_USE_FILE[] = "use_file"; // remove transtype=live
// A file-mode output failed over a link losing many packets: add transtype=live and a
// latency of about four round trips.
inline constexpr const char HINT_LOSSY_LINK[] = "lossy_link";

// Members of the srt_stats event line.
inline constexpr const char STATS_MBPS[] = "mbps";
inline constexpr const char STATS_RTT_MS[] = "rtt_ms";
inline constexpr const char STATS_SENT[] = "sent";
inline constexpr const char STATS_LOST[] = "lost";
inline constexpr const char STATS_RETRANS[] = "retrans";
inline constexpr const char STATS_BUFFER_MS[] = "buffer_ms";
inline constexpr const char STATS_BYTES[] = "bytes";

// Exit codes.
enum ExitCode : int {
    EXIT_OK = 0, // end of input, or stopped
    EXIT_BAD_ARGUMENTS = 1,
    EXIT_INPUT_OPEN_FAILED = 2,
    EXIT_MUX_OPEN_FAILED = 3,  // also: the SRT connection could not be made
    EXIT_MUX_WRITE_FAILED = 4, // also: the SRT connection failed while running
    EXIT_INPUT_READ_FAILED = 5,
};

// Keys of the ingest input file (a JSON object of strings, start_sec a number).
inline constexpr const char KEY_PAGE_URL[] = "page_url";
inline constexpr const char KEY_MEDIA_URL[] = "media_url";
inline constexpr const char KEY_VIDEO_URL[] = "video_url";
inline constexpr const char KEY_AUDIO_URL[] = "audio_url";
inline constexpr const char KEY_START_SEC[] = "start_sec";
// The SRT passphrase travels only here, never inside the SRT address.
inline constexpr const char KEY_SRT_PASSPHRASE[] = "srt_passphrase";
// The passphrase of the n-th OPT_ALSO_SRT_URL (n from 1) is under this prefix followed
// by n: "srt_passphrase_1", "srt_passphrase_2", ...
inline constexpr const char KEY_SRT_PASSPHRASE_PREFIX[] = "srt_passphrase_";

// The named stop event is this prefix followed by the engine's process id (the platform
// layer adds what its namespace needs).
inline constexpr const char STOP_EVENT_PREFIX[] = "kby_nuvix_stop_";

} // namespace engine_protocol
