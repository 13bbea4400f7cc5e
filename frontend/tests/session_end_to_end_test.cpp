#include "relay_session.h"
#include "stop_event.h"
#include "relay_test_fixture.h"
#include "session_recorder.h"

#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <memory>

// One relay session with the real engine and no window: a fake yt-dlp names
// media served over loopback HTTP, and the TS goes to a loopback SRT listener.
class SessionEndToEndTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void statusesInOrderThenStop();
    void alwaysOnReusesThenExtractsAgain();
    void stopDuringExtraction();
    void heldOutputOutlivesAnExpiredAddress();

private:
    void startListener(const QStringList &extraArgs = {});
    int extractions() const { return rig.work->calls(); }
    int engineStarts() const { return recorder->log.count("\nStarting kby_nuvix\n"); }

    QString longMedia;
    RelayTestFixture rig;
    std::unique_ptr<RelaySession> session;
    std::unique_ptr<SessionRecorder> recorder;
    RelayJob job;
};

void SessionEndToEndTest::initTestCase()
{
    QVERIFY2(QFileInfo(binDir() + "/kby_nuvix").isExecutable(), "the engine is not built");
    longMedia = generatedTs(40);
    QVERIFY(!longMedia.isEmpty());
}

void SessionEndToEndTest::init()
{
    rig.setUp(longMedia);
    if (QTest::currentTestFailed())
        return;

    session = std::make_unique<RelaySession>();
    recorder = std::make_unique<SessionRecorder>(session.get());
    session->setRestartDelayMs(300);
    job = RelayJob();
    job.link = "https://video.example/watch?v=session";
    job.srt.host = "127.0.0.1";
    job.srt.streamId = "e2e";
    job.ytDlpPath = supportScript("fake_yt_dlp");
}

void SessionEndToEndTest::cleanup()
{
    if (session)
        session->shutdown();
    recorder.reset();
    session.reset();
    rig.tearDown();
}

void SessionEndToEndTest::startListener(const QStringList &extraArgs)
{
    QVERIFY(rig.startListener(extraArgs));
    job.srt.port = QString::number(rig.listener->port());
}

void SessionEndToEndTest::statusesInOrderThenStop()
{
    startListener();
    rig.answerWith({longMedia});
    session->setJob(job);
    session->start();
    QTRY_COMPARE_WITH_TIMEOUT(recorder->status(), QString("running"), 20000);
    // Every status arrives as a signal, so none is missed between two reads.
    QCOMPARE(recorder->statuses,
             (QStringList{"extracting...", "starting...", "opening inputs...", "srt connected", "running"}));
    QCOMPARE(recorder->activity, RelaySession::Activity::Active);
    QVERIFY(rig.listener->waitForOutput("accepted streamid=e2e*lossless", 5000));
    QTRY_VERIFY_WITH_TIMEOUT(rig.received().size() > 188 * 7 * 20, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.temp->ingestFiles(), QStringList(), 5000);

    const qint64 pid = session->engineProcess()->processId();
    session->stop();
    QTRY_COMPARE_WITH_TIMEOUT(recorder->status(), QString("stopped"), 5000);
    QCOMPARE(recorder->activity, RelaySession::Activity::Idle);
    QCOMPARE(recorder->endings, QList<RelaySession::Ending>{RelaySession::Ending::Stopped});
    QVERIFY(recorder->log.contains("stop: closing SRT\n"));
    QVERIFY(recorder->log.contains("\nkby_nuvix exit 0\n"));
    QVERIFY(processGone(pid));
    QVERIFY(!QFile::exists(QString::fromStdString(stop_event_file_path(pid))));
    QVERIFY(session->inputFilePath().isEmpty());
    QVERIFY(!session->isBusy());
}

