/*
 * Checks the pure rules behind sending one stream to several receivers, each as a table of inputs
 * and the exact text or value expected back. It covers the passphrase keys in the ingest file,
 * output indexes parsed from engine event lines, the status line and per-receiver lines, and
 * further targets round-tripped through a settings store and through preset JSON. It also covers
 * repeated --srt-url parsing and passphrase sources in the relay's arguments, and per-receiver
 * metrics samples. No process is started: each slot calls the functions directly. The
 * single-receiver case is checked throughout to stay unchanged.
 */
#include "engine_events.h"
#include "ingest_file.h"
#include "presets.h"
#include "receiver_settings.h"
#include "relay_metrics.h"
#include "relay_options.h"
#include "relay_status.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

// The rules behind several receivers of one stream: the ingest file's passphrase
// keys, the engine's per-receiver events, the status and its per-receiver lines,
// the further targets in the settings store and in presets, nuvix-relay's repeated
// --srt-url and the metrics of each receiver.
class ReceiverRulesTest : public QObject
{
    Q_OBJECT

private slots:
    void ingestPassphraseKeys_data();
    void ingestPassphraseKeys();
    void outputEvents_data();
    void outputEvents();
    void statusTexts_data();
    void statusTexts();
    void receiverLines();
    void storeRoundTrip_data();
    void storeRoundTrip();
    void storeDropsRemovedReceivers();
    void presetRoundTrip_data();
    void presetRoundTrip();
    void relayRepeatedSrtUrl_data();
    void relayRepeatedSrtUrl();
    void relayPassphrasesOfFurtherReceivers();
    void metricsPerReceiver();
};

// Registering these enums lets QTest::addColumn and QFETCH carry them in data rows.
Q_DECLARE_METATYPE(EngineEvent::Kind)
Q_DECLARE_METATYPE(RelayState)

namespace {

// Builds a target with only host, port and stream id set; the other fields keep their defaults.
SrtTarget target(const QString &host, const QString &port, const QString &id)
{
    SrtTarget t;
    t.host = host;
    t.port = port;
    t.streamId = id;
    return t;
}

// Builds one output line for a status: its name, whether it is connected and an optional lost
// detail.
OutputStatus output(const QString &name, bool connected, const QString &lost = QString())
{
    OutputStatus o;
    o.name = name;
    o.connected = connected;
    o.lostDetail = lost;
    return o;
}

} // namespace

void ReceiverRulesTest::ingestPassphraseKeys_data()
{
    // clang-format off
    QTest::addColumn<QString>("first");
    QTest::addColumn<QStringList>("further");
    QTest::addColumn<QString>("expected");

    // With no further targets, the ingest file text must be byte for byte what one target always
    // produced.
    QTest::newRow("one target, no passphrase: as always")
        << "" << QStringList()
        << "{\n  \"media_url\": \"http://h/m\"\n}\n";
    QTest::newRow("one target with passphrase: as always")
        << "first pass 1" << QStringList()
        << "{\n  \"media_url\": \"http://h/m\",\n  \"srt_passphrase\": \"first pass 1\"\n}\n";
    QTest::newRow("two further targets without passphrases add nothing")
        << "" << QStringList{"", ""}
        << "{\n  \"media_url\": \"http://h/m\"\n}\n";
    // Further passphrases are keyed by the further target's place counting from 1, not by how many
    // are set: {"second pass", "", "fourth"} gives srt_passphrase_1 and srt_passphrase_3, with no
    // _2. The embedded quotes must come out JSON-escaped.
    QTest::newRow("numbered by the further target's place, gaps kept")
        << "first pass 1" << QStringList{"second pass", "", "fourth \"pass\""}
        << "{\n  \"media_url\": \"http://h/m\",\n  \"srt_passphrase\": \"first pass 1\",\n"
           "  \"srt_passphrase_1\": \"second pass\",\n  \"srt_passphrase_3\": \"fourth \\\"pass\\\"\"\n}\n";
    // Even without a first passphrase, the second further entry keeps its number: index 1 gives
    // srt_passphrase_2.
    QTest::newRow("further only")
        << "" << QStringList{"", "third pass"}
        << "{\n  \"media_url\": \"http://h/m\",\n  \"srt_passphrase_2\": \"third pass\"\n}\n";
    // clang-format on
}

