/*
 * Follows a RelaySession through its signals and keeps one RelayMetrics record, current, which it
 * copies to a shared MetricsBoard after every change. The engine's SRT figures start from zero at
 * each engine run and at each new connection of a receiver, so for each receiver the monitor keeps
 * the sum of the earlier runs and the latest figures, and reports their total. A timer stamps
 * loopBeatMs every LOOP_BEAT_MS so that relayHealth can spot a stalled event loop. Receivers after
 * the first are tracked by their place in furtherOutputs, which is sized again on each entry to
 * Starting.
 */
#include "relay_monitor.h"

#include "engine_events.h"
#include "protocol/engine_protocol.h"
#include "srt_target.h"

namespace {

// Adds what a closed connection counted to the counts before it.
void addCounts(SrtStats &to, const SrtStats &from)
{
    // Only the counters are added; mbps and rttMs are figures of the moment and are not summed.
    to.bytes += from.bytes;
    to.sent += from.sent;
    to.lost += from.lost;
    to.retrans += from.retrans;
}

// A receiver that came back inside the same engine run counts from zero again.
bool countsStartedOver(const SrtStats &last, const SrtStats &next)
{
    // A drop in either the byte count or the packet count means a new count. For example, last
    // 5000 bytes and next 200 bytes, so the 5000 get folded into the earlier sum.
    return next.bytes < last.bytes || next.sent < last.sent;
}

// The figures of one receiver: what its earlier connections sent and its current one's.
// Both the relay's own figures (the first receiver) and a further receiver's have them.
template <typename Figures>
void putFigures(Figures &to, const SrtStats &earlier, const SrtStats &now)
{
    // mbps times 1e6 gives bits per second (2.5 gives 2500000), and rttMs divided by 1000 gives
    // seconds (40 gives 0.04).
    to.bytesSent = earlier.bytes + now.bytes;
    to.packetsSent = earlier.sent + now.sent;
    to.packetsLost = earlier.lost + now.lost;
    to.packetsRetransmitted = earlier.retrans + now.retrans;
    to.sendRateBitsPerSecond = now.mbps * 1e6;
    to.rttSeconds = now.rttMs / 1000.0;
}

} // namespace

// --name wins over the preset's name, and "relay" is used when neither is given.
QString relayMetricsName(const RelayArguments &args)
{
    if (!args.name.isEmpty())
        return args.name;
    if (!args.preset.isEmpty())
        return args.preset;
    return QStringLiteral("relay");
}

QString relayOutputName(const SrtTarget &target)
{
    return srtTargetLabel(target);
}

// The fields are set before the first publish, so the board never holds a record without labels.
RelayMonitor::RelayMonitor(RelaySession *session, const QString &relayName, const QString &outputName,
                           QObject *parent)
    : QObject(parent)
    , session(session)
{
    current.relay = relayName;
    current.output = outputName;
#ifdef NUVIX_VERSION
    current.version = QStringLiteral(NUVIX_VERSION);
#endif
    current.startedAtMs = monotonicNowMs();
    current.idleReason = QStringLiteral("not started");
    current.loopStallMs = LOOP_STALL_MS;
    // Starts the stall clock now, so a loop that never runs reports as hung once loopStallMs has
    // passed.
    current.loopBeatMs = monotonicNowMs();
    // Publishing on every beat is what carries the heartbeat to the HTTP threads.
    connect(&loopBeat, &QTimer::timeout, this, [this] {
        current.loopBeatMs = monotonicNowMs();
        publish();
    });
    loopBeat.start(LOOP_BEAT_MS);

    // Each connection uses this object as its context, so it is dropped when the monitor is
    // destroyed.
    connect(session, &RelaySession::statusChanged, this, [this](const QString &text) { onStatus(text); });
    connect(session, &RelaySession::stateChanged, this, [this](RelayState state) { onState(state); });
    connect(session, &RelaySession::engineEvent, this,
            [this](const QString &name) { noteEngineEvent(name); });
    connect(session, &RelaySession::statsChanged, this, [this](const SrtStats &stats) { onStats(stats); });
    connect(session, &RelaySession::outputEvent, this,
            [this](int output, const QString &name) { noteOutputEvent(output, name); });
    connect(session, &RelaySession::outputStatsChanged, this,
            [this](int output, const SrtStats &stats) { onOutputStats(output, stats); });
    connect(session, &RelaySession::ended, this, [this](RelaySession::Ending ending) { onEnded(ending); });
    publish();
}

