/*
 * Runs one relay session with several SRT receivers against a scripted engine and checks the
 * engine's arguments and ingest text, the status and log text, and the monitor's figures. Each
 * test fills the rig's job, passes it to the session with setJob, scripts the engine's output
 * lines with setSteps, then calls launchEngine or start. QTRY waits poll until the asynchronous
 * effects show up. Engine steps such as "wait-file lose" hold the script until the test calls
 * trigger with that name, so each check sees a known point in the run. Small helpers build
 * argument lists, event lines and the two further targets that most tests add.
 */
#include "relay_monitor.h"
#include "relay_session.h"
#include "session_rig.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

// One session relaying to several receivers, against the scriptable stand-in engine:
// what the engine is given for each receiver, how each receiver's news reaches the
// status and the log, and that a lost receiver is not the run's end.
class ReceiversSessionTest : public QObject, private SessionRig
{
    Q_OBJECT

private slots:
    // QtTest calls init before and cleanup after each test function, so no session, engine script
    // or recorded log carries over from one test to the next.
    void init();
    void cleanup();

    // Each _data function supplies named rows, and QtTest runs the test of the same name once per
    // row, with QFETCH reading that row's columns.
    void engineGetsEveryReceiver_data();
    void engineGetsEveryReceiver();
    void everyReceiverIsChecked_data();
    void everyReceiverIsChecked();
    void statusFollowsEachReceiver();
    void restartKeepsEveryReceiver();
    void oneReceiverHeldByTheEngine_data();
    void oneReceiverHeldByTheEngine();
    void metricsKeepEachReceiver();
};

namespace {

// Upper bound for each QTRY wait; a wait returns as soon as its condition holds, so this limit
// only lengthens a failing run.
constexpr int WAIT_MS = 10000;
// Passed to launchEngine as the media address, and expected back as media_url in the ingest text
// of engineGetsEveryReceiver.
const char MEDIA[] = "http://127.0.0.1:1/m";
// The three addresses the session should build from job.srt and from furtherTargets' two targets,
// in that order; the second carries transtype=live from live, the third has no host and
// mode=listener from listener.
const char FIRST_URL[] = "srt://127.0.0.1:9001?streamid=cam%201%2Alossless";
const char SECOND_URL[] = "srt://10.0.0.2:9002?streamid=backup&transtype=live";
const char THIRD_URL[] = "srt://:9003?streamid=third%2Alossless&mode=listener";

// Reads the "args" array that the engine recorded for one run; a run without "args" gives an empty
// list.
QStringList argsOf(const QJsonObject &run)
{
    QStringList args;
    for (const QJsonValue &v : run.value("args").toArray())
        args << v.toString();
    return args;
}

// Builds one engine step that prints an event tagged with an output index; more is placed inside
// the object after the index, so it must begin with a comma. For example, line("srt_stats", 1,
// ",\"mbps\":3.5") gives out {"event":"srt_stats","output":1,"mbps":3.5}.
QString line(const QString &name, int output, const QString &more = QString())
{
    return QStringLiteral("out {\"event\":\"%1\",\"output\":%2%3}").arg(name).arg(output).arg(more);
}

// Output index 0 in the engine's events is job.srt, so these two are outputs 1 and 2 and appear as
// receivers 2 and 3 in the status details. Only the second target gets a passphrase, and only when
// the argument is non-empty.
QList<SrtTarget> furtherTargets(const QString &secondPassphrase)
{
    SrtTarget second;
    second.host = "10.0.0.2";
    second.port = "9002";
    second.streamId = "backup";
    second.live = true;
    second.passphrase = secondPassphrase;
    SrtTarget third;
    third.port = "9003";
    third.streamId = "third";
    third.listener = true;
    return {second, third};
}

} // namespace

void ReceiversSessionTest::init()
{
    setUpRig();
}

void ReceiversSessionTest::cleanup()
{
    tearDownRig();
}

