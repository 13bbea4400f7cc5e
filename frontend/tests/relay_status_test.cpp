/*
 * Checks relayStatusText against a table of statuses. text_data builds each row with one helper
 * that fills the state, outcome and progress, plus an optional failure and hint, over the same
 * port, error detail and figures. The expected text therefore shows which of those details a given
 * state lets through. text then runs once per row and compares.
 */
#include "relay_status.h"

#include <QtTest>

// Lets RelayStatus travel as a QTest data column, which both addColumn and QFETCH need.
Q_DECLARE_METATYPE(RelayStatus)

// The one status line of a relay, the same in the window and in nuvix-relay: what
// each state shows, and which details reach the text in which state.
class RelayStatusTest : public QObject
{
    Q_OBJECT

private slots:
    void text_data();
    void text();
};

void RelayStatusTest::text_data()
{
    // clang-format off
    QTest::addColumn<RelayStatus>("status");
    QTest::addColumn<QString>("text");
    using S = RelayState;
    using O = RelayStatus::Outcome;
    using P = RelayStatus::Progress;
    const QString hint = "the receiver expects live mode; add transtype=live to the SRT address";
    // Every row gets the same port, error detail and figures, so a detail missing from a row's
    // text was left out by relayStatusText, not because it was empty.
    auto make = [&](S state, O outcome, P progress, const QString &failure = QString(),
                    const QString &adviceText = QString()) {
        RelayStatus s;
        s.state = state;
        s.outcome = outcome;
        s.progress = progress;
        s.failure = failure;
        s.hint = adviceText;
        s.listenPort = "9001";
        s.errorDetail = "mux_open_failed";
        // With these figures the expected text in the "figures" row reads 6.2 Mb/s, RTT 3 ms (3.4
        // shown as a whole number) and loss 0.5% (5 lost of 1000 sent).
        s.stats.mbps = 6.2;
        s.stats.rttMs = 3.4;
        s.stats.sent = 1000;
        s.stats.lost = 5;
        return s;
    };

    // Idle with no outcome gives an empty text even though the progress says Launched.
    QTest::newRow("nothing ran yet") << make(S::Idle, O::None, P::Launched) << "";
    QTest::newRow("stopped") << make(S::Idle, O::Stopped, P::Running) << "stopped";
    QTest::newRow("finished") << make(S::Idle, O::Finished, P::InputEnded) << "finished";
    QTest::newRow("disconnected") << make(S::Idle, O::Disconnected, P::Running) << "disconnected";
    // When a disconnect comes with a hint, the hint replaces the word "disconnected".
    QTest::newRow("disconnected after advice") << make(S::Idle, O::Disconnected, P::Failed, "", hint) << hint;
    QTest::newRow("failed with its words") << make(S::Idle, O::Failed, P::Launched, "enter a URL") << "enter a URL";
    // A failure's own words win over advice of an earlier run.
    QTest::newRow("failed, advice kept aside") << make(S::Idle, O::Failed, P::Advice, "kby_nuvix not found", hint)
                                               << "kby_nuvix not found";
    // A state other than Idle decides the text: the Stopped outcome left here is not shown.
    QTest::newRow("extracting") << make(S::Extracting, O::Stopped, P::Running) << "extracting...";
    QTest::newRow("launched") << make(S::Starting, O::None, P::Launched) << "starting...";
    QTest::newRow("opening") << make(S::Running, O::None, P::OpeningInputs) << "opening inputs...";
    QTest::newRow("listening") << make(S::Running, O::None, P::Listening) << "waiting for a receiver on port 9001";
    QTest::newRow("connected") << make(S::Running, O::None, P::Connected) << "srt connected";
    QTest::newRow("running") << make(S::Running, O::None, P::Running) << "running";
    QTest::newRow("figures") << make(S::Running, O::None, P::Figures) << "running  6.2 Mb/s  RTT 3 ms  loss 0.5%";
    const QString lossy = "the link loses packets; live mode survives it: add transtype=live&latency=120 to the SRT address";
    QTest::newRow("figures after advice") << make(S::Running, O::None, P::Figures, "", lossy)
                                          << "running  6.2 Mb/s  RTT 3 ms  loss 0.5%: " + lossy;
    QTest::newRow("input ended") << make(S::Running, O::None, P::InputEnded) << "finished";
    // The error detail reaches the text only for a Failed progress while Running. The
    // WaitingToRestart row below carries the same detail and does not show it.
    QTest::newRow("error event") << make(S::Running, O::None, P::Failed) << "failed: mux_open_failed";
    QTest::newRow("advice") << make(S::Running, O::None, P::Advice, "", hint) << hint;
    // Stopping keeps what the engine said last until it has ended.
    QTest::newRow("stopping") << make(S::Stopping, O::None, P::Running) << "running";
    QTest::newRow("reconnecting") << make(S::WaitingToRestart, O::None, P::Failed) << "reconnecting";
    QTest::newRow("reconnecting with advice") << make(S::WaitingToRestart, O::None, P::Advice, "", hint)
                                              << "reconnecting: " + hint;
    // The same cause again: the longer wait and its cause; advice, when there is
    // some, says more than the cause.
    RelayStatus backoff = make(S::WaitingToRestart, O::None, P::Failed);
    // The wait is shown only when backoffSeconds is set. The cause follows it unless a hint
    // replaces it.
    backoff.backoffSeconds = 12;
    backoff.backoffCause = "failed: input_open_failed";
    QTest::newRow("backing off") << backoff << "reconnecting in 12 s: failed: input_open_failed";
    backoff.hint = hint;
    QTest::newRow("backing off with advice") << backoff << "reconnecting in 12 s: " + hint;
    backoff.hint.clear();
    backoff.backoffCause.clear();
    QTest::newRow("backing off, no cause") << backoff << "reconnecting in 12 s";
    // The slate keeps the receiver's connection whatever the engine said last.
    QTest::newRow("source lost") << make(S::SourceLost, O::None, P::Running) << "source lost, slate on air";
    // While Reextracting, the figures that progress would show are not shown.
    QTest::newRow("looking for new addresses")
        << make(S::Reextracting, O::None, P::Figures) << "source lost, slate on air, looking for new addresses";

    RelayStatus bare = make(S::Running, O::None, P::Failed);
    bare.errorDetail.clear();
    // Without an error detail, the text stops at "failed" with no colon.
    QTest::newRow("error event without detail") << bare << "failed";
    // clang-format on
}

void RelayStatusTest::text()
{
    QFETCH(RelayStatus, status);
    QFETCH(QString, text);
    // The text is computed straight from the fetched status, with no session involved.
    QCOMPARE(relayStatusText(status), text);
}

// Runs the test with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(RelayStatusTest)
#include "relay_status_test.moc"
