#include "metrics_address.h"
#include "metrics_probe.h"
#include "relay_metrics.h"
#include "relay_monitor.h"
#include "relay_options.h"

#include <QJsonArray>
#include <QtTest>

#include <cmath>

Q_DECLARE_METATYPE(RelayState)
Q_DECLARE_METATYPE(RelaySession::Activity)

// The rules behind what operators see: the state read from the session's statuses, the
// exposition text as the reference parser reads it, the health answer, the address.
class RelayMetricsTest : public QObject
{
    Q_OBJECT

private slots:
    void stateAfterStatus_data();
    void stateAfterStatus();
    void exposition();
    void labelsSurviveEscaping();
    void health_data();
    void health();
    void address_data();
    void address();
    void outputLabel();
    void options_data();
    void options();
    void monitorCountsEngineRuns();
};

void RelayMetricsTest::stateAfterStatus_data()
{
    QTest::addColumn<RelayState>("previous");
    QTest::addColumn<QString>("status");
    QTest::addColumn<RelaySession::Activity>("activity");
    QTest::addColumn<bool>("restartPending");
    QTest::addColumn<RelayState>("expected");

    using A = RelaySession::Activity;
    using S = RelayState;
    QTest::newRow("extracting, always-on") << S::Idle << "extracting..." << A::Active << false << S::Extracting;
    QTest::newRow("extracting, no stop offered") << S::Idle << "extracting..." << A::Extracting << false
                                                 << S::Extracting;
    QTest::newRow("engine started") << S::Extracting << "starting..." << A::Active << false << S::Starting;
    QTest::newRow("opening inputs") << S::Starting << "opening inputs..." << A::Active << false << S::Starting;
    QTest::newRow("listener waits") << S::Starting << "waiting for a receiver on port 9001" << A::Active
                                    << false << S::Starting;
    QTest::newRow("connected") << S::Starting << "srt connected" << A::Active << false << S::Running;
    QTest::newRow("running") << S::Starting << "running" << A::Active << false << S::Running;
    QTest::newRow("figures") << S::Running << "running  6.2 Mb/s  RTT 3 ms  loss 0.0%" << A::Active << false
                             << S::Running;
    QTest::newRow("error line keeps running") << S::Running << "failed: stream_failed" << A::Active << false
                                              << S::Running;
    QTest::newRow("advice keeps starting") << S::Starting << "the receiver wants transtype=live" << A::Active
                                           << false << S::Starting;
    QTest::newRow("restart pending") << S::Running << "reconnecting" << A::Active << true
                                     << S::WaitingToRestart;
    QTest::newRow("restart with advice") << S::Starting << "reconnecting: use live" << A::Active << true
                                         << S::WaitingToRestart;
    QTest::newRow("idle wins") << S::Running << "finished" << A::Idle << false << S::Idle;
    QTest::newRow("stopping holds") << S::Stopping << "running" << A::Active << false << S::Stopping;
    QTest::newRow("stopping ends idle") << S::Stopping << "stopped" << A::Idle << false << S::Idle;
}

void RelayMetricsTest::stateAfterStatus()
{
    QFETCH(RelayState, previous);
    QFETCH(QString, status);
    QFETCH(RelaySession::Activity, activity);
    QFETCH(bool, restartPending);
    QFETCH(RelayState, expected);
    QCOMPARE(int(relayStateAfterStatus(previous, status, activity, restartPending)), int(expected));
}

