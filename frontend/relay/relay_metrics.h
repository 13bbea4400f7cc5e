#pragma once

#include "relay_status.h"

#include <QString>
#include <QVector>
#include <QtGlobal>

#include <mutex>

// What a scraper and a health probe see of one relay: a plain record, the text of the
// exposition format made from it, and the health answer. Pure, apart from the board.

// The states a relay shows to operators are the session's own.
constexpr int RELAY_STATE_COUNT = 8;

// "idle", "extracting", "starting", "running", "stopping", "waiting_to_restart",
// "source_lost", "reextracting".
const char *relayStateName(RelayState state);

// Figures of one further receiver of a relay with several; the first receiver's are the
// relay's own fields below, which a relay with one receiver has always shown.
struct OutputFigures
{
    QString output;            // its output label: the receiver's address
    bool up = false;           // connected now
    qint64 connectedAtMs = -1; // monotonic clock, its last connection; -1 while away
    qint64 receiverConnections = 0;
    qint64 losses = 0; // times it went away while the engine ran on
    qint64 bytesSent = 0;
    qint64 packetsSent = 0;
    qint64 packetsLost = 0;
    qint64 packetsRetransmitted = 0;
    double sendRateBitsPerSecond = 0;
    double rttSeconds = -1;
};

// Figures of one relay. Counters never go down; they add up over every engine run.
struct RelayMetrics
{
    QString relay;   // the relay label: the preset or --name
    QString output;  // the output label: the receiver's address
    QString version; // the build's version

    RelayState state = RelayState::Idle;
    QString status;     // the last status line
    QString idleReason; // why the relay is idle: "not started", "finished", "stopped", "gave up: ..."

    qint64 startedAtMs = 0;    // monotonic clock, program start
    qint64 connectedAtMs = -1; // monotonic clock, last receiver connection of the running engine

    qint64 starts = 0; // engine starts
    qint64 alwaysOnRestarts = 0;
    qint64 sourceLosses = 0;
    qint64 sourceRestorations = 0;
    qint64 extractions = 0;
    qint64 extractionFailures = 0;
    qint64 receiverConnections = 0;
    qint64 outputLosses = 0; // times the (first) receiver went away while the engine ran on
    bool outputUp = false;   // the first receiver is connected, in a relay with several

    // Receivers 2, 3, ... of a relay with several; empty with one.
    QVector<OutputFigures> furtherOutputs;

    qint64 bytesSent = 0;
    qint64 packetsSent = 0;
    qint64 packetsLost = 0;
    qint64 packetsRetransmitted = 0;
    double sendRateBitsPerSecond = 0;
    double rttSeconds = -1; // -1: no figure from the running engine

    int ytDlpAgeDays = -1; // -1: unknown

    // The event loop's last sign of life (monotonic clock; 0: none yet), and how long it
    // may stay silent before the relay counts as hung.
    qint64 loopBeatMs = 0;
    qint64 loopStallMs = 10000;
};

// Milliseconds of the monotonic clock the figures' times are on; any thread.
qint64 monotonicNowMs();

// The text of the Prometheus exposition format (version 0.0.4) for the figures at nowMs
// (monotonic clock).
QString metricsText(const RelayMetrics &metrics, qint64 nowMs);

// The content type that goes with metricsText.
extern const char METRICS_CONTENT_TYPE[];

struct RelayHealth
{
    bool healthy = false; // running, or recovering by itself as designed
    QString reason;       // one line
};

// Healthy while the relay runs or works its way back on its own (extracting, starting,
// waiting to restart); not when it is idle, ended, or stopping, nor when its event loop
// has given no sign of life for loopStallMs at nowMs: the HTTP threads would otherwise
// go on showing the last figures of a hung relay.
RelayHealth relayHealth(const RelayMetrics &metrics, qint64 nowMs);

// The latest figures, handed from the event loop to the HTTP threads: the loop writes a
// new copy on every change, the HTTP threads read one. Nothing else is shared.
class MetricsBoard
{
public:
    void publish(const RelayMetrics &metrics);
    RelayMetrics read() const;

private:
    mutable std::mutex lock;
    RelayMetrics latest; // guarded by lock
};
