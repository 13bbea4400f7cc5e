/*
 * Turns the engine's argv into EngineOptions. Value options accept both --name=value and --name
 * value; option_value takes the first match, option_values collects every one, and option_flag
 * looks for a bare flag that is not the value of the option before it. parse_arguments reads
 * everything first, then checks the numbers, the pairing of --watch-pid with --input-file, the
 * ingest file and finally the required addresses, returning the first error it finds.
 */
#include "command_line.h"

#include "input_file.h"
#include "protocol/engine_protocol.h"

#include <cerrno>
#include <cstdlib>

std::string option_value(int argc, const char *const *argv, const std::string &name)
{
    const std::string prefix = name + "=";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i] ? argv[i] : "";
        if (arg.compare(0, prefix.size(), prefix) == 0)
            return arg.substr(prefix.size());
        // The separate form needs a following argument; a trailing name with nothing after it is
        // passed over and the scan goes on.
        if (arg == name && i + 1 < argc)
            return argv[i + 1] ? argv[i + 1] : "";
    }
    return std::string();
}

std::vector<std::string> option_values(int argc, const char *const *argv, const std::string &name)
{
    const std::string prefix = name + "=";
    std::vector<std::string> values;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i] ? argv[i] : "";
        if (arg.compare(0, prefix.size(), prefix) == 0) {
            values.push_back(arg.substr(prefix.size()));
        } else if (arg == name && i + 1 < argc) {
            values.push_back(argv[i + 1] ? argv[i + 1] : "");
            ++i; // the value is never read as an option of its own
        }
    }
    return values;
}

bool option_flag(int argc, const char *const *argv, const std::string &name)
{
    using namespace engine_protocol;
    static const char *const value_options[] = {OPT_INPUT_FILE,  OPT_SRT_URL,        OPT_MEDIA_URL,
                                                OPT_VIDEO_URL,   OPT_AUDIO_URL,      OPT_LINE,
                                                OPT_WATCH_PID,   OPT_STATS_INTERVAL, OPT_SLATE_IMAGE,
                                                OPT_ALSO_SRT_URL};
    bool after_value_option = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i] ? argv[i] : "";
        // Example: in --slate-image --hold-output the flag text is the image path, so it does not
        // count; after --slate-image=x it would count, since that token is not a bare option name.
        if (arg == name && !after_value_option)
            return true;
        after_value_option = false;
        for (const char *option : value_options)
            after_value_option = after_value_option || arg == option;
    }
    return false;
}

bool parse_int_option(const std::string &value, int32_t minimum, const std::string &name, int32_t &out,
                      std::string &error)
{
    // An empty value means the option was not given: out becomes 0 without an error, and
    // parse_arguments treats 0 as unset.
    if (value.empty()) {
        out = 0;
        return true;
    }
    errno = 0;
    char *end = nullptr;
    const char *begin = value.c_str();
    long number = std::strtol(begin, &end, 10);
    // long is 64 bits here: a value beyond 32 bits counts as out of range as well.
    bool whole = end != begin && end == begin + value.size();
    // Trailing text such as 12abc, a value with no digits, or anything below minimum fails; for
    // --watch-pid, a minimum of 1 rejects 0 and negative values.
    if (errno == ERANGE || !whole || number < minimum || number > INT32_MAX) {
        error = name + " has an invalid value";
        return false;
    }
    out = static_cast<int32_t>(number);
    return true;
}

bool parse_arguments(int argc, const char *const *argv, EngineOptions &options, std::string &error)
{
    using namespace engine_protocol;
    options.input_file = option_value(argc, argv, OPT_INPUT_FILE);
    options.srt_url = option_value(argc, argv, OPT_SRT_URL);
    options.also_srt_urls = option_values(argc, argv, OPT_ALSO_SRT_URL);
    options.media_url = option_value(argc, argv, OPT_MEDIA_URL);
    options.video_url = option_value(argc, argv, OPT_VIDEO_URL);
    options.audio_url = option_value(argc, argv, OPT_AUDIO_URL);
    const std::string line = option_value(argc, argv, OPT_LINE);
    const std::string watch_pid = option_value(argc, argv, OPT_WATCH_PID);
    const std::string stats_interval = option_value(argc, argv, OPT_STATS_INTERVAL);
    options.hint_events = option_flag(argc, argv, OPT_HINT_EVENTS);
    options.hold_output = option_flag(argc, argv, OPT_HOLD_OUTPUT);
    options.slate_image = option_value(argc, argv, OPT_SLATE_IMAGE);

    if (!parse_int_option(line, 0, OPT_LINE, options.line, error))
        return false;
    if (!parse_int_option(watch_pid, 1, OPT_WATCH_PID, options.watch_pid, error))
        return false;
    if (!parse_int_option(stats_interval, 1, OPT_STATS_INTERVAL, options.stats_interval, error))
        return false;
    // --watch-pid can only be checked after parsing, because 0 is what stands for an absent value.
    if (!options.input_file.empty() && options.watch_pid == 0) {
        error = std::string(OPT_WATCH_PID) + " is required with " + OPT_INPUT_FILE;
        return false;
    }
    // The ingest file is read before the srt_url and URL checks, so those checks see the options
    // as read_input_file leaves them.
    if (!read_input_file(options, error))
        return false;
    if (options.srt_url.empty()) {
        error = std::string(OPT_SRT_URL) + " is required";
        return false;
    }

    bool combined = !options.media_url.empty();
    bool split = !options.video_url.empty() && !options.audio_url.empty();
    // combined and split must differ: media_url together with both split URLs is refused, and so
    // is neither form; a lone video_url or audio_url counts as no split pair.
    if (combined == split) {
        error = "Specify media_url or both video_url and audio_url";
        return false;
    }
    return true;
}
