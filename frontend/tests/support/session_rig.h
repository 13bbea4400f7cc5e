#pragma once

#include "engine_test_support.h"
#include "isolated_settings.h"
#include "relay_session.h"
#include "relay_test_fixture.h"
#include "session_recorder.h"

#include <memory>

// One relay session without a window, run against the fake yt-dlp and the
// scriptable stand-in engine, with isolated settings and a fenced temporary folder.
// setUpRig() belongs in init(), tearDownRig() in cleanup().
class SessionRig
{
public:
    // Fails the current test on any error.
    void setUpRig();
    // Shuts the session down before anything else goes.
    void tearDownRig();

    std::unique_ptr<IsolatedSettings> settings;
    std::unique_ptr<TempFolderFence> temp;
    std::unique_ptr<FakeEngine> engine;
    std::unique_ptr<FakeYtDlpFolder> ytDlp;
    std::unique_ptr<RelaySession> session;
    std::unique_ptr<SessionRecorder> recorder;
    // The session's job: the fake yt-dlp and a target on loopback, no link yet.
    RelayJob job;
};
