/*
 * Runs the built nuvix-relay binary as a child process, in an environment with no display, against
 * a fixture (`rig`). The fixture supplies the settings store, a fake yt-dlp working folder, an SRT
 * listener and a temporary folder. Each test follows the same order: `init` sets the fixture up,
 * the test prepares the listener and the fake yt-dlp's answer, `startRelay` launches the program,
 * and `waitForExit` or polling of `statuses` observes it. `cleanup` then kills any relay still
 * running and tears the fixture down. Standard output carries time-stamped status lines and
 * standard error carries the log; both are gathered into `out` and `err`, so the readers can be
 * called again and again.
 */
#include "presets.h"
#include "relay_options.h"
#include "stop_event.h"
#include "relay_test_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <csignal>
#include <memory>

// nuvix-relay as a process on a machine without a display: the real engine, a
// fake yt-dlp naming media on loopback HTTP, a loopback SRT listener.
class RelayProgramTest : public QObject
{
    Q_OBJECT

private slots:
    // Checks once that both programs are built and generates one long and one short media file for
    // all tests to share.
    void initTestCase();
    void init();
    void cleanup();

    void linksQtCoreOnly();
    void badArguments_data();
    void badArguments();
    void finishedRun();
    void failures_data();
    void failures();
    void signalWhileStreaming_data();
    void signalWhileStreaming();
    void alwaysOnThroughReceiverDrop();
    void signalDuringVersionCheck_data();
    void signalDuringVersionCheck();
    void oldYtDlpIsCalledOut();
    void passphraseOffTheCommandLine_data();
    void passphraseOffTheCommandLine();
    void looseSettingsAreTightened();

private:
    // Port 0 lets the listener pick a free port; passing a port lets a test restart the listener
    // where the relay expects it.
    bool startListener(int port = 0) { return rig.startListener({"--port", QString::number(port)}); }
    void startRelay(const QStringList &args, const QProcessEnvironment &extraEnv = {});
    // Waits for the relay's exit; its code, or -1 when it did not end in time.
    int waitForExit(int timeoutMs);
    // Status texts printed so far, without their time stamps.
    QStringList statuses();
    QString relayErr();
    // The number of times the fake yt-dlp was called, as counted by its working folder.
    int extractions() const { return rig.work->calls(); }
    // The relay's child processes (yt-dlp or the engine) right now.
    QList<qint64> children() const { return childProcesses(relay->processId()); }

    // Generated once in `initTestCase` and handed to the fake yt-dlp through `answerWith`.
    QString longMedia;
    QString shortMedia;
    RelayTestFixture rig;
    std::unique_ptr<QProcess> relay;
    // Everything read from the relay so far; `init` clears both, and a test may clear `err`
    // between two runs.
    QString out;
    QString err;
};

void RelayProgramTest::initTestCase()
{
    // Failing here with a message avoids every test below timing out on a program that is missing.
    QVERIFY2(QFileInfo(binDir() + "/nuvix-relay").isExecutable(), "nuvix-relay is not built");
    QVERIFY2(QFileInfo(binDir() + "/kby_nuvix").isExecutable(), "the engine is not built");
    longMedia = generatedTs(40);
    shortMedia = generatedTs(2);
    QVERIFY(!longMedia.isEmpty() && !shortMedia.isEmpty());
}

void RelayProgramTest::init()
{
    // The fixture starts with the long media as its default answer; tests override it with
    // `answerWith`.
    rig.setUp(longMedia);
    out.clear();
    err.clear();
}

void RelayProgramTest::cleanup()
{
    // A relay still running is killed and waited on before `tearDown`, so the fixture is not
    // removed from under a live process.
    if (relay && relay->state() != QProcess::NotRunning) {
        relay->kill();
        relay->waitForFinished(5000);
    }
    relay.reset();
    rig.tearDown();
}

