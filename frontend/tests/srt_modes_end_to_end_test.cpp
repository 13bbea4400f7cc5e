/*
 * Runs the SRT send modes end to end over loopback. A RelaySession, the main window or the
 * nuvix-relay program drives the engine, which sends a generated TS to srt-live-transmit or ffmpeg
 * started through Receiver. initTestCase checks that the tools exist and probes the source TS
 * once. Before each test, init sets up the fixture, a new port, a new Receiver and a default
 * RelayJob; cleanup shuts the session down and then releases the recorder, session and receiver in
 * that order. Most tests end with verifyReceived, which compares ffprobe's packet counts and
 * duration for the receiver's file against the source.
 */
#include "nuvix_window.h"
#include "stop_event.h"
#include "window_parts.h"
#include "relay_session.h"
#include "relay_test_fixture.h"
#include "session_recorder.h"

#include <QClipboard>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <sys/stat.h>

// The SRT modes through the real front-end and the real engine into the receivers
// people already run, on loopback: srt-live-transmit and ffmpeg in their default live
// set-up, and srt-live-transmit calling in to a listening engine.

namespace {

// Used both in the receiver's listener query and in the job, so the encrypted link only connects
// if both sides match; tests then check that it is absent from command lines and logs.
const char PASSPHRASE[] = "e2e-secret-0123456789";
// The exact status expected when a file-mode sender meets a live receiver; the always-on case
// expects it prefixed with "reconnecting: ".
const char LIVE_HINT[] = "the receiver expects live mode; add transtype=live to the SRT address";

// The status while the engine reports its figures.
const QRegularExpression STATS_STATUS(
    QStringLiteral(R"(^running  \d+\.\d Mb/s  RTT \d+ ms  loss \d+\.\d%$)"));

// The pattern is anchored at both ends, so the whole status must match, with two spaces between
// fields, as in "running  4.2 Mb/s  RTT 0 ms  loss 0.0%". The function is also passed as a
// predicate to std::any_of.
bool isStatsStatus(const QString &text)
{
    return STATS_STATUS.match(text).hasMatch();
}

// What ffprobe finds in a TS: packets per stream type, and the length.
struct ProbedTs
{
    // Keyed by ffprobe's codec_type. QMap keeps its keys sorted, so keys() compares to {"audio",
    // "video"} whatever order the streams come in.
    QMap<QString, int> packets;
    // Seconds, and 0 when ffprobe failed or reported no duration.
    double duration = 0;
};

// Sums nb_read_packets per codec_type, so two streams of one type add together. ffprobe's JSON
// gives these numbers as strings, hence toString() before toInt(). On a timeout the empty result
// makes the callers' key comparison fail instead of hanging the test.
ProbedTs probeTs(const QString &path)
{
    ProbedTs result;
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  {"-v", "error", "-count_packets", "-of", "json", "-show_streams", "-show_format", path});
    // After a kill the short wait reaps the process before the QProcess goes out of scope.
    if (!ffprobe.waitForFinished(20000)) {
        ffprobe.kill();
        ffprobe.waitForFinished(5000);
        return result;
    }
    const QJsonObject root = QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
    for (const QJsonValue &value : root.value("streams").toArray()) {
        const QJsonObject stream = value.toObject();
        result.packets[stream.value("codec_type").toString()] +=
            stream.value("nb_read_packets").toString().toInt();
    }
    result.duration = root.value("format").toObject().value("duration").toString().toDouble();
    return result;
}

