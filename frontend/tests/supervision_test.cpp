/*
 * Drives one RelaySession without a window through SessionRig. The rig has a scripted engine whose
 * steps (out, raw, err, sleep, exit, wait-stop, crash and more) are set for each run, and a fake
 * extractor whose answer is set ahead of time. Each test fills the job, starts with launchEngine
 * or click(), then polls the recorder's statuses, log and activity with QTRY macros. It also reads
 * the runs the engine records, with their arguments and input file text. init builds the rig and
 * shortens the restart delay, and cleanup tears it down, so each test starts from a fresh session.
 */
#include "engine_events.h"
#include "engine_launch.h"
#include "ingest_file.h"
#include "relay_session.h"
#include "session_rig.h"
#include "stop_event.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QScopeGuard>
#include <QtTest>

#include <memory>

#include <unistd.h>

// Supervision of one relay session, without a window, against the scriptable
// stand-in engine and the fake yt-dlp: launch, events, stop, exit handling and
// always-on.
class SupervisionTest : public QObject, private SessionRig
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void launchPassesFileAndArguments_data();
    void launchPassesFileAndArguments();
    void launchRefusals();
    void eventsDriveTheStatus();
    void eventLinesInChunks_data();
    void eventLinesInChunks();
    void stopHonoured();
    void stopIgnoredIsKilledAfterGrace();
    void noStopEventIsKilledAtOnce_data();
    void noStopEventIsKilledAtOnce();
    void endings_data();
    void endings();
    void failedToStart();
    void alwaysOnReusesThenExtracts();
    void alwaysOnInputEndExtractsAgain();
    void stopWhileReconnectingCancels();
    void alwaysOffWhileReconnecting();
    void stopWhileExtracting();
    void shutdownWhileExtractingKillsAndIgnores();
    void shutdownWhileEngineRuns();
    void destroyWhileEngineRuns();
    void srtModesReachTheEngine_data();
    void srtModesReachTheEngine();
    void statsAndListenerStatuses();
    void refusalAdviceInTheStatus_data();
    void refusalAdviceInTheStatus();
    void lossAdviceStaysWhileTheRunGoesOn();

private:
    // The job and the fake yt-dlp's answer for a start.
    void prepareStart(const QStringList &ytDlpAddresses);
    QString ytDlpDir() const { return ytDlp->path(); }
    int ytDlpRuns() const { return ytDlp->extractions(); }
    void waitForRuns(int count, int timeoutMs = 10000);
    void setAlwaysOn(bool on)
    {
        // The job lives in the rig, and each change is passed to the session through setJob.
        job.alwaysOn = on;
        session->setJob(job);
    }
    void setPort(const QString &port)
    {
        job.srt.port = port;
        session->setJob(job);
    }
    // What the window's Start/Stop button does.
    void click()
    {
        if (session->isBusy())
            session->stop();
        else
            session->start();
    }
    QString statusText() const { return recorder->status(); }
    // The button counts as running only in Activity::Active, and as enabled in every activity
    // except Extracting.
    bool buttonLooksRunning() const { return recorder->activity == RelaySession::Activity::Active; }
    bool buttonEnabled() const { return recorder->activity != RelaySession::Activity::Extracting; }
};

void SupervisionTest::init()
{
    setUpRig();
    // If setUpRig failed a check, the session is left alone.
    if (QTest::currentTestFailed())
        return;
    // A 300 ms restart delay keeps the always-on waits short; tests that need a longer gap set
    // their own.
    session->setRestartDelayMs(300);
}

void SupervisionTest::cleanup()
{
    tearDownRig();
}

void SupervisionTest::prepareStart(const QStringList &addresses)
{
    job.link = "https://video.example/watch?v=abc&t=95";
    session->setJob(job);
    // The extractor answers with one format line followed by the given addresses. One address
    // becomes the media URL, and two become the video and audio pair.
    QVERIFY(ytDlp->setAnswer(QStringList{"format 96 1280x720 avc1 mp4a"} + addresses));
}

void SupervisionTest::waitForRuns(int count, int timeoutMs)
{
    // The run count grows as the engine records each launch, and QTRY keeps the event loop turning
    // until it is reached.
    QTRY_COMPARE_WITH_TIMEOUT(engine->runs().size(), count, timeoutMs);
}

void SupervisionTest::launchPassesFileAndArguments_data()
{
    // clang-format off
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("media");
    QTest::addColumn<QString>("video");
    QTest::addColumn<QString>("audio");
    QTest::addColumn<int>("startSeconds");
    // The media URL holds a quote and a backslash, which must reach the input file intact. The
    // t=95 in the page link gives a start of 95 seconds.
    QTest::newRow("media with offset")
        << "https://www.youtube.com/watch?v=abc&t=95" << "http://127.0.0.1:1/m\"x\\y.ts" << "" << ""
        << 95;
    // With only a video and audio pair, the start is 0.
    QTest::newRow("pair")
        << "https://vk.com/video-1_2" << "" << "http://127.0.0.1:1/v" << "http://127.0.0.1:1/a" << 0;
    // clang-format on
}

