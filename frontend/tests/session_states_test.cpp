#include "relay_session.h"
#include "session_rig.h"
#include "stop_event.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include <csignal>
#include <memory>

// The session's states against every event that can reach it, with the fake
// yt-dlp and the scriptable stand-in engine: the test holds the session in a state,
// delivers one event and looks at where it went. An event that cannot happen in a
// state (no yt-dlp, engine or timer to send it) is checked to be impossible there.
class SessionStatesTest : public QObject, private SessionRig
{
    Q_OBJECT

public:
    enum class Event {
        Start,
        Stop,
        ExtractionOk,
        ExtractionFails,
        EngineEndsOk,
        EngineFails,
        RestartTimer,
        Shutdown,
        SourceLost,     // the held engine's "source_lost"
        SourceRestored, // the held engine's "source_restored"
        HoldTimer,      // the wait for the engine's own tries is over
    };
    Q_ENUM(Event)

private slots:
    void init();
    void cleanup();

    void transitions_data();
    void transitions();
    void fieldEditsWaitForTheNextStart();
    void untickingAlwaysOnEndsAtTheNextEnding();
    void holdOutputOnlyWithAlwaysOn_data();
    void holdOutputOnlyWithAlwaysOn();
    void lostSourceGetsNewAddressesWithBackOff();
    void untickingAlwaysOnWhileLostEndsTheRun();
    void sameCauseBacksOff();

private:
    void enter(RelayState state, Event event);
    void deliver(Event event);
    void writeFake(const QString &name, const QByteArray &content) const;
    qint64 ytDlpPid() const;
    qint64 enginePid() const;
};

Q_DECLARE_METATYPE(RelayState)
Q_DECLARE_METATYPE(SessionStatesTest::Event)

namespace {

constexpr int WAIT_MS = 10000;
const char RUNNING_EVENT[] = "out {\"event\":\"running\"}";
const char ADDRESS[] = "http://127.0.0.1:1/m";
const char NEW_ADDRESS[] = "http://127.0.0.1:1/new";
const char LOST_EVENT[] = "lost read_failed";
const char TRIGGER[] = "go";

bool isSourceEvent(SessionStatesTest::Event event)
{
    return event == SessionStatesTest::Event::SourceLost || event == SessionStatesTest::Event::SourceRestored;
}

// The engine's steps from the moment the test holds the session in its state:
// the source event waits for the test's trigger; every engine ends at its stop event.
QStringList engineTail(SessionStatesTest::Event event)
{
    if (event == SessionStatesTest::Event::SourceLost)
        return {QStringLiteral("wait-file %1 30").arg(TRIGGER), LOST_EVENT, "wait-stop 30"};
    if (event == SessionStatesTest::Event::SourceRestored)
        return {QStringLiteral("wait-file %1 30").arg(TRIGGER), "restored", "wait-stop 30"};
    return {"wait-stop 30"};
}

bool isRunning(const QProcess *process)
{
    return process && process->state() != QProcess::NotRunning;
}

} // namespace

void SessionStatesTest::init()
{
    setUpRig();
    if (QTest::currentTestFailed())
        return;
    // A YouTube link: no second attempt without HLS after a failed one.
    job.link = "https://www.youtube.com/watch?v=abc";
    session->setJob(job);
}

void SessionStatesTest::cleanup()
{
    tearDownRig();
}