void ReceiversSessionTest::engineGetsEveryReceiver_data()
{
    // clang-format off
    QTest::addColumn<bool>("several");
    QTest::addColumn<QStringList>("srtArgs");
    QTest::addColumn<QString>("inputText");
    QTest::addColumn<QString>("addressLog");

    // With one target, the only SRT arguments are --srt-url and the first address, and the ingest
    // text holds only the first passphrase.
    QTest::newRow("one target: as always")
        << false << QStringList{"--srt-url", FIRST_URL}
        << "{\n  \"media_url\": \"http://127.0.0.1:1/m\",\n  \"srt_passphrase\": \"first secret 1\"\n}\n"
        << QString("\nStarting kby_nuvix\n") + FIRST_URL + "\n";
    // The third target has no passphrase, so the ingest text gains only srt_passphrase_1, the key
    // for output 1, which is the second target.
    QTest::newRow("three targets")
        << true << QStringList{"--srt-url", FIRST_URL, "--also-srt-url", SECOND_URL, "--also-srt-url", THIRD_URL}
        << "{\n  \"media_url\": \"http://127.0.0.1:1/m\",\n  \"srt_passphrase\": \"first secret 1\",\n"
           "  \"srt_passphrase_1\": \"second secret\"\n}\n"
        << QString("\nStarting kby_nuvix\n") + FIRST_URL + "\n" + SECOND_URL + "\n" + THIRD_URL + "\n";
    // clang-format on
}

