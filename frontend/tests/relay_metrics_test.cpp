/*
 * Checks the relay's metrics and health rules, then two real sessions through RelayMonitor.
 * exposition and labelsSurviveEscaping render a RelayMetrics with metricsText and read it back
 * with parseExposition, checking each family's type, labels and value. health feeds relayHealth a
 * state, an idle reason and a time since the last loop beat. address, options and outputLabel
 * cover the --metrics and --name parsing and the names used as labels. The two monitor tests run a
 * session on a ScopedRig with a scripted engine and yt-dlp answer, and read the monitor's figures
 * as the states change.
 */
#include "metrics_address.h"
#include "metrics_probe.h"
#include "relay_metrics.h"
#include "relay_monitor.h"
#include "relay_options.h"
#include "session_rig.h"

#include <QJsonArray>
#include <QtTest>

#include <cmath>

// Lets RelayState be a column type for addColumn and QFETCH.
Q_DECLARE_METATYPE(RelayState)

// The rules behind what operators see: the exposition text as the reference parser reads
// it, the health answer, the address, and the monitor's figures of a session's runs.
class RelayMetricsTest : public QObject
{
    Q_OBJECT

private slots:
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
    void monitorCountsFailedExtractionBeforeRestart();
};

void RelayMetricsTest::exposition()
{
    RelayMetrics m;
    m.relay = "news";
    m.output = "srt://10.0.0.5:9001";
    m.version = "1.0";
    m.state = RelayState::Running;
    // Rendered at time 61000: uptime is 61000 - 1000 = 60 s and connected time is 61000 - 11000 =
    // 50 s, as the table expects.
    m.startedAtMs = 1000;
    m.connectedAtMs = 11000;
    m.starts = 3;
    m.alwaysOnRestarts = 2;
    m.sourceLosses = 4;
    m.sourceRestorations = 3;
    m.extractions = 5;
    m.extractionFailures = 1;
    m.receiverConnections = 2;
    // A byte count above the 32-bit range shows that the value is rendered in full.
    m.bytesSent = 123456789012;
    m.packetsSent = 1000;
    m.packetsLost = 7;
    m.packetsRetransmitted = 9;
    m.sendRateBitsPerSecond = 6.2e6;
    m.rttSeconds = 0.003;
    m.ytDlpAgeDays = 40;

    const QString text = metricsText(m, 61000);
    const QJsonObject parsed = parseExposition(text);
    // An empty object means the parser rejected the text, which is printed on failure.
    QVERIFY2(!parsed.isEmpty(), qPrintable(text));

    // Relay-wide families carry only the relay label, per-output ones the output too; perOutput
    // picks between these two label sets.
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
        // The counter's family name is its sample name without the six characters of "_total".
        if (family.endsWith("_total"))
            family.chop(6); // the parser names a counter's family without it
        QVERIFY2(families.value(family).toString() == e.type, e.name);
        QCOMPARE(sampleValue(parsed, e.name, e.perOutput ? out : relay), e.value);
    }
    QCOMPARE(sampleValue(parsed, "nuvix_relay_build_info", {{"relay", "news"}, {"version", "1.0"}}), 1.0);

    // Figures that do not exist are left out rather than made up; a rate only while running.
    m.rttSeconds = -1;
    m.ytDlpAgeDays = -1;
    // The rate still holds 6.2e6, but outside Running it is rendered as 0, and connectedAtMs -1
    // gives a connected time of 0.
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
    // A quote, a backslash, a newline and non-ASCII letters in the relay label, and an IPv6
    // address with brackets and colons as the output. Reading them back unchanged shows that
    // escaping round-trips.
    m.relay = "quote\" back\\slash\nline ünï";
    m.output = "srt://[::1]:9001";
    const QJsonObject parsed = parseExposition(metricsText(m, 0));
    QVERIFY(!parsed.isEmpty());
    QCOMPARE(sampleValue(parsed, "nuvix_relay_starts_total", {{"relay", m.relay}}), 0.0);
    QCOMPARE(sampleValue(parsed, "nuvix_relay_sent_bytes_total", {{"relay", m.relay}, {"output", m.output}}),
             0.0);
}

