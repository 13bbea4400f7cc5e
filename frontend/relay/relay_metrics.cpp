/*
 * Turns one RelayMetrics record into text in the Prometheus exposition format and into a health
 * answer, and passes that record between threads. metricsText builds all of its text through the
 * local Writer, which builds the relay and relay-plus-output label strings once, escapes label
 * values, and appends each family header and its sample lines to one string. relayHealth checks
 * the event-loop heartbeat before it looks at the state. MetricsBoard holds one copy under a
 * mutex: publish replaces the copy and read returns a copy of it.
 */
#include "relay_metrics.h"

#include <QStringList>

#include <chrono>
#include <cmath>

// The content type of the 0.0.4 text format that metricsText writes.
const char METRICS_CONTENT_TYPE[] = "text/plain; version=0.0.4; charset=utf-8";

// metricsText casts each index from 0 to RELAY_STATE_COUNT-1 to a RelayState and asks this
// function for its label.
const char *relayStateName(RelayState state)
{
    switch (state) {
    case RelayState::Idle:
        return "idle";
    case RelayState::Extracting:
        return "extracting";
    case RelayState::Starting:
        return "starting";
    case RelayState::Running:
        return "running";
    case RelayState::Stopping:
        return "stopping";
    case RelayState::WaitingToRestart:
        return "waiting_to_restart";
    case RelayState::SourceLost:
        return "source_lost";
    case RelayState::Reextracting:
        return "reextracting";
    }
    // Reached only for a value that no case names, which then reads as "idle".
    return "idle";
}

// Uses steady_clock, so wall-clock changes do not move it; its epoch means nothing, so only
// differences between two of its values count, and every *Ms time in RelayMetrics must come from
// here.
qint64 monotonicNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace {

// Escapes backslash, double quote and newline, the three characters a quoted label value may not
// hold raw. Each character is handled once, so a backslash that is added is never escaped again:
// a"b\c becomes a\"b\\c.
QString labelValue(const QString &value)
{
    QString escaped;
    // This is a lower bound; the string grows past it when escapes are added.
    escaped.reserve(value.size());
    for (const QChar c : value) {
        if (c == QLatin1Char('\\'))
            escaped += QLatin1String("\\\\");
        else if (c == QLatin1Char('"'))
            escaped += QLatin1String("\\\"");
        else if (c == QLatin1Char('\n'))
            escaped += QLatin1String("\\n");
        else
            escaped += c;
    }
    return escaped;
}

// The format spells the special values NaN, +Inf and -Inf. Other values use 'g' with 15
// significant digits, so counters below 1e15 print as whole numbers (1234567 stays "1234567") and
// 0.5 prints as "0.5".
QString number(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("+Inf") : QStringLiteral("-Inf");
    return QString::number(value, 'g', 15);
}

// Callers must write a family header before its samples and keep the samples of one name together
// under that header.
class Writer
{
public:
    explicit Writer(const RelayMetrics &m)
        : relayLabel(QStringLiteral("relay=\"") + labelValue(m.relay) + QLatin1Char('"'))
        , outputLabels(relayLabel + QStringLiteral(",output=\"") + labelValue(m.output) + QLatin1Char('"'))
    {
    }

    void family(const char *name, const char *type, const char *help)
    {
        // %1 appears twice, so the name goes on both lines; help fills %2 and type fills %3, all
        // in a single pass of arg.
        text += QStringLiteral("# HELP %1 %2\n# TYPE %1 %3\n")
                    .arg(QLatin1String(name), QLatin1String(help), QLatin1String(type));
    }
    // One sample with the relay label and, when perOutput, the output label.
    void sample(const char *name, double value, bool perOutput = false, const QString &extra = QString())
    {
        // extra must already be complete, escaped label pairs; for example
        // name{relay="a",state="idle"} 1.
        text += QLatin1String(name) + QLatin1Char('{') + (perOutput ? outputLabels : relayLabel);
        if (!extra.isEmpty())
            text += QLatin1Char(',') + extra;
        text += QStringLiteral("} ") + number(value) + QLatin1Char('\n');
    }
    // A header and exactly one sample, for metrics that have no further receivers.
    void single(const char *name, const char *type, const char *help, double value, bool perOutput = false)
    {
        family(name, type, help);
        sample(name, value, perOutput);
    }
    // One sample of a further receiver, labelled with its own output.
    void sampleOf(const char *name, double value, const QString &output)
    {
        // Escapes the given output itself instead of using the stored first-receiver label.
        text += QLatin1String(name) + QLatin1Char('{') + relayLabel + QStringLiteral(",output=\"")
                + labelValue(output) + QStringLiteral("\"} ") + number(value) + QLatin1Char('\n');
    }

    // metricsText returns this once every family has been written.
    QString text;

private:
    const QString relayLabel;
    const QString outputLabels;
};

} // namespace

