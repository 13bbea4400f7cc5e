/*
 * Checks the pure helpers that turn the engine's output and exit into what the session shows:
 * splitting stdout chunks into lines, reading each line as a JSON event, turning events and SRT
 * figures into status text, and sorting an exit into kinds of ending. Each check feeds a literal
 * line or code and compares the result. Most checks are data-driven, with a _data slot filling
 * rows that the matching slot reads through QFETCH. The one piece of shared state is the engine
 * program set by setEngineProgramForTests, which libraryFolder sets and clears again within
 * itself.
 */
#include "engine_events.h"
#include "engine_launch.h"

#include <QtTest>

// Built with QTEST_GUILESS_MAIN, so it runs under a QCoreApplication and needs no display.
class EngineEventsTest : public QObject
{
    Q_OBJECT

private slots:
    void lineBuffering();
    void eventStatus_data();
    void eventStatus();
    void exitLogText();
    void exitClassification_data();
    void exitClassification();
    void blankStderr_data();
    void blankStderr();
    void libraryFolder();
    void srtStats_data();
    void srtStats();
    void listeningAndHints_data();
    void listeningAndHints();
};

void EngineEventsTest::lineBuffering()
{
    QString buffer;
    // An empty chunk on an empty buffer gives no lines and leaves the buffer empty.
    QCOMPARE(takeEngineLines(buffer, ""), QStringList());
    QCOMPARE(buffer, QString());

    // A line split over chunks comes out once, when its line feed arrives.
    QCOMPARE(takeEngineLines(buffer, "{\"event\":\"run"), QStringList());
    QCOMPARE(buffer, QString("{\"event\":\"run"));
    QCOMPARE(takeEngineLines(buffer, "ning\"}"), QStringList());
    // The finished line comes back without its line feed, and the buffer is left empty.
    QCOMPARE(takeEngineLines(buffer, "\n"), QStringList{"{\"event\":\"running\"}"});
    QCOMPARE(buffer, QString());

    // Two lines and the start of a third; carriage returns and blanks trimmed.
    QCOMPARE(takeEngineLines(buffer, "  {\"event\":\"eof\"}\r\n\n{\"a\":1}\r\n{\"ev"),
             (QStringList{"{\"event\":\"eof\"}", "", "{\"a\":1}"}));
    // The blank line between "\r\n" and "\n" comes out as an empty string and is not dropped; the
    // unfinished "{\"ev" waits in the buffer for the next chunk.
    QCOMPARE(buffer, QString("{\"ev"));
}

void EngineEventsTest::eventStatus_data()
{
    // clang-format off
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("status"); // null: nothing changes

    QTest::newRow("opening") << "{\"event\":\"opening_inputs\"}" << "opening inputs...";
    QTest::newRow("connected") << "{\"event\":\"srt_connected\"}" << "srt connected";
    QTest::newRow("running") << "{\"event\":\"running\"}" << "running";
    QTest::newRow("eof") << "{\"event\":\"eof\"}" << "finished";
    // An error's detail follows "failed: " only when it is a non-empty string; an empty, missing
    // or non-string detail gives plain "failed".
    QTest::newRow("error with detail") << "{\"event\":\"error\",\"detail\":\"mux_open_failed\"}"
                                       << "failed: mux_open_failed";
    QTest::newRow("error, empty detail") << "{\"event\":\"error\",\"detail\":\"\"}" << "failed";
    QTest::newRow("error, no detail") << "{\"event\":\"error\"}" << "failed";
    QTest::newRow("error, detail not a string") << "{\"event\":\"error\",\"detail\":5}" << "failed";
    QTest::newRow("blanks inside") << "{ \"event\" : \"running\" }" << "running";
    // Every row from here down is no known event, because the name does not match exactly or the
    // line is not a JSON object with a string event, and gives a null status.
    QTest::newRow("unknown event") << "{\"event\":\"bitrate\"}" << QString();
    QTest::newRow("case matters") << "{\"event\":\"Running\"}" << QString();
    QTest::newRow("empty event") << "{\"event\":\"\"}" << QString();
    QTest::newRow("no event key") << "{\"detail\":\"x\"}" << QString();
    QTest::newRow("event not a string") << "{\"event\":1}" << QString();
    QTest::newRow("plain text") << "running" << QString();
    QTest::newRow("array") << "[\"running\"]" << QString();
    QTest::newRow("partial json") << "{\"event\":\"running\"" << QString();
    QTest::newRow("empty line") << "" << QString();
    // clang-format on
}