// Every further receiver gets one --also-srt-url right after the first's --srt-url;
// passphrases go into the ingest file only; one target changes nothing at all.
void ReceiversSessionTest::engineGetsEveryReceiver()
{
    QFETCH(bool, several);
    QFETCH(QStringList, srtArgs);
    QFETCH(QString, inputText);
    QFETCH(QString, addressLog);
    // Every passphrase in this test contains "secret", so the loop below can prove that none of
    // them reaches the command line.
    job.srt.passphrase = "first secret 1";
    if (several)
        job.alsoSrt = furtherTargets("second secret");
    session->setJob(job);
    // The script announces running and then keeps the engine alive until the session stops it, so
    // its run stays recorded.
    engine->setSteps({"out {\"event\":\"running\"}", "wait-stop 30"});
    session->launchEngine(MEDIA, QString(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(engine->runs().size(), 1, WAIT_MS);

    const QJsonObject run = engine->runs().at(0);
    const QStringList args = argsOf(run);
    // The fixed arguments count 11 with the two SRT ones: --input-file, its path, --srt-url, the
    // address, --line, 1, --watch-pid, the pid, --stats-interval, 1 and --hint-events. Three
    // targets add four, giving 15.
    QCOMPARE(args.size(), 11 + srtArgs.size() - 2);
    QCOMPARE(args.at(0), QString("--input-file"));
    // SRT arguments start at index 2, right after the input file's path, and the fixed tail
    // follows them.
    QCOMPARE(args.mid(2, srtArgs.size()), srtArgs);
    QCOMPARE(args.mid(2 + srtArgs.size()),
             (QStringList{"--line", "1", "--watch-pid", QString::number(QCoreApplication::applicationPid()),
                          "--stats-interval", "1", "--hint-events"}));
    for (const QString &arg : args)
        QVERIFY2(!arg.contains("secret"), qPrintable(arg));
    // Compared exactly, down to the two-space indent and the trailing newline.
    QCOMPARE(run.value("input_text").toString(), inputText);
    // The log names each receiver's address on its own line, in order, under the "Starting" line.
    QVERIFY2(recorder->log.contains(addressLog), qPrintable(recorder->log));
}

void ReceiversSessionTest::everyReceiverIsChecked_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("streamId");
    QTest::addColumn<QString>("latency");
    QTest::addColumn<QString>("status");
    // 70000 is above the highest TCP/UDP port number, 65535.
    QTest::newRow("bad port") << "70000"
                              << "b"
                              << ""
                              << "ip or port is invalid";
    // A stream id of a single space counts as none.
    QTest::newRow("no stream id") << "9002"
                                  << " "
                                  << ""
                                  << "enter a stream id";
    QTest::newRow("bad latency") << "9002"
                                 << "b"
                                 << "soon"
                                 << "latency is invalid";
}

// A further receiver is refused at the start with the first target's words, before
// yt-dlp runs.
void ReceiversSessionTest::everyReceiverIsChecked()
{
    QFETCH(QString, port);
    QFETCH(QString, streamId);
    QFETCH(QString, latency);
    QFETCH(QString, status);
    // The valid receiver comes first, so the check has to reach the second further receiver to
    // refuse the job.
    SrtTarget good = furtherTargets(QString()).at(0);
    SrtTarget bad;
    bad.host = "10.0.0.3";
    bad.port = port;
    bad.streamId = streamId;
    bad.latency = latency;
    // A link is set so that start would extract; the zero extraction count below shows that the
    // refusal happens before yt-dlp runs.
    job.link = "https://www.youtube.com/watch?v=abc";
    job.alsoSrt = {good, bad};
    session->setJob(job);
    session->start();
    // The session falls back to Idle, and its status keeps the refusal's words.
    QTRY_COMPARE_WITH_TIMEOUT(session->state(), RelayState::Idle, WAIT_MS);
    QCOMPARE(session->status(), status);
    QCOMPARE(ytDlp->extractions(), 0);
    QVERIFY(engine->runs().isEmpty());
}

// Each receiver's connection, loss and return shows in the count of the status and in
// the per-receiver lines; with always-on a lost receiver neither ends nor restarts the
// run, the engine brings it back.
void ReceiversSessionTest::statusFollowsEachReceiver()
{
    job.alwaysOn = true;
    job.alsoSrt = furtherTargets(QString());
    session->setJob(job);
    // Receiver counts move only on srt_connected: output 0 gives 1 of 3, srt_listening on output 2
    // changes nothing, output 1 gives 2 of 3, running keeps 2, and output 2 gives 3 of 3. The
    // stats give receiver 2 a loss of 2 lost out of 200 sent, which is 1.0%.
    engine->setSteps({line("srt_connected", 0), line("srt_listening", 2), line("srt_connected", 1),
                      "out {\"event\":\"running\"}", line("srt_connected", 2),
                      line("srt_stats", 1, ",\"mbps\":3.5,\"rtt_ms\":12,\"sent\":200,\"lost\":2"),
                      "wait-file lose 30", line("output_lost", 1, ",\"detail\":\"too_slow\""),
                      "wait-file back 30", line("output_restored", 1), "wait-stop 30"});
    session->launchEngine(MEDIA, QString(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(session->status(), QString("running  3 of 3 receivers"), WAIT_MS);
    // Checks that these statuses came in this order, and prints every recorded status on failure.
    QVERIFY2(recorder->sawInOrder({"srt connected  1 of 3 receivers", "srt connected  2 of 3 receivers",
                                   "running  2 of 3 receivers", "running  3 of 3 receivers"}),
             qPrintable(recorder->statuses.join('|')));
    // Only receiver 2 had stats, so only its line carries rate, RTT and loss.
    QCOMPARE(relayOutputsText(session->statusDetails()),
             QString("receiver 1 srt://127.0.0.1:9001: connected\n"
                     "receiver 2 srt://10.0.0.2:9002: connected  3.5 Mb/s  RTT 12 ms  loss 1.0%\n"
                     "receiver 3 srt://:9003: connected"));

    // Releases the "wait-file lose" step; output_lost on output 1 drops the count to 2 of 3, and
    // the log line keeps the detail and the last figures.
    engine->trigger("lose");
    QTRY_COMPARE_WITH_TIMEOUT(session->status(), QString("running  2 of 3 receivers"), WAIT_MS);
    QVERIFY2(recorder->log.contains(
                 "receiver 2 srt://10.0.0.2:9002: lost (too_slow), last 3.5 Mb/s  RTT 12 ms  loss 1.0%\n"),
             qPrintable(recorder->log));
    // With always-on, the lost receiver leaves the run in Running.
    QCOMPARE(session->state(), RelayState::Running);

    engine->trigger("back");
    QTRY_COMPARE_WITH_TIMEOUT(session->status(), QString("running  3 of 3 receivers"), WAIT_MS);
    QVERIFY(recorder->log.contains("receiver 2 srt://10.0.0.2:9002: connected"));
    // One engine run and no endings show that the loss and return neither restarted nor ended the
    // run.
    QCOMPARE(engine->runs().size(), 1);
    QVERIFY(recorder->endings.isEmpty());

    // At the end the log keeps every receiver's last word.
    session->stop();
    QTRY_COMPARE_WITH_TIMEOUT(session->state(), RelayState::Idle, WAIT_MS);
    QCOMPARE(session->status(), QString("stopped"));
    QVERIFY(recorder->log.contains("receiver 3 srt://:9003: connected\n"));
}

// An always-on restart relays to every receiver again, each starting out not connected.
void ReceiversSessionTest::restartKeepsEveryReceiver()
{
    job.alwaysOn = true;
    job.alsoSrt = furtherTargets(QString());
    session->setJob(job);
    // A 50 ms delay keeps the always-on restart after exit 4 short.
    session->setRestartDelayMs(50);
    engine->setSteps(
        1, {line("srt_connected", 0), line("srt_connected", 1), "out {\"event\":\"running\"}", "exit 4"});
    // The second run holds until "go", so both runs are recorded before any status from run 2
    // appears.
    engine->setSteps(2, {"wait-file go 30", "out {\"event\":\"running\"}", "wait-stop 30"});
    session->launchEngine(MEDIA, QString(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(engine->runs().size(), 2, WAIT_MS);
    for (const QJsonObject &run : engine->runs()) {
        const QStringList args = argsOf(run);
        // Each run gets both further receivers, and the first --also-srt-url still carries the
        // second target's address.
        QCOMPARE(args.count("--also-srt-url"), 2);
        QCOMPARE(args.at(args.indexOf("--also-srt-url") + 1), QString(SECOND_URL));
    }
    engine->trigger("go");
    // Run 1 had two receivers connected; 0 of 3 here shows that run 2 starts every receiver as not
    // connected.
    QTRY_COMPARE_WITH_TIMEOUT(session->status(), QString("running  0 of 3 receivers"), WAIT_MS);
}

void ReceiversSessionTest::oneReceiverHeldByTheEngine_data()
{
    QTest::addColumn<bool>("listener");
    QTest::addColumn<QString>("whileLost");
    QTest::newRow("caller") << false << "reconnecting";
    // A listener waits on its own port, which is job.srt's port 9001, instead of reconnecting.
    QTest::newRow("listener") << true << "waiting for a receiver on port 9001";
}

// The one receiver of an always-on run goes and comes back while the engine holds the
// stream: the status says so in its usual words, and no restart follows.
void ReceiversSessionTest::oneReceiverHeldByTheEngine()
{
    QFETCH(bool, listener);
    QFETCH(QString, whileLost);
    job.alwaysOn = true;
    job.srt.listener = listener;
    session->setJob(job);
    // These events carry no "output" index, as with a single target, so the status has no receiver
    // count.
    engine->setSteps({"out {\"event\":\"srt_connected\"}", "out {\"event\":\"running\"}", "wait-file lose 30",
                      "out {\"event\":\"output_lost\",\"detail\":\"disconnected\"}", "wait-file back 30",
                      "out {\"event\":\"output_restored\"}", "wait-stop 30"});
    session->launchEngine(MEDIA, QString(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(session->status(), QString("running"), WAIT_MS);
    engine->trigger("lose");
    // While the one receiver is lost, the status uses the caller or listener wording from the row,
    // and the state stays Running.
    QTRY_COMPARE_WITH_TIMEOUT(session->status(), whileLost, WAIT_MS);
    QCOMPARE(session->state(), RelayState::Running);
    QVERIFY(recorder->log.contains("srt receiver lost (disconnected)\n"));
    engine->trigger("back");
    QTRY_COMPARE_WITH_TIMEOUT(session->status(), QString("running"), WAIT_MS);
    QVERIFY(recorder->log.contains("srt receiver back\n"));
    QCOMPARE(engine->runs().size(), 1);
    // One run and no always-on message in the log show that no restart was made.
    QVERIFY(!recorder->log.contains("always on:"));
}

// nuvix-relay's figures: the first receiver's where a relay with one has them, each
// further receiver's apart; a receiver's connection counts once, for that receiver.
void ReceiversSessionTest::metricsKeepEachReceiver()
{
    job.alsoSrt = furtherTargets(QString());
    session->setJob(job);
    // The monitor watches the session under relay name "r"; its top-level figures belong to the
    // first receiver.
    RelayMonitor monitor(session.get(), "r", "srt://127.0.0.1:9001");
    // Stats byte counts start over on each connection: output 1 sends 40, is lost, comes back and
    // then reports 10, which the monitor should add up to 50.
    engine->setSteps({line("srt_connected", 0), line("srt_connected", 1), "out {\"event\":\"running\"}",
                      line("srt_stats", 0, ",\"bytes\":100,\"mbps\":1"),
                      line("srt_stats", 1, ",\"bytes\":40,\"mbps\":2,\"rtt_ms\":20"), "wait-file lose 30",
                      line("output_lost", 1, ",\"detail\":\"disconnected\""), "wait-file back 30",
                      line("output_restored", 1), line("srt_stats", 1, ",\"bytes\":10,\"mbps\":2"),
                      "wait-stop 30"});
    session->launchEngine(MEDIA, QString(), QString());
    // Index 0 of furtherOutputs is output 1. Waiting for its 40 bytes means that every earlier
    // event has been handled, since the script then blocks on "lose".
    QTRY_COMPARE_WITH_TIMEOUT(monitor.metrics().furtherOutputs.value(0).bytesSent, qint64(40), WAIT_MS);
    RelayMetrics m = monitor.metrics();
    QCOMPARE(m.furtherOutputs.size(), 2);
    QCOMPARE(m.furtherOutputs.at(0).output, QString("srt://10.0.0.2:9002"));
    QCOMPARE(m.furtherOutputs.at(1).output, QString("srt://:9003"));
    // The top-level figure is output 0's 100 bytes only; output 1's 40 are kept apart.
    QCOMPARE(m.bytesSent, qint64(100));
    QCOMPARE(m.receiverConnections, qint64(1));
    QVERIFY(m.outputUp);
    QCOMPARE(m.furtherOutputs.at(0).receiverConnections, qint64(1));
    QVERIFY(m.furtherOutputs.at(0).up);
    // The 20 ms round trip is stored in seconds, as 0.02.
    QCOMPARE(m.furtherOutputs.at(0).rttSeconds, 0.02);
    // Output 2 never sent srt_connected, so it is not up.
    QVERIFY(!m.furtherOutputs.at(1).up);

    engine->trigger("lose");
    QTRY_COMPARE_WITH_TIMEOUT(monitor.metrics().furtherOutputs.at(0).losses, qint64(1), WAIT_MS);
    m = monitor.metrics();
    QVERIFY(!m.furtherOutputs.at(0).up);
    // While the receiver is down, connectedAtMs is -1, and the first receiver's figures stay
    // untouched.
    QCOMPARE(m.furtherOutputs.at(0).connectedAtMs, qint64(-1));
    QVERIFY(m.outputUp);
    QCOMPARE(m.outputLosses, qint64(0));
    // The exposition shows the lost receiver as a gauge of 0 under its own output label.
    const QString text = metricsText(m, monotonicNowMs());
    QVERIFY2(text.contains("nuvix_relay_receiver_up{relay=\"r\",output=\"srt://10.0.0.2:9002\"} 0\n"),
             qPrintable(text));

    // Back within the same engine run, on a new connection that counts from zero: the
    // receiver's counters go on from where they were.
    engine->trigger("back");
    // 40 bytes before the loss plus 10 after it make 50. Reaching that value also means the
    // restore has been handled.
    QTRY_COMPARE_WITH_TIMEOUT(monitor.metrics().furtherOutputs.at(0).bytesSent, qint64(50), WAIT_MS);
    m = monitor.metrics();
    QVERIFY(m.furtherOutputs.at(0).up);
    // The reconnection counts as a second connection for this receiver only; the top-level figures
    // stay at the first receiver's.
    QCOMPARE(m.furtherOutputs.at(0).receiverConnections, qint64(2));
    QCOMPARE(m.bytesSent, qint64(100));
}

// Runs the tests with a QCoreApplication, since no widget is created.
QTEST_GUILESS_MAIN(ReceiversSessionTest)
#include "receivers_session_test.moc"
