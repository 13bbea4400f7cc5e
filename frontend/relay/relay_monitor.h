#pragma once

#include "relay_metrics.h"
#include "relay_options.h"
#include "relay_session.h"

#include <QObject>
#include <QTimer>
#include <QString>

#include <memory>

// The relay label: --name, else the preset's name, else "relay".
QString relayMetricsName(const RelayArguments &args);
// The output label: "srt://HOST:PORT" of the receiver, "srt://:PORT" for a listener;
// never the stream id's secrets or the passphrase.
QString relayOutputName(const SrtTarget &target);

// Follows one RelaySession through its public signals (its states, status lines, engine
// events, figures and endings) and keeps its RelayMetrics up to date on a MetricsBoard
// the HTTP threads read.
class RelayMonitor : public QObject
{
    Q_OBJECT

public:
    RelayMonitor(RelaySession *session, const QString &relayName, const QString &outputName,
                 QObject *parent = nullptr);

    const MetricsBoard &board() const { return *metricsBoard; }
    std::shared_ptr<const MetricsBoard> sharedBoard() const { return metricsBoard; }
    RelayMetrics metrics() const { return current; }

    // How often the event loop shows it is alive, and how long a silence means hung.
    static constexpr int LOOP_BEAT_MS = 1000;
    static constexpr int LOOP_STALL_MS = 10000;
    void setLoopStallMs(qint64 ms);

    void setYtDlpAge(int ageDays);
    // One engine event by name ("srt_connected", "source_lost", "source_restored",
    // "output_lost", "output_restored"; others are ignored). In a run with several
    // receivers their own events go to noteOutputEvent instead.
    void noteEngineEvent(const QString &name);
    // An event about receiver output (0: the first) of a run with several.
    void noteOutputEvent(int output, const QString &name);

Q_SIGNALS:
    void stateChanged(RelayState state);

private:
    void onStatus(const QString &text);
    void onState(RelayState state);
    void onStats(const SrtStats &stats);
    void onOutputStats(int output, const SrtStats &stats);
    bool severalOutputs() const;
    void onEnded(RelaySession::Ending ending);
    void enter(RelayState state);
    void publish();

    RelaySession *session;
    QTimer loopBeat;
    std::shared_ptr<MetricsBoard> metricsBoard = std::make_shared<MetricsBoard>();
    RelayMetrics current;
    // The state the relay left when it went idle, for the ending that follows.
    RelayState stateBeforeIdle = RelayState::Idle;
    // Figures of the engine runs before the current one; the engine counts from its start.
    SrtStats earlierRuns;
    SrtStats currentRun;
    // The same for each further receiver, by its place.
    QVector<SrtStats> furtherEarlierRuns;
    QVector<SrtStats> furtherCurrentRun;
};