void RelayProgramTest::startRelay(const QStringList &args, const QProcessEnvironment &extraEnv)
{
    relay = std::make_unique<QProcess>();
    // The program must not need a display.
    QProcessEnvironment env = rig.displaylessEnvironment();
    // Extra variables are layered over the display-less environment, replacing any key with the
    // same name.
    env.insert(extraEnv);
    relay->setProcessEnvironment(env);
    relay->start(binDir() + "/nuvix-relay", args);
    QVERIFY(relay->waitForStarted(5000));
}

int RelayProgramTest::waitForExit(int timeoutMs)
{
    // On a timeout nothing is read, and -1 tells the caller the relay is still running.
    if (!relay->waitForFinished(timeoutMs))
        return -1;
    out += QString::fromUtf8(relay->readAllStandardOutput());
    err += QString::fromUtf8(relay->readAllStandardError());
    // A crash or a death by signal gives -1, so it cannot pass for exit code 0.
    return relay->exitStatus() == QProcess::NormalExit ? relay->exitCode() : -1;
}

QStringList RelayProgramTest::statuses()
{
    if (relay)
        out += QString::fromUtf8(relay->readAllStandardOutput());
    // Status lines start with a UTC ISO-8601 time stamp with milliseconds; a line without one is
    // kept with an "UNSTAMPED " prefix, so it fails comparisons instead of vanishing.
    static const QRegularExpression stamped(
        QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (.+)$)"));
    QStringList result;
    // `SkipEmptyParts` drops the empty piece after the final newline.
    for (const QString &line : out.split('\n', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = stamped.match(line);
        result << (m.hasMatch() ? m.captured(1) : QStringLiteral("UNSTAMPED ") + line);
    }
    return result;
}

QString RelayProgramTest::relayErr()
{
    if (relay)
        err += QString::fromUtf8(relay->readAllStandardError());
    return err;
}

void RelayProgramTest::linksQtCoreOnly()
{
    // Lists the binary's shared libraries with `ldd`: Qt Core must appear, while Gui, Widgets and
    // Network must not.
    QProcess ldd;
    ldd.start("ldd", {binDir() + "/nuvix-relay"});
    QVERIFY(ldd.waitForFinished(10000));
    const QString libraries = QString::fromUtf8(ldd.readAllStandardOutput());
    QVERIFY2(libraries.contains("libQt5Core"), qPrintable(libraries));
    QVERIFY2(!libraries.contains("libQt5Gui") && !libraries.contains("libQt5Widgets")
                 && !libraries.contains("libQt5Network"),
             qPrintable(libraries));
}

// Every row must end with exit code 2, no standard output, and the message followed by the usage
// text on standard error.
void RelayProgramTest::badArguments_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");
    const QString link = "https://video.example/watch?v=1";
    const QString srt = "srt://127.0.0.1:9001?streamid=cam";
    QTest::newRow("none") << QStringList{} << "give --link and --srt-url, or --preset";
    QTest::newRow("unknown option") << QStringList{"--link", link, "--srt-url", srt, "--fast"}
                                    << "unknown option --fast";
    QTest::newRow("bad address") << QStringList{"--link", link, "--srt-url", "udp://127.0.0.1:9001"}
                                 << "the SRT address must start with srt://";
    QTest::newRow("unknown preset") << QStringList{"--preset", "nope"} << "no preset named \"nope\"";
    // A preset that lacks a stream id is refused at start, with the preset's name put before the
    // job's problem text.
    QTest::newRow("preset without stream id") << QStringList{"--preset", "no-id"}
                                              << "preset \"no-id\": the SRT address needs a stream id (?streamid=ID)";
    // These file checks happen in the program; `parseRelayArguments` accepts the same command
    // lines.
    QTest::newRow("yt-dlp missing") << QStringList{"--link", link, "--srt-url", srt, "--yt-dlp", "/no/such/yt-dlp"}
                                    << "--yt-dlp: no such file: /no/such/yt-dlp";
    QTest::newRow("slate missing")
        << QStringList{"--link", link, "--srt-url", srt, "--always-on", "--slate-image", "/no/such/slate.png"}
        << "--slate-image: no such file: /no/such/slate.png";
    // clang-format on
}

