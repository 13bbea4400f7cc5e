#include "relay_status.h"

namespace {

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
    case Progress::Advice:
        return status.hint;
    }
    return QString();
}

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
        return progressText(status);
    case RelayState::WaitingToRestart: {
        // The advice stays in sight while the relay tries again.
        const QString cause = status.hint.isEmpty() ? status.backoffCause : status.hint;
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