void SessionStatesTest::writeFake(const QString &name, const QByteArray &content) const
{
    QFile file(ytDlp->path() + "/" + name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

qint64 SessionStatesTest::ytDlpPid() const
{
    return isRunning(session->extractorProcess()) ? session->extractorProcess()->processId() : 0;
}

qint64 SessionStatesTest::enginePid() const
{
    return isRunning(session->engineProcess()) ? session->engineProcess()->processId() : 0;
}

// Holds the session in state, prepared so that event can be delivered there.
void SessionStatesTest::enter(RelayState state, Event event)
{
    switch (state) {
    case RelayState::Idle:
        // yt-dlp answers slowly, so a start stays in Extracting.
        writeFake("hls.sleep", "30\n");
        return;
    case RelayState::Extracting:
        // yt-dlp prints its answer and sleeps until the test ends it.
        if (event == Event::ExtractionFails) {
            QVERIFY(ytDlp->setAnswer({}));
            writeFake("hls.err", "ERROR: [youtube] abc: Video unavailable\n");
        } else {
            QVERIFY(ytDlp->setAnswer({"format 96 1280x720 avc1 mp4a", ADDRESS}));
        }
        writeFake("hls.sleep", "30\n");
        engine->setSteps({"wait-stop 30"});
        session->start();
        QTRY_VERIFY_WITH_TIMEOUT(recorder->log.contains(event == Event::ExtractionFails
                                                            ? "Video unavailable\n"
                                                            : QString(ADDRESS) + "\n"),
                                 WAIT_MS);
        break;
    case RelayState::Starting:
        // Silent until its stop event is set. Only an always-on run holds its output.
        job.alwaysOn = isSourceEvent(event);
        session->setJob(job);
        engine->setSteps(engineTail(event));
        session->launchEngine(ADDRESS, QString(), QString());
        break;
    case RelayState::Running:
        job.alwaysOn = isSourceEvent(event);
        session->setJob(job);
        engine->setSteps(QStringList{RUNNING_EVENT} + engineTail(event));
        session->launchEngine(ADDRESS, QString(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(session->state(), RelayState::Running, WAIT_MS);
        break;
    case RelayState::Stopping:
        // Ignores its stop event; it either ends by itself a little later (well
        // within the grace time) or is ended by the test.
        job.alwaysOn = isSourceEvent(event);
        session->setJob(job);
        if (event == Event::EngineEndsOk)
            engine->setSteps({"stop-event", RUNNING_EVENT, "sleep 0.6", "exit 0"});
        else if (isSourceEvent(event))
            engine->setSteps({"stop-event", RUNNING_EVENT, QStringLiteral("wait-file %1 30").arg(TRIGGER),
                              event == Event::SourceLost ? LOST_EVENT : "restored", "sleep 30"});
        else
            engine->setSteps({"stop-event", RUNNING_EVENT, "sleep 30"});
        session->launchEngine(ADDRESS, QString(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(session->state(), RelayState::Running, WAIT_MS);
        session->stop();
        break;
    case RelayState::WaitingToRestart:
        job.alwaysOn = true;
        session->setJob(job);
        session->setRestartDelayMs(event == Event::RestartTimer ? 1000 : 60000);
        engine->setSteps(1, {"exit 4"});
        engine->setSteps(2, {"wait-stop 30"});
        session->launchEngine(ADDRESS, QString(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(session->state(), RelayState::WaitingToRestart, WAIT_MS);
        break;
    case RelayState::SourceLost:
    case RelayState::Reextracting: {
        // An always-on start from the page: the held engine loses its source at once.
        job.alwaysOn = true;
        session->setJob(job);
        const bool searching = state == RelayState::Reextracting;
        session->setHoldReextractDelayMs(searching ? 300 : event == Event::HoldTimer ? 1000 : 60000);
        QVERIFY(ytDlp->setAnswer({"format 96 1280x720 avc1 mp4a", ADDRESS}));
        writeFake("hls.sleep", "30\n");
        QStringList steps{RUNNING_EVENT, LOST_EVENT};
        if (searching && event == Event::ExtractionOk)
            steps << "read-input 30"
                  << "wait-stop 30";
        else
            steps << engineTail(event);
        engine->setSteps(steps);
        session->start();
        QTRY_VERIFY_WITH_TIMEOUT(ytDlpPid() > 0 && recorder->log.contains(QString(ADDRESS) + "\n"), WAIT_MS);
        // The second yt-dlp finds other addresses, or an error, and sleeps.
        if (searching && event == Event::ExtractionFails) {
            QVERIFY(ytDlp->setAnswer({}));
            writeFake("hls.err", "ERROR: [youtube] abc: Video unavailable\n");
        } else if (searching) {
            QVERIFY(ytDlp->setAnswer({"format 96 1280x720 avc1 mp4a", NEW_ADDRESS}));
        }
        QCOMPARE(::kill(static_cast<pid_t>(ytDlpPid()), SIGKILL), 0);
        QTRY_COMPARE_WITH_TIMEOUT(session->state(),
                                  searching ? RelayState::Reextracting : RelayState::SourceLost, WAIT_MS);
        if (!searching)
            break;
        // What the search finds is followed by a long wait, not by the next search.
        session->setHoldReextractDelayMs(60000);
        QTRY_VERIFY_WITH_TIMEOUT(ytDlpPid() > 0, WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(recorder->log.count(event == Event::ExtractionFails
                                                         ? "Video unavailable\n"
                                                         : QString(NEW_ADDRESS) + "\n")
                                     == 1,
                                 WAIT_MS);
        break;
    }
    }
    QCOMPARE(session->state(), state);
}

void SessionStatesTest::deliver(Event event)
{
    switch (event) {
    case Event::Start:
        session->start();
        return;
    case Event::Stop:
        session->stop();
        return;
    case Event::ExtractionOk:
    case Event::ExtractionFails: {
        // yt-dlp ends with what it printed so far.
        const qint64 pid = ytDlpPid();
        QVERIFY2(pid > 0, "no yt-dlp runs in this state");
        QCOMPARE(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
        return;
    }
    case Event::EngineEndsOk: {
        const qint64 pid = enginePid();
        QVERIFY2(pid > 0, "no engine runs in this state");
        if (session->state() == RelayState::Stopping)
            return; // it ends by itself, with exit code 0
        // Its own stop event, set from outside the session: the engine ends with 0
        // as at the end of its input.
        QVERIFY(QTest::qWaitFor([pid] { return signal_stop_event(static_cast<long>(pid)); }, WAIT_MS));
        return;
    }
    case Event::EngineFails: {
        const qint64 pid = enginePid();
        QVERIFY2(pid > 0, "no engine runs in this state");
        QCOMPARE(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
        return;
    }
    case Event::RestartTimer:
        QVERIFY2(session->isRestartPending(), "no restart is pending in this state");
        return; // it fires by itself
    case Event::Shutdown:
        session->shutdown();
        return;
    case Event::SourceLost:
    case Event::SourceRestored:
        QVERIFY2(enginePid() > 0, "no engine runs in this state");
        engine->trigger(TRIGGER);
        return;
    case Event::HoldTimer:
        QVERIFY2(session->isReextractionPending(), "no search for new addresses is due in this state");
        return; // it fires by itself
    }
}

void SessionStatesTest::transitions_data()
{
    // clang-format off
    QTest::addColumn<RelayState>("from");
    QTest::addColumn<Event>("event");
    // False: the event has no sender in this state; checked to be so.
    QTest::addColumn<bool>("possible");
    QTest::addColumn<RelayState>("to");
    // The status after the event; a null string leaves it unchecked.
    QTest::addColumn<QString>("status");

    using S = RelayState;
    using E = Event;
    const QString any;
    const QString stopped = "stopped";
    const QString lost = "source lost, slate on air";
    const QString searching = "source lost, slate on air, looking for new addresses";
    auto row = [](S from, E event, bool possible, S to, const QString &status) {
        static const char *const states[] = {"idle",     "extracting",         "starting",
                                             "running",  "stopping",           "waiting to restart",
                                             "source lost", "reextracting"};
        const QByteArray name =
            QByteArray(QMetaEnum::fromType<Event>().valueToKey(int(event))) + " while " + states[int(from)];
        QTest::newRow(name.constData()) << from << event << possible << to << status;
    };
    // Both outcomes of a sender that does not exist in the state.
    auto impossible = [&row](S from, E ok, E fails, const QString &status) {
        row(from, ok, false, from, status);
        row(from, fails, false, from, status);
    };

    row(S::Idle, E::Start, true, S::Extracting, "extracting...");
    row(S::Idle, E::Stop, true, S::Idle, "");
    impossible(S::Idle, E::ExtractionOk, E::ExtractionFails, "");
    impossible(S::Idle, E::EngineEndsOk, E::EngineFails, "");
    row(S::Idle, E::RestartTimer, false, S::Idle, "");
    row(S::Idle, E::Shutdown, true, S::Idle, "");
    impossible(S::Idle, E::SourceLost, E::SourceRestored, "");
    row(S::Idle, E::HoldTimer, false, S::Idle, "");

    row(S::Extracting, E::Start, true, S::Extracting, "extracting...");
    row(S::Extracting, E::Stop, true, S::Idle, stopped);
    row(S::Extracting, E::ExtractionOk, true, S::Starting, "starting...");
    row(S::Extracting, E::ExtractionFails, true, S::Idle, "ERROR: [youtube] abc: Video unavailable");
    impossible(S::Extracting, E::EngineEndsOk, E::EngineFails, "extracting...");
    row(S::Extracting, E::RestartTimer, false, S::Extracting, "extracting...");
    row(S::Extracting, E::Shutdown, true, S::Idle, any);
    impossible(S::Extracting, E::SourceLost, E::SourceRestored, "extracting...");
    row(S::Extracting, E::HoldTimer, false, S::Extracting, "extracting...");

    row(S::Starting, E::Start, true, S::Starting, "starting...");
    row(S::Starting, E::Stop, true, S::Idle, stopped);
    impossible(S::Starting, E::ExtractionOk, E::ExtractionFails, "starting...");
    row(S::Starting, E::EngineEndsOk, true, S::Idle, "finished");
    row(S::Starting, E::EngineFails, true, S::Idle, "disconnected");
    row(S::Starting, E::RestartTimer, false, S::Starting, "starting...");
    row(S::Starting, E::Shutdown, true, S::Idle, any);
    row(S::Starting, E::SourceLost, true, S::SourceLost, lost);
    row(S::Starting, E::SourceRestored, true, S::Starting, "starting...");
    row(S::Starting, E::HoldTimer, false, S::Starting, "starting...");

    row(S::Running, E::Start, true, S::Running, "running");
    row(S::Running, E::Stop, true, S::Idle, stopped);
    impossible(S::Running, E::ExtractionOk, E::ExtractionFails, "running");
    row(S::Running, E::EngineEndsOk, true, S::Idle, "finished");
    row(S::Running, E::EngineFails, true, S::Idle, "disconnected");
    row(S::Running, E::RestartTimer, false, S::Running, "running");
    row(S::Running, E::Shutdown, true, S::Idle, any);
    row(S::Running, E::SourceLost, true, S::SourceLost, lost);
    row(S::Running, E::SourceRestored, true, S::Running, "running");
    row(S::Running, E::HoldTimer, false, S::Running, "running");

    // Whatever ends the engine now, the user asked for it.
    row(S::Stopping, E::Start, true, S::Stopping, "running");
    row(S::Stopping, E::Stop, true, S::Stopping, "running");
    impossible(S::Stopping, E::ExtractionOk, E::ExtractionFails, "running");
    row(S::Stopping, E::EngineEndsOk, true, S::Idle, stopped);
    row(S::Stopping, E::EngineFails, true, S::Idle, stopped);
    row(S::Stopping, E::RestartTimer, false, S::Stopping, "running");
    row(S::Stopping, E::Shutdown, true, S::Idle, any);
    row(S::Stopping, E::SourceLost, true, S::Stopping, "running");
    row(S::Stopping, E::SourceRestored, true, S::Stopping, "running");
    row(S::Stopping, E::HoldTimer, false, S::Stopping, "running");

    row(S::WaitingToRestart, E::Start, true, S::WaitingToRestart, "reconnecting");
    row(S::WaitingToRestart, E::Stop, true, S::Idle, stopped);
    impossible(S::WaitingToRestart, E::ExtractionOk, E::ExtractionFails, "reconnecting");
    impossible(S::WaitingToRestart, E::EngineEndsOk, E::EngineFails, "reconnecting");
    // The engine failed, first time on these addresses: the same addresses again.
    row(S::WaitingToRestart, E::RestartTimer, true, S::Starting, "starting...");
    row(S::WaitingToRestart, E::Shutdown, true, S::Idle, any);
    impossible(S::WaitingToRestart, E::SourceLost, E::SourceRestored, "reconnecting");
    row(S::WaitingToRestart, E::HoldTimer, false, S::WaitingToRestart, "reconnecting");

    // The engine holds the receiver's connection, the slate on air.
    row(S::SourceLost, E::Start, true, S::SourceLost, lost);
    row(S::SourceLost, E::Stop, true, S::Idle, stopped);
    impossible(S::SourceLost, E::ExtractionOk, E::ExtractionFails, lost);
    // An engine that ends takes the slate with it: the ordinary always-on restart.
    row(S::SourceLost, E::EngineEndsOk, true, S::WaitingToRestart, "reconnecting");
    row(S::SourceLost, E::EngineFails, true, S::WaitingToRestart, "reconnecting");
    row(S::SourceLost, E::RestartTimer, false, S::SourceLost, lost);
    row(S::SourceLost, E::Shutdown, true, S::Idle, any);
    row(S::SourceLost, E::SourceLost, true, S::SourceLost, lost);
    row(S::SourceLost, E::SourceRestored, true, S::Running, "running");
    row(S::SourceLost, E::HoldTimer, true, S::Reextracting, searching);

    row(S::Reextracting, E::Start, true, S::Reextracting, searching);
    row(S::Reextracting, E::Stop, true, S::Idle, stopped);
    row(S::Reextracting, E::ExtractionOk, true, S::SourceLost, lost);
    row(S::Reextracting, E::ExtractionFails, true, S::SourceLost, lost);
    row(S::Reextracting, E::EngineEndsOk, true, S::WaitingToRestart, "reconnecting");
    row(S::Reextracting, E::EngineFails, true, S::WaitingToRestart, "reconnecting");
    row(S::Reextracting, E::RestartTimer, false, S::Reextracting, searching);
    row(S::Reextracting, E::Shutdown, true, S::Idle, any);
    row(S::Reextracting, E::SourceLost, true, S::Reextracting, searching);
    row(S::Reextracting, E::SourceRestored, true, S::Running, "running");
    row(S::Reextracting, E::HoldTimer, false, S::Reextracting, searching);
    // clang-format on
}

void SessionStatesTest::transitions()
{
    QFETCH(RelayState, from);
    QFETCH(Event, event);
    QFETCH(bool, possible);
    QFETCH(RelayState, to);
    QFETCH(QString, status);

    enter(from, event);
    if (QTest::currentTestFailed())
        return;
    // A stand-in engine that was just launched records its run once its interpreter is up.
    if (const qint64 pid = enginePid()) {
        const auto recorded = [&] {
            for (const QJsonObject &run : engine->runs()) {
                if (qint64(run.value("pid").toDouble()) == pid)
                    return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(recorded(), WAIT_MS);
    }
    const int ytDlpCalls = ytDlp->extractions();
    const int engineRuns = engine->runs().size();

    if (!possible) {
        // Nothing could send it: each run object exists only while its process does,
        // and the restart timer only while a restart is pending.
        switch (event) {
        case Event::ExtractionOk:
        case Event::ExtractionFails:
            QCOMPARE(ytDlpPid(), qint64(0));
            break;
        case Event::EngineEndsOk:
        case Event::EngineFails:
            QCOMPARE(enginePid(), qint64(0));
            break;
        case Event::RestartTimer:
            QVERIFY(!session->isRestartPending());
            break;
        case Event::SourceLost:
        case Event::SourceRestored:
            QCOMPARE(enginePid(), qint64(0));
            break;
        case Event::HoldTimer:
            QVERIFY(!session->isReextractionPending());
            break;
        default:
            QFAIL("every event but these has a sender in every state");
        }
        QTest::qWait(200);
        QCOMPARE(session->state(), from);
        return;
    }

    const qint64 ytDlpBefore = ytDlpPid();
    const qint64 engineBefore = enginePid();
    deliver(event);
    QTRY_COMPARE_WITH_TIMEOUT(session->state(), to, WAIT_MS);
    if (!status.isNull())
        QTRY_COMPARE_WITH_TIMEOUT(session->status(), status, WAIT_MS);
    QCOMPARE(session->status(), relayStatusText(session->statusDetails()));

    switch (event) {
    case Event::Start:
        // A start while a run is under way starts nothing more.
        if (from == RelayState::Idle)
            QTRY_COMPARE_WITH_TIMEOUT(ytDlp->extractions(), ytDlpCalls + 1, WAIT_MS);
        QTest::qWait(100);
        QCOMPARE(ytDlp->extractions(), ytDlpCalls + (from == RelayState::Idle ? 1 : 0));
        QCOMPARE(engine->runs().size(), engineRuns);
        break;
    case Event::Stop:
        if (from == RelayState::Idle)
            QVERIFY(recorder->endings.isEmpty());
        break;
    case Event::Shutdown:
        QVERIFY(session->isShutDown());
        // Nothing is left running, and nothing starts afterwards.
        QTRY_VERIFY_WITH_TIMEOUT(ytDlpBefore == 0 || processGone(ytDlpBefore), WAIT_MS);
        QVERIFY(engineBefore == 0 || processGone(engineBefore));
        QCOMPARE(temp->ingestFiles(), QStringList());
        session->start();
        QCOMPARE(session->state(), RelayState::Idle);
        break;
    case Event::RestartTimer:
        QCOMPARE(ytDlp->extractions(), ytDlpCalls);
        QTRY_COMPARE_WITH_TIMEOUT(engine->runs().size(), engineRuns + 1, WAIT_MS);
        break;
    case Event::HoldTimer:
        // The same page again, for the engine that keeps running.
        QTRY_COMPARE_WITH_TIMEOUT(ytDlp->extractions(), ytDlpCalls + 1, WAIT_MS);
        QVERIFY(ytDlpPid() > 0);
        QCOMPARE(engine->runs().size(), engineRuns);
        QCOMPARE(enginePid(), engineBefore);
        break;
    case Event::ExtractionOk:
        if (from == RelayState::Reextracting) {
            // The new addresses reach the running engine on its standard input, in a
            // file of the owner's only, and are kept for an always-on restart.
            QTRY_COMPARE_WITH_TIMEOUT(engine->inputs().size(), 1, WAIT_MS);
            const QJsonObject input = engine->inputs().at(0);
            QVERIFY(input.value("input_text")
                        .toString()
                        .contains(QString("\"media_url\": \"%1\"").arg(NEW_ADDRESS)));
            QCOMPARE(input.value("mode").toInt(), 0600);
            QVERIFY(input.value("line").toString().startsWith(temp->path() + "/"));
            QCOMPARE(session->mediaUrl(), QString(NEW_ADDRESS));
            QCOMPARE(enginePid(), engineBefore);
            QCOMPARE(engine->runs().size(), engineRuns);
        }
        break;
    case Event::ExtractionFails:
        if (from == RelayState::Reextracting) {
            // The slate stays on air and the search is tried again later.
            QVERIFY(session->isReextractionPending());
            QCOMPARE(enginePid(), engineBefore);
            QCOMPARE(session->mediaUrl(), QString(ADDRESS));
        }
        break;
    case Event::SourceRestored:
    case Event::EngineEndsOk:
    case Event::EngineFails:
        // A search under way is given up.
        if (from == RelayState::Reextracting)
            QTRY_VERIFY_WITH_TIMEOUT(processGone(ytDlpBefore), WAIT_MS);
        break;
    default:
        break;
    }
    if (to == RelayState::Idle && from != RelayState::Idle) {
        QTRY_COMPARE_WITH_TIMEOUT(recorder->endings.size(), 1, WAIT_MS);
        QCOMPARE(recorder->activity, RelaySession::Activity::Idle);
        QTRY_COMPARE_WITH_TIMEOUT(temp->ingestFiles(), QStringList(), WAIT_MS);
    }
}

// An editor's fields are taken once per start: an edit during a run reaches the
// next start, including an always-on restart, and never the run under way.
void SessionStatesTest::fieldEditsWaitForTheNextStart()
{
    RelayJob fields = job;
    fields.alwaysOn = true;
    int reads = 0;
    session->setJobSource([&fields, &reads] {
        ++reads;
        return fields;
    });
    session->setRestartDelayMs(1000);
    QVERIFY(ytDlp->setAnswer({"format 96 1280x720 avc1 mp4a", ADDRESS}));
    writeFake("hls.sleep", "30\n");
    engine->setSteps(1, {"exit 4"});
    engine->setSteps(2, {RUNNING_EVENT, "wait-stop 30"});
    session->start();
    QCOMPARE(reads, 1);
    QTRY_VERIFY_WITH_TIMEOUT(recorder->log.contains(QString(ADDRESS) + "\n"), WAIT_MS);

    // Edited while yt-dlp runs: a port the launch would refuse if it read it.
    fields.srt.streamId = "other";
    fields.srt.port = "70000";
    QCOMPARE(::kill(static_cast<pid_t>(ytDlpPid()), SIGKILL), 0);
    QTRY_COMPARE_WITH_TIMEOUT(engine->runs().size(), 1, WAIT_MS);
    QCOMPARE(session->runningJob().srt.streamId, QString("cam 1"));
    const auto argsOf = [](const QJsonObject &run) {
        QStringList args;
        for (const QJsonValue &v : run.value("args").toArray())
            args << v.toString();
        return args;
    };
    QVERIFY(argsOf(engine->runs().at(0)).contains("srt://127.0.0.1:9001?streamid=cam%201%2Alossless"));
    QCOMPARE(reads, 1);

    // The engine drops: the restart is a start and takes the fields as they are then.
    QTRY_COMPARE_WITH_TIMEOUT(session->state(), RelayState::WaitingToRestart, WAIT_MS);
    fields.srt.port = "9002";
    QTRY_COMPARE_WITH_TIMEOUT(session->state(), RelayState::Running, WAIT_MS);
    QCOMPARE(reads, 2);
    QCOMPARE(engine->runs().size(), 2);
    QVERIFY(argsOf(engine->runs().at(1)).contains("srt://127.0.0.1:9002?streamid=other%2Alossless"));
    // Reading the status reads no fields.
    session->status();
    QCOMPARE(reads, 2);
}

// Always-on alone reaches the run under way: unticked, the next ending is final.
void SessionStatesTest::untickingAlwaysOnEndsAtTheNextEnding()
{
    job.alwaysOn = true;
    session->setJob(job);
    engine->setSteps({RUNNING_EVENT, "sleep 0.5", "exit 4"});
    session->launchEngine(ADDRESS, QString(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(session->state(), RelayState::Running, WAIT_MS);
    session->setAlwaysOn(false);
    QTRY_COMPARE_WITH_TIMEOUT(session->state(), RelayState::Idle, WAIT_MS);
    QCOMPARE(session->status(), QString("disconnected"));
    QVERIFY(!recorder->statuses.contains("reconnecting"));
    QCOMPARE(recorder->endings, QList<RelaySession::Ending>{RelaySession::Ending::Failed});
    QCOMPARE(engine->runs().size(), 1);
}

static QStringList argsOf(const QJsonObject &run)
{
    QStringList args;
    for (const QJsonValue &v : run.value("args").toArray())
        args << v.toString();
    return args;
}

// The engine holds its output only in an always-on run; without always-on its
// command line is what it always was.
void SessionStatesTest::holdOutputOnlyWithAlwaysOn_data()
{
    // clang-format off
    QTest::addColumn<bool>("alwaysOn");
    QTest::addColumn<QString>("slate");
    QTest::addColumn<QStringList>("wanted");
    QTest::addColumn<QStringList>("unwanted");
    QTest::newRow("without always-on") << false << "/srv/slate.png" << QStringList()
                                       << QStringList{"--hold-output", "--slate-image", "/srv/slate.png"};
    QTest::newRow("always-on, the engine's slate") << true << "" << QStringList{"--hold-output"}
                                                   << QStringList{"--slate-image"};
    QTest::newRow("always-on, a chosen slate") << true << "/srv/slate.png"
                                               << QStringList{"--hold-output", "--slate-image", "/srv/slate.png"}
                                               << QStringList();
    // clang-format on
}

void SessionStatesTest::holdOutputOnlyWithAlwaysOn()
{
    QFETCH(bool, alwaysOn);
    QFETCH(QString, slate);
    QFETCH(QStringList, wanted);
    QFETCH(QStringList, unwanted);
    job.alwaysOn = alwaysOn;
    job.slateImage = slate;
    session->setJob(job);
    engine->setSteps({RUNNING_EVENT, "wait-stop 30"});
    session->launchEngine(ADDRESS, QString(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(session->state(), RelayState::Running, WAIT_MS);
    const QStringList args = argsOf(engine->runs().at(0));
    for (const QString &arg : wanted)
        QVERIFY2(args.contains(arg), qPrintable(args.join(' ')));
    for (const QString &arg : unwanted)
        QVERIFY2(!args.contains(arg), qPrintable(args.join(' ')));
    if (!slate.isEmpty() && alwaysOn)
        QCOMPARE(args.at(args.indexOf("--slate-image") + 1), slate);
}

// The source is lost: after the engine's own grace the session looks for new
// addresses; failed searches wait longer each time, with the slate on air; found
// addresses reach the running engine, and its restored source shows "running".
void SessionStatesTest::lostSourceGetsNewAddressesWithBackOff()
{
    job.alwaysOn = true;
    session->setJob(job);
    session->setRestartDelayMs(100);
    session->setHoldReextractDelayMs(200);
    QVERIFY(ytDlp->setAnswer({"format 96 1280x720 avc1 mp4a", ADDRESS}));
    engine->setSteps({RUNNING_EVENT, LOST_EVENT, "read-input 30",
                      QStringLiteral("wait-file %1 30").arg(TRIGGER), "restored", "wait-stop 30"});
    QList<int> waits;
    connect(session.get(), &RelaySession::stateChanged, this, [this, &waits](RelayState state) {
        if (state == RelayState::SourceLost)
            waits << session->pendingDelayMs();
        // Once the engine's address is in use the next searches fail.
        if (state == RelayState::Running && waits.isEmpty()) {
            QVERIFY(ytDlp->setAnswer({}));
            writeFake("hls.err", "ERROR: [youtube] abc: Video unavailable\n");
        }
    });
    session->start();
    QTRY_COMPARE_WITH_TIMEOUT(waits.size(), 4, WAIT_MS);
    // The grace after the loss, then the always-on back-off between failed searches.
    QCOMPARE(waits, (QList<int>{200, 100, 200, 400}));
    QCOMPARE(engine->inputs().size(), 0);
    QCOMPARE(session->status(), QString("source lost, slate on air"));
    QVERIFY(recorder->statuses.contains("source lost, slate on air, looking for new addresses"));

    QFile::remove(ytDlp->path() + "/hls.err");
    QVERIFY(ytDlp->setAnswer({"format 96 1280x720 avc1 mp4a", NEW_ADDRESS}));
    QTRY_COMPARE_WITH_TIMEOUT(engine->inputs().size(), 1, WAIT_MS);
    QVERIFY(engine->inputs().at(0).value("input_text").toString().contains(NEW_ADDRESS));
    QTRY_COMPARE_WITH_TIMEOUT(waits.size(), 5, WAIT_MS);
    QCOMPARE(waits.last(), 200);
    // The engine was never restarted: one run, one receiver connection.
    QCOMPARE(engine->runs().size(), 1);

    engine->trigger(TRIGGER);
    QTRY_COMPARE_WITH_TIMEOUT(session->state(), RelayState::Running, WAIT_MS);
    QCOMPARE(session->status(), QString("running"));
    QVERIFY(!session->isReextractionPending());
    QCOMPARE(engine->runs().size(), 1);
}

// Unticked while the slate is on air: the loss is the run's ending.
void SessionStatesTest::untickingAlwaysOnWhileLostEndsTheRun()
{
    job.alwaysOn = true;
    session->setJob(job);
    session->setHoldReextractDelayMs(300);
    engine->setSteps({RUNNING_EVENT, LOST_EVENT, "wait-stop 30"});
    session->launchEngine(ADDRESS, QString(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(session->state(), RelayState::SourceLost, WAIT_MS);
    session->setAlwaysOn(false);
    QTRY_COMPARE_WITH_TIMEOUT(session->state(), RelayState::Idle, WAIT_MS);
    QCOMPARE(session->status(), QString("disconnected"));
    QCOMPARE(recorder->endings, QList<RelaySession::Ending>{RelaySession::Ending::Failed});
    QCOMPARE(ytDlp->extractions(), 0);
    QCOMPARE(engine->runs().size(), 1);
}

// Always-on after the same failure again and again: the wait doubles up to its
// limit and the status names it; a different cause, or a run that reached
// "running", starts over.
void SessionStatesTest::sameCauseBacksOff()
{
    job.alwaysOn = true;
    session->setJob(job);
    session->setRestartDelayMs(100);
    QVERIFY(ytDlp->setAnswer({"format 96 1280x720 avc1 mp4a", ADDRESS}));
    const QStringList addressError{"out {\"event\":\"error\",\"detail\":\"input_open_failed\"}", "exit 2"};
    engine->setSteps(addressError);
    engine->setSteps(8, {"exit 3"});
    engine->setSteps(10, QStringList{RUNNING_EVENT} + addressError);
    QList<int> waits;
    QStringList texts;
    connect(session.get(), &RelaySession::stateChanged, this, [this, &waits, &texts](RelayState state) {
        if (state == RelayState::WaitingToRestart) {
            waits << session->pendingDelayMs();
            texts << session->status();
        }
    });
    session->start();
    QTRY_COMPARE_WITH_TIMEOUT(waits.size(), 11, 30000);
    session->stop();
    QCOMPARE(waits, (QList<int>{100, 200, 400, 800, 1600, 2000, 2000, 100, 100, 100, 200}));
    const QString cause = "failed: input_open_failed";
    QCOMPARE(texts.at(0), QString("reconnecting"));
    QCOMPARE(texts.at(1), "reconnecting in 1 s: " + cause);
    QCOMPARE(texts.at(5), "reconnecting in 2 s: " + cause);
    QCOMPARE(texts.at(7), QString("reconnecting"));
    QCOMPARE(texts.at(10), "reconnecting in 1 s: " + cause);
}

QTEST_GUILESS_MAIN(SessionStatesTest)
#include "session_states_test.moc"