void RelayProgramTest::badArguments()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    QJsonObject presets;
    // The presets are written before every row, so "no-id" exists and "nope" does not.
    presets.insert("no-id", QJsonObject{{"url", "https://video.example/1"}, {"srtport", "9001"}});
    writePresets(rig.settings->store().get(), presets);

    startRelay(args);
    QCOMPARE(waitForExit(10000), 2);
    QCOMPARE(out, QString());
    // The message, a blank line and then the usage text follow the "nuvix-relay: " prefix.
    QVERIFY2(err.startsWith("nuvix-relay: " + error + "\n\nusage: nuvix-relay --link URL"), qPrintable(err));
    // Nothing was started.
    QCOMPARE(extractions(), 0);
    // Neither yt-dlp nor the engine ran, and no ingest file was left behind.
    QCOMPARE(rig.temp->ingestFiles(), QStringList());
}

void RelayProgramTest::finishedRun()
{
    // The short media lets the engine end by itself, so the run finishes without a signal.
    QVERIFY(startListener());
    rig.answerWith({shortMedia});
    startRelay({"--link", "https://video.example/watch?v=short", "--srt-url",
                QStringLiteral("srt://127.0.0.1:%1?streamid=headless").arg(rig.listener->port()),
                "--max-height", "720", "--yt-dlp", supportScript("fake_yt_dlp")});
    QCOMPARE(waitForExit(60000), 0);
    const QStringList seen = statuses();
    // The first status is printed before extraction starts, and "finished" is the last one.
    QCOMPARE(seen.first(), QString("extracting..."));
    QCOMPARE(seen.last(), QString("finished"));
    QVERIFY2(seen.contains("running"), qPrintable(seen.join(" | ")));
    // One line per change: no status twice in a row.
    for (int i = 1; i < seen.size(); ++i)
        QVERIFY2(seen.at(i) != seen.at(i - 1), qPrintable(seen.join(" | ")));
    // The log goes to standard error: yt-dlp's lines and the engine's.
    QVERIFY(err.contains("\nTry HLS\n$ yt-dlp -g -f bv*[height<=720]"));
    QVERIFY(err.contains("\nkby_nuvix exit 0\n"));
    QVERIFY(!out.contains("kby_nuvix"));
    // The "*" in the pattern lets anything stand between the stream id and "lossless" in the
    // listener's output.
    QVERIFY(rig.listener->waitForOutput("accepted streamid=headless*lossless", 5000));
    QCOMPARE(rig.temp->ingestFiles(), QStringList());
}

// Without addresses, the fake yt-dlp returns no media and the run ends "nothing found"; with media
// but no receiver listening, it ends "disconnected".
void RelayProgramTest::failures_data()
{
    // clang-format off
    QTest::addColumn<bool>("addresses");
    QTest::addColumn<QString>("status");
    QTest::newRow("nothing extracted") << false << "nothing found";
    QTest::newRow("no receiver") << true << "disconnected";
    // clang-format on
}

void RelayProgramTest::failures()
{
    QFETCH(bool, addresses);
    QFETCH(QString, status);
    rig.answerWith(addresses ? QStringList{longMedia} : QStringList{});
    // yt-dlp from the store the window uses.
    {
        auto store = rig.settings->store();
        // With no `--yt-dlp` option, the relay takes the path from the settings store; `sync`
        // writes it out before the relay starts.
        store->setValue("YT_DLP_PATH", supportScript("fake_yt_dlp"));
        store->sync();
    }
    startRelay({"--link", "https://www.youtube.com/watch?v=x", "--srt-url",
                QStringLiteral("srt://127.0.0.1:%1?streamid=x").arg(closedLoopbackPort())});
    // Exit code 1 is used when the run could not start or failed.
    QCOMPARE(waitForExit(60000), 1);
    QCOMPARE(statuses().last(), status);
    QCOMPARE(rig.temp->ingestFiles(), QStringList());
}

void RelayProgramTest::signalWhileStreaming_data()
{
    // clang-format off
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    // clang-format on
}