void RelayMetricsTest::exposition()
{
    RelayMetrics m;
    m.relay = "news";
    m.output = "srt://10.0.0.5:9001";
    m.version = "1.0";
    m.state = RelayState::Running;
    m.startedAtMs = 1000;
    m.connectedAtMs = 11000;
    m.starts = 3;
    m.alwaysOnRestarts = 2;
    m.sourceLosses = 4;
    m.sourceRestorations = 3;
    m.extractions = 5;
    m.extractionFailures = 1;
    m.receiverConnections = 2;
    m.bytesSent = 123456789012;
    m.packetsSent = 1000;
    m.packetsLost = 7;
    m.packetsRetransmitted = 9;
    m.sendRateBitsPerSecond = 6.2e6;
    m.rttSeconds = 0.003;
    m.ytDlpAgeDays = 40;

    const QString text = metricsText(m, 61000);
    const QJsonObject parsed = parseExposition(text);
    QVERIFY2(!parsed.isEmpty(), qPrintable(text));

    const QMap<QString, QString> relay{{"relay", "news"}};
    const QMap<QString, QString> out{{"relay", "news"}, {"output", "srt://10.0.0.5:9001"}};
    // One gauge per state, exactly one of them set.
    for (int i = 0; i < RELAY_STATE_COUNT; ++i) {
        const QString state = relayStateName(static_cast<RelayState>(i));
        QCOMPARE(sampleValue(parsed, "nuvix_relay_state", {{"relay", "news"}, {"state", state}}),
                 state == "running" ? 1.0 : 0.0);
    }
    struct Expected
    {
        const char *name;
        const char *type;
        bool perOutput;
        double value;
    };
    const Expected expected[] = {
        {"nuvix_relay_uptime_seconds", "gauge", false, 60.0},
        {"nuvix_relay_connected_seconds", "gauge", true, 50.0},
        {"nuvix_relay_starts_total", "counter", false, 3},
        {"nuvix_relay_always_on_restarts_total", "counter", false, 2},
        {"nuvix_relay_source_losses_total", "counter", true, 4},
        {"nuvix_relay_source_restorations_total", "counter", true, 3},
        {"nuvix_relay_extractions_total", "counter", false, 5},
        {"nuvix_relay_extraction_failures_total", "counter", false, 1},
        {"nuvix_relay_sent_bytes_total", "counter", true, 123456789012.0},
        {"nuvix_relay_send_rate_bits_per_second", "gauge", true, 6.2e6},
        {"nuvix_relay_rtt_seconds", "gauge", true, 0.003},
        {"nuvix_relay_sent_packets_total", "counter", true, 1000},
        {"nuvix_relay_lost_packets_total", "counter", true, 7},
        {"nuvix_relay_retransmitted_packets_total", "counter", true, 9},
        {"nuvix_relay_receiver_connections_total", "counter", true, 2},
        {"nuvix_relay_yt_dlp_age_days", "gauge", false, 40},
    };
    const QJsonObject families = parsed.value("families").toObject();
    for (const Expected &e : expected) {
        QString family = e.name;
        if (family.endsWith("_total"))
            family.chop(6); // the parser names a counter's family without it
        QVERIFY2(families.value(family).toString() == e.type, e.name);
        QCOMPARE(sampleValue(parsed, e.name, e.perOutput ? out : relay), e.value);
    }
    QCOMPARE(sampleValue(parsed, "nuvix_relay_build_info", {{"relay", "news"}, {"version", "1.0"}}), 1.0);

    // Figures that do not exist are left out rather than made up; a rate only while running.
    m.rttSeconds = -1;
    m.ytDlpAgeDays = -1;
    m.state = RelayState::WaitingToRestart;
    m.connectedAtMs = -1;
    const QJsonObject later = parseExposition(metricsText(m, 61000));
    QVERIFY(std::isnan(sampleValue(later, "nuvix_relay_rtt_seconds")));
    QVERIFY(std::isnan(sampleValue(later, "nuvix_relay_yt_dlp_age_days")));
    QCOMPARE(sampleValue(later, "nuvix_relay_send_rate_bits_per_second", out), 0.0);
    QCOMPARE(sampleValue(later, "nuvix_relay_connected_seconds", out), 0.0);
    QCOMPARE(sampleValue(later, "nuvix_relay_state", {{"state", "waiting_to_restart"}}), 1.0);
}

void RelayMetricsTest::labelsSurviveEscaping()
{
    RelayMetrics m;
    m.relay = "quote\" back\\slash\nline ünï";
    m.output = "srt://[::1]:9001";
    const QJsonObject parsed = parseExposition(metricsText(m, 0));
    QVERIFY(!parsed.isEmpty());
    QCOMPARE(sampleValue(parsed, "nuvix_relay_starts_total", {{"relay", m.relay}}), 0.0);
    QCOMPARE(sampleValue(parsed, "nuvix_relay_sent_bytes_total", {{"relay", m.relay}, {"output", m.output}}), 0.0);
}

void RelayMetricsTest::health_data()
{
    QTest::addColumn<RelayState>("state");
    QTest::addColumn<QString>("idleReason");
    QTest::addColumn<qint64>("silentMs"); // since the event loop's last sign of life
    QTest::addColumn<bool>("healthy");
    QTest::addColumn<QString>("reason");

    const qint64 ok = 500;
    QTest::newRow("not started") << RelayState::Idle << "" << ok << false << "idle: not started";
    QTest::newRow("gave up") << RelayState::Idle << "gave up: disconnected" << ok << false
                             << "idle: gave up: disconnected";
    QTest::newRow("reason on one line") << RelayState::Idle << "gave up: two\nlines" << ok << false
                                        << "idle: gave up: two lines";
    QTest::newRow("extracting") << RelayState::Extracting << "" << ok << true << "extracting: now";
    QTest::newRow("starting") << RelayState::Starting << "" << ok << true << "starting: now";
    QTest::newRow("running") << RelayState::Running << "" << ok << true << "running";
    QTest::newRow("waiting to restart") << RelayState::WaitingToRestart << "" << ok << true
                                        << "waiting_to_restart: now";
    QTest::newRow("stopping") << RelayState::Stopping << "" << ok << false << "stopping";
    QTest::newRow("silent up to the limit") << RelayState::Running << "" << qint64(10000) << true << "running";
    QTest::newRow("hung while running") << RelayState::Running << "" << qint64(12500) << false
                                        << "hung: no sign of the event loop for 12 s";
}