// The engine's command line, read while it runs.
QByteArray commandLineOf(qint64 pid)
{
    // Linux /proc: the arguments are separated by NUL bytes, so contains() can find one argument
    // or a part of one. The result is empty once the process has gone.
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// A third-party program that receives SRT, its TS in a file (srt-live-transmit writes
// only to its standard output, so that goes to the file).
class Receiver
{
public:
    // Every Receiver, including the one cleanup resets, goes through stop when destroyed.
    ~Receiver() { stop(); }

    // A second call replaces the earlier QProcess. Standard output goes to the given file or to
    // the null device, and standard error always goes to a file whose path err() reads later.
    // Returns whether the program started within ten seconds.
    bool start(const QString &program, const QStringList &arguments, const QString &stdoutFile,
               const QString &stderrFile)
    {
        process = std::make_unique<QProcess>();
        if (!stdoutFile.isEmpty())
            process->setStandardOutputFile(stdoutFile);
        else
            process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(stderrFile);
        errFile = stderrFile;
        process->start(program, arguments);
        return process->waitForStarted(10000);
    }

    // Polls every 20 ms while the event loop turns. It gives up early if the program has already
    // exited, for example after a bad argument, so callers can show err() at once.
    bool waitListening(int port, int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!udpPortBound(port)) {
            if (deadline.hasExpired() || process->state() != QProcess::Running)
                return false;
            QTest::qWait(20);
        }
        return true;
    }

    // The exit code of a process that ended by itself, or -1.
    int waitForExit(int timeoutMs)
    {
        // No process has been started yet.
        if (!process)
            return -1;
        // A process that ended while the event loop turned is not waited for again.
        if (process->state() != QProcess::NotRunning && !process->waitForFinished(timeoutMs))
            return -1;
        // A crash counts as -1 even though exitCode may hold a value.
        return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    }

    // Starting counts as running as well.
    bool isRunning() const { return process && process->state() != QProcess::NotRunning; }

    void stop()
    {
        if (process)
            endProcess(*process);
    }

    // Reads the whole error file as it stands at the moment of the call; empty when it cannot be
    // opened.
    QString err() const
    {
        QFile file(errFile);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    std::unique_ptr<QProcess> process;
    QString errFile;
};

// QtTest runs the slots in declaration order, each between init and cleanup, so every test sees a
// new port, Receiver and RelayJob.
class SrtModesEndToEndTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void liveCallerIntoReceiver_data();
    void liveCallerIntoReceiver();
    void listenerTakesACallerIn();
    void stopWhileListening();
    void fileModeIntoLiveReceiver_data();
    void fileModeIntoLiveReceiver();
    void passphraseStaysOffTheCommandLine();
    void windowWithPastedAddress();
    void headlessRelay_data();
    void headlessRelay();

private:
    // srt-live-transmit in its default live set-up, as a listener on a free port.
    void startLiveTransmitListener(const QString &extraQuery = QString());
    // Creates the session and recorder, collects statistics, shortens the restart delay, then sets
    // the job and starts.
    void startSession(const RelayJob &job);
    // The TS a receiver wrote, once it has ended, holds the programme.
    void verifyReceived(const QString &path);
    QString outPath() const { return rig.receivedPath(); }
    // Standard error of whichever receiver ran, in the fixture's work directory.
    QString errPath() const { return rig.work->path() + QStringLiteral("/receiver.err"); }

    // Path of the generated TS, made once for all tests.
    QString media;
    // ffprobe's view of media, the reference for verifyReceived.
    ProbedTs source;
    int port = 0;
    RelayTestFixture rig;
    std::unique_ptr<Receiver> receiver;
    std::unique_ptr<RelaySession> session;
    std::unique_ptr<SessionRecorder> recorder;
    // One entry per statsChanged signal, cleared in init.
    QList<SrtStats> stats;
    RelayJob job;
};

void SrtModesEndToEndTest::initTestCase()
{
    // A missing binary fails initTestCase, so no test runs.
    QVERIFY2(QFileInfo(binDir() + "/kby_nuvix").isExecutable(), "the engine is not built");
    QVERIFY2(QFileInfo(binDir() + "/nuvix-relay").isExecutable(), "nuvix-relay is not built");
    QVERIFY2(!QStandardPaths::findExecutable("srt-live-transmit").isEmpty(),
             "srt-live-transmit (srt-tools) is not installed");
    QVERIFY2(!QStandardPaths::findExecutable("ffprobe").isEmpty(), "ffprobe is not installed");
    // Long enough for a few of the engine's one-second figures.
    media = generatedTs(4);
    QVERIFY(!media.isEmpty());
    source = probeTs(media);
    // Every later comparison assumes the source has exactly an audio and a video stream.
    QCOMPARE(source.packets.keys(), (QList<QString>{"audio", "video"}));
}