void RelayMetricsTest::health_data()
{
    // clang-format off
    QTest::addColumn<RelayState>("state");
    QTest::addColumn<QString>("idleReason");
    // The metric's time is loopBeatMs plus this silence, measured against loopStallMs.
    QTest::addColumn<qint64>("silentMs"); // since the event loop's last sign of life
    QTest::addColumn<bool>("healthy");
    QTest::addColumn<QString>("reason");

    const qint64 ok = 500;
    QTest::newRow("not started") << RelayState::Idle << "" << ok << false << "idle: not started";
    // Idle is unhealthy; the reason is "idle: " followed by the idle reason, or by "not started"
    // when there is none.
    QTest::newRow("gave up") << RelayState::Idle << "gave up: disconnected" << ok << false
                             << "idle: gave up: disconnected";
    // A newline in the reason becomes a space, so the answer stays on one line.
    QTest::newRow("reason on one line") << RelayState::Idle << "gave up: two\nlines" << ok << false
                                        << "idle: gave up: two lines";
    // Busy states other than running are healthy, and their reason adds the status after the state
    // name.
    QTest::newRow("extracting") << RelayState::Extracting << "" << ok << true << "extracting: now";
    QTest::newRow("starting") << RelayState::Starting << "" << ok << true << "starting: now";
    QTest::newRow("running") << RelayState::Running << "" << ok << true << "running";
    QTest::newRow("waiting to restart") << RelayState::WaitingToRestart << "" << ok << true
                                        << "waiting_to_restart: now";
    // Stopping is unhealthy.
    QTest::newRow("stopping") << RelayState::Stopping << "" << ok << false << "stopping";
    // Silence equal to the 10000 ms limit still passes; at 12500 ms it fails, and the reason shows
    // 12 s.
    QTest::newRow("silent up to the limit") << RelayState::Running << "" << qint64(10000) << true << "running";
    QTest::newRow("hung while running") << RelayState::Running << "" << qint64(12500) << false
                                        << "hung: no sign of the event loop for 12 s";
    // clang-format on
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
    // The loop's last beat is at 100000, and the stall limit is 10000 ms.
    m.loopBeatMs = 100000;
    m.loopStallMs = 10000;
    const RelayHealth h = relayHealth(m, m.loopBeatMs + silentMs);
    QCOMPARE(h.healthy, healthy);
    QCOMPARE(h.reason, reason);
}

void RelayMetricsTest::address_data()
{
    // clang-format off
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");

    // A bare port binds to loopback; port 0 is accepted.
    QTest::newRow("port alone is loopback") << "9100" << true << "127.0.0.1" << 9100;
    QTest::newRow("host and port") << "0.0.0.0:9100" << true << "0.0.0.0" << 9100;
    QTest::newRow("name and port") << "metrics.internal:9100" << true << "metrics.internal" << 9100;
    QTest::newRow("bracketed v6") << "[::1]:9100" << true << "::1" << 9100;
    QTest::newRow("any port") << "127.0.0.1:0" << true << "127.0.0.1" << 0;
    // Without brackets, an IPv6 address cannot be told apart from its port, so it is refused.
    QTest::newRow("v6 without brackets") << "::1:9100" << false << "" << 0;
    QTest::newRow("no port") << "127.0.0.1:" << false << "" << 0;
    QTest::newRow("no host") << ":9100" << false << "" << 0;
    // 65536 is one above the highest port number.
    QTest::newRow("port too big") << "65536" << false << "" << 0;
    QTest::newRow("negative") << "-1" << false << "" << 0;
    QTest::newRow("words") << "metrics" << false << "" << 0;
    QTest::newRow("empty") << "" << false << "" << 0;
    QTest::newRow("empty brackets") << "[]:9100" << false << "" << 0;
    // clang-format on
}