void RelayMetricsTest::health()
{
    QFETCH(RelayState, state);
    QFETCH(QString, idleReason);
    QFETCH(qint64, silentMs);
    QFETCH(bool, healthy);
    QFETCH(QString, reason);
    RelayMetrics m;
    m.state = state;
    m.status = "now";
    m.idleReason = idleReason;
    m.loopBeatMs = 100000;
    m.loopStallMs = 10000;
    const RelayHealth h = relayHealth(m, m.loopBeatMs + silentMs);
    QCOMPARE(h.healthy, healthy);
    QCOMPARE(h.reason, reason);
}

void RelayMetricsTest::address_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");

    QTest::newRow("port alone is loopback") << "9100" << true << "127.0.0.1" << 9100;
    QTest::newRow("host and port") << "0.0.0.0:9100" << true << "0.0.0.0" << 9100;
    QTest::newRow("name and port") << "metrics.internal:9100" << true << "metrics.internal" << 9100;
    QTest::newRow("bracketed v6") << "[::1]:9100" << true << "::1" << 9100;
    QTest::newRow("any port") << "127.0.0.1:0" << true << "127.0.0.1" << 0;
    QTest::newRow("v6 without brackets") << "::1:9100" << false << "" << 0;
    QTest::newRow("no port") << "127.0.0.1:" << false << "" << 0;
    QTest::newRow("no host") << ":9100" << false << "" << 0;
    QTest::newRow("port too big") << "65536" << false << "" << 0;
    QTest::newRow("negative") << "-1" << false << "" << 0;
    QTest::newRow("words") << "metrics" << false << "" << 0;
    QTest::newRow("empty") << "" << false << "" << 0;
    QTest::newRow("empty brackets") << "[]:9100" << false << "" << 0;
}

void RelayMetricsTest::address()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QString, host);
    QFETCH(int, port);
    MetricsAddress a;
    a.port = 4242;
    QString error;
    QCOMPARE(parseMetricsAddress(text, a, error), ok);
    if (ok) {
        QVERIFY(error.isEmpty());
        QCOMPARE(a.host, host);
        QCOMPARE(a.port, port);
        // What the program prints back reads the same again.
        MetricsAddress again;
        QVERIFY(parseMetricsAddress(metricsAuthority(a), again, error));
        QCOMPARE(again.host, host);
    } else {
        QCOMPARE(error, QString("--metrics must be PORT, HOST:PORT or [IPV6]:PORT"));
        QCOMPARE(a.port, 4242); // untouched
    }
}

void RelayMetricsTest::outputLabel()
{
    SrtTarget t;
    QCOMPARE(relayOutputName(t), QString("srt://127.0.0.1:9001"));
    t.host = "10.0.0.5";
    t.port = "8890";
    t.streamId = "secret-ish";
    t.passphrase = "hunter22hunter22";
    QCOMPARE(relayOutputName(t), QString("srt://10.0.0.5:8890"));
    t.host = "::1";
    QCOMPARE(relayOutputName(t), QString("srt://[::1]:8890"));
    t.host.clear();
    t.listener = true;
    QCOMPARE(relayOutputName(t), QString("srt://:8890"));

    RelayArguments args;
    QCOMPARE(relayMetricsName(args), QString("relay"));
    args.preset = "evening-news";
    QCOMPARE(relayMetricsName(args), QString("evening-news"));
    args.name = "news-1";
    QCOMPARE(relayMetricsName(args), QString("news-1"));
}

void RelayMetricsTest::options_data()
{
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("metricsGiven");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("name");

    QTest::newRow("neither") << QStringList{} << "" << false << "127.0.0.1" << 0 << "";
    QTest::newRow("port") << QStringList{"--metrics", "9100"} << "" << true << "127.0.0.1" << 9100 << "";
    QTest::newRow("address after =, name") << QStringList{"--metrics=0.0.0.0:9101", "--name=news 1"} << ""
                                           << true << "0.0.0.0" << 9101 << "news 1";
    QTest::newRow("bad address") << QStringList{"--metrics", "localhost"}
                                 << "--metrics must be PORT, HOST:PORT or [IPV6]:PORT" << false << "" << 0 << "";
    QTest::newRow("no value") << QStringList{"--metrics"} << "--metrics needs a value" << false << "" << 0 << "";
    QTest::newRow("blank name") << QStringList{"--name", " "} << "--name needs a name" << false << "" << 0 << "";
    QTest::newRow("twice") << QStringList{"--metrics", "1", "--metrics", "2"} << "--metrics is given twice" << false
                           << "" << 0 << "";
}