void SupervisionTest::launchPassesFileAndArguments()
{
    QFETCH(QString, page);
    QFETCH(QString, media);
    QFETCH(QString, video);
    QFETCH(QString, audio);
    QFETCH(int, startSeconds);
    engine->setSteps({"exit 0"});
    // LD_LIBRARY_PATH is cleared, so the recorded run shows whether the session adds one itself.
    qunsetenv("LD_LIBRARY_PATH");

    session->launchEngine(media, video, audio, page);
    // Status and button change at once, before the engine has done anything.
    QCOMPARE(statusText(), QString("starting..."));
    QVERIFY(buttonLooksRunning());
    QVERIFY(buttonEnabled());
    const QString inputFile = session->inputFilePath();
    // The input file exists before the engine starts, in the temporary folder with the kby-nuvix-
    // prefix.
    QVERIFY(inputFile.startsWith(QDir(temp->path()).absolutePath() + "/kby-nuvix-"));

    waitForRuns(1);
    const QJsonObject run = engine->runs().first();
    const QString srtUrl = "srt://127.0.0.1:9001?streamid=cam%201%2Alossless";
    QStringList args;
    for (const QJsonValue &v : run.value("args").toArray())
        args << v.toString();
    QCOMPARE(args, (QStringList{"--input-file", inputFile, "--srt-url", srtUrl, "--line", "1", "--watch-pid",
                                QString::number(QCoreApplication::applicationPid()), "--stats-interval", "1",
                                "--hint-events"}));
    QVERIFY(run.value("pid").toInt() != QCoreApplication::applicationPid());
    // The file the engine reads must match ingestFileText for the same page, start and addresses.
    QCOMPARE(run.value("input_text").toString(), ingestFileText(page, startSeconds, media, video, audio));

    // The library folder two levels above the program does not exist here.
    QVERIFY(run.value("ld_library_path").isNull());
    const QString folder =
        QDir(QCoreApplication::applicationDirPath() + "/../../ffmpeg-lib/linux/lib").absolutePath();
    QVERIFY(!QFileInfo::exists(folder));
    QVERIFY(recorder->log.contains("FFmpeg DLL folder not found: " + folder + "\n"));
    QVERIFY(recorder->log.contains("\nStarting kby_nuvix\n" + srtUrl + "\n"));

    QTRY_COMPARE_WITH_TIMEOUT(statusText(), QString("finished"), 10000);
    QVERIFY(!buttonLooksRunning());
    QVERIFY(recorder->log.contains("\nkby_nuvix exit 0\n"));
    // After the exit, the input file is deleted and its path cleared, so no ingest file is left
    // over.
    QVERIFY(session->inputFilePath().isEmpty());
    QVERIFY(!QFileInfo::exists(inputFile));
    QCOMPARE(temp->ingestFiles(), QStringList());
    // The addresses stay for a restart.
    QCOMPARE(session->mediaUrl(), media);
    QCOMPARE(session->videoUrl(), video);
    QCOMPARE(session->audioUrl(), audio);
}

void SupervisionTest::launchRefusals()
{
    // Engine missing: nothing written, the path logged, no restart either.
    setAlwaysOn(true);
    // With a program path that does not exist, the launch fails before any file is written. The
    // path ends the log, and no restart is queued even with always-on.
    const QString missing = temp->path() + "/no_such_engine";
    setEngineProgramForTests(missing);
    session->launchEngine("http://h/m", QString(), QString());
    QCOMPARE(statusText(), QString("kby_nuvix not found"));
    QVERIFY(recorder->log.endsWith(missing + "\n"));
    QCOMPARE(temp->ingestFiles(), QStringList());
    QVERIFY(!session->isRestartPending());
    QCOMPARE(session->mediaUrl(), QString("http://h/m"));
    // The working engine is put back for the rest of the test.
    setEngineProgramForTests(engine->program());

    // A target that does not build: nothing is written.
    setPort("70000");
    session->launchEngine(QString(), "http://h/v", "http://h/a");
    QCOMPARE(statusText(), QString("ip or port is invalid"));
    QVERIFY(!buttonLooksRunning());
    QVERIFY(session->inputFilePath().isEmpty());
    QCOMPARE(temp->ingestFiles(), QStringList());
    QVERIFY(!session->isRestartPending());
    QCOMPARE(session->videoUrl(), QString("http://h/v"));

    // No usable temporary folder.
    qputenv("TMPDIR", (temp->path() + "/file-not-folder").toLocal8Bit());
    QFile blocker(temp->path() + "/file-not-folder");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The port is valid again, so only the folder fails; the engine is never run.
    setPort("9001");
    session->launchEngine("http://h/m", QString(), QString());
    QCOMPARE(statusText(), QString("cannot create ingest input folder"));
    QVERIFY(engine->runs().isEmpty());
}