// Publishes straight away so that health checks use the new limit.
void RelayMonitor::setLoopStallMs(qint64 ms)
{
    current.loopStallMs = ms;
    publish();
}

void RelayMonitor::setYtDlpAge(int ageDays)
{
    current.ytDlpAgeDays = ageDays;
    publish();
}

bool RelayMonitor::severalOutputs() const
{
    // Asks the session each time, so the answer follows the outputs it reports right now.
    return session->statusDetails().outputs.size() > 1;
}

void RelayMonitor::noteEngineEvent(const QString &name)
{
    using namespace engine_protocol;
    // In a run with several receivers, noteOutputEvent counts these events for each receiver;
    // counting them here as well would count the first receiver twice.
    const bool receiverEvent = name == QLatin1String(EVENT_SRT_CONNECTED)
                               || name == QLatin1String(EVENT_OUTPUT_LOST)
                               || name == QLatin1String(EVENT_OUTPUT_RESTORED);
    if (receiverEvent && severalOutputs())
        return;
    // A restored receiver counts as a new connection, the same as a first connection.
    if (name == QLatin1String(EVENT_SRT_CONNECTED) || name == QLatin1String(EVENT_OUTPUT_RESTORED)) {
        ++current.receiverConnections;
        current.connectedAtMs = monotonicNowMs();
    } else if (name == QLatin1String(EVENT_OUTPUT_LOST)) {
        ++current.outputLosses;
        current.connectedAtMs = -1;
    } else if (name == QLatin1String(engine_protocol::EVENT_SOURCE_LOST)) {
        ++current.sourceLosses;
    } else if (name == QLatin1String(engine_protocol::EVENT_SOURCE_RESTORED)) {
        ++current.sourceRestorations;
    } else {
        // Events not in the list change nothing and are not published.
        return;
    }
    publish();
}

void RelayMonitor::noteOutputEvent(int output, const QString &name)
{
    using namespace engine_protocol;
    // With two further receivers, places 0 to 2 are accepted; higher places and negative ones are
    // ignored.
    if (output < 0 || output > current.furtherOutputs.size())
        return;
    const bool in =
        name == QLatin1String(EVENT_SRT_CONNECTED) || name == QLatin1String(EVENT_OUTPUT_RESTORED);
    const bool lost = name == QLatin1String(EVENT_OUTPUT_LOST);
    if (!in && !lost)
        return;
    const qint64 now = monotonicNowMs();
    // Place 0 is the first receiver, whose figures are the relay's own fields.
    if (output == 0) {
        current.outputUp = in;
        current.connectedAtMs = in ? now : -1;
        current.receiverConnections += in ? 1 : 0;
        current.outputLosses += lost ? 1 : 0;
    } else {
        OutputFigures &o = current.furtherOutputs[output - 1];
        o.up = in;
        o.connectedAtMs = in ? now : -1;
        o.receiverConnections += in ? 1 : 0;
        o.losses += lost ? 1 : 0;
        // Only the send rate is cleared; the last RTT figure stays.
        if (lost)
            o.sendRateBitsPerSecond = 0;
    }
    publish();
}

void RelayMonitor::onOutputStats(int output, const SrtStats &stats)
{
    // The first receiver's figures arrive through statsChanged as well.
    if (output < 1 || output > current.furtherOutputs.size())
        return;
    const int i = output - 1;
    // furtherCurrentRun is resized together with furtherOutputs, so index i is always valid here.
    if (countsStartedOver(furtherCurrentRun.at(i), stats))
        addCounts(furtherEarlierRuns[i], furtherCurrentRun.at(i));
    furtherCurrentRun[i] = stats;
    putFigures(current.furtherOutputs[i], furtherEarlierRuns.at(i), stats);
    publish();
}

void RelayMonitor::onStatus(const QString &text)
{
    current.status = text;
    // The session shows its extracting status once per yt-dlp run: on entering
    // Extracting and again for the retry without HLS, which stays in Extracting.
    if (session->state() == RelayState::Extracting)
        ++current.extractions;
    publish();
}