QString metricsText(const RelayMetrics &m, qint64 nowMs)
{
    Writer w(m);
    // One sample per state, and only the current one is 1: in Running, running is 1 and the other
    // seven states are 0.
    w.family("nuvix_relay_state", "gauge", "1 for the state the relay is in, 0 for the others.");
    for (int i = 0; i < RELAY_STATE_COUNT; ++i) {
        const auto state = static_cast<RelayState>(i);
        w.sample("nuvix_relay_state", state == m.state ? 1 : 0, false,
                 QStringLiteral("state=\"") + QLatin1String(relayStateName(state)) + QLatin1Char('"'));
    }
    // Clamped at zero so a start time later than nowMs cannot give a negative figure; started at
    // 500, now at 125500 gives 125.
    w.single("nuvix_relay_uptime_seconds", "gauge", "Seconds since the relay program started.",
             double(qMax<qint64>(0, nowMs - m.startedAtMs)) / 1000.0);
    // Receiver figures: the first receiver's sample as a relay with one has always
    // written it, then one per further receiver under the same name.
    const bool running = m.state == RelayState::Running;
    // A negative time (-1: not connected) gives 0. Connected at 10000 with now at 13500 gives 3.5.
    const auto seconds = [nowMs](qint64 sinceMs) {
        return sinceMs < 0 ? 0.0 : double(qMax<qint64>(0, nowMs - sinceMs)) / 1000.0;
    };
    // Writes one header, the first receiver's sample with the output label, then one sampleOf for
    // each further receiver, so every receiver's series sits under a single header.
    const auto perReceiver = [&](const char *name, const char *type, const char *help, double first,
                                 auto further) {
        w.single(name, type, help, first, true);
        for (const OutputFigures &o : m.furtherOutputs)
            w.sampleOf(name, further(o), o.output);
    };
    perReceiver("nuvix_relay_connected_seconds", "gauge",
                "Seconds since the receiver connected to the running engine; 0 while none is.",
                seconds(m.connectedAtMs), [&](const OutputFigures &o) { return seconds(o.connectedAtMs); });
    w.single("nuvix_relay_starts_total", "counter", "Engine starts: the first, and each of always-on's.",
             double(m.starts));
    w.single("nuvix_relay_always_on_restarts_total", "counter",
             "Times always-on scheduled a new start after the stream stopped.", double(m.alwaysOnRestarts));
    // Carries the first receiver's output label but has no samples for further receivers; the next
    // counter works the same way.
    w.single("nuvix_relay_source_losses_total", "counter", "Times the engine lost its source.",
             double(m.sourceLosses), true);
    w.single("nuvix_relay_source_restorations_total", "counter", "Times the engine got its source back.",
             double(m.sourceRestorations), true);
    w.single("nuvix_relay_extractions_total", "counter", "yt-dlp runs.", double(m.extractions));
    w.single("nuvix_relay_extraction_failures_total", "counter",
             "Extractions that ended without media addresses (errors and time-outs).",
             double(m.extractionFailures));
    perReceiver("nuvix_relay_sent_bytes_total", "counter", "Payload bytes sent to the receiver.",
                double(m.bytesSent), [](const OutputFigures &o) { return double(o.bytesSent); });
    // Zero unless the relay is Running. A further receiver also needs to be up, while the first
    // receiver is gated only by the state.
    perReceiver("nuvix_relay_send_rate_bits_per_second", "gauge",
                "Send rate over the engine's last interval; 0 while nothing is sent.",
                running ? m.sendRateBitsPerSecond : 0.0,
                [&](const OutputFigures &o) { return running && o.up ? o.sendRateBitsPerSecond : 0.0; });
    // rttSeconds of -1 means no figure, so the family is left out when no receiver has one, and a
    // receiver without a figure gets no sample.
    bool anyRtt = m.rttSeconds >= 0;
    for (const OutputFigures &o : m.furtherOutputs)
        anyRtt = anyRtt || o.rttSeconds >= 0;
    if (anyRtt) {
        w.family("nuvix_relay_rtt_seconds", "gauge", "Round-trip time to the receiver.");
        if (m.rttSeconds >= 0)
            w.sample("nuvix_relay_rtt_seconds", m.rttSeconds, true);
        for (const OutputFigures &o : m.furtherOutputs) {
            if (o.rttSeconds >= 0)
                w.sampleOf("nuvix_relay_rtt_seconds", o.rttSeconds, o.output);
        }
    }
    perReceiver("nuvix_relay_sent_packets_total", "counter", "SRT packets sent.", double(m.packetsSent),
                [](const OutputFigures &o) { return double(o.packetsSent); });
    perReceiver("nuvix_relay_lost_packets_total", "counter", "SRT packets the receiver reported lost.",
                double(m.packetsLost), [](const OutputFigures &o) { return double(o.packetsLost); });
    perReceiver("nuvix_relay_retransmitted_packets_total", "counter", "SRT packets sent again.",
                double(m.packetsRetransmitted),
                [](const OutputFigures &o) { return double(o.packetsRetransmitted); });
    perReceiver("nuvix_relay_receiver_connections_total", "counter", "Times a receiver connected.",
                double(m.receiverConnections),
                [](const OutputFigures &o) { return double(o.receiverConnections); });
    perReceiver("nuvix_relay_receiver_losses_total", "counter",
                "Times the receiver went away while the engine ran on.", double(m.outputLosses),
                [](const OutputFigures &o) { return double(o.losses); });
    // Only in a relay with several receivers; with one receiver, connected_seconds is the only
    // sign of the connection.
    if (!m.furtherOutputs.isEmpty())
        perReceiver("nuvix_relay_receiver_up", "gauge", "1 while the receiver is connected, 0 otherwise.",
                    m.outputUp ? 1.0 : 0.0, [](const OutputFigures &o) { return o.up ? 1.0 : 0.0; });
    // -1 means the age is unknown, and then the series is left out.
    if (m.ytDlpAgeDays >= 0)
        w.single("nuvix_relay_yt_dlp_age_days", "gauge", "Age of the yt-dlp in use, from its version.",
                 double(m.ytDlpAgeDays));
    // A constant 1; the information is carried in the version label.
    w.family("nuvix_relay_build_info", "gauge", "The build of the relay program, in its version label.");
    w.sample("nuvix_relay_build_info", 1, false,
             QStringLiteral("version=\"") + labelValue(m.version) + QLatin1Char('"'));
    return w.text;
}