void ReceiverRulesTest::ingestPassphraseKeys()
{
    QFETCH(QString, first);
    QFETCH(QStringList, further);
    QFETCH(QString, expected);
    // Only the first target's passphrase and the further list vary; the other arguments stay empty
    // or zero so the expected text holds just media_url and the passphrase keys.
    const QString text = ingestFileText(QString(), 0, "http://h/m", QString(), QString(), first, further);
    QCOMPARE(text, expected);
    // Whatever it holds, it stays one JSON object the engine can read.
    QVERIFY(QJsonDocument::fromJson(text.toUtf8()).isObject());
}

void ReceiverRulesTest::outputEvents_data()
{
    // clang-format off
    QTest::addColumn<QString>("line");
    QTest::addColumn<EngineEvent::Kind>("kind");
    QTest::addColumn<int>("output");
    QTest::addColumn<QString>("detail");

    // A missing "output" member reads as -1, meaning no particular target.
    QTest::newRow("connected without member")
        << R"({"event":"srt_connected"})" << EngineEvent::Kind::SrtConnected << -1 << "";
    QTest::newRow("connected, second target")
        << R"({"event":"srt_connected","output":1})" << EngineEvent::Kind::SrtConnected << 1 << "";
    QTest::newRow("listening, first target")
        << R"({"event":"srt_listening","output":0})" << EngineEvent::Kind::SrtListening << 0 << "";
    QTest::newRow("stats, third target")
        << R"({"event":"srt_stats","mbps":2.5,"output":2})" << EngineEvent::Kind::Stats << 2 << "";
    QTest::newRow("lost, too slow")
        << R"({"event":"output_lost","detail":"too_slow","output":1})" << EngineEvent::Kind::OutputLost << 1
        << "too_slow";
    QTest::newRow("lost, one target")
        << R"({"event":"output_lost","detail":"disconnected"})" << EngineEvent::Kind::OutputLost << -1
        << "disconnected";
    QTest::newRow("restored")
        << R"({"event":"output_restored","output":3})" << EngineEvent::Kind::OutputRestored << 3 << "";
    // The output index is taken only from a whole, non-negative JSON number: the text "1", -1 and
    // 1.5 all read as -1, while the event kind and detail are still kept.
    QTest::newRow("output as text names none")
        << R"({"event":"output_lost","detail":"connect_failed","output":"1"})" << EngineEvent::Kind::OutputLost
        << -1 << "connect_failed";
    QTest::newRow("negative output names none")
        << R"({"event":"output_restored","output":-1})" << EngineEvent::Kind::OutputRestored << -1 << "";
    QTest::newRow("fraction names none")
        << R"({"event":"output_restored","output":1.5})" << EngineEvent::Kind::OutputRestored << -1 << "";
    // An unrecognised event name yields kind None, and its output member is then not read at all.
    QTest::newRow("unknown event with output stays none")
        << R"({"event":"output_renamed","output":1})" << EngineEvent::Kind::None << -1 << "";
    // clang-format on
}

void ReceiverRulesTest::outputEvents()
{
    QFETCH(QString, line);
    QFETCH(EngineEvent::Kind, kind);
    QFETCH(int, output);
    QFETCH(QString, detail);
    const EngineEvent event = parseEngineEvent(line);
    QCOMPARE(event.kind, kind);
    QCOMPARE(event.output, output);
    QCOMPARE(event.detail, detail);
    // The window's old reading of a line shows nothing for the new events.
    if (kind == EngineEvent::Kind::OutputLost || kind == EngineEvent::Kind::OutputRestored)
        QVERIFY(statusForEngineEvent(line).isNull());
}