void EngineEventsTest::eventStatus()
{
    QFETCH(QString, line);
    QFETCH(QString, status);
    const QString got = statusForEngineEvent(line);
    // QCOMPARE counts a null and an empty QString as equal, so this line is what tells "nothing
    // changes" apart from an empty status.
    QCOMPARE(got.isNull(), status.isNull());
    QCOMPARE(got, status);
}

void EngineEventsTest::exitLogText()
{
    QCOMPARE(engineExitLogText(0), QString("\nkby_nuvix exit 0\n"));
    QCOMPARE(engineExitLogText(3), QString("\nkby_nuvix exit 3\n"));
    // The code is written as a signed int: 0xC0000135 is 3221225781, and less 2^32 that is
    // -1073741515.
    QCOMPARE(engineExitLogText(static_cast<int>(0xC0000135u)), QString("\nkby_nuvix exit -1073741515\n"));
}

void EngineEventsTest::exitClassification_data()
{
    // clang-format off
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("crashed");
    QTest::addColumn<QString>("stderrText");
    QTest::addColumn<int>("ending");

    const QString loader = "kby_nuvix: error while loading shared libraries: libsrt.so.1.5: "
                           "cannot open shared object file: No such file or directory\n";
    // InputEnded needs both code 0 and a normal exit; a crash that reports 0 is Other.
    QTest::newRow("input ended") << 0 << false << "" << int(EngineEnding::InputEnded);
    QTest::newRow("zero after a crash") << 0 << true << "" << int(EngineEnding::Other);
    QTest::newRow("mux failed") << 3 << false << "" << int(EngineEnding::Other);
    // LibraryMissing needs both code 127 and the loader's words on stderr; either one alone gives
    // Other.
    QTest::newRow("loader") << 127 << false << loader << int(EngineEnding::LibraryMissing);
    QTest::newRow("127 without the loader's words") << 127 << false << "boom\n" << int(EngineEnding::Other);
    QTest::newRow("loader words with another code") << 2 << false << loader << int(EngineEnding::Other);
    // clang-format on
}

void EngineEventsTest::exitClassification()
{
    QFETCH(int, code);
    QFETCH(bool, crashed);
    QFETCH(QString, stderrText);
    QFETCH(int, ending);
    // The crashed column picks CrashExit or NormalExit for the exit status.
    QCOMPARE(int(classifyEngineExit(code, crashed ? QProcess::CrashExit : QProcess::NormalExit, stderrText)),
             ending);
}

void EngineEventsTest::blankStderr_data()
{
    // clang-format off
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("hasText");
    QTest::newRow("empty") << "" << false;
    // Spaces, tabs and carriage returns all count as blank.
    QTest::newRow("blank lines") << " \n\t\r\n  \n" << false;
    QTest::newRow("one word") << "\n  x \n" << true;
    // clang-format on
}

void EngineEventsTest::blankStderr()
{
    QFETCH(QString, text);
    QFETCH(bool, hasText);
    QCOMPARE(hasNonBlankLine(text), hasText);
}

