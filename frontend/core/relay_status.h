#pragma once

#include "engine_events.h"

#include <QString>
#include <QVector>

// Where a relay is in its run. A run leaves Idle by a start and comes back to it
// with an outcome; always-on parks it in WaitingToRestart between two runs.
enum class RelayState {
    Idle,
    Extracting,       // yt-dlp looks for the media addresses
    Starting,         // the engine was launched and has said nothing yet
    Running,          // the engine reports events
    Stopping,         // the stop event is set; the engine is given its grace time
    WaitingToRestart, // always-on waits before the next start
    // Held output (always-on): the engine keeps the receiver's connection and sends
    // the slate while the source is gone.
    SourceLost,   // the engine retries the addresses it has
    Reextracting, // yt-dlp looks for new addresses for the running engine
};

// One receiver of a run with several targets.
struct OutputStatus
{
    QString name; // srtTargetLabel of its target
    bool connected = false;
    QString lostDetail; // while it is away after having been in: why ("too_slow", ...)
    bool hasStats = false;
    SrtStats stats; // its last figures
};

// Everything the status line of a relay depends on.
struct RelayStatus
{
    // How the last run ended, for Idle.
    enum class Outcome {
        None, // nothing ran yet
        Stopped,
        Finished,
        Disconnected, // shows the run's refusal advice when there is one
        Failed,       // failure holds the words for the user
    };
    // What the engine said last, for Starting, Running and Stopping.
    enum class Progress {
        Launched,
        OpeningInputs,
        Listening, // listenPort holds the port
        Connected,
        Running,
        Figures, // stats holds the figures
        InputEnded,
        Failed, // errorDetail holds the engine's detail code, maybe empty
        Advice, // hint holds the advice
        // The one receiver of a held run went away and the engine works to get it back:
        // a listener waits for its next receiver, a caller calls again.
        ReceiverLost,
    };

    RelayState state = RelayState::Idle;
    Outcome outcome = Outcome::None;
    Progress progress = Progress::Launched;
    QString failure;
    QString errorDetail;
    // The advice of the engine run's last refusal; it outlives the run's end.
    QString hint;
    QString listenPort;
    bool listener = false; // the (first) target waits for its receiver
    SrtStats stats;
    // WaitingToRestart after the same cause again: the longer wait in seconds and
    // that cause; 0 for the ordinary wait.
    int backoffSeconds = 0;
    QString backoffCause;
    // One per target of the current run when it has several (the first target first);
    // empty for a run with one target, whose texts stay as they always were.
    QVector<OutputStatus> outputs;
};

// The status line for status, the same in the window and in nuvix-relay. While a run
// with several targets is connected it ends in "  K of N receivers".
QString relayStatusText(const RelayStatus &status);

// "receiver 2 srt://10.0.0.7:9001: connected  6.2 Mb/s  RTT 3 ms  loss 0.0%": one
// receiver of a run with several, numbered from 1 as the user counts them.
QString relayOutputText(int index, const OutputStatus &output);
// One such line per receiver, joined by line feeds; empty for a run with one target.
QString relayOutputsText(const RelayStatus &status);