void ReceiverRulesTest::statusTexts_data()
{
    using P = RelayStatus::Progress;
    // clang-format off
    QTest::addColumn<RelayState>("state");
    QTest::addColumn<int>("progress");
    QTest::addColumn<QVector<bool>>("connected");
    QTest::addColumn<QString>("expected");

    // One connected output adds no receiver count, so one-target status texts stay as they were.
    QTest::newRow("one target: running as always")
        << RelayState::Running << int(P::Running) << QVector<bool>{true} << "running";
    QTest::newRow("one target: figures as always")
        << RelayState::Running << int(P::Figures) << QVector<bool>{true}
        << "running  2.0 Mb/s  RTT 4 ms  loss 0.0%";
    QTest::newRow("no outputs: connected as always")
        << RelayState::Running << int(P::Connected) << QVector<bool>{} << "srt connected";
    // With one target the outputs list is empty, and a lost receiver is worded by role: a caller
    // reconnects, a listener waits on its port.
    QTest::newRow("one target, its receiver lost: calling again")
        << RelayState::Running << int(P::ReceiverLost) << QVector<bool>{} << "reconnecting";
    QTest::newRow("one listener, its receiver lost: waiting")
        << RelayState::Running << int(-1) << QVector<bool>{} << "waiting for a receiver on port 9001";
    // From two outputs on, the count of connected entries follows as "N of M receivers" and
    // replaces the rate, RTT and loss figures that one target shows.
    QTest::newRow("two, both in")
        << RelayState::Running << int(P::Running) << QVector<bool>{true, true} << "running  2 of 2 receivers";
    QTest::newRow("two, one lost")
        << RelayState::Running << int(P::Figures) << QVector<bool>{true, false} << "running  1 of 2 receivers";
    QTest::newRow("three, first lost")
        << RelayState::Running << int(P::Figures) << QVector<bool>{false, true, true}
        << "running  2 of 3 receivers";
    QTest::newRow("three, first connected before running")
        << RelayState::Running << int(P::Connected) << QVector<bool>{true, false, false}
        << "srt connected  1 of 3 receivers";
    QTest::newRow("listeners waiting")
        << RelayState::Running << int(P::Listening) << QVector<bool>{false, false}
        << "waiting for receivers  0 of 2 receivers";
    // Stopping still shows the running text with its count; starting, opening inputs, failed, idle
    // and source-lost texts carry no count.
    QTest::newRow("stopping keeps the count")
        << RelayState::Stopping << int(P::Running) << QVector<bool>{true, false} << "running  1 of 2 receivers";
    QTest::newRow("starting: no count yet")
        << RelayState::Starting << int(P::Launched) << QVector<bool>{false, false} << "starting...";
    QTest::newRow("opening inputs: no count")
        << RelayState::Running << int(P::OpeningInputs) << QVector<bool>{false, false} << "opening inputs...";
    QTest::newRow("failed: the failure alone")
        << RelayState::Running << int(P::Failed) << QVector<bool>{false, false} << "failed: stream_failed";
    QTest::newRow("idle: the outcome alone")
        << RelayState::Idle << int(P::Running) << QVector<bool>{true, true} << "stopped";
    QTest::newRow("source lost: the slate's text alone")
        << RelayState::SourceLost << int(P::Running) << QVector<bool>{true, true} << "source lost, slate on air";
    // clang-format on
}

void ReceiverRulesTest::statusTexts()
{
    QFETCH(RelayState, state);
    QFETCH(int, progress);
    QFETCH(QVector<bool>, connected);
    QFETCH(QString, expected);
    RelayStatus status;
    status.state = state;
    // -1: the receiver of a listener lost.
    status.listener = progress < 0;
    status.listenPort = "9001";
    // A progress of -1 stands for ReceiverLost on a listener, so the row "one listener, its
    // receiver lost" can share this table with real Progress values.
    status.progress = progress < 0 ? RelayStatus::Progress::ReceiverLost : RelayStatus::Progress(progress);
    status.outcome = RelayStatus::Outcome::Stopped;
    status.errorDetail = "stream_failed";
    status.stats.mbps = 2;
    status.stats.rttMs = 4;
    for (int i = 0; i < connected.size(); ++i)
        status.outputs << output(QStringLiteral("srt://h:%1").arg(9001 + i), connected.at(i));
    QCOMPARE(relayStatusText(status), expected);
}