void SrtModesEndToEndTest::init()
{
    rig.setUp(media);
    // A failed init makes QtTest skip the test function, so nothing further is set up.
    if (QTest::currentTestFailed())
        return;
    rig.answerWith({media});
    port = closedLoopbackPort();
    // A zero port means no free loopback port was found.
    QVERIFY(port > 0);
    receiver = std::make_unique<Receiver>();

    stats.clear();
    job = RelayJob();
    // The link goes to the fake yt-dlp script below.
    job.link = "https://video.example/watch?v=srt-modes";
    job.srt.host = "127.0.0.1";
    job.srt.port = QString::number(port);
    job.ytDlpPath = supportScript("fake_yt_dlp");
}

void SrtModesEndToEndTest::cleanup()
{
    // The session is shut down while the recorder still listens. The recorder is reset before the
    // session because it was built on the session's pointer.
    if (session)
        session->shutdown();
    recorder.reset();
    session.reset();
    receiver.reset();
    rig.tearDown();
}

void SrtModesEndToEndTest::startLiveTransmitListener(const QString &extraQuery)
{
    QVERIFY(receiver->start("srt-live-transmit",
                            {QStringLiteral("srt://:%1?mode=listener").arg(port) + extraQuery, "file://con"},
                            outPath(), errPath()));
    QVERIFY2(receiver->waitListening(port, 10000), qPrintable(receiver->err()));
}

void SrtModesEndToEndTest::startSession(const RelayJob &relayJob)
{
    session = std::make_unique<RelaySession>();
    recorder = std::make_unique<SessionRecorder>(session.get());
    // Counted later against the number of figure statuses.
    connect(session.get(), &RelaySession::statsChanged, this, [this](const SrtStats &s) { stats << s; });
    // Short, so the always-on retry shows its reconnecting status well within the timeout.
    session->setRestartDelayMs(300);
    session->setJob(relayJob);
    session->start();
}

void SrtModesEndToEndTest::verifyReceived(const QString &path)
{
    // 188 bytes is one TS packet, so anything under 18800 bytes fails early with the receiver's
    // stderr as the message.
    QVERIFY2(QFileInfo(path).size() > 188 * 100, qPrintable(receiver->err()));
    const ProbedTs probed = probeTs(path);
    QCOMPARE(probed.packets.keys(), (QList<QString>{"audio", "video"}));
    // The whole programme: live mode may drop a late packet on a busy machine, no more.
    for (const QString &type : source.packets.keys()) {
        // Integer arithmetic: with 120 source video packets, 120 * 95 / 100 = 114 must arrive.
        QVERIFY2(probed.packets.value(type) >= source.packets.value(type) * 95 / 100,
                 qPrintable(QStringLiteral("%1: %2 of %3 packets")
                                .arg(type)
                                .arg(probed.packets.value(type))
                                .arg(source.packets.value(type))));
    }
    // Allows up to half a second of the programme to be lost at the edges.
    QVERIFY2(probed.duration > source.duration - 0.5,
             qPrintable(QStringLiteral("%1 s of %2 s").arg(probed.duration).arg(source.duration)));
}

void SrtModesEndToEndTest::liveCallerIntoReceiver_data()
{
    // clang-format off
    QTest::addColumn<bool>("ffmpeg");
    QTest::newRow("srt-live-transmit") << false;
    QTest::newRow("ffmpeg") << true;
    // clang-format on
}

