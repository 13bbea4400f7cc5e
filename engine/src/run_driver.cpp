#include "run_driver.h"

#include "broken_pipe.h"
#include "command_line.h"
#include "events_log.h"
#include "protocol/engine_protocol.h"
#include "relay_loop.h"
#include "run_control.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/log.h>
}

#include <cstdio>
#include <string>

const char USAGE_TEXT[] = "Usage:\n"
                          "  kby_nuvix --input-file <json> --srt-url <url> [--line N] [--watch-pid PID]\n"
                          "  kby_nuvix --media-url <url> --srt-url <url>\n"
                          "  kby_nuvix --video-url <url> --audio-url <url> --srt-url <url>\n";

namespace {

std::string library_line()
{
    const char *version = av_version_info();
    unsigned lavf = avformat_version();
    return std::string("ffmpeg ") + (version ? version : "?") + " lavf " + std::to_string(lavf >> 16) + "."
           + std::to_string((lavf >> 8) & 0xff) + "." + std::to_string(lavf & 0xff);
}

} // namespace

int run_driver(int argc, char **argv)
{
    using namespace engine_protocol;
    // Made before the handlers are installed: a signal from now on stops this run.
    RunControl run;
    install_stop_signal_handlers();
    // Whoever reads the event or log lines may go away first (a closed window, "| head");
    // the run still has to end through its normal path and remove its stop event.
    ignore_broken_pipe();

    av_log_set_level(AV_LOG_WARNING);
    avformat_network_init();
    log_line(library_line());

    EngineOptions options;
    std::string error;
    if (!parse_arguments(argc, argv, options, error)) {
        std::fputs(USAGE_TEXT, stdout);
        std::fflush(stdout);
        log_line(error);
        emit_event(EVENT_ERROR, DETAIL_BAD_ARGUMENTS);
        avformat_network_deinit();
        return EXIT_BAD_ARGUMENTS;
    }
    const bool combined = !options.media_url.empty();
    log_line("kby_nuvix start line=" + std::to_string(options.line) + (combined ? " combined" : " split"));

    run.watch_stop_signals();
    // A name someone else holds would leave the front-end unable to stop this run
    // gently: better not to start than to run on without the event.
    if (!run.watch_stop_event()) {
        emit_event(EVENT_ERROR, DETAIL_BAD_ARGUMENTS);
        run.shut_down();
        avformat_network_deinit();
        return EXIT_BAD_ARGUMENTS;
    }
    if (options.watch_pid > 0)
        run.watch_process(options.watch_pid);

    const int result = run_relay(options, run);

    run.shut_down();

    avformat_network_deinit();
    return result;
}
