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
    // Returns once the SRT output has sent everything, so "eof" means delivered.
    mux_finish(muxer, result == EXIT_OK);
    if (result == EXIT_OK)
        emit_event(EVENT_EOF);
    else
        emit_event(EVENT_ERROR, DETAIL_STREAM_FAILED);
    return result;
}

int end_failed_open(TsMuxer &muxer, const std::string &error, bool hint_events)
{
    if (muxer.srt && muxer.srt->address.listener && !muxer.srt->run.running())
        return EXIT_OK;
    log_line(error);
    if (hint_events && muxer.srt && !muxer.srt->refusal_hint.code.empty())
        emit_event_text(EVENT_SRT_HINT, muxer.srt->refusal_hint.code, muxer.srt->refusal_hint.advice);
    emit_event(EVENT_ERROR, DETAIL_MUX_OPEN_FAILED);
    return EXIT_MUX_OPEN_FAILED;
}