void ReceiverRulesTest::receiverLines()
{
    RelayStatus status;
    status.outputs << output("srt://10.0.0.5:9001", true);
    // With a single output there are no per-receiver lines at all.
    QVERIFY(relayOutputsText(status).isEmpty());

    status.outputs[0].hasStats = true;
    status.outputs[0].stats.mbps = 6.2;
    status.outputs[0].stats.rttMs = 3;
    status.outputs[0].stats.sent = 1000;
    status.outputs[0].stats.lost = 5;
    status.outputs << output("srt://:9002", false, "too_slow") << output("srt://10.0.0.7:9003", false);
    status.outputs[1].hasStats = true;
    status.outputs[1].stats.mbps = 1;
    // Receivers are numbered from 1 in list order. Loss is lost over sent: 5 of 1000 gives 0.5%. A
    // lost receiver with stats shows its detail and its last figures; one without stats just reads
    // "not connected".
    QCOMPARE(relayOutputsText(status),
             QString("receiver 1 srt://10.0.0.5:9001: connected  6.2 Mb/s  RTT 3 ms  loss 0.5%\n"
                     "receiver 2 srt://:9002: lost (too_slow), last 1.0 Mb/s  RTT 0 ms  loss 0.0%\n"
                     "receiver 3 srt://10.0.0.7:9003: not connected"));
}

void ReceiverRulesTest::storeRoundTrip_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("none") << 0;
    QTest::newRow("three") << 3;
}

// What the store gets back is what was written, trimmed as the first target's fields
// are; passphrases, modes and latency of each receiver included.
void ReceiverRulesTest::storeRoundTrip()
{
    QFETCH(int, count);
    QTemporaryDir dir;
    QSettings store(dir.filePath("s.ini"), QSettings::IniFormat);
    store.setValue("NUVIX_SRTHOST", "10.0.0.1");

    QList<SrtTarget> written;
    for (int i = 0; i < count; ++i) {
        // Host and stream id carry spaces around them to check they come back trimmed; the port
        // has none.
        SrtTarget t = target(QStringLiteral(" 10.0.0.%1 ").arg(i + 2), QString::number(7000 + i), " cam ");
        t.live = i == 1;
        t.listener = i == 2;
        t.latency = i == 1 ? "250" : "";
        t.passphrase = i == 0 ? "passphrase number one" : "";
        written << t;
    }
    // Further targets are written under keys suffixed with their place from 1, beside the first
    // target's unsuffixed keys.
    writeFurtherTargets(store, written);
    store.sync();

    // Reading from a second QSettings on the same file checks what reached disk after sync, not
    // what the first object holds in memory.
    QSettings again(dir.filePath("s.ini"), QSettings::IniFormat);
    const QList<SrtTarget> read = readFurtherTargets(again);
    QCOMPARE(read.size(), count);
    for (int i = 0; i < count; ++i) {
        QCOMPARE(read.at(i).host, written.at(i).host.trimmed());
        QCOMPARE(read.at(i).port, written.at(i).port);
        QCOMPARE(read.at(i).streamId, QString("cam"));
        QCOMPARE(read.at(i).live, written.at(i).live);
        QCOMPARE(read.at(i).listener, written.at(i).listener);
        QCOMPARE(read.at(i).latency, written.at(i).latency);
        QCOMPARE(read.at(i).passphrase, written.at(i).passphrase);
    }
    const QStringList keys = again.allKeys();
    // An empty list writes no count key, so the store keeps only the first target's host.
    if (count == 0) {
        // One target leaves the store exactly as it always was.
        QCOMPARE(keys, QStringList{"NUVIX_SRTHOST"});
    } else {
        // Written index 0 carries the suffix _1, so its passphrase is under _1. Index 1 has an
        // empty passphrase, so no _2 passphrase key exists. Index 1 is live, so it has TRANSTYPE_2
        // "live"; index 2 is a listener, so it has MODE_3 "listener".
        QCOMPARE(again.value("NUVIX_ALSO_SRT_COUNT").toInt(), 3);
        QVERIFY(keys.contains("NUVIX_SRTHOST_1"));
        QCOMPARE(again.value("NUVIX_SRT_PASSPHRASE_1").toString(), QString("passphrase number one"));
        QVERIFY(!keys.contains("NUVIX_SRT_PASSPHRASE_2"));
        QCOMPARE(again.value("NUVIX_SRT_TRANSTYPE_2").toString(), QString("live"));
        QCOMPARE(again.value("NUVIX_SRT_MODE_3").toString(), QString("listener"));
        // The first target's own keys are untouched.
        QCOMPARE(again.value("NUVIX_SRTHOST").toString(), QString("10.0.0.1"));
    }
}