// The heartbeat check comes first and overrides any state. loopBeatMs 0 means no beat yet and is
// skipped. With a beat at 5000, now at 17000 and a limit of 10000, the 12000 ms gap is over the
// limit and the reason reads "hung: ... 12 s", because integer division drops the part below a
// second.
RelayHealth relayHealth(const RelayMetrics &m, qint64 nowMs)
{
    RelayHealth health;
    if (m.loopBeatMs > 0 && nowMs - m.loopBeatMs > m.loopStallMs) {
        health.reason =
            QStringLiteral("hung: no sign of the event loop for %1 s").arg((nowMs - m.loopBeatMs) / 1000);
        return health;
    }
    // One line: a status never spans lines, but a reason from elsewhere might.
    const auto oneLine = [](const QString &text) { return text.simplified(); };
    switch (m.state) {
    case RelayState::Running:
        health.healthy = true;
        health.reason = QStringLiteral("running");
        break;
    // Every state in this group, SourceLost included, counts as healthy, and the reason adds the
    // last status line to the state name.
    case RelayState::Extracting:
    case RelayState::Starting:
    case RelayState::WaitingToRestart:
    // The receiver still gets the slate while the relay looks for its source.
    case RelayState::SourceLost:
    case RelayState::Reextracting:
        health.healthy = true;
        health.reason = QLatin1String(relayStateName(m.state)) + QStringLiteral(": ") + oneLine(m.status);
        break;
    // Stopping and Idle leave healthy at false.
    case RelayState::Stopping:
        health.reason = QStringLiteral("stopping");
        break;
    case RelayState::Idle:
        health.reason = QStringLiteral("idle: ")
                        + oneLine(m.idleReason.isEmpty() ? QStringLiteral("not started") : m.idleReason);
        break;
    }
    return health;
}

void MetricsBoard::publish(const RelayMetrics &metrics)
{
    // The whole record is copied under the lock, so a reader never sees half of an update.
    std::lock_guard<std::mutex> guard(lock);
    latest = metrics;
}

RelayMetrics MetricsBoard::read() const
{
    // Returns a copy made under the lock, so the caller can keep it after the lock is released;
    // lock is mutable so that read can stay const.
    std::lock_guard<std::mutex> guard(lock);
    return latest;
}