void EngineEventsTest::libraryFolder()
{
    // The library folder sits two levels above the bin folder: "/opt/nuvix/app/bin" leads to
    // "/opt/nuvix" plus "/ffmpeg-lib/linux/lib".
    QCOMPARE(ffmpegLibraryFolder("/opt/nuvix/app/bin"), QString("/opt/nuvix/ffmpeg-lib/linux/lib"));
    QCOMPARE(engineProgram("/opt/nuvix/app/bin"), QString("/opt/nuvix/app/bin/kby_nuvix"));
    setEngineProgramForTests("/x/fake");
    QCOMPARE(engineProgram("/opt/nuvix/app/bin"), QString("/x/fake"));
    // An empty string brings back the default program; without this step the fake path would stay
    // set for the checks that run later.
    setEngineProgramForTests(QString());
    QCOMPARE(engineProgram("/opt/nuvix/app/bin"), QString("/opt/nuvix/app/bin/kby_nuvix"));

    QProcessEnvironment env;
    env.insert("LD_LIBRARY_PATH", "/usr/local/lib");
    // For a missing folder the helper returns the warning and leaves the variable untouched.
    QCOMPARE(addLibraryFolder(env, "/f/lib", false), QString("FFmpeg DLL folder not found: /f/lib\n"));
    QCOMPARE(env.value("LD_LIBRARY_PATH"), QString("/usr/local/lib"));
    // For a folder that exists, it goes in front of the old value with a ':' between them.
    QCOMPARE(addLibraryFolder(env, "/f/lib", true), QString("DLL path: /f/lib\n"));
    QCOMPARE(env.value("LD_LIBRARY_PATH"), QString("/f/lib:/usr/local/lib"));

    // No previous value: no empty entry, which would mean the working folder.
    QProcessEnvironment bare;
    addLibraryFolder(bare, "/f/lib", true);
    QCOMPARE(bare.value("LD_LIBRARY_PATH"), QString("/f/lib"));
}

void EngineEventsTest::srtStats_data()
{
    // clang-format off
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("isStats");
    QTest::addColumn<QString>("status");
    // Worked figures: 6.21 Mb/s shows as 6.2, an RTT of 3.1 ms shows as 3, and 0 lost of 12345
    // sent gives a loss of 0.0%.
    QTest::newRow("as the engine writes it")
        << R"({"event":"srt_stats","mbps":6.21,"rtt_ms":3.1,"sent":12345,"lost":0,"retrans":2,"buffer_ms":14,"bytes":1234567})"
        << true << "running  6.2 Mb/s  RTT 3 ms  loss 0.0%";
    // 25 lost of 1000 sent is 2.5%; 120.6 ms rounds to 121 and 0.46 Mb/s to 0.5.
    QTest::newRow("loss as a share of sent packets")
        << R"({"event":"srt_stats","mbps":0.46,"rtt_ms":120.6,"sent":1000,"lost":25,"retrans":30,"buffer_ms":0,"bytes":5})"
        << true << "running  0.5 Mb/s  RTT 121 ms  loss 2.5%";
    // With nothing sent the loss shows 0.0% rather than being a division by zero.
    QTest::newRow("nothing sent yet")
        << R"({"event":"srt_stats","mbps":0,"rtt_ms":0,"sent":0,"lost":0,"retrans":0,"buffer_ms":0,"bytes":0})"
        << true << "running  0.0 Mb/s  RTT 0 ms  loss 0.0%";
    QTest::newRow("another event") << R"({"event":"running"})" << false << "";
    QTest::newRow("not JSON") << "srt_stats" << false << "";
    // clang-format on
}

void EngineEventsTest::srtStats()
{
    QFETCH(QString, line);
    QFETCH(bool, isStats);
    QFETCH(QString, status);
    SrtStats stats;
    // -1 marks the struct as untouched, so the check for non-stats lines can show that parsing
    // left it alone.
    stats.bytes = -1;
    QCOMPARE(parseSrtStatsEvent(line, stats), isStats);
    // Figures are not a status of their own: the session makes them one.
    QVERIFY(statusForEngineEvent(line).isNull() || !isStats);
    if (!isStats) {
        QCOMPARE(stats.bytes, qint64(-1));
        return;
    }
    QCOMPARE(srtStatsStatus(stats), status);
    // The event's name is its "event" field, and here that is the stats event.
    QCOMPARE(engineEventName(line), QString("srt_stats"));
}