void SrtModesEndToEndTest::liveCallerIntoReceiver()
{
    QFETCH(bool, ffmpeg);
    // ffmpeg listens, copies the streams and writes the TS itself, so its standard output goes to
    // the null device.
    if (ffmpeg) {
        QVERIFY(receiver->start("ffmpeg",
                                {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i",
                                 QStringLiteral("srt://127.0.0.1:%1?mode=listener").arg(port), "-c", "copy",
                                 "-f", "mpegts", outPath()},
                                QString(), errPath()));
        QVERIFY2(receiver->waitListening(port, 10000), qPrintable(receiver->err()));
    } else {
        startLiveTransmitListener();
    }

    job.srt.live = true;
    job.srt.streamId = "publish:cam1";
    startSession(job);
    QTRY_VERIFY_WITH_TIMEOUT(!recorder->endings.isEmpty(), 30000);
    QCOMPARE(recorder->endings, QList<RelaySession::Ending>{RelaySession::Ending::Finished});
    // The ':' in the stream id appears percent-encoded, and transtype=live follows the stream id
    // in the logged address.
    QVERIFY2(recorder->log.contains("?streamid=publish%3Acam1&transtype=live\n"), qPrintable(recorder->log));
    QVERIFY2(recorder->log.contains("\nkby_nuvix exit 0\n"), qPrintable(recorder->log));

    // Every status arrives as a signal: the whole sequence is known.
    const QStringList seen = recorder->statuses;
    // Five fixed statuses, at least one figure and "finished" make at least seven.
    QVERIFY2(seen.size() > 6, qPrintable(seen.join(" | ")));
    QCOMPARE(seen.mid(0, 5),
             (QStringList{"extracting...", "starting...", "opening inputs...", "srt connected", "running"}));
    QCOMPARE(seen.last(), QString("finished"));
    // Between "running" and the end only the figures.
    int figures = 0;
    // Everything after "running" must be either a figure status or the final "finished".
    for (const QString &status : seen.mid(5)) {
        if (status == QLatin1String("finished"))
            continue;
        QVERIFY2(isStatsStatus(status), qPrintable(seen.join(" | ")));
        ++figures;
    }
    QVERIFY2(figures >= 2, qPrintable(seen.join(" | ")));
    // Each figure status matches one statsChanged signal.
    QCOMPARE(stats.size(), figures);
    QVERIFY(stats.last().bytes > 0 && stats.last().sent > 0);
    QVERIFY(std::any_of(stats.begin(), stats.end(), [](const SrtStats &s) { return s.mbps > 0; }));
    // No input file is left in the temporary directory.
    QCOMPARE(rig.temp->ingestFiles(), QStringList());

    if (ffmpeg) {
        // ffmpeg ends with the stream.
        QCOMPARE(receiver->waitForExit(15000), 0);
    } else {
        // srt-live-transmit waits for the next sender until it is told to end.
        QVERIFY(receiver->isRunning());
        receiver->stop();
    }
    verifyReceived(outPath());
}

void SrtModesEndToEndTest::listenerTakesACallerIn()
{
    job.srt.live = true;
    job.srt.listener = true;
    startSession(job);
    const QString waiting = QStringLiteral("waiting for a receiver on port %1").arg(port);
    // In listener mode the engine reports the port it waits on; the logged address puts transtype
    // before mode=listener.
    QTRY_COMPARE_WITH_TIMEOUT(recorder->status(), waiting, 20000);
    QVERIFY2(
        recorder->log.contains(QStringLiteral("srt://127.0.0.1:%1?transtype=live&mode=listener\n").arg(port)),
        qPrintable(recorder->log));
    // The engine itself now holds the UDP port.
    QVERIFY(udpPortBound(port));

    // No waitListening here: the receiver calls in, and the session's ending shows whether it
    // connected.
    QVERIFY(receiver->start("srt-live-transmit",
                            {QStringLiteral("srt://127.0.0.1:%1?mode=caller").arg(port), "file://con"},
                            outPath(), errPath()));
    QTRY_VERIFY_WITH_TIMEOUT(!recorder->endings.isEmpty(), 30000);
    QCOMPARE(recorder->endings, QList<RelaySession::Ending>{RelaySession::Ending::Finished});
    // A subsequence check, so the figure statuses between these may appear.
    QVERIFY2(recorder->sawInOrder({"starting...", waiting, "srt connected", "running", "finished"}),
             qPrintable(recorder->statuses.join(" | ")));
    QVERIFY2(std::any_of(recorder->statuses.begin(), recorder->statuses.end(), isStatsStatus),
             qPrintable(recorder->statuses.join(" | ")));
    // srt-live-transmit keeps running after the sender leaves, so it is stopped before its file is
    // read.
    receiver->stop();
    verifyReceived(outPath());
}

