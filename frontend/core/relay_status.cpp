/*
 * Turns a RelayStatus into the texts the user sees: one status line for the relay and, for a run
 * with several targets, one line per receiver. relayStatusText chooses by state. While the engine
 * runs, it takes the words for the engine's last report from progressText, and withReceivers swaps
 * them for a receiver count when there are two or more outputs. When idle, outcomeText describes
 * how the last run ended. The refusal advice in hint is shown beside figures, instead of a bare
 * disconnect, and during a restart wait.
 */
#include "relay_status.h"

#include <QStringList>

namespace {

// Words for the engine's last report. Figures and Failed add hint or errorDetail after a colon
// only when it is non-empty, so an empty detail gives plain "failed" rather than "failed: ".
QString progressText(const RelayStatus &status)
{
    using Progress = RelayStatus::Progress;
    switch (status.progress) {
    case Progress::Launched:
        return QStringLiteral("starting...");
    case Progress::OpeningInputs:
        return QStringLiteral("opening inputs...");
    case Progress::Listening:
        return srtListeningStatus(status.listenPort);
    case Progress::Connected:
        return QStringLiteral("srt connected");
    case Progress::Running:
        return QStringLiteral("running");
    case Progress::Figures:
        // Advice given while the run goes on (a lossy link) stays beside the figures.
        return status.hint.isEmpty() ? srtStatsStatus(status.stats)
                                     : srtStatsStatus(status.stats) + QStringLiteral(": ") + status.hint;
    case Progress::InputEnded:
        return QStringLiteral("finished");
    case Progress::Failed:
        return status.errorDetail.isEmpty() ? QStringLiteral("failed")
                                            : QStringLiteral("failed: ") + status.errorDetail;
    // Advice shows hint alone, so an empty hint gives an empty line.
    case Progress::Advice:
        return status.hint;
    // A listener shows the same wait as Listening, so losing its receiver reads like waiting for
    // the next one; a caller says "reconnecting".
    case Progress::ReceiverLost:
        // The words of the same wait when it is the run's own.
        return status.listener ? srtListeningStatus(status.listenPort) : QStringLiteral("reconnecting");
    }
    // Reached only for a progress value outside the enum, since the switch names every enumerator.
    return QString();
}

// A run with several targets names how many receivers are in once it is under way.
QString withReceivers(const RelayStatus &status, const QString &text)
{
    using Progress = RelayStatus::Progress;
    // An empty outputs list (one target) or a single entry leaves the progress text as it is.
    if (status.outputs.size() < 2)
        return text;
    QString base;
    // Only the waiting, connected and running phases get a count, and Figures becomes plain
    // "running": the count takes the place of the figures in the line.
    switch (status.progress) {
    case Progress::Listening:
        base = QStringLiteral("waiting for receivers");
        break;
    case Progress::Connected:
        base = QStringLiteral("srt connected");
        break;
    case Progress::Running:
    case Progress::Figures:
        base = QStringLiteral("running");
        break;
    case Progress::Launched:
    case Progress::OpeningInputs:
    case Progress::InputEnded:
    case Progress::Failed:
    case Progress::Advice:
    case Progress::ReceiverLost:
        return text;
    }
    // For example, three outputs with two connected while Running give "running  2 of 3
    // receivers".
    int connected = 0;
    for (const OutputStatus &output : status.outputs)
        connected += output.connected ? 1 : 0;
    return base + QStringLiteral("  %1 of %2 receivers").arg(connected).arg(status.outputs.size());
}

// Idle text for the last run's end; None gives an empty line.
QString outcomeText(const RelayStatus &status)
{
    using Outcome = RelayStatus::Outcome;
    switch (status.outcome) {
    case Outcome::None:
        return QString();
    case Outcome::Stopped:
        return QStringLiteral("stopped");
    case Outcome::Finished:
        return QStringLiteral("finished");
    case Outcome::Disconnected:
        // A refusal's advice says more than the bare loss of the connection.
        return status.hint.isEmpty() ? QStringLiteral("disconnected") : status.hint;
    case Outcome::Failed:
        // Failed shows failure exactly as it stands, even if it is empty.
        return status.failure;
    }
    return QString();
}

} // namespace

QString relayStatusText(const RelayStatus &status)
{
    switch (status.state) {
    case RelayState::Idle:
        return outcomeText(status);
    case RelayState::Extracting:
        return QStringLiteral("extracting...");
    case RelayState::Starting:
    case RelayState::Running:
    case RelayState::Stopping:
        return withReceivers(status, progressText(status));
    case RelayState::WaitingToRestart: {
        // The advice stays in sight while the relay tries again.
        const QString cause = status.hint.isEmpty() ? status.backoffCause : status.hint;
        // With backoffSeconds 30, no hint and backoffCause "x", this gives "reconnecting in 30 s:
        // x". With backoffSeconds 0, only hint can follow "reconnecting" and backoffCause is not
        // shown.
        if (status.backoffSeconds > 0)
            return QStringLiteral("reconnecting in %1 s").arg(status.backoffSeconds)
                   + (cause.isEmpty() ? QString() : QStringLiteral(": ") + cause);
        return status.hint.isEmpty() ? QStringLiteral("reconnecting")
                                     : QStringLiteral("reconnecting: ") + status.hint;
    }
    case RelayState::SourceLost:
        return QStringLiteral("source lost, slate on air");
    case RelayState::Reextracting:
        return QStringLiteral("source lost, slate on air, looking for new addresses");
    }
    return QString();
}

// index counts from 0 and the text counts from 1. With index 1, name "X" and connected without
// stats, the result is "receiver 2 X: connected". A lost receiver names its reason and, when it
// has figures, its last ones.
QString relayOutputText(int index, const OutputStatus &output)
{
    QString state;
    if (output.connected)
        state = output.hasStats ? QStringLiteral("connected  ") + srtStatsFigures(output.stats)
                                : QStringLiteral("connected");
    else if (!output.lostDetail.isEmpty())
        state = QStringLiteral("lost (") + output.lostDetail + QLatin1Char(')')
                + (output.hasStats ? QStringLiteral(", last ") + srtStatsFigures(output.stats) : QString());
    else
        state = QStringLiteral("not connected");
    return QStringLiteral("receiver %1 %2: ").arg(index + 1).arg(output.name) + state;
}

QString relayOutputsText(const RelayStatus &status)
{
    // Uses the same threshold of two outputs as withReceivers, so single-target runs get no
    // receiver lines.
    if (status.outputs.size() < 2)
        return QString();
    QStringList lines;
    for (int i = 0; i < status.outputs.size(); ++i)
        lines << relayOutputText(i, status.outputs.at(i));
    return lines.join(QLatin1Char('\n'));
}
