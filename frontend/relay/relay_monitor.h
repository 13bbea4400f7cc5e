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

// The state a relay is in after the session showed status with activity; restartPending
// is the session's own flag at that moment. Statuses that do not tell (advice, an error
// line before the exit) keep previous.
RelayState relayStateAfterStatus(RelayState previous, const QString &status, RelaySession::Activity activity,
                                 bool restartPending);

// Follows one RelaySession through its public signals and keeps its RelayMetrics up to
// date on a MetricsBoard the HTTP threads read. The session's statuses are turned into
// states and engine events here, so this class is the one place to change when the
// session reports states and events of its own.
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
    // The program was asked to stop: shown until the session is idle.
    void noteStopping();
    // One engine event by name ("srt_connected", "source_lost", "source_restored"; others
    // are ignored).
    void noteEngineEvent(const QString &name);

Q_SIGNALS:
    void stateChanged(RelayState state);

private:
    void onStatus(const QString &text);
    void onActivity(RelaySession::Activity activity);
    void onStats(const SrtStats &stats);
    void onEnded(RelaySession::Ending ending);
    void enter(RelayState state);
    void publish();

    RelaySession *session;
    QTimer loopBeat;
    std::shared_ptr<MetricsBoard> metricsBoard = std::make_shared<MetricsBoard>();
    RelayMetrics current;
    QString pendingStatus;
    // The state the relay left when it went idle, for the ending that follows.
    RelayState stateBeforeIdle = RelayState::Idle;
    // Figures of the engine runs before the current one; the engine counts from its start.
    SrtStats earlierRuns;
    SrtStats currentRun;
};