// Stops a streaming relay with SIGTERM or SIGINT and checks that the stop is orderly and counts as
// success.
void RelayProgramTest::signalWhileStreaming()
{
    QFETCH(int, signalNumber);
    QVERIFY(startListener());
    rig.answerWith({longMedia});
    // From a preset the window saved.
    QJsonObject presets;
    presets.insert("evening-news", QJsonObject{{"url", "https://video.example/watch?v=long"},
                                               {"streamid", "news"},
                                               {"srthost", "127.0.0.1"},
                                               {"srtport", QString::number(rig.listener->port())}});
    writePresets(rig.settings->store().get(), presets);
    startRelay({"--preset", "evening-news", "--yt-dlp", supportScript("fake_yt_dlp")});
    // Polls the status lines until "running" shows up, for up to 30 s.
    QTRY_VERIFY_WITH_TIMEOUT(statuses().contains("running"), 30000);
    QVERIFY(rig.listener->waitForOutput("accepted streamid=news*lossless", 5000));
    // By the time the stream is running, the engine is the relay's only child.
    const QList<qint64> engines = children();
    QCOMPARE(engines.size(), 1);
    const qint64 engine = engines.first();

    // `::kill` returns 0 once the signal has been delivered to the relay.
    QCOMPARE(::kill(static_cast<pid_t>(relay->processId()), signalNumber), 0);
    QCOMPARE(waitForExit(15000), 0);
    // A stop by signal exits with 0 and reports "stopped" as the last status.
    QCOMPARE(statuses().last(), QString("stopped"));
    // The engine was stopped through its stop event, not killed.
    QVERIFY(err.contains("stop: closing SRT\n"));
    QVERIFY(err.contains("\nkby_nuvix exit 0\n"));
    QVERIFY(processGone(engine));
    QCOMPARE(rig.temp->ingestFiles(), QStringList());
    // The engine's stop-event file, whose path is derived from its process id, is removed
    // afterwards.
    QVERIFY(!QFile::exists(QString::fromStdString(stop_event_file_path(engine))));
}

void RelayProgramTest::alwaysOnThroughReceiverDrop()
{
    QVERIFY(startListener());
    const int port = rig.listener->port();
    rig.answerWith({longMedia});
    startRelay({"--link", "https://video.example/watch?v=long", "--srt-url",
                QStringLiteral("srt://127.0.0.1:%1?streamid=keep").arg(port), "--always-on", "--yt-dlp",
                supportScript("fake_yt_dlp")});
    QTRY_VERIFY_WITH_TIMEOUT(statuses().contains("running"), 30000);

    // The receiver goes away: the engine holds the stream and calls again, the relay
    // stays up.
    rig.listener.reset();
    QTRY_VERIFY_WITH_TIMEOUT(statuses().contains("reconnecting"), 30000);
    QVERIFY(relayErr().contains("srt receiver lost (disconnected)\n"));
    // Waiting a second shows that the relay stays running after it reports "reconnecting", rather
    // than exiting.
    QTest::qWait(1000);
    QCOMPARE(relay->state(), QProcess::Running);

    // It comes back on the same port: the stream is sent again, by the same engine.
    QVERIFY(startListener(port));
    QVERIFY(rig.listener->waitForOutput("accepted streamid=keep*lossless", 60000));
    // Only statuses from the last "reconnecting" on count, so the earlier "running" cannot satisfy
    // the check.
    const int reconnectAt = statuses().lastIndexOf("reconnecting");
    QTRY_VERIFY_WITH_TIMEOUT(statuses().mid(reconnectAt).contains("running"), 30000);
    QVERIFY(relayErr().contains("srt receiver back\n"));

    QCOMPARE(::kill(static_cast<pid_t>(relay->processId()), SIGTERM), 0);
    QCOMPARE(waitForExit(15000), 0);
    QCOMPARE(statuses().last(), QString("stopped"));
    // Exactly one engine start across the whole drop and return.
    QCOMPARE(relayErr().count("\nStarting kby_nuvix\n"), 1);
    QVERIFY(!relayErr().contains("\nalways on: "));
    QCOMPARE(rig.temp->ingestFiles(), QStringList());
}

