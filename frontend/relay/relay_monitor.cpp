#include "relay_monitor.h"

#include "engine_events.h"
#include "protocol/engine_protocol.h"
#include "srt_target.h"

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
    QString port = target.port.trimmed();
    if (port.isEmpty())
        port = QLatin1String(DEFAULT_SRT_PORT);
    QString host = target.host.trimmed();
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    if (target.listener)
        return QStringLiteral("srt://") + host + QLatin1Char(':') + port;
    if (host.isEmpty())
        host = QLatin1String(DEFAULT_SRT_HOST);
    return QStringLiteral("srt://") + host + QLatin1Char(':') + port;
}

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
    current.loopBeatMs = monotonicNowMs();
    connect(&loopBeat, &QTimer::timeout, this, [this] {
        current.loopBeatMs = monotonicNowMs();
        publish();
    });
    loopBeat.start(LOOP_BEAT_MS);

    connect(session, &RelaySession::statusChanged, this, [this](const QString &text) { onStatus(text); });
    connect(session, &RelaySession::stateChanged, this, [this](RelayState state) { onState(state); });
    connect(session, &RelaySession::engineEvent, this,
            [this](const QString &name) { noteEngineEvent(name); });
    connect(session, &RelaySession::statsChanged, this, [this](const SrtStats &stats) { onStats(stats); });
    connect(session, &RelaySession::ended, this, [this](RelaySession::Ending ending) { onEnded(ending); });
    publish();
}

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

void RelayMonitor::noteEngineEvent(const QString &name)
{
    if (name == QLatin1String(engine_protocol::EVENT_SRT_CONNECTED)) {
        ++current.receiverConnections;
        current.connectedAtMs = monotonicNowMs();
    } else if (name == QLatin1String(engine_protocol::EVENT_SOURCE_LOST)) {
        ++current.sourceLosses;
    } else if (name == QLatin1String(engine_protocol::EVENT_SOURCE_RESTORED)) {
        ++current.sourceRestorations;
    } else {
        return;
    }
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
    if (previous == RelayState::Extracting && next == RelayState::WaitingToRestart)
        ++current.extractionFailures;
    if (next == RelayState::Idle)
        stateBeforeIdle = previous;
    if (next == RelayState::Starting) {
        // A new engine run: its figures count from zero again.
        ++current.starts;
        earlierRuns.bytes += currentRun.bytes;
        earlierRuns.sent += currentRun.sent;
        earlierRuns.lost += currentRun.lost;
        earlierRuns.retrans += currentRun.retrans;
        currentRun = SrtStats();
        current.rttSeconds = -1;
    } else if (next == RelayState::WaitingToRestart) {
        ++current.alwaysOnRestarts;
    } else if (next == RelayState::Reextracting && previous != RelayState::Reextracting) {
        // yt-dlp runs for the engine that holds the receiver on the slate.
        ++current.extractions;
    }
    enter(next);
    publish();
}

void RelayMonitor::onStats(const SrtStats &stats)
{
    currentRun = stats;
    current.bytesSent = earlierRuns.bytes + stats.bytes;
    current.packetsSent = earlierRuns.sent + stats.sent;
    current.packetsLost = earlierRuns.lost + stats.lost;
    current.packetsRetransmitted = earlierRuns.retrans + stats.retrans;
    current.sendRateBitsPerSecond = stats.mbps * 1e6;
    current.rttSeconds = stats.rttMs / 1000.0;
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
        current.idleReason = QStringLiteral("gave up: ") + current.status;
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
    }
    current.state = state;
    Q_EMIT stateChanged(state);
}

void RelayMonitor::publish()
{
    metricsBoard->publish(current);
}
