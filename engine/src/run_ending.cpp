#include "run_ending.h"

#include "events_log.h"
#include "protocol/engine_protocol.h"
#include "run_control.h"

using namespace engine_protocol;

int end_run_output(TsMuxer &muxer, bool stopped, int result)
{
    if (stopped) {
        mux_abandon(muxer);
        return EXIT_OK;
    }
    // Returns once the SRT output has sent everything, so "eof" means delivered; bytes
    // the receiver never acknowledged make the run a failure.
    const bool delivered = mux_finish(muxer, result == EXIT_OK);
    if (result == EXIT_OK && !delivered)
        result = EXIT_MUX_WRITE_FAILED;
    if (result == EXIT_OK) {
        emit_event(EVENT_EOF);
    } else {
        fanout_advise_on_loss(muxer.fanout);
        emit_event(EVENT_ERROR, DETAIL_STREAM_FAILED);
    }
    return result;
}

int end_failed_open(TsMuxer &muxer, const std::string &error, bool hint_events)
{
    OutputFanout &fanout = muxer.fanout;
    if (!fanout.outputs.empty() && !fanout.run.running()
        && (fanout.outputs.size() > 1 || fanout.outputs.front().srt->address.listener))
        return EXIT_OK;
    log_line(error);
    // With several targets each output's advice was told when it failed.
    SrtOutput *only = fanout.outputs.size() == 1 ? fanout.outputs.front().srt.get() : nullptr;
    if (hint_events && only && !only->refusal_hint.code.empty())
        emit_event_text(EVENT_SRT_HINT, only->refusal_hint.code, only->refusal_hint.advice);
    emit_event(EVENT_ERROR, DETAIL_MUX_OPEN_FAILED);
    return EXIT_MUX_OPEN_FAILED;
}