void ReceiverRulesTest::storeDropsRemovedReceivers()
{
    QTemporaryDir dir;
    QSettings store(dir.filePath("s.ini"), QSettings::IniFormat);
    SrtTarget secret = target("10.0.0.3", "7001", "b");
    secret.passphrase = "the second one's secret";
    secret.live = true;
    // Writing two targets, then one, must remove every key of the second, its passphrase and
    // transtype included.
    writeFurtherTargets(store, {target("10.0.0.2", "7000", "a"), secret});
    writeFurtherTargets(store, {target("10.0.0.9", "", "z")});
    QCOMPARE(readFurtherTargets(store).size(), 1);
    // The empty port written for the remaining target reads back as 9001.
    QCOMPARE(readFurtherTargets(store).at(0).port, QString("9001"));
    for (const QString &key : store.allKeys())
        QVERIFY2(!key.endsWith("_2"), qPrintable(key));

    // An empty list clears all further-target keys; this store held nothing else, so nothing is
    // left.
    writeFurtherTargets(store, {});
    QVERIFY(store.allKeys().isEmpty());
}

void ReceiverRulesTest::presetRoundTrip_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("one target: the older form") << 0;
    // Count is the number of further targets, so 2 here makes three targets with the preset's own.
    QTest::newRow("three targets") << 2;
}

void ReceiverRulesTest::presetRoundTrip()
{
    QFETCH(int, count);
    QJsonObject preset{{"url", "https://v.example/w"}, {"srthost", "10.0.0.1"}, {"srtport", "9001"}};
    QList<SrtTarget> further;
    for (int i = 0; i < count; ++i) {
        // Every port is left empty to check it reads back as the default; the second further
        // target becomes a listener with an empty host.
        SrtTarget t = target(QStringLiteral("10.0.0.%1").arg(i + 2), "", QStringLiteral("id%1").arg(i));
        t.listener = i == 1;
        t.host = i == 1 ? QString() : t.host;
        t.passphrase = QStringLiteral("secret number %1").arg(i);
        further << t;
    }
    // The "alsosrt" array is only added when the list is non-empty, so a one-target preset keeps
    // its older shape.
    putFurtherTargets(preset, further);
    QCOMPARE(preset.contains("alsosrt"), count > 0);

    // The preset goes through compact JSON text and back, as a saved preset would, before its
    // fields are read.
    const PresetFields f =
        presetFields(QJsonDocument::fromJson(QJsonDocument(preset).toJson(QJsonDocument::Compact)).object());
    QCOMPARE(f.alsoSrt.size(), count);
    for (int i = 0; i < count; ++i) {
        // An empty port reads as the default, a listener's empty host stays empty.
        QCOMPARE(f.alsoSrt.at(i).host, further.at(i).host);
        QCOMPARE(f.alsoSrt.at(i).port, QString("9001"));
        QCOMPARE(f.alsoSrt.at(i).streamId, further.at(i).streamId);
        QCOMPARE(f.alsoSrt.at(i).listener, further.at(i).listener);
        QCOMPARE(f.alsoSrt.at(i).passphrase, further.at(i).passphrase);
    }
    if (count > 0) {
        // Written in the members' sorted order, with only what differs from the default mode.
        const QJsonObject second = preset.value("alsosrt").toArray().at(1).toObject();
        // QJsonObject::keys() is sorted, so this list is alphabetical. The listener's empty host
        // and empty port are still written, and "srtmode" appears because a listener differs from
        // the default mode; no live flag appears since it is false.
        QCOMPARE(second.keys(), (QStringList{"srthost", "srtmode", "srtpassphrase", "srtport", "streamid"}));
    }
}