void RelayMetricsTest::options()
{
    QFETCH(QStringList, extra);
    QFETCH(QString, error);
    QFETCH(bool, metricsGiven);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, name);
    const RelayArguments a = parseRelayArguments(
        QStringList{"--link", "https://video.example/watch?v=1", "--srt-url", "srt://10.0.0.5:9001?streamid=a"}
        + extra);
    QCOMPARE(a.error, error);
    if (!error.isEmpty())
        return;
    QCOMPARE(a.metricsGiven, metricsGiven);
    QCOMPARE(a.metrics.host, host);
    QCOMPARE(a.metrics.port, port);
    QCOMPARE(a.name, name);
    QVERIFY(relayUsageText().contains("  --metrics ADDRESS "));
}

// The engine counts from its own start; the relay's counters add the runs up and never
// go down. Driven by the session's signals as a run emits them.
void RelayMetricsTest::monitorCountsEngineRuns()
{
    RelaySession session;
    RelayMonitor monitor(&session, "r", "o");
    const auto show = [&session](const QString &status) {
        Q_EMIT session.statusChanged(status);
        Q_EMIT session.activityChanged(RelaySession::Activity::Active);
    };
    const auto stats = [&session](qint64 bytes, qint64 sent, qint64 lost, double mbps) {
        SrtStats s;
        s.bytes = bytes;
        s.sent = sent;
        s.lost = lost;
        s.retrans = lost;
        s.mbps = mbps;
        s.rttMs = 4;
        Q_EMIT session.statsChanged(s);
    };

    show("extracting...");
    QCOMPARE(int(monitor.metrics().state), int(RelayState::Extracting));
    show("extracting..."); // the retry without HLS
    show("starting...");
    show("opening inputs...");
    show("srt connected");
    show("running");
    stats(1000, 10, 1, 2.5);
    stats(3000, 30, 2, 2.5);
    RelayMetrics m = monitor.metrics();
    QCOMPARE(int(m.state), int(RelayState::Running));
    QCOMPARE(m.extractions, qint64(2));
    QCOMPARE(m.starts, qint64(1));
    QCOMPARE(m.receiverConnections, qint64(1));
    QCOMPARE(m.bytesSent, qint64(3000));
    QCOMPARE(m.sendRateBitsPerSecond, 2.5e6);
    QCOMPARE(m.rttSeconds, 0.004);

    // A second engine run with the same links.
    show("starting...");
    m = monitor.metrics();
    QCOMPARE(m.rttSeconds, -1.0);
    QCOMPARE(m.sendRateBitsPerSecond, 0.0);
    show("srt connected");
    stats(500, 5, 0, 1.0);
    m = monitor.metrics();
    QCOMPARE(m.starts, qint64(2));
    QCOMPARE(m.receiverConnections, qint64(2));
    QCOMPARE(m.bytesSent, qint64(3500));
    QCOMPARE(m.packetsSent, qint64(35));
    QCOMPARE(m.packetsLost, qint64(2));
    QCOMPARE(m.packetsRetransmitted, qint64(2));

    // Events the engine writes when its source drops and returns.
    monitor.noteEngineEvent("source_lost");
    monitor.noteEngineEvent("source_restored");
    monitor.noteEngineEvent("source_lost");
    monitor.noteEngineEvent("eof");
    m = monitor.metrics();
    QCOMPARE(m.sourceLosses, qint64(2));
    QCOMPARE(m.sourceRestorations, qint64(1));

    // The board the HTTP threads read has the same figures.
    QCOMPARE(monitor.board().read().bytesSent, qint64(3500));

    // An extraction that fails without always-on ends the relay: one failure, given up.
    show("extracting...");
    Q_EMIT session.statusChanged("nothing found");
    Q_EMIT session.activityChanged(RelaySession::Activity::Idle);
    Q_EMIT session.ended(RelaySession::Ending::Failed);
    m = monitor.metrics();
    QCOMPARE(m.extractionFailures, qint64(1));
    QCOMPARE(int(m.state), int(RelayState::Idle));
    QCOMPARE(m.idleReason, QString("gave up: nothing found"));
    QCOMPARE(relayHealth(m, monotonicNowMs()).healthy, false);
}

QTEST_GUILESS_MAIN(RelayMetricsTest)
#include "relay_metrics_test.moc"