void RelayMetricsTest::address()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QString, host);
    QFETCH(int, port);
    MetricsAddress a;
    // Set beforehand so that a refused address can be shown not to touch the result.
    a.port = 4242;
    QString error;
    QCOMPARE(parseMetricsAddress(text, a, error), ok);
    if (ok) {
        QVERIFY(error.isEmpty());
        QCOMPARE(a.host, host);
        QCOMPARE(a.port, port);
        // What the program prints back reads the same again.
        MetricsAddress again;
        // metricsAuthority's text parses back to the same host, brackets included for IPv6.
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
    // Stream id and passphrase stay out of the label; only host and port appear.
    QCOMPARE(relayOutputName(t), QString("srt://10.0.0.5:8890"));
    t.host = "::1";
    // IPv6 hosts are put in brackets.
    QCOMPARE(relayOutputName(t), QString("srt://[::1]:8890"));
    t.host.clear();
    t.listener = true;
    // A listener with no host keeps an empty host part.
    QCOMPARE(relayOutputName(t), QString("srt://:8890"));

    RelayArguments args;
    // The relay name defaults to "relay"; a preset name takes its place, and --name wins over
    // both.
    QCOMPARE(relayMetricsName(args), QString("relay"));
    args.preset = "evening-news";
    QCOMPARE(relayMetricsName(args), QString("evening-news"));
    args.name = "news-1";
    QCOMPARE(relayMetricsName(args), QString("news-1"));
}

void RelayMetricsTest::options_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("metricsGiven");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("name");

    QTest::newRow("neither") << QStringList{} << "" << false << "127.0.0.1" << 0 << "";
    // A bare port binds to loopback, as parseMetricsAddress does.
    QTest::newRow("port") << QStringList{"--metrics", "9100"} << "" << true << "127.0.0.1" << 9100 << "";
    QTest::newRow("address after =, name") << QStringList{"--metrics=0.0.0.0:9101", "--name=news 1"} << ""
                                           << true << "0.0.0.0" << 9101 << "news 1";
    // A host without a port is refused.
    QTest::newRow("bad address") << QStringList{"--metrics", "localhost"}
                                 << "--metrics must be PORT, HOST:PORT or [IPV6]:PORT" << false << "" << 0 << "";
    QTest::newRow("no value") << QStringList{"--metrics"} << "--metrics needs a value" << false << "" << 0 << "";
    QTest::newRow("blank name") << QStringList{"--name", " "} << "--name needs a name" << false << "" << 0 << "";
    QTest::newRow("twice") << QStringList{"--metrics", "1", "--metrics", "2"} << "--metrics is given twice" << false
                           << "" << 0 << "";
    // clang-format on
}

void RelayMetricsTest::options()
{
    QFETCH(QStringList, extra);
    QFETCH(QString, error);
    QFETCH(bool, metricsGiven);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, name);
    // The base arguments are valid, so any error comes from the extra arguments.
    const RelayArguments a = parseRelayArguments(QStringList{"--link", "https://video.example/watch?v=1",
                                                             "--srt-url", "srt://10.0.0.5:9001?streamid=a"}
                                                 + extra);
    // On an error only the message is checked, and the other fields are not looked at.
    QCOMPARE(a.error, error);
    if (!error.isEmpty())
        return;
    QCOMPARE(a.metricsGiven, metricsGiven);
    QCOMPARE(a.metrics.host, host);
    QCOMPARE(a.metrics.port, port);
    QCOMPARE(a.name, name);
    QVERIFY(relayUsageText().contains("  --metrics ADDRESS "));
}