void ReceiverRulesTest::relayRepeatedSrtUrl_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("furtherHosts");

    QTest::newRow("one") << QStringList{"srt://10.0.0.1:9001?streamid=a"} << "" << QStringList();
    // The first --srt-url becomes the main target; each later one is appended to the further
    // targets in order.
    QTest::newRow("main and backup")
        << QStringList{"srt://10.0.0.1:9001?streamid=a", "srt://10.0.0.2:9001?streamid=b"} << ""
        << QStringList{"10.0.0.2"};
    // A listener address has no host, so its entry in the further hosts is empty.
    QTest::newRow("three, a listener among them")
        << QStringList{"srt://10.0.0.1:9001?streamid=a", "srt://:9100?mode=listener&streamid=b",
                       "srt://10.0.0.3:9001?streamid=c&transtype=live"}
        << "" << QStringList{"", "10.0.0.3"};
    QTest::newRow("a further address that does not parse")
        << QStringList{"srt://10.0.0.1:9001?streamid=a", "udp://10.0.0.2:9001"}
        << "receiver 2: the SRT address must start with srt://" << QStringList();
    QTest::newRow("a further address without stream id")
        << QStringList{"srt://10.0.0.1:9001?streamid=a", "srt://10.0.0.2:9001?streamid=b",
                       "srt://10.0.0.3:9001"}
        << "receiver 3: the SRT address needs a stream id (?streamid=ID)" << QStringList();
    // "short" has 5 characters, below the 10 to 79 allowed; errors name the receiver by its
    // 1-based place among the --srt-url options.
    QTest::newRow("a further passphrase too short")
        << QStringList{"srt://10.0.0.1:9001?streamid=a", "srt://10.0.0.2:9001?streamid=b&passphrase=short"}
        << "receiver 2: the SRT passphrase must be 10 to 79 characters" << QStringList();
    // clang-format on
}

void ReceiverRulesTest::relayRepeatedSrtUrl()
{
    QFETCH(QStringList, urls);
    QFETCH(QString, error);
    QFETCH(QStringList, furtherHosts);
    QStringList args{"--link", "https://v.example/w"};
    for (const QString &url : urls)
        args << "--srt-url" << url;
    // The whole parse fails on the first bad further address, so no job fields are checked then.
    const RelayArguments a = parseRelayArguments(args);
    QCOMPARE(a.error, error);
    if (!error.isEmpty())
        return;
    QCOMPARE(a.job.srt.host, QString("10.0.0.1"));
    QStringList hosts;
    for (const SrtTarget &t : a.job.alsoSrt)
        hosts << t.host;
    QCOMPARE(hosts, furtherHosts);
}