void SrtModesEndToEndTest::stopWhileListening()
{
    job.srt.live = true;
    job.srt.listener = true;
    startSession(job);
    QTRY_COMPARE_WITH_TIMEOUT(recorder->status(),
                              QStringLiteral("waiting for a receiver on port %1").arg(port), 20000);
    QVERIFY(session->engineProcess());
    // Taken now, because after the stop the engine process is gone.
    const qint64 pid = session->engineProcess()->processId();
    QVERIFY(pid > 0);

    // The session is stopped before any receiver has called in.
    session->stop();
    QTRY_COMPARE_WITH_TIMEOUT(recorder->status(), QString("stopped"), 5000);
    QCOMPARE(recorder->endings, QList<RelaySession::Ending>{RelaySession::Ending::Stopped});
    QCOMPARE(recorder->activity, RelaySession::Activity::Idle);
    // The engine heard the stop while it waited: it ended by itself, not by a kill.
    QVERIFY2(recorder->log.contains("stop: closing SRT\n"), qPrintable(recorder->log));
    QVERIFY2(recorder->log.contains("\nkby_nuvix exit 0\n"), qPrintable(recorder->log));
    QVERIFY(processGone(pid));
    // The stop-event file named after the engine's pid must be gone.
    QVERIFY(!QFile::exists(QString::fromStdString(stop_event_file_path(pid))));
    QVERIFY(session->inputFilePath().isEmpty());
    QCOMPARE(rig.temp->ingestFiles(), QStringList());
    QVERIFY(!session->isBusy());
    // The engine's listening port is released within five seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!udpPortBound(port), 5000);
}

void SrtModesEndToEndTest::fileModeIntoLiveReceiver_data()
{
    // clang-format off
    QTest::addColumn<bool>("alwaysOn");
    QTest::newRow("once") << false;
    QTest::newRow("always on") << true;
    // clang-format on
}

void SrtModesEndToEndTest::fileModeIntoLiveReceiver()
{
    QFETCH(bool, alwaysOn);
    // job.srt.live stays false, so the session sends in file mode to a live receiver.
    startLiveTransmitListener();
    // Today's default: file mode, caller, a stream id.
    job.srt.streamId = "e2e";
    job.alwaysOn = alwaysOn;
    startSession(job);
    const QString advice = QString::fromLatin1(LIVE_HINT);
    if (!alwaysOn) {
        QTRY_VERIFY_WITH_TIMEOUT(!recorder->endings.isEmpty(), 30000);
        QCOMPARE(recorder->endings, QList<RelaySession::Ending>{RelaySession::Ending::Failed});
        QCOMPARE(recorder->status(), advice);
        QVERIFY2(recorder->log.contains("SRT hint: " + advice), qPrintable(recorder->log));
        // In this case the engine exits with code 3.
        QVERIFY(recorder->log.contains("\nkby_nuvix exit 3\n"));
        QCOMPARE(recorder->activity, RelaySession::Activity::Idle);
    } else {
        // Always on: the session keeps retrying, with this status, and does not end by itself.
        QTRY_COMPARE_WITH_TIMEOUT(recorder->status(), "reconnecting: " + advice, 30000);
        QVERIFY(recorder->endings.isEmpty());
        session->stop();
        QTRY_COMPARE_WITH_TIMEOUT(recorder->status(), QString("stopped"), 5000);
        QCOMPARE(recorder->endings, QList<RelaySession::Ending>{RelaySession::Ending::Stopped});
    }
    // The connection never reached the running state.
    QVERIFY(!recorder->statuses.contains("running"));
    QVERIFY(!session->isBusy());
    QCOMPARE(rig.temp->ingestFiles(), QStringList());
    // The receiver took nothing and is still there for the next try.
    QVERIFY(receiver->isRunning());
    // srt-live-transmit received nothing.
    QCOMPARE(QFileInfo(outPath()).size(), 0);
}

