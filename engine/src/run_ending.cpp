#include "run_ending.h"

#include "events_log.h"
#include "protocol/engine_protocol.h"
#include "run_control.h"
#include "srt_loss_hint.h"

using namespace engine_protocol;

namespace {

void advise_on_loss(TsMuxer &muxer, bool hint_events)
{
    SrtStats totals;
    // Once per run: the watch may have given it while the output still ran.
    if (!muxer.srt || muxer.srt->loss_advised || !muxer.srt->failed.load() || !muxer.srt->final_stats(totals))
        return;
    const SrtRefusalHint hint = lossy_link_hint(totals, muxer.srt->address.live);
    if (hint.code.empty())
        return;
    muxer.srt->loss_advised = true;
    log_line(SRT_HINT_LOG_PREFIX + hint.advice);
    if (hint_events)
        emit_event_text(EVENT_SRT_HINT, hint.code, hint.advice);
}

} // namespace

int end_run_output(TsMuxer &muxer, bool stopped, int result, bool hint_events)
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
        advise_on_loss(muxer, hint_events);
        emit_event(EVENT_ERROR, DETAIL_STREAM_FAILED);
    }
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