void SupervisionTest::eventsDriveTheStatus()
{
    // The srt_connected line is split over two raw writes, and the second write ends the line.
    // Plain text and a stderr line are mixed in, so the status changes only on complete JSON lines
    // with a known event.
    engine->setSteps({"out {\"event\":\"opening_inputs\"}", "sleep 0.2", "raw {\"event\":\"srt_con",
                      "sleep 0.2", "raw nected\"}\\n", "sleep 0.2", "out this is not an event",
                      "out {\"event\":\"running\"}", "sleep 0.2", "err engine log line",
                      "out {\"event\":\"eof\"}", "sleep 0.2", "exit 0"});
    session->launchEngine("http://h/m", QString(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(statusText(), QString("finished"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!buttonLooksRunning(), 10000);
    QVERIFY2(
        recorder->sawInOrder({"starting...", "opening inputs...", "srt connected", "running", "finished"}),
        qPrintable(recorder->statuses.join(" | ")));
    // A clean exit after eof stays at finished and never passes through disconnected.
    QVERIFY(!recorder->statuses.contains("disconnected"));
    // Standard error is copied, event lines are not.
    QVERIFY(recorder->log.contains("engine log line\n"));
    QVERIFY(!recorder->log.contains("not an event"));
    QVERIFY(!recorder->log.contains("\"event\""));
}

void SupervisionTest::eventLinesInChunks_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<QString>("status");
    // Two events in one write are handled in order, leaving the status of the later one.
    QTest::newRow("two lines in one chunk, in order")
        << QStringList{"{\"event\":\"srt_connected\"}\\n{\"event\":\"running\"}\\n"} << "running";
    // A line split over three writes is parsed once its CR LF arrives, and the error detail
    // appears in the status.
    QTest::newRow("split line handled once complete")
        << QStringList{"{\"event\":\"err", "or\",\"detail\":\"mux_open_failed\"}", "\\r\\n"}
        << "failed: mux_open_failed";
    // Without a line feed the event is not read yet, so the status stays at starting...
    QTest::newRow("no line feed yet") << QStringList{"{\"event\":\"running\"}"} << "starting...";
    // An unknown event, plain text and an empty line change nothing.
    QTest::newRow("unknown event and plain text")
        << QStringList{"{\"event\":\"bitrate\"}\\nhello\\n\\n"} << "starting...";
    // Blanks around a JSON line do not stop it from being read.
    QTest::newRow("padded line") << QStringList{"   {\"event\":\"eof\"}  \\n"} << "finished";
    // clang-format on
}

void SupervisionTest::eventLinesInChunks()
{
    QFETCH(QStringList, chunks);
    QFETCH(QString, status);
    // Each chunk in a write of its own, then a mark on standard error once all are out.
    QStringList steps;
    for (const QString &chunk : chunks)
        steps << "raw " + chunk << "sleep 0.1";
    // The stderr mark "done" is written after the chunks, so once it is in the log, all of stdout
    // has been handled. wait-stop keeps the engine alive for the click at the end.
    steps << "sleep 0.2"
          << "rawerr a\\r\\nb"
          << "err done"
          << "wait-stop 30";
    engine->setSteps(steps);
    session->launchEngine("http://h/m", QString(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(recorder->log.contains("done\n"), 10000);
    QCOMPARE(statusText(), status);
    QVERIFY(buttonLooksRunning());
    // Standard error is copied as it is; event lines and plain output are not.
    QVERIFY(recorder->log.contains("a\r\nbdone\n"));
    QVERIFY(!recorder->log.contains("event"));
    QVERIFY(!recorder->log.contains("hello"));
    click();
    QTRY_COMPARE_WITH_TIMEOUT(statusText(), QString("stopped"), 5000);
}

void SupervisionTest::stopHonoured()
{
    // Once the stop arrives, wait-stop ends the run with exit 0, as the log shows. The exit 9 step
    // is never reached.
    engine->setSteps({"out {\"event\":\"running\"}", "wait-stop 30", "exit 9"});
    session->launchEngine("http://h/m", QString(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(statusText(), QString("running"), 10000);
    const QString inputFile = session->inputFilePath();
    QVERIFY(QFileInfo::exists(inputFile));
    click();
    QTRY_COMPARE_WITH_TIMEOUT(statusText(), QString("stopped"), 5000);
    QVERIFY(recorder->log.contains("stop: closing SRT\n"));
    QVERIFY(recorder->log.contains("stop seen\n"));
    QVERIFY(recorder->log.contains("\nkby_nuvix exit 0\n"));
    // The session writes its closing line before the engine's exit appears in the log.
    QVERIFY(recorder->log.indexOf("stop: closing SRT") < recorder->log.indexOf("kby_nuvix exit 0"));
    QVERIFY(!buttonLooksRunning());
    QVERIFY(!QFileInfo::exists(inputFile));

    // The stop ended with that run: the next run's end is its own.
    engine->setSteps(2, {"out {\"event\":\"eof\"}", "exit 0"});
    session->launchEngine("http://h/m", QString(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(statusText(), QString("finished"), 10000);
}

void SupervisionTest::stopIgnoredIsKilledAfterGrace()
{
    setAlwaysOn(true);
    // The stop-event step lets the session find a stop event, so it logs closing SRT. The engine
    // then keeps sleeping, and only the kill after the grace period ends it.
    engine->setSteps({"stop-event", "out {\"event\":\"running\"}", "sleep 30"});
    session->launchEngine("http://h/m", QString(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(statusText(), QString("running"), 10000);
    const qint64 pid = session->engineProcess()->processId();
    QElapsedTimer clock;
    clock.start();
    click();
    // The stop does not hold up the caller: the grace time runs on the event loop.
    QVERIFY2(clock.elapsed() < 700, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(session->state(), RelayState::Stopping);
    QVERIFY(recorder->log.contains("stop: closing SRT\n"));
    QTRY_COMPARE_WITH_TIMEOUT(statusText(), QString("stopped"), 5000);
    const qint64 spent = clock.elapsed();
    // Reaching stopped after at least 700 ms shows the grace period passed before the kill.
    QVERIFY2(spent >= 700 && spent < 5000, qPrintable(QString::number(spent)));
    QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), 5000);
    // Always-on does not bring back what the user stopped.
    QTest::qWait(session->restartDelay() + 300);
    QCOMPARE(statusText(), QString("stopped"));
    // Only one run happened: no restart followed the stop.
    QCOMPARE(engine->runs().size(), 1);
    QCOMPARE(temp->ingestFiles(), QStringList());
}

void SupervisionTest::noStopEventIsKilledAtOnce_data()
{
    // clang-format off
    // What may stand under the engine's stop-event name instead of its own event: nothing,
    // or an object another user planted there (one that used to fault the front-end
    // when mapped, one that it would have set), or one of ours that is no event.
    QTest::addColumn<QString>("planted");
    QTest::newRow("nothing") << QString();
    QTest::newRow("foreign empty file") << QString("foreign-empty");
    QTest::newRow("foreign semaphore") << QString("foreign-semaphore");
    QTest::newRow("own empty file") << QString("own-empty");
    // clang-format on
}

void SupervisionTest::noStopEventIsKilledAtOnce()
{
    QFETCH(QString, planted);
    if (planted.startsWith("foreign") && ::geteuid() != 0)
        QSKIP("planting another user's object needs root");
    QStringList steps{"out {\"event\":\"running\"}", "sleep 30"};
    // plant-stop-event puts the chosen object under the stop-event name before the engine runs.
    if (!planted.isEmpty())
        steps.prepend("plant-stop-event " + planted);
    engine->setSteps(steps);
    session->launchEngine("http://h/m", QString(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(statusText(), QString("running"), 10000);
    const qint64 pid = session->engineProcess()->processId();
    // The object path is derived from the engine's pid, and the guard deletes that file when the
    // test ends.
    const QString objectPath = QString::fromStdString(stop_event_file_path(pid));
    auto removeObject = qScopeGuard([&] { QFile::remove(objectPath); });
    QByteArray plantedBytes;
    if (!planted.isEmpty()) {
        QFile object(objectPath);
        // The planted bytes are read before the stop so they can be compared afterwards.
        QVERIFY(object.open(QIODevice::ReadOnly));
        plantedBytes = object.readAll();
    }
    QElapsedTimer clock;
    clock.start();
    click();
    // Without its own stop event the session kills at once: no grace period and no closing SRT
    // line.
    QVERIFY2(clock.elapsed() < 700, qPrintable(QString::number(clock.elapsed())));
    QTRY_COMPARE_WITH_TIMEOUT(statusText(), QString("stopped"), 5000);
    QVERIFY(!recorder->log.contains("stop: closing SRT"));
    QCOMPARE(temp->ingestFiles(), QStringList());
    QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), 5000);
    if (planted.startsWith("foreign")) {
        // Neither set nor removed: it is not ours to touch.
        QFile object(objectPath);
        QVERIFY(object.open(QIODevice::ReadOnly));
        QCOMPARE(object.readAll(), plantedBytes);
    }
}

void SupervisionTest::endings_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("alwaysOn");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("logged");    // must be in the log
    QTest::addColumn<QString>("notLogged"); // must not be in the log

    const QString loader = "err kby_nuvix: error while loading shared libraries: libsrt.so.1.5: "
                           "cannot open shared object file: No such file or directory";
    // Exit 127 with the loader's message gives libraryMissingStatus, and always-on does not try
    // again.
    QTest::newRow("libraries missing, always on")
        << QStringList{loader, "exit 127"} << true << libraryMissingStatus()
        << "\nkby_nuvix exit 127\n" << "always on";
    // The error event's detail is logged after the exit line when the engine wrote nothing to
    // stderr. With an engine log line, the detail is left out.
    QTest::newRow("error event without engine log")
        << QStringList{"out {\"event\":\"error\",\"detail\":\"mux_open_failed\"}", "exit 3"} << false
        << "disconnected" << "\nkby_nuvix exit 3\nfailed: mux_open_failed\n" << "always on";
    QTest::newRow("error event with engine log")
        << QStringList{"err cannot connect", "out {\"event\":\"error\",\"detail\":\"mux_open_failed\"}",
                       "exit 3"}
        << false << "disconnected" << "cannot connect\n" << "failed: mux_open_failed\n";
    // A crash after running ends as disconnected.
    QTest::newRow("crash")
        << QStringList{"out {\"event\":\"running\"}", "sleep 0.2", "crash"} << false << "disconnected"
        << "\nkby_nuvix exit" << "always on";
    QTest::newRow("input ended") << QStringList{"out {\"event\":\"eof\"}", "exit 0"} << false
                                 << "finished" << "\nkby_nuvix exit 0\n" << "always on";
    // The eof event has no line feed, so it is never parsed. Exit 4 then reads as disconnected,
    // not finished.
    QTest::newRow("last event without line feed is never read")
        << QStringList{"out {\"event\":\"running\"}", "raw {\"event\":\"eof\"}", "exit 4"} << false
        << "disconnected" << "\nkby_nuvix exit 4\n" << "finished";
    // clang-format on
}

void SupervisionTest::endings()
{
    QFETCH(QStringList, steps);
    QFETCH(bool, alwaysOn);
    QFETCH(QString, status);
    QFETCH(QString, logged);
    QFETCH(QString, notLogged);
    setAlwaysOn(alwaysOn);
    engine->setSteps(steps);
    session->launchEngine("http://h/m", QString(), QString());
    // An "eof" event shows "finished" before the exit: wait for the exit itself.
    QTRY_VERIFY_WITH_TIMEOUT(recorder->log.contains("\nkby_nuvix exit"), 10000);
    QCOMPARE(statusText(), status);
    QVERIFY(!buttonLooksRunning());
    QVERIFY2(recorder->log.contains(logged), qPrintable(recorder->log));
    QVERIFY2(!recorder->log.contains(notLogged), qPrintable(recorder->log));
    QCOMPARE(temp->ingestFiles(), QStringList());
    // Nothing restarts behind the final message.
    QTest::qWait(session->restartDelay() + 300);
    QCOMPARE(statusText(), status);
    // Only the one run: none of these endings queued a restart.
    QCOMPARE(engine->runs().size(), 1);
    QVERIFY(!recorder->statuses.contains("reconnecting"));
}

void SupervisionTest::failedToStart()
{
    setAlwaysOn(true);
    // A script without the execute bit makes the process fail to start instead of exiting.
    const QString notRunnable = temp->path() + "/engine-without-exec-bit";
    QFile file(notRunnable);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\nexit 0\n");
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    setEngineProgramForTests(notRunnable);

    session->launchEngine("http://h/m", QString(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(statusText(), QString("failed to start kby_nuvix"), 10000);
    QVERIFY(!buttonLooksRunning());
    QVERIFY(session->inputFilePath().isEmpty());
    QCOMPARE(temp->ingestFiles(), QStringList());
    QTest::qWait(session->restartDelay() + 300);
    QCOMPARE(statusText(), QString("failed to start kby_nuvix"));
    // A start failure queues no restart, even with always-on.
    QVERIFY(!session->isRestartPending());
}

void SupervisionTest::alwaysOnReusesThenExtracts()
{
    setAlwaysOn(true);
    prepareStart({"http://127.0.0.1:1/only.m3u8"});
    // Every run drops its connection after a moment.
    engine->setSteps({"out {\"event\":\"running\"}", "sleep 0.1", "err connection lost", "exit 4"});
    // The fifth run keeps going until it is stopped.
    engine->setSteps(5, {"out {\"event\":\"running\"}", "wait-stop 30"});

    click();
    waitForRuns(5, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(statusText(), QString("running"), 10000);

    // Run 1 after extraction, run 2 the same links, run 3 after a new
    // extraction, run 4 the same links again, run 5 after extraction.
    QCOMPARE(ytDlpRuns(), 3);
    const QList<QJsonObject> runs = engine->runs();
    for (const QJsonObject &run : runs) {
        QCOMPARE(run.value("input_text").toString(),
                 ingestFileText("https://video.example/watch?v=abc&t=95", 0, "http://127.0.0.1:1/only.m3u8",
                                QString(), QString()));
    }
    // Two reuses and two re-extractions happen, and the first reuse comes before the first
    // re-extraction.
    QCOMPARE(recorder->log.count("\nalways on: same links\n"), 2);
    QCOMPARE(recorder->log.count("\nalways on: extracting again\n"), 2);
    QVERIFY(recorder->log.indexOf("same links") < recorder->log.indexOf("extracting again"));
    QVERIFY(recorder->sawInOrder({"extracting...", "starting...", "running", "reconnecting", "starting...",
                                  "running", "reconnecting", "extracting..."}));
    // An always-on restart keeps the log of the start; only the user's start began it afresh.
    QVERIFY(recorder->log.contains("\nkby_nuvix exit 4\n"));
    QCOMPARE(recorder->logRestarts, 1);

    click();
    QTRY_COMPARE_WITH_TIMEOUT(statusText(), QString("stopped"), 5000);
    QCOMPARE(temp->ingestFiles(), QStringList());
}

void SupervisionTest::alwaysOnInputEndExtractsAgain()
{
    setAlwaysOn(true);
    prepareStart({"http://127.0.0.1:1/v", "http://127.0.0.1:1/a"});
    // An eof ending always extracts again rather than reusing links, so three runs need three
    // extractions.
    engine->setSteps({"out {\"event\":\"eof\"}", "exit 0"});
    // The third run waits for the stop, so the test can end it with a click.
    engine->setSteps(3, {"wait-stop 30"});
    click();
    waitForRuns(3, 20000);
    QCOMPARE(ytDlpRuns(), 3);
    QCOMPARE(recorder->log.count("\nalways on: extracting again\n"), 2);
    QVERIFY(!recorder->log.contains("same links"));
    QCOMPARE(session->videoUrl(), QString("http://127.0.0.1:1/v"));
    QCOMPARE(session->audioUrl(), QString("http://127.0.0.1:1/a"));
    click();
    QTRY_COMPARE_WITH_TIMEOUT(statusText(), QString("stopped"), 5000);
}

void SupervisionTest::stopWhileReconnectingCancels()
{
    setAlwaysOn(true);
    // A 1.5 s restart delay leaves time to click while the session is reconnecting.
    session->setRestartDelayMs(1500);
    prepareStart({"http://127.0.0.1:1/m"});
    engine->setSteps({"exit 4"});
    click();
    QTRY_COMPARE_WITH_TIMEOUT(statusText(), QString("reconnecting"), 10000);
    QVERIFY(buttonLooksRunning());
    QVERIFY(buttonEnabled());
    const int extractions = ytDlpRuns();

    // A stop while reconnecting takes effect at once. The pending restart neither launches the
    // engine nor extracts.
    click();
    QCOMPARE(statusText(), QString("stopped"));
    QVERIFY(!buttonLooksRunning());
    QTest::qWait(session->restartDelay() + 500);
    QCOMPARE(statusText(), QString("stopped"));
    QCOMPARE(engine->runs().size(), 1);
    QCOMPARE(ytDlpRuns(), extractions);
}

void SupervisionTest::alwaysOffWhileReconnecting()
{
    setAlwaysOn(true);
    session->setRestartDelayMs(800);
    prepareStart({"http://127.0.0.1:1/m"});
    // Under always-on, an exit 0 without eof still leads to reconnecting.
    engine->setSteps({"exit 0"});
    click();
    QTRY_COMPARE_WITH_TIMEOUT(statusText(), QString("reconnecting"), 10000);
    const int extractions = ytDlpRuns();
    // Turning always-on off leaves the status at reconnecting until the wait ends. It then ends as
    // disconnected instead of starting a new run.
    setAlwaysOn(false);
    QCOMPARE(statusText(), QString("reconnecting"));
    QTRY_COMPARE_WITH_TIMEOUT(statusText(), QString("disconnected"), 5000);
    QVERIFY(!buttonLooksRunning());
    QCOMPARE(engine->runs().size(), 1);
    QCOMPARE(ytDlpRuns(), extractions);
}

void SupervisionTest::stopWhileExtracting()
{
    setAlwaysOn(true);
    prepareStart({"http://127.0.0.1:1/m"});
    // hls.sleep in the extractor's folder holds 30, and with it the extractor keeps sleeping, so
    // the click lands during extraction.
    QFile sleep(ytDlpDir() + "/hls.sleep");
    QVERIFY(sleep.open(QIODevice::WriteOnly));
    sleep.write("30\n");
    sleep.close();
    click();
    // The status reads extracting... straight after the click, before the extractor has run.
    QCOMPARE(statusText(), QString("extracting..."));
    QTRY_VERIFY_WITH_TIMEOUT(ytDlpRuns() == 1, 5000);
    click();
    QTRY_COMPARE_WITH_TIMEOUT(statusText(), QString("stopped"), 5000);
    QTest::qWait(session->restartDelay() + 300);
    QCOMPARE(statusText(), QString("stopped"));
    QVERIFY(engine->runs().isEmpty());
}

void SupervisionTest::shutdownWhileExtractingKillsAndIgnores()
{
    setAlwaysOn(true);
    // A 600 ms extraction time-out would fire during the wait below if shutdown left it armed.
    session->setExtractTimeoutMs(600);
    prepareStart({"http://127.0.0.1:1/m"});
    QFile sleep(ytDlpDir() + "/hls.sleep");
    QVERIFY(sleep.open(QIODevice::WriteOnly));
    sleep.write("30\n");
    sleep.close();
    click();
    // Everything yt-dlp prints has reached the log; then it only sleeps.
    QTRY_VERIFY_WITH_TIMEOUT(recorder->log.contains("http://127.0.0.1:1/m\n"), 5000);
    QVERIFY(session->extractorProcess()->state() == QProcess::Running);
    const qint64 pid = session->extractorProcess()->processId();
    // shutdown must end the running extractor; isShutDown reports it at once.
    session->shutdown();
    QVERIFY(session->isShutDown());
    QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), 5000);
    const QString status = statusText();
    const QString logAtShutdown = recorder->log;
    // Past the extraction time-out and a restart delay: nothing acts any more.
    QTest::qWait(session->extractTimeout() + session->restartDelay() + 500);
    QCOMPARE(statusText(), status);
    // The log is unchanged since shutdown, with no time-out line, and no engine run was started.
    QVERIFY2(recorder->log == logAtShutdown, qPrintable(recorder->log.mid(logAtShutdown.size())));
    QVERIFY(!recorder->log.contains("Timed out"));
    QVERIFY(engine->runs().isEmpty());
    QCOMPARE(ytDlpRuns(), 1);
}

void SupervisionTest::shutdownWhileEngineRuns()
{
    setAlwaysOn(true);
    engine->setSteps({"out {\"event\":\"running\"}", "wait-stop 30"});
    session->launchEngine("http://h/m", QString(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(statusText(), QString("running"), 10000);
    // The pid is taken before shutdown, so the process can be checked after the session has let go
    // of it.
    const qint64 pid = session->engineProcess()->processId();
    session->shutdown();
    // The close waits for the engine, so it is gone and its file removed now.
    QVERIFY(processGone(pid));
    QCOMPARE(temp->ingestFiles(), QStringList());
    QVERIFY(recorder->log.contains("stop: closing SRT\n"));
    QTest::qWait(session->restartDelay() + 300);
    // Always-on queued nothing during the shutdown, so the run count stays at one.
    QCOMPARE(engine->runs().size(), 1);
    QVERIFY(!session->isRestartPending());
}

void SupervisionTest::destroyWhileEngineRuns()
{
    engine->setSteps({"out {\"event\":\"running\"}", "sleep 30"});
    session->launchEngine("http://h/m", QString(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(statusText(), QString("running"), 10000);
    const qint64 pid = session->engineProcess()->processId();
    // Without a shutdown first: the dying process must not reach the dying session.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Destroyed while process"));
    // Resetting the owning pointer destroys the session while the engine still sleeps.
    session.reset();
    QVERIFY(processGone(pid));
}

void SupervisionTest::srtModesReachTheEngine_data()
{
    // clang-format off
    QTest::addColumn<bool>("live");
    QTest::addColumn<bool>("listener");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("latency");
    QTest::addColumn<QString>("passphrase");
    QTest::addColumn<QString>("srtUrl");
    QTest::addColumn<int>("statsInterval");

    // The file caller keeps the address of the plain overload. The passphrase with blanks and
    // quotes reaches only the input file.
    QTest::newRow("file caller with passphrase: the address of old")
        << false << false << "127.0.0.1" << "" << "pass phrase \"10\"" << "srt://127.0.0.1:9001?streamid=cam%201%2Alossless"
        << 1;
    // Live listener on every address: empty host, streamid without the suffix, and a stats
    // interval of 5.
    QTest::newRow("live listener on every address, latency")
        << true << true << "" << "200" << "" << "srt://:9001?streamid=cam%201&transtype=live&mode=listener&latency=200"
        << 5;
    // A stats interval of 0 drops --stats-interval from the arguments altogether.
    QTest::newRow("file with latency, no figures") << false << false << "10.0.0.5" << "120" << "secretsecret"
                                                   << "srt://10.0.0.5:9001?streamid=cam%201%2Alossless&latency=120"
                                                   << 0;
    // clang-format on
}

void SupervisionTest::srtModesReachTheEngine()
{
    QFETCH(bool, live);
    QFETCH(bool, listener);
    QFETCH(QString, host);
    QFETCH(QString, latency);
    QFETCH(QString, passphrase);
    QFETCH(QString, srtUrl);
    QFETCH(int, statsInterval);
    job.srt.host = host;
    job.srt.live = live;
    job.srt.listener = listener;
    job.srt.latency = latency;
    job.srt.passphrase = passphrase;
    session->setJob(job);
    session->setStatsInterval(statsInterval);
    engine->setSteps({"exit 0"});
    session->launchEngine("http://h/m", QString(), QString(), "https://video.example/p");
    waitForRuns(1);
    const QJsonObject run = engine->runs().first();
    QStringList args;
    for (const QJsonValue &v : run.value("args").toArray())
        args << v.toString();
    // args.mid(2, 2) is the --srt-url pair, which comes after --input-file and its path.
    QCOMPARE(args.mid(2, 2), (QStringList{"--srt-url", srtUrl}));
    const int statsAt = args.indexOf("--stats-interval");
    // The flag is present exactly when the interval is above 0, followed by the number.
    QCOMPARE(statsAt >= 0, statsInterval > 0);
    if (statsInterval > 0)
        QCOMPARE(args.value(statsAt + 1), QString::number(statsInterval));
    // The passphrase goes through the owner-only input file, never the command line.
    QCOMPARE(run.value("input_text").toString(),
             ingestFileText("https://video.example/p", 0, "http://h/m", QString(), QString(), passphrase));
    if (!passphrase.isEmpty()) {
        // No argument holds the word pass, and the log never shows the phrase.
        for (const QString &arg : args)
            QVERIFY2(!arg.contains("pass"), qPrintable(arg));
        QVERIFY(!recorder->log.contains(passphrase));
    }
    QTRY_COMPARE_WITH_TIMEOUT(statusText(), QString("finished"), 10000);
}

void SupervisionTest::statsAndListenerStatuses()
{
    job.srt.listener = true;
    job.srt.port = "9301";
    session->setJob(job);
    QList<SrtStats> figures;
    // statsChanged is collected, so the figures of the one srt_stats event can be checked field by
    // field.
    connect(session.get(), &RelaySession::statsChanged, this,
            [&figures](const SrtStats &s) { figures << s; });
    engine->setSteps({"out {\"event\":\"opening_inputs\"}", "out {\"event\":\"srt_listening\"}", "sleep 0.2",
                      "out {\"event\":\"srt_connected\"}", "out {\"event\":\"running\"}", "sleep 0.2",
                      "out {\"event\":\"srt_stats\",\"mbps\":6.21,\"rtt_ms\":3.1,\"sent\":2000,\"lost\":3,"
                      "\"retrans\":2,\"buffer_ms\":14,\"bytes\":1234567}",
                      "err SRT stats: 1234567 bytes in 2000 packets, lost 3, retransmitted 2, RTT 3.1 ms",
                      "out {\"event\":\"eof\"}", "exit 0"});
    session->launchEngine("http://h/m", QString(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(recorder->log.contains("\nkby_nuvix exit 0\n"), 10000);
    // srt_listening names the port, and the stats event adds rate, RTT and loss. 6.21 is printed
    // as 6.2 and 3.1 ms as 3; 3 lost of 2000 sent is 0.15%, printed 0.1%. finished appears twice,
    // once for eof and once at the exit.
    QCOMPARE(recorder->statuses,
             (QStringList{"starting...", "opening inputs...", "waiting for a receiver on port 9301",
                          "srt connected", "running", "running  6.2 Mb/s  RTT 3 ms  loss 0.1%", "finished",
                          "finished"}));
    QCOMPARE(figures.size(), 1);
    QCOMPARE(figures.first().bytes, 1234567);
    QCOMPARE(figures.first().retrans, 2);
    // The end summary is the engine's log line, copied like any other.
    QVERIFY(recorder->log.contains(
        "SRT stats: 1234567 bytes in 2000 packets, lost 3, retransmitted 2, RTT 3.1 ms\n"));
}

void SupervisionTest::refusalAdviceInTheStatus_data()
{
    // clang-format off
    QTest::addColumn<bool>("alwaysOn");
    QTest::addColumn<bool>("hintEvent");
    QTest::addColumn<QString>("status");
    const QString advice = "the receiver expects live mode; add transtype=live to the SRT address";
    QTest::newRow("once") << false << true << advice;
    QTest::newRow("always on") << true << true << "reconnecting: " + advice;
    // Words on standard error are for the log only: they never set the status.
    QTest::newRow("only the log line") << false << false << "disconnected";
    // clang-format on
}

void SupervisionTest::refusalAdviceInTheStatus()
{
    QFETCH(bool, alwaysOn);
    QFETCH(bool, hintEvent);
    QFETCH(QString, status);
    setAlwaysOn(alwaysOn);
    // A 5 s restart delay keeps the restart pending while the status is read.
    session->setRestartDelayMs(5000);
    const QString logLine =
        "2026-01-31 18:05:09  SRT hint: the receiver expects live mode; add transtype=live to "
        "the SRT address";
    QStringList steps{
        "err 2026-01-31 18:05:09  SRT connect failed: Connection setup failure: connection rejected",
        "err " + logLine};
    // Only the srt_hint event carries the advice into the status; the stderr line with the same
    // words goes only to the log.
    if (hintEvent)
        steps << "out {\"event\":\"srt_hint\",\"detail\":\"use_live\",\"text\":\"the receiver expects live "
                 "mode; add transtype=live to the SRT address\"}";
    steps << "sleep 0.2"
          << "out {\"event\":\"error\",\"detail\":\"mux_open_failed\"}"
          << "exit 3";
    engine->setSteps(steps);
    session->launchEngine("http://h/m", QString(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(recorder->log.contains("\nkby_nuvix exit 3\n"), 10000);
    // Without always-on the advice stays after the error instead of disconnected. With always-on
    // it is prefixed by "reconnecting: ".
    QTRY_COMPARE_WITH_TIMEOUT(statusText(), status, 5000);
    QVERIFY(recorder->log.contains(logLine + "\n"));
    if (hintEvent)
        QVERIFY(recorder->sawInOrder(
            {"the receiver expects live mode; add transtype=live to the SRT address", status}));
    else
        QVERIFY(!recorder->statuses.contains(
            "the receiver expects live mode; add transtype=live to the SRT address"));
    QCOMPARE(session->isRestartPending(), alwaysOn);
}

void SupervisionTest::lossAdviceStaysWhileTheRunGoesOn()
{
    const QString advice =
        "the link loses packets; live mode survives it: add transtype=live&latency=120 to the SRT address";
    const QString stats = "out {\"event\":\"srt_stats\",\"mbps\":0.21,\"rtt_ms\":10.6,\"sent\":200,"
                          "\"lost\":40,\"retrans\":10,\"buffer_ms\":3000,\"bytes\":250000}";
    engine->setSteps({"out {\"event\":\"srt_connected\"}", "out {\"event\":\"running\"}", stats,
                      "out {\"event\":\"srt_hint\",\"detail\":\"lossy_link\",\"text\":\"" + advice + "\"}",
                      "sleep 0.2", stats, "sleep 0.2", "out {\"event\":\"eof\"}", "exit 0"});
    session->launchEngine("http://h/m", QString(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(recorder->log.contains("\nkby_nuvix exit 0\n"), 10000);
    // 0.21 Mb/s is printed as 0.2 and 10.6 ms rounds to 11. 40 lost of 200 sent is 20.0%.
    const QString figures = "running  0.2 Mb/s  RTT 11 ms  loss 20.0%";
    // The advice while the run still goes on, and beside the figures that follow it.
    QVERIFY2(recorder->sawInOrder({figures, advice, figures + ": " + advice, "finished"}),
             qPrintable(recorder->statuses.join(" | ")));
}

QTEST_GUILESS_MAIN(SupervisionTest)
#include "supervision_test.moc"