void SrtModesEndToEndTest::passphraseStaysOffTheCommandLine()
{
    startLiveTransmitListener(QStringLiteral("&passphrase=") + QString::fromLatin1(PASSPHRASE));
    job.srt.live = true;
    job.srt.passphrase = QString::fromLatin1(PASSPHRASE);
    startSession(job);

    // The input file is written before the engine starts and removed by it once read.
    int inputMode = -1;
    QByteArray inputText;
    const QMetaObject::Connection look =
        connect(session.get(), &RelaySession::statusChanged, this, [&](const QString &status) {
            // Reads only at the first "starting..." status, when the file exists and the engine
            // has not yet removed it.
            if (status != QLatin1String("starting...") || inputMode >= 0)
                return;
            const QByteArray path = QFile::encodeName(session->inputFilePath());
            // Zero-initialised so a failed stat leaves no garbage behind.
            struct stat info
            {
            };
            if (::stat(path.constData(), &info) == 0)
                inputMode = static_cast<int>(info.st_mode & 0777);
            QFile file(session->inputFilePath());
            if (file.open(QIODevice::ReadOnly))
                inputText = file.readAll();
        });
    // Disconnects when the test function returns, because the lambda captures locals by reference.
    const auto forget = qScopeGuard([look] { QObject::disconnect(look); });
    QTRY_COMPARE_WITH_TIMEOUT(recorder->status(), QString("running"), 20000);
    // Read while the engine is running.
    const QByteArray commandLine = commandLineOf(session->engineProcess()->processId());
    QVERIFY(commandLine.contains("--srt-url"));
    QVERIFY2(!commandLine.contains(PASSPHRASE), commandLine.constData());
    QCOMPARE(inputMode, 0600);
    // Both JSON spacings are accepted.
    QVERIFY2(inputText.contains(QByteArray("\"srt_passphrase\": \"") + PASSPHRASE + '"')
                 || inputText.contains(QByteArray("\"srt_passphrase\":\"") + PASSPHRASE + '"'),
             inputText.constData());

    QTRY_VERIFY_WITH_TIMEOUT(!recorder->endings.isEmpty(), 30000);
    QCOMPARE(recorder->endings, QList<RelaySession::Ending>{RelaySession::Ending::Finished});
    QVERIFY(!recorder->log.contains(QString::fromLatin1(PASSPHRASE)));
    receiver->stop();
    verifyReceived(outPath());
}

void SrtModesEndToEndTest::windowWithPastedAddress()
{
    {
        // Scoped so the store is synced and released before the window is built.
        auto store = rig.settings->store();
        store->setValue("YT_DLP_PATH", supportScript("fake_yt_dlp"));
        store->sync();
    }
    startLiveTransmitListener();
    QList<RelaySession::Ending> endings;
    NuvixWindow window;
    WindowParts ui(window);
    ui.edtLink->setText(job.link);
    // The field holds the default host; the address goes in with the cursor behind it.
    QCOMPARE(ui.edtHost->text(), QString("127.0.0.1"));
    // Focus and the cursor at the end place the paste after the existing host text.
    ui.edtHost->setFocus();
    ui.edtHost->end(false);
    QGuiApplication::clipboard()->setText(
        QStringLiteral("srt://127.0.0.1:%1?transtype=live&latency=200&streamid=publish:cam1").arg(port));
    QTest::keyClick(ui.edtHost, Qt::Key_V, Qt::ControlModifier);
    // The host field keeps only the host, and the pasted address is split into the other fields.
    QCOMPARE(ui.edtHost->text(), QString("127.0.0.1"));
    QCOMPARE(ui.edtPort->text(), QString::number(port));
    QCOMPARE(ui.edtStreamId->text(), QString("publish:cam1"));
    QCOMPARE(ui.cmbSrtTransfer->currentText(), QString("live"));
    QCOMPARE(ui.cmbSrtMode->currentText(), QString("caller"));
    QCOMPARE(ui.edtLatency->text(), QString("200"));

    connect(ui.session, &RelaySession::ended, this,
            [&endings](RelaySession::Ending ending) { endings << ending; });
    StatusRecorder statusLine(ui.lblStatus);
    QTest::mouseClick(ui.btnIngest, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!endings.isEmpty(), 30000);
    QCOMPARE(endings, QList<RelaySession::Ending>{RelaySession::Ending::Finished});
    // The window logs the address with the stream id first, then transtype and latency.
    QVERIFY2(ui.logText().contains(
                 QStringLiteral("srt://127.0.0.1:%1?streamid=publish%3Acam1&transtype=live&latency=200\n")
                     .arg(port)),
             qPrintable(ui.logText()));
    const QStringList seen = statusLine.seen();
    QVERIFY2(statusLine.sawInOrder({"extracting...", "starting...", "running"}),
             qPrintable(seen.join(" | ")));
    QVERIFY2(std::any_of(seen.begin(), seen.end(), isStatsStatus), qPrintable(seen.join(" | ")));
    QCOMPARE(ui.lblStatus->text(), QString("finished"));
    // The button is back to "Start" after the run.
    QCOMPARE(ui.btnIngest->text(), QString("Start"));
    window.close();
    receiver->stop();
    verifyReceived(outPath());
}

