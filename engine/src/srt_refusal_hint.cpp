#include "srt_refusal_hint.h"

#include "protocol/engine_protocol.h"

#include <srt/srt.h>

SrtRefusalHint transfer_mode_hint(int reject_reason, bool live)
{
    // File mode is a stream, live mode a message API with its own congestion control;
    // libsrt names whichever difference it checks first.
    if (reject_reason != SRT_REJ_MESSAGEAPI && reject_reason != SRT_REJ_CONGESTION)
        return {};
    if (live)
        return {engine_protocol::HINT_USE_FILE,
                "the receiver expects file mode; remove transtype=live from the SRT address"};
    return {engine_protocol::HINT_USE_LIVE,
            "the receiver expects live mode; add transtype=live to the SRT address"};
}