// A further receiver's passphrase: from its address, or from NUVIX_SRT_PASSPHRASE_<n>,
// which wins; the first receiver's sources do not reach it.
void ReceiverRulesTest::relayPassphrasesOfFurtherReceivers()
{
    // The third address uses the --srt-url=VALUE form. The second carries a percent-encoded
    // passphrase, which is decoded to plain spaces.
    RelayArguments a =
        parseRelayArguments({"--link", "https://v.example/w", "--srt-url", "srt://10.0.0.1:9001?streamid=a",
                             "--srt-url", "srt://10.0.0.2:9001?streamid=b&passphrase=from%20the%20address",
                             "--srt-url=srt://10.0.0.3:9001?streamid=c"});
    QVERIFY2(a.error.isEmpty(), qPrintable(a.error));
    QCOMPARE(a.job.alsoSrt.at(0).passphrase, QString("from the address"));
    // The further list lines up with job.alsoSrt by index. An empty entry keeps the address's
    // passphrase; a set one fills the third receiver, whose address had none.
    QVERIFY(applyRelayPassphrase(a, "first one's secret", {QString(), "third one's secret"}));
    QCOMPARE(a.job.srt.passphrase, QString("first one's secret"));
    QCOMPARE(a.job.alsoSrt.at(0).passphrase, QString("from the address"));
    QCOMPARE(a.job.alsoSrt.at(1).passphrase, QString("third one's secret"));

    // A preset's further receivers come with it.
    RelayArguments p = parseRelayArguments({"--preset", "two"});
    // The preset is put under the name "two" so that --preset two selects it in applyRelayPreset.
    QJsonObject preset{{"url", "https://v.example/w"}, {"srthost", "10.0.0.1"}, {"streamid", "a"}};
    putFurtherTargets(preset, {target("10.0.0.2", "7000", "b")});
    QVERIFY(applyRelayPreset(QJsonObject{{"two", preset}}, p));
    QCOMPARE(p.job.alsoSrt.size(), 1);
    QCOMPARE(p.job.alsoSrt.at(0).port, QString("7000"));
}

void ReceiverRulesTest::metricsPerReceiver()
{
    RelayMetrics m;
    m.relay = "r";
    m.output = "srt://10.0.0.1:9001";
    m.state = RelayState::Running;
    m.bytesSent = 100;
    m.rttSeconds = 0.003;
    m.receiverConnections = 1;
    // A single receiver: outputUp and furtherOutputs are left unset here.
    const QString single = metricsText(m, 0);
    // One receiver: no series of the several-receiver kind.
    QVERIFY(!single.contains("nuvix_relay_receiver_up"));
    QVERIFY(
        single.contains("nuvix_relay_sent_bytes_total{relay=\"r\",output=\"srt://10.0.0.1:9001\"} 100\n"));
    QVERIFY(
        single.contains("nuvix_relay_receiver_losses_total{relay=\"r\",output=\"srt://10.0.0.1:9001\"} 0\n"));

    OutputFigures backup;
    backup.output = "srt://10.0.0.2:9001";
    backup.bytesSent = 40;
    backup.losses = 2;
    backup.sendRateBitsPerSecond = 5e6;
    // The first receiver is up; the backup's own up flag is left at its default, so it counts as
    // away.
    m.outputUp = true;
    m.furtherOutputs << backup;
    // Adding one further output turns on the several-receiver series, with each sample labelled by
    // its output address.
    const QString several = metricsText(m, 0);
    // The first receiver's samples stay as they were; the backup's follow under the same names.
    QVERIFY(
        several.contains("nuvix_relay_sent_bytes_total{relay=\"r\",output=\"srt://10.0.0.1:9001\"} 100\n"
                         "nuvix_relay_sent_bytes_total{relay=\"r\",output=\"srt://10.0.0.2:9001\"} 40\n"));
    QVERIFY(several.contains(
        "nuvix_relay_receiver_losses_total{relay=\"r\",output=\"srt://10.0.0.2:9001\"} 2\n"));
    QVERIFY(several.contains("nuvix_relay_receiver_up{relay=\"r\",output=\"srt://10.0.0.1:9001\"} 1\n"
                             "nuvix_relay_receiver_up{relay=\"r\",output=\"srt://10.0.0.2:9001\"} 0\n"));
    // A receiver that is away sends nothing, whatever its last rate was.
    QVERIFY(several.contains(
        "nuvix_relay_send_rate_bits_per_second{relay=\"r\",output=\"srt://10.0.0.2:9001\"} 0\n"));
    // It has no round-trip figure yet: only the first's sample, under one family header.
    QCOMPARE(several.count("# TYPE nuvix_relay_rtt_seconds"), 1);
    // No backup sample means no second line under the rtt family.
    QVERIFY(!several.contains("nuvix_relay_rtt_seconds{relay=\"r\",output=\"srt://10.0.0.2:9001\"}"));
}

QTEST_GUILESS_MAIN(ReceiverRulesTest)
#include "receiver_rules_test.moc"