void SessionEndToEndTest::alwaysOnReusesThenExtractsAgain()
{
    // Nobody listens on the receiver's port: each engine run fails at its start (a
    // receiver lost later is held by the engine itself and ends no run).
    job.srt.port = QString::number(closedLoopbackPort());
    rig.answerWith({longMedia});
    job.alwaysOn = true;
    session->setJob(job);
    session->start();

    // Run 1 after extraction, run 2 with the same addresses, run 3 after a new extraction.
    QTRY_VERIFY_WITH_TIMEOUT(engineStarts() >= 3, 90000);
    const QString log = recorder->log;
    const int same = log.indexOf("\nalways on: same links\n");
    const int again = log.indexOf("\nalways on: extracting again\n");
    QVERIFY2(same >= 0 && again > same, qPrintable(log));
    QVERIFY(extractions() >= 2);
    // The same cause the second time waits longer, and says so.
    QVERIFY2(recorder->sawInOrder({"extracting...", "starting...", "failed: mux_open_failed", "reconnecting",
                                   "starting...", "failed: mux_open_failed",
                                   "reconnecting in 1 s: failed: mux_open_failed", "extracting...",
                                   "starting..."}),
             qPrintable(recorder->statuses.join('|')));
    // Nothing went idle on the way.
    QVERIFY(recorder->endings.isEmpty());

    session->stop();
    QTRY_COMPARE_WITH_TIMEOUT(recorder->status(), QString("stopped"), 10000);
    const int starts = engineStarts();
    QTest::qWait(session->restartDelay() + 700);
    QCOMPARE(engineStarts(), starts);
    QCOMPARE(recorder->endings, QList<RelaySession::Ending>{RelaySession::Ending::Stopped});
    QCOMPARE(rig.temp->ingestFiles(), QStringList());
}

void SessionEndToEndTest::stopDuringExtraction()
{
    startListener();
    rig.answerWith({longMedia});
    QFile sleep(rig.work->path() + "/hls.sleep");
    QVERIFY(sleep.open(QIODevice::WriteOnly));
    sleep.write("30\n");
    sleep.close();
    job.alwaysOn = true;
    session->setJob(job);
    session->start();
    QTRY_VERIFY_WITH_TIMEOUT(
        session->extractorProcess() && session->extractorProcess()->state() == QProcess::Running, 5000);
    QVERIFY(session->isBusy());
    session->stop();
    QTRY_COMPARE_WITH_TIMEOUT(recorder->status(), QString("stopped"), 5000);
    QTest::qWait(session->restartDelay() + 300);
    QCOMPARE(recorder->statuses, (QStringList{"extracting...", "stopped"}));
    QCOMPARE(engineStarts(), 0);
    QVERIFY(!session->isBusy());
}

// Always-on: the page's direct address breaks off and then answers 403, as an
// expired one does. The engine keeps the receiver's connection with the slate on
// air, the session finds a new address and hands it to the running engine, and the
// receiver goes on with the one connection it had.
void SessionEndToEndTest::heldOutputOutlivesAnExpiredAddress()
{
    // An engine that cannot hold its output ends with its source instead; there
    // is nothing to check against it.
    QFile program(binDir() + "/kby_nuvix");
    QVERIFY(program.open(QIODevice::ReadOnly));
    if (!program.readAll().contains("source_lost"))
        QSKIP("this kby_nuvix cannot hold its output");
    startListener();
    const QString name = QFileInfo(longMedia).fileName();
    const qint64 quarter = QFileInfo(longMedia).size() / 4;
    const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(rig.http->port());
    QVERIFY(rig.work->setAnswer({base + QStringLiteral("expire/%1/").arg(quarter) + name}));
    job.alwaysOn = true;
    session->setJob(job);
    // Figures would replace "running" in the status.
    session->setStatsInterval(0);
    session->start();
    QTRY_COMPARE_WITH_TIMEOUT(recorder->status(), QString("running"), 20000);
    // The next search finds an address that works.
    QVERIFY(rig.work->setAnswer({base + name}));
    QVERIFY(rig.listener->waitForOutput("accepted streamid=e2e*lossless", 5000));

    QTRY_COMPARE_WITH_TIMEOUT(session->state(), RelayState::SourceLost, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.work->extractions(), 2, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(
        recorder->sawInOrder({"running", "source lost, slate on air",
                              "source lost, slate on air, looking for new addresses", "running"}),
        60000);
    QCOMPARE(session->state(), RelayState::Running);
    QVERIFY(recorder->log.contains("source lost: new addresses handed to kby_nuvix\n"));
    QCOMPARE(session->mediaUrl(), base + name);

    // The source flows again over the same connection: one engine, one receiver.
    const qint64 before = rig.received().size();
    QTRY_VERIFY_WITH_TIMEOUT(rig.received().size() > before + 188 * 7 * 20, 15000);
    QCOMPARE(engineStarts(), 1);
    QCOMPARE(rig.listener->output().count("accepted streamid="), 1);
    QVERIFY(recorder->endings.isEmpty());
    // The handed-over file was read and removed.
    QTRY_COMPARE_WITH_TIMEOUT(rig.temp->ingestFiles(), QStringList(), 5000);

    session->stop();
    QTRY_COMPARE_WITH_TIMEOUT(recorder->status(), QString("stopped"), 10000);
}

QTEST_GUILESS_MAIN(SessionEndToEndTest)
#include "session_end_to_end_test.moc"
