/*
 * Builds and dismantles a SessionRig's parts in dependency order: the isolation fences first, then
 * the engine and the session, with a recorder attached and a loopback job set.
 */
#include "session_rig.h"

#include <QtTest>

void SessionRig::setUpRig()
{
    settings = std::make_unique<IsolatedSettings>();
    QVERIFY(settings->isValid());
    ytDlp = std::make_unique<FakeYtDlpFolder>();
    QVERIFY(ytDlp->isValid());
    temp = std::make_unique<TempFolderFence>();
    QVERIFY(temp->isValid());
    engine = std::make_unique<FakeEngine>();
    QVERIFY(engine->isValid());
    session = std::make_unique<RelaySession>();
    recorder = std::make_unique<SessionRecorder>(session.get());
    job = RelayJob();
    job.srt.host = "127.0.0.1";
    job.srt.port = "9001";
    job.srt.streamId = "cam 1";
    job.ytDlpPath = supportScript("fake_yt_dlp");
    session->setJob(job);
}

void SessionRig::tearDownRig()
{
    if (session) {
        // Shutting down first lets the session end its runs while the engine and folders still
        // exist.
        session->shutdown();
        recorder.reset();
        session.reset();
    }
    engine.reset();
    temp.reset();
    ytDlp.reset();
    settings.reset();
}