// Reuses the SIGTERM and SIGINT rows.
void RelayProgramTest::signalDuringVersionCheck_data()
{
    // clang-format off
    signalWhileStreaming_data();
    // clang-format on
}

// A yt-dlp that hangs on "--version" must not keep a service manager's stop waiting:
// the check ends with the relay, and takes its child along.
void RelayProgramTest::signalDuringVersionCheck()
{
    QFETCH(int, signalNumber);
    {
        // This file in the fake yt-dlp's working folder makes its "--version" call hang.
        QFile sleep(rig.work->path() + "/version.sleep");
        QVERIFY(sleep.open(QIODevice::WriteOnly));
        sleep.write("30\n");
    }
    rig.answerWith({shortMedia});
    startRelay({"--link", "https://video.example/watch?v=short", "--srt-url",
                QStringLiteral("srt://127.0.0.1:%1?streamid=x").arg(closedLoopbackPort()), "--yt-dlp",
                supportScript("fake_yt_dlp")});
    // The first yt-dlp call is the version check; once it is a child of the relay, that child is
    // the probe.
    QTRY_COMPARE_WITH_TIMEOUT(rig.work->calls(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(children().size(), 1, 5000);
    const qint64 probe = children().first();

    QCOMPARE(::kill(static_cast<pid_t>(relay->processId()), signalNumber), 0);
    // The relay exits with 0 within 5 s, without waiting for the hanging probe.
    QCOMPARE(waitForExit(5000), 0);
    QTRY_VERIFY_WITH_TIMEOUT(processGone(probe), 5000);
    // No extraction ran and no status was printed, because the stop came before extraction began.
    QCOMPARE(rig.work->extractions(), 0);
    QCOMPARE(statuses(), QStringList());
}

// A headless relay has nobody looking at a window: an old yt-dlp is named at start,
// with what to do, and again as the likely cause when the extraction fails.
void RelayProgramTest::oldYtDlpIsCalledOut()
{
    {
        // The fake yt-dlp reports this version, and the empty answer below makes the extraction
        // find nothing.
        QFile version(rig.work->path() + "/version.out");
        QVERIFY(version.open(QIODevice::WriteOnly));
        version.write("2020.01.01\n");
    }
    rig.answerWith({});
    startRelay({"--link", "https://www.youtube.com/watch?v=x", "--srt-url",
                QStringLiteral("srt://127.0.0.1:%1?streamid=x").arg(closedLoopbackPort()), "--yt-dlp",
                supportScript("fake_yt_dlp")});
    QCOMPARE(waitForExit(60000), 1);
    const QString log = relayErr();
    // The version line may be the log's first line or follow a line end.
    QVERIFY2(log.contains("\nyt-dlp 2020.01.01\n") || log.startsWith("yt-dlp 2020.01.01\n"), qPrintable(log));
    // The age in days depends on today's date, so only the text around the number is checked.
    QVERIFY2(log.contains("yt-dlp 2020.01.01 is ") && log.contains(" days old;"), qPrintable(log));
    const QString last = statuses().last();
    // The final status names the old yt-dlp as the likely cause.
    QVERIFY2(last.startsWith("nothing found (likely cause: yt-dlp is ") && last.endsWith(" days old)"),
             qPrintable(last));
}

// Rows cover the file (with and without CRLF) and the environment, and the environment source runs
// once to an IPv4 and once to an IPv6 loopback receiver.
void RelayProgramTest::passphraseOffTheCommandLine_data()
{
    // clang-format off
    // The receiver wants "file pass&1"; the address on the command line has a wrong one,
    // which the passphrase from the file or the environment replaces.
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("host");
    QTest::newRow("file") << "file" << "127.0.0.1";
    QTest::newRow("file with CRLF") << "file-crlf" << "127.0.0.1";
    QTest::newRow("environment") << "env" << "127.0.0.1";
    QTest::newRow("environment, to an IPv6 receiver") << "env" << "::1";
    // clang-format on
}

void RelayProgramTest::passphraseOffTheCommandLine()
{
    QFETCH(QString, source);
    QFETCH(QString, host);
    // The passphrase contains "&", which would end the value if it were written into the address's
    // query.
    QVERIFY(rig.startListener({"--port", "0", "--host", host, "--passphrase", "file pass&1"}));
    rig.answerWith({shortMedia});
    // An IPv6 host has to be bracketed in the address.
    const QString address = host.contains(':') ? "[" + host + "]" : host;
    QStringList args{"--link",
                     "https://video.example/watch?v=short",
                     "--srt-url",
                     QStringLiteral("srt://%1:%2?streamid=secret&passphrase=wrong-pass-1")
                         .arg(address)
                         .arg(rig.listener->port()),
                     "--yt-dlp",
                     supportScript("fake_yt_dlp")};
    QProcessEnvironment env;
    const QString file = rig.work->path() + "/passphrase";
    if (source.startsWith("file")) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(source == "file-crlf" ? "file pass&1\r\nsecond line\n" : "file pass&1\n");
        f.close();
        args << "--srt-passphrase-file" << file;
        // The option wins over the environment.
        env.insert("NUVIX_SRT_PASSPHRASE", "from-the-environment");
    } else {
        env.insert("NUVIX_SRT_PASSPHRASE", "file pass&1");
    }
    startRelay(args, env);
    // Exit 0 with "running" shows that the relay connected with the right passphrase, not the
    // wrong one from the address.
    QCOMPARE(waitForExit(60000), 0);
    QVERIFY2(statuses().contains("running"), qPrintable(err));
    QVERIFY(rig.listener->waitForOutput("accepted streamid=secret*lossless", 5000));
    // The passphrase never appears in the log.
    QVERIFY(!err.contains("file pass"));
}

void RelayProgramTest::looseSettingsAreTightened()
{
    // The window's store as an older build left it: readable by everyone, with a preset's
    // passphrase in it. The relay, which only reads it, still makes it private.
    QJsonObject presets;
    presets.insert("enc", QJsonObject{{"url", "https://video.example/watch?v=short"},
                                      {"streamid", "s"},
                                      {"srthost", "127.0.0.1"},
                                      {"srtport", "9"},
                                      {"srtpassphrase", "preset secret 1"}});
    QString fileName;
    {
        auto store = rig.settings->store();
        writePresets(store.get(), presets);
        store->sync();
        fileName = store->fileName();
    }
    const QString folder = QFileInfo(fileName).absolutePath();
    // Sets the folder to 0755 and the file to 0644, so group and others can read both.
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                              | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                              | QFile::ExeOther));
    QVERIFY(QFile::setPermissions(fileName, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                                | QFile::ReadOther));
    // Ends right after reading its settings: the yt-dlp it is given does not exist.
    startRelay({"--preset", "enc", "--yt-dlp", rig.work->path() + "/no-yt-dlp"});
    QCOMPARE(waitForExit(15000), RELAY_EXIT_USAGE);
    // One log line names the folder and the file together with their former modes in octal.
    QVERIFY2(err.contains("settings: made private to their owner, as they hold SRT passphrases: " + folder
                          + " (was 0755), " + fileName + " (was 0644)\n"),
             qPrintable(err));
    // Every group and other bit must be cleared on both the folder and the file.
    const QFileDevice::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
                                            | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    QCOMPARE(QFileInfo(folder).permissions() & others, QFileDevice::Permissions());
    QCOMPARE(QFileInfo(fileName).permissions() & others, QFileDevice::Permissions());

    // Private already: nothing to say.
    err.clear();
    // The second run finds both already private and prints no "settings:" line.
    startRelay({"--preset", "enc", "--yt-dlp", rig.work->path() + "/no-yt-dlp"});
    QCOMPARE(waitForExit(15000), RELAY_EXIT_USAGE);
    QVERIFY2(!err.contains("settings:"), qPrintable(err));
}

// Runs the tests under a QCoreApplication, with no GUI objects.
QTEST_GUILESS_MAIN(RelayProgramTest)
#include "relay_program_test.moc"