void SrtModesEndToEndTest::headlessRelay_data()
{
    // clang-format off
    QTest::addColumn<bool>("encrypted");
    QTest::newRow("live") << false;
    QTest::newRow("live with a passphrase in the address") << true;
    // clang-format on
}

void SrtModesEndToEndTest::headlessRelay()
{
    QFETCH(bool, encrypted);
    const QString passphrase = QString::fromLatin1(PASSPHRASE);
    // The passphrase goes to the listener in its query and to the relay inside --srt-url.
    startLiveTransmitListener(encrypted ? QStringLiteral("&passphrase=") + passphrase : QString());
    QString srtUrl = QStringLiteral("srt://127.0.0.1:%1?transtype=live").arg(port);
    if (encrypted)
        srtUrl += QStringLiteral("&passphrase=") + passphrase;

    QProcess relay;
    // Runs without a display.
    relay.setProcessEnvironment(rig.displaylessEnvironment());
    relay.start(binDir() + "/nuvix-relay", {"--link", job.link, "--srt-url", srtUrl, "--stats-interval", "1",
                                            "--yt-dlp", supportScript("fake_yt_dlp")});
    QVERIFY(relay.waitForStarted(5000));
    // Kills the relay if any check below returns early.
    const auto ending = qScopeGuard([&relay] {
        if (relay.state() != QProcess::NotRunning) {
            relay.kill();
            relay.waitForFinished(5000);
        }
    });

    // The engine, once the relay has started it: its command line holds no passphrase.
    QByteArray engineCommandLine;
    QDeadlineTimer deadline(20000);
    // Every 20 ms, looks through the relay's child processes until one command line names
    // kby_nuvix, the relay ends, or 20 s pass.
    while (engineCommandLine.isEmpty() && !deadline.hasExpired() && relay.state() == QProcess::Running) {
        for (const qint64 child : childProcesses(relay.processId())) {
            const QByteArray commandLine = commandLineOf(child);
            if (commandLine.contains("kby_nuvix"))
                engineCommandLine = commandLine;
        }
        QTest::qWait(20);
    }
    QVERIFY2(engineCommandLine.contains("--srt-url"),
             qPrintable(QString::fromUtf8(relay.readAllStandardError())));
    QVERIFY2(!engineCommandLine.contains(PASSPHRASE), engineCommandLine.constData());

    const bool ended = relay.waitForFinished(30000);
    const QString out = QString::fromUtf8(relay.readAllStandardOutput());
    const QString err = QString::fromUtf8(relay.readAllStandardError());
    QVERIFY2(ended, qPrintable(out + err));
    QCOMPARE(relay.exitStatus(), QProcess::NormalExit);
    QVERIFY2(relay.exitCode() == 0, qPrintable(out + err));

    // Each standard output line must be a UTC timestamp with milliseconds, a space, then the
    // status in group 1.
    static const QRegularExpression stamped(
        QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (.+)$)"));
    QStringList seen;
    for (const QString &line : out.split('\n', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = stamped.match(line);
        QVERIFY2(m.hasMatch(), qPrintable(line));
        seen << m.captured(1);
    }
    QVERIFY2(seen.size() > 2 && seen.first() == "extracting..." && seen.last() == "finished",
             qPrintable(seen.join(" | ")));
    QVERIFY2(seen.contains("running"), qPrintable(seen.join(" | ")));
    QVERIFY2(std::any_of(seen.begin(), seen.end(), isStatsStatus), qPrintable(seen.join(" | ")));
    // The engine's exit line appears on the relay's standard error.
    QVERIFY2(err.contains("\nkby_nuvix exit 0\n"), qPrintable(err));
    QVERIFY(!(out + err).contains(passphrase));
    QCOMPARE(rig.temp->ingestFiles(), QStringList());
    receiver->stop();
    verifyReceived(outPath());
}

// Builds the application object and runs the test slots in order.
QTEST_MAIN(SrtModesEndToEndTest)
#include "srt_modes_end_to_end_test.moc"