namespace {

// Builds one srt_stats engine step; lost fills both %3 places, so lost and retransmitted packets
// match, and the RTT is fixed at 4 ms. For example, statsEvent(1000, 10, 1, 2.5) reports 1000
// bytes, 10 sent and 1 lost.
QString statsEvent(qint64 bytes, qint64 sent, qint64 lost, double mbps)
{
    return QStringLiteral("out {\"event\":\"srt_stats\",\"mbps\":%1,\"rtt_ms\":4,\"sent\":%2,\"lost\":%3,"
                          "\"retrans\":%3,\"buffer_ms\":0,\"bytes\":%4}")
        .arg(mbps)
        .arg(sent)
        .arg(lost)
        .arg(bytes);
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // True only when the file opens and every byte is written; Truncate clears any earlier
    // content.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// A session rig for one test function, torn down however the function ends.
struct ScopedRig
{
    // Tearing down in the destructor runs even when a failed check returns from the test early.
    ScopedRig() { rig.setUpRig(); }
    ~ScopedRig() { rig.tearDownRig(); }
    SessionRig rig;
};

} // namespace

// The engine counts from its own start; the relay's counters add the runs up and never
// go down. A real session runs against the fake yt-dlp and the stand-in engine: an
// extraction that needs the retry without HLS, an engine run that drops, the always-on
// restart on the same links, a stop, then an extraction that finds nothing.
void RelayMetricsTest::monitorCountsEngineRuns()
{
    ScopedRig scoped;
    // setUpRig reports its own failures through QtTest, and the test stops there.
    if (QTest::currentTestFailed())
        return;
    SessionRig &rig = scoped.rig;
    constexpr int WAIT_MS = 10000;
    const QString address = QStringLiteral("http://127.0.0.1:1/m");

    RelayMonitor monitor(rig.session.get(), "r", "o");
    QList<RelayState> states;
    QList<RelayMetrics> atState; // the figures as each state was entered
    // Records each state along with a copy of the figures taken as that state was entered.
    connect(&monitor, &RelayMonitor::stateChanged, this, [&](RelayState state) {
        states << state;
        atState << monitor.metrics();
    });

    // HLS gives nothing, the plain attempt the address.
    QVERIFY(rig.ytDlp->setAnswer({}));
    QVERIFY(writeFile(rig.ytDlp->path() + "/plain.out",
                      ("format 96 1280x720 avc1 mp4a\n" + address + "\n").toUtf8()));
    // Run 1 reports bytes 1000 and then 3000 in total, loses the source twice with one return,
    // then ends with exit 4. Run 2 reports 500 bytes.
    rig.engine->setSteps(1, {"out {\"event\":\"srt_connected\"}", "out {\"event\":\"running\"}",
                             statsEvent(1000, 10, 1, 2.5), statsEvent(3000, 30, 2, 2.5),
                             "out {\"event\":\"source_lost\",\"detail\":\"timeout\"}",
                             "out {\"event\":\"source_restored\"}", "out {\"event\":\"source_lost\"}",
                             "out {\"event\":\"eof\"}", "exit 4"});
    rig.engine->setSteps(2,
                         {"out {\"event\":\"srt_connected\"}", statsEvent(500, 5, 0, 1.0), "wait-stop 30"});
    rig.job.link = "https://media.example/live";
    rig.job.alwaysOn = true;
    rig.session->setJob(rig.job);
    rig.session->setRestartDelayMs(100);
    rig.session->start();

    // 3000 from run 1's last report plus 500 from run 2 makes 3500. Packets add up the same way:
    // 30 + 5 = 35 sent and 2 + 0 = 2 lost.
    QTRY_COMPARE_WITH_TIMEOUT(monitor.metrics().bytesSent, qint64(3500), WAIT_MS);
    RelayMetrics m = monitor.metrics();
    QCOMPARE(int(m.state), int(RelayState::Running));
    QCOMPARE(m.extractions, qint64(2));
    QCOMPARE(m.extractionFailures, qint64(0));
    QCOMPARE(m.starts, qint64(2));
    QCOMPARE(m.alwaysOnRestarts, qint64(1));
    QCOMPARE(m.receiverConnections, qint64(2));
    QVERIFY(m.connectedAtMs >= 0);
    QCOMPARE(m.packetsSent, qint64(35));
    QCOMPARE(m.packetsLost, qint64(2));
    QCOMPARE(m.packetsRetransmitted, qint64(2));
    // Rate and RTT come from the latest report: 1.0 Mb/s is 1e6 bits/s, and 4 ms is 0.004 s.
    QCOMPARE(m.sendRateBitsPerSecond, 1e6);
    QCOMPARE(m.rttSeconds, 0.004);
    QCOMPARE(m.sourceLosses, qint64(2));
    QCOMPARE(m.sourceRestorations, qint64(1));
    // The board the HTTP threads read has the same figures.
    QCOMPARE(monitor.board().read().bytesSent, qint64(3500));

    // With always-on the engine holds the output, so the lost source shows as a state of
    // its own while the receiver stays connected.
    const QList<RelayState> upToSecondRun{
        RelayState::Extracting,       RelayState::Starting, RelayState::Running,
        RelayState::SourceLost,       RelayState::Running,  RelayState::SourceLost,
        RelayState::WaitingToRestart, RelayState::Starting, RelayState::Running};
    QCOMPARE(states, upToSecondRun);
    // Index 7 is the second Starting, where run 2 begins.
    const int secondStart = 7;
    // At the first SourceLost, connectedAtMs is still set, since the receiver stayed connected.
    QVERIFY(atState.at(3).connectedAtMs >= 0);
    // The second run starts without the first one's rate and round trip.
    QCOMPARE(atState.at(secondStart).rttSeconds, -1.0);
    QCOMPARE(atState.at(secondStart).sendRateBitsPerSecond, 0.0);
    // Run 1's byte total carries over, while the rate, the RTT and the connection time start
    // again.
    QCOMPARE(atState.at(secondStart).bytesSent, qint64(3000));
    QCOMPARE(atState.at(secondStart).connectedAtMs, qint64(-1));

    rig.session->stop();
    // A stop leaves "stopped" as the idle reason and is not counted as a failure.
    QTRY_COMPARE_WITH_TIMEOUT(int(monitor.metrics().state), int(RelayState::Idle), WAIT_MS);
    QCOMPARE(states.mid(upToSecondRun.size()), (QList<RelayState>{RelayState::Stopping, RelayState::Idle}));
    m = monitor.metrics();
    QCOMPARE(m.idleReason, QString("stopped"));
    QCOMPARE(m.extractionFailures, qint64(0));
    QCOMPARE(m.bytesSent, qint64(3500));

    // Both attempts find nothing; without always-on the relay gives up: one failure.
    QVERIFY(writeFile(rig.ytDlp->path() + "/plain.out", QByteArray()));
    rig.job.alwaysOn = false;
    rig.session->setJob(rig.job);
    rig.session->start();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.session->isBusy(), WAIT_MS);
    m = monitor.metrics();
    QCOMPARE(m.extractions, qint64(4));
    QCOMPARE(m.extractionFailures, qint64(1));
    QCOMPARE(m.starts, qint64(2));
    QCOMPARE(int(m.state), int(RelayState::Idle));
    // The idle reason repeats the session's status after "gave up: ", and the relay then reports
    // as unhealthy.
    QCOMPARE(m.idleReason, QString("gave up: ") + rig.session->status());
    QCOMPARE(relayHealth(m, monotonicNowMs()).healthy, false);
}