void RelayMonitor::onState(RelayState next)
{
    const RelayState previous = current.state;
    // An extraction that falls back to waiting counts as failed. A failure that ends the relay is
    // counted in onEnded through stateBeforeIdle.
    if (previous == RelayState::Extracting && next == RelayState::WaitingToRestart)
        ++current.extractionFailures;
    if (next == RelayState::Idle)
        stateBeforeIdle = previous;
    if (next == RelayState::Starting) {
        // A new engine run: its figures count from zero again.
        ++current.starts;
        // Folds the finished run's counts into the sum and clears currentRun, so that onStats does
        // not fold them a second time.
        addCounts(earlierRuns, currentRun);
        currentRun = SrtStats();
        current.rttSeconds = -1;
        current.outputUp = false;
        // The receivers of this run, by their place; their counts go on from the last run.
        const QVector<OutputStatus> &outputs = session->statusDetails().outputs;
        // qMax keeps the count at zero when the session reports no outputs.
        const int further = qMax(0, outputs.size() - 1);
        // Resizing keeps the existing entries by place, so a receiver at the same place carries on
        // the totals from before, even under a new name.
        furtherEarlierRuns.resize(further);
        furtherCurrentRun.resize(further);
        current.furtherOutputs.resize(further);
        for (int i = 0; i < further; ++i) {
            addCounts(furtherEarlierRuns[i], furtherCurrentRun.at(i));
            furtherCurrentRun[i] = SrtStats();
            OutputFigures &o = current.furtherOutputs[i];
            o.output = outputs.at(i + 1).name;
            o.up = false;
            o.connectedAtMs = -1;
            o.rttSeconds = -1;
            o.sendRateBitsPerSecond = 0;
        }
    } else if (next == RelayState::WaitingToRestart) {
        // Every entry to WaitingToRestart counts as an always-on restart.
        ++current.alwaysOnRestarts;
    } else if (next == RelayState::Reextracting && previous != RelayState::Reextracting) {
        // yt-dlp runs for the engine that holds the receiver on the slate.
        ++current.extractions;
    }
    // enter emits stateChanged before the record is published.
    enter(next);
    publish();
}

void RelayMonitor::onStats(const SrtStats &stats)
{
    // Folds the old figures into the sum when the engine's counts have started over, as happens
    // when a receiver reconnects within one run.
    if (countsStartedOver(currentRun, stats)) {
        addCounts(earlierRuns, currentRun);
        currentRun = SrtStats();
    }
    currentRun = stats;
    putFigures(current, earlierRuns, stats);
    publish();
}

void RelayMonitor::onEnded(RelaySession::Ending ending)
{
    switch (ending) {
    case RelaySession::Ending::Finished:
        current.idleReason = QStringLiteral("finished");
        break;
    case RelaySession::Ending::Stopped:
        current.idleReason = QStringLiteral("stopped");
        break;
    case RelaySession::Ending::Failed:
        // The last status line serves as the reason for giving up.
        current.idleReason = QStringLiteral("gave up: ") + current.status;
        // This counts only when the move to Idle arrived before this ending; the reset below keeps
        // a later ending from counting it again.
        if (stateBeforeIdle == RelayState::Extracting)
            ++current.extractionFailures;
        break;
    }
    stateBeforeIdle = RelayState::Idle;
    publish();
}

void RelayMonitor::enter(RelayState state)
{
    // A lost source keeps the receiver connected: the slate goes out meanwhile.
    const bool connected =
        state == RelayState::Running || state == RelayState::SourceLost || state == RelayState::Reextracting;
    if (!connected) {
        current.connectedAtMs = -1;
        current.sendRateBitsPerSecond = 0;
        current.outputUp = false;
        for (OutputFigures &o : current.furtherOutputs) {
            o.up = false;
            o.connectedAtMs = -1;
            o.sendRateBitsPerSecond = 0;
        }
    }
    // The state is stored before the signal, so a listener that reads metrics sees the new state.
    current.state = state;
    Q_EMIT stateChanged(state);
}

void RelayMonitor::publish()
{
    // Copies the whole record under the board's lock.
    metricsBoard->publish(current);
}