void EngineEventsTest::listeningAndHints_data()
{
    // clang-format off
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("text");
    // Kinds are kept as ints so the data table can hold them.
    const int hint = int(EngineEvent::Kind::SrtHint);
    const int none = int(EngineEvent::Kind::None);
    QTest::newRow("live expected")
        << R"({"event":"srt_hint","detail":"use_live","text":"the receiver expects live mode; add transtype=live to the SRT address"})"
        << hint << "use_live" << "the receiver expects live mode; add transtype=live to the SRT address";
    // The hint's text is trimmed at both ends.
    QTest::newRow("file expected, text trimmed")
        << R"({"event":"srt_hint","detail":"use_file","text":" the receiver expects file mode; remove transtype=live from the SRT address  "})"
        << hint << "use_file" << "the receiver expects file mode; remove transtype=live from the SRT address";
    QTest::newRow("a code this side does not know keeps its words")
        << R"({"event":"srt_hint","detail":"use_other","text":"ask the receiver's owner"})" << hint << "use_other"
        << "ask the receiver's owner";
    // Text that is only blanks makes the line no event at all: the kind is None, and the detail
    // and text are cleared even though the detail is known.
    QTest::newRow("no words: nothing to show") << R"({"event":"srt_hint","detail":"use_live","text":"  "})" << none
                                               << "" << "";
    // The human log line is only copied to the log now; it is no event.
    QTest::newRow("the log line of old")
        << "2026-01-31 18:05:09  SRT hint: the receiver expects live mode; add transtype=live to the SRT address" << none
        << "" << "";
    QTest::newRow("listening") << R"({"event":"srt_listening"})" << int(EngineEvent::Kind::SrtListening) << ""
                               << "";
    QTest::newRow("error with its detail") << R"({"event":"error","detail":"mux_open_failed"})"
                                           << int(EngineEvent::Kind::Error) << "mux_open_failed" << "";
    QTest::newRow("eof") << R"({"event":"eof"})" << int(EngineEvent::Kind::InputEnded) << "" << "";
    // source_lost keeps its detail as the reason for the loss.
    QTest::newRow("source lost") << R"({"event":"source_lost","detail":"read_timeout"})"
                                 << int(EngineEvent::Kind::SourceLost) << "read_timeout" << "";
    QTest::newRow("source restored") << R"({"event":"source_restored"})" << int(EngineEvent::Kind::SourceRestored)
                                     << "" << "";
    QTest::newRow("an unknown event") << R"({"event":"cheers"})" << none << "" << "";
    // Held output: every reason for a loss is read, the session treats them alike.
    QTest::newRow("source lost, stalled") << R"({"event":"source_lost","detail":"stalled"})"
                                          << int(EngineEvent::Kind::SourceLost) << "stalled" << "";
    QTest::newRow("source lost, refused") << R"({"event":"source_lost","detail":"refused"})"
                                          << int(EngineEvent::Kind::SourceLost) << "refused" << "";
    QTest::newRow("source restored") << R"({"event":"source_restored"})" << int(EngineEvent::Kind::SourceRestored)
                                     << "" << "";
    // clang-format on
}

void EngineEventsTest::listeningAndHints()
{
    QFETCH(QString, line);
    QFETCH(int, kind);
    QFETCH(QString, detail);
    QFETCH(QString, text);
    const EngineEvent event = parseEngineEvent(line);
    QCOMPARE(int(event.kind), kind);
    QCOMPARE(event.detail, detail);
    QCOMPARE(event.text, text);
    // The session passes events on by name; a line that is no event has none.
    QCOMPARE(event.name, kind == int(EngineEvent::Kind::None) ? QString() : engineEventName(line));
    // Neither listening, advice nor the source's coming and going is a status by
    // itself: the session makes the first two one and leaves the status for the others.
    if (event.kind != EngineEvent::Kind::Error && event.kind != EngineEvent::Kind::InputEnded)
        QVERIFY(statusForEngineEvent(line).isNull());
    // srtListeningStatus takes the port as text and does not depend on the row, so it is checked
    // the same way in every row.
    QCOMPARE(srtListeningStatus("9001"), QString("waiting for a receiver on port 9001"));
}

QTEST_GUILESS_MAIN(EngineEventsTest)
#include "engine_events_test.moc"