// Under always-on a failed extraction is counted as it hands over to the restart.
void RelayMetricsTest::monitorCountsFailedExtractionBeforeRestart()
{
    ScopedRig scoped;
    if (QTest::currentTestFailed())
        return;
    SessionRig &rig = scoped.rig;

    RelayMonitor monitor(rig.session.get(), "r", "o");
    QVERIFY(rig.ytDlp->setAnswer({}));
    // This link gets no retry without HLS, so a single extraction is made.
    rig.job.link = "https://www.youtube.com/watch?v=abc"; // no retry without HLS
    rig.job.alwaysOn = true;
    rig.session->setJob(rig.job);
    // A 60 s delay keeps the relay in WaitingToRestart for the rest of the test.
    rig.session->setRestartDelayMs(60000);
    rig.session->start();
    QTRY_COMPARE_WITH_TIMEOUT(int(monitor.metrics().state), int(RelayState::WaitingToRestart), 10000);
    RelayMetrics m = monitor.metrics();
    // The failed extraction counts as a failure, the restart is counted, and no engine run has
    // started.
    QCOMPARE(m.extractions, qint64(1));
    QCOMPARE(m.extractionFailures, qint64(1));
    QCOMPARE(m.alwaysOnRestarts, qint64(1));
    QCOMPARE(m.starts, qint64(0));
    // A relay waiting to restart counts as healthy.
    QVERIFY(relayHealth(m, monotonicNowMs()).healthy);
}

// No widgets are used, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(RelayMetricsTest)
#include "relay_metrics_test.moc"
