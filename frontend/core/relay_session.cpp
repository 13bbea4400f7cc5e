/*
 * Runs one relay as a state machine whose state, status text and per-receiver figures live in
 * `current` and go out through enter() and publish(). A start checks the job, finds yt-dlp and
 * runs the extractor, first with HLS and then, where allowed, without it, both attempts sharing
 * one time budget. The addresses it returns go to launch(), which builds the engine request for
 * every SRT target and starts the engine; engine events move the progress and the state, and the
 * engine's exit ends the run. With always-on, an exit becomes a restart on restartTimer, with a
 * doubled wait for each repeat of the same cause. A held engine's lost source instead arms
 * holdTimer, after which new addresses are extracted and handed to the running engine.
 */
#include "relay_session.h"

#include "engine_run.h"
#include "extractor_run.h"
#include "link_rules.h"
#include "yt_dlp_lookup.h"
#include "yt_dlp_version.h"
#include "protocol/engine_protocol.h"

#include <QCoreApplication>
#include <QTimer>
#include <QUrl>

namespace {

// Used as both the failure status and a log line, both when no yt-dlp is found and no setup
// callback is set, and when the setup callback returns an empty path.
const char NO_YT_DLP[] = "yt-dlp not found. this program needs it on the computer";

// Only Stopped and Finished keep their own ending; None, Disconnected and Failed are all reported
// as Failed, so a run that ends Disconnected (for example with always-on unticked) sends
// ended(Failed).
RelaySession::Ending endingOf(RelayStatus::Outcome outcome)
{
    switch (outcome) {
    case RelayStatus::Outcome::Stopped:
        return RelaySession::Ending::Stopped;
    case RelayStatus::Outcome::Finished:
        return RelaySession::Ending::Finished;
    case RelayStatus::Outcome::None:
    case RelayStatus::Outcome::Disconnected:
    case RelayStatus::Outcome::Failed:
        break;
    }
    return RelaySession::Ending::Failed;
}

// What a start checks of every target, in the words of the status line.
QString targetProblem(const SrtTarget &target)
{
    // Live mode sends the stream id as it is, and none when it is empty.
    if (target.streamId.trimmed().isEmpty() && !target.live)
        return QStringLiteral("enter a stream id");
    // buildSrtUrl is used here only as a check and the URL it builds is thrown away; launch()
    // builds the URLs again for the engine request.
    QString url;
    QString error;
    if (!buildSrtUrl(target, url, error))
        return error;
    return QString();
}

} // namespace

// Both timers are children of the session and single-shot, so each start() gives exactly one
// timeout, and a stop() cancels it.
RelaySession::RelaySession(QObject *parent)
    : QObject(parent)
    , restartTimer(new QTimer(this))
    , holdTimer(new QTimer(this))
{
    restartTimer->setSingleShot(true);
    connect(restartTimer, &QTimer::timeout, this, &RelaySession::onRestartTimer);
    holdTimer->setSingleShot(true);
    connect(holdTimer, &QTimer::timeout, this, &RelaySession::onHoldTimer);
}

RelaySession::~RelaySession()
{
    // The runs die with the base destructor; what their dying processes report
    // must not reach this half-destroyed session.
    if (extractor)
        extractor->disconnect(this);
    if (engine)
        engine->disconnect(this);
}

void RelaySession::setJob(const RelayJob &job)
{
    jobValue = job;
}

void RelaySession::setJobSource(std::function<RelayJob()> source)
{
    jobSource = std::move(source);
}

// When a source callback is set, it wins and the value from setJob is ignored.
RelayJob RelaySession::job() const
{
    return jobSource ? jobSource() : jobValue;
}

// Every start, restart and launchEngine goes through here, so a source callback runs once per
// start.
RelayJob RelaySession::takeSnapshot()
{
    return job();
}

void RelaySession::setYtDlpSetup(std::function<QString()> setup)
{
    ytDlpSetup = std::move(setup);
}

// This writes into the running job and not into the stored one; the next start's snapshot replaces
// it with whatever job() then gives.
void RelaySession::setAlwaysOn(bool on)
{
    runJob.alwaysOn = on;
}

QString RelaySession::inputFilePath() const
{
    return engine ? engine->inputFilePath() : QString();
}

const QProcess *RelaySession::extractorProcess() const
{
    return extractor ? extractor->process() : nullptr;
}

const QProcess *RelaySession::engineProcess() const
{
    return engine ? engine->process() : nullptr;
}

void RelaySession::setYtDlpAge(int ageDays, const QString &advice)
{
    ytDlpAge = ageDays;
    ytDlpAgeAdvice = advice;
}

void RelaySession::appendLog(const QString &text)
{
    Q_EMIT logAppended(text);
}

// Idle shows only in the Idle state, and Extracting only while yt-dlp runs without always-on.
// Every other state, including an always-on extraction, counts as Active, so the window offers
// Stop.
void RelaySession::publish()
{
    Activity activity = Activity::Active;
    if (current.state == State::Idle)
        activity = Activity::Idle;
    else if (current.state == State::Extracting && !runJob.alwaysOn)
        activity = Activity::Extracting;
    Q_EMIT statusChanged(relayStatusText(current));
    Q_EMIT activityChanged(activity);
}

// The status is published on every call, so each stats event refreshes the text. stateChanged goes
// out only on a real change, after statusChanged and activityChanged.
void RelaySession::enter(State state)
{
    const bool changed = current.state != state;
    current.state = state;
    publish();
    if (changed)
        Q_EMIT stateChanged(state);
}

bool RelaySession::isReextractionPending() const
{
    return holdTimer->isActive();
}

// A pending restart is reported before a pending search for new addresses.
int RelaySession::pendingDelayMs() const
{
    if (restartTimer->isActive())
        return restartTimer->interval();
    if (holdTimer->isActive())
        return holdTimer->interval();
    return 0;
}

// Both timers stop first, so no restart or search fires after the run went idle. Outcome and
// failure are stored before enter() publishes, so the status text carries them, and ended() goes
// out last.
void RelaySession::endRun(RelayStatus::Outcome outcome, const QString &failure)
{
    restartTimer->stop();
    holdTimer->stop();
    current.outcome = outcome;
    current.failure = failure;
    enter(State::Idle);
    Q_EMIT ended(endingOf(outcome));
}

// ---- start and stop ----

void RelaySession::start()
{
    // A start while closing or while any run is under way does nothing.
    if (closing || current.state != State::Idle)
        return;
    Q_EMIT aboutToStart();
    // A user start clears the back-off, so repeats from the previous run do not lengthen its first
    // restart.
    lastCauseKey.clear();
    sameCauseRepeats = 0;
    beginStart(true, takeSnapshot());
}

void RelaySession::stop()
{
    switch (current.state) {
    case State::Idle:
    case State::Stopping:
        return;
    case State::WaitingToRestart:
        restartTimer->stop();
        endRun(RelayStatus::Outcome::Stopped);
        return;
    case State::Extracting:
        // Its outcome, Cancelled, ends the run.
        extractor->cancel();
        return;
    // The search is dropped and disconnected before the engine is stopped, so a late result cannot
    // hand addresses to a stopping engine; the run then ends in onEngineExited.
    case State::SourceLost:
    case State::Reextracting:
        holdTimer->stop();
        dropHoldExtractor();
        enter(State::Stopping);
        engine->stop();
        return;
    // The run does not end here; it ends when the engine's exit arrives and reports that a stop
    // was requested.
    case State::Starting:
    case State::Running:
        enter(State::Stopping);
        engine->stop();
        return;
    }
}

void RelaySession::shutdown()
{
    // Set first, so that start, launchEngine and both timer slots ignore everything from now on.
    closing = true;
    restartTimer->stop();
    holdTimer->stop();
    // The extractor is disconnected before the cancel, so its Cancelled outcome never reaches
    // onExtractionFinished; the endRun below ends the run instead.
    if (extractor && extractor->isRunning()) {
        extractor->disconnect(this);
        extractor->cancel();
    }
    if (engine && engine->isRunning()) {
        // Its stop line still reaches the log; nothing after it does.
        engine->stopAndWait();
        engine->disconnect(this);
    }
    // ended(Stopped) goes out only if a run was under way.
    if (current.state != State::Idle)
        endRun(RelayStatus::Outcome::Stopped);
}

// ---- extraction ----

void RelaySession::beginStart(bool userStart, const RelayJob &snapshot)
{
    // This start extracts afresh, so it is not a reuse of saved links even when the last run was.
    runJob = snapshot;
    reusingLinks = false;
    current.hint.clear();
    // The checks run in order (empty link, non-https link, target problems), and each failure ends
    // the run before logRestarted, so the previous log stays.
    const QString link = runJob.link.trimmed();

    if (link.isEmpty()) {
        endRun(RelayStatus::Outcome::Failed, QStringLiteral("enter a URL"));
        return;
    }
    if (QUrl(link, QUrl::TolerantMode).scheme().toLower() != QLatin1String("https")) {
        endRun(RelayStatus::Outcome::Failed, QStringLiteral("enter an https URL"));
        return;
    }
    QString problem = targetProblem(runJob.srt);
    // The first target is checked first, then the further ones in order; the loop stops at the
    // first problem, which becomes the status.
    for (int i = 0; problem.isEmpty() && i < runJob.alsoSrt.size(); ++i)
        problem = targetProblem(runJob.alsoSrt.at(i));
    if (!problem.isEmpty()) {
        endRun(RelayStatus::Outcome::Failed, problem);
        return;
    }

    // Always-on restarts pass false, so their log lines keep adding to the log of the user's
    // start.
    if (userStart)
        Q_EMIT logRestarted();
    runPageLink = link;

    // The setup callback is asked only when the lookup finds nothing; in both failure paths the
    // message is logged after endRun has set the status.
    ytDlpProgram = findYtDlp(runJob.ytDlpPath, QCoreApplication::applicationDirPath());
    if (ytDlpProgram.isEmpty()) {
        const QString message = QString::fromLatin1(NO_YT_DLP);
        if (!ytDlpSetup) {
            endRun(RelayStatus::Outcome::Failed, message);
            appendLog(message + QLatin1Char('\n'));
            return;
        }
        ytDlpProgram = ytDlpSetup();
        if (ytDlpProgram.isEmpty()) {
            endRun(RelayStatus::Outcome::Failed, message);
            appendLog(message + QLatin1Char('\n'));
            return;
        }
    }

    // The retry without HLS is allowed only for hosts other than YouTube. hlsRetried is reset so
    // each start gets at most one retry.
    allowNoHlsRetry = !isYouTubeHost(hostOfLink(link));
    hlsRetried = false;
    // The clock starts once per start, not per attempt, so the retry only gets what the HLS
    // attempt left.
    extractClock.start();
    // The note is logged only when the first target has neither a host nor a port.
    if (runJob.srt.host.trimmed().isEmpty() && runJob.srt.port.trimmed().isEmpty() && readKbyPortRangeFlag())
        appendLog(QStringLiteral("KBY port range is on. Using the base port.\n"));
    runExtractor(true);
}

void RelaySession::runExtractor(bool hls)
{
    // The old run is deleted later rather than at once, since this can run inside that run's own
    // finished signal.
    if (extractor)
        extractor->deleteLater();
    extractor = new ExtractorRun(this);
    connect(extractor, &ExtractorRun::logAppended, this, &RelaySession::appendLog);
    connect(extractor, &ExtractorRun::finished, this, &RelaySession::onExtractionFinished);
    // The user may stop an always-on extraction. A search for new addresses while
    // the engine holds the slate keeps its own state.
    if (current.state != State::Reextracting)
        enter(State::Extracting);
    // One time-out for the HLS attempt and the retry together.
    const int left = extractTimeoutMs - static_cast<int>(extractClock.elapsed());
    // With the default 20000 ms and an HLS attempt that took 12000 ms, the retry gets 8000 ms.
    extractor->start(ytDlpProgram, runPageLink, hls, runJob.maxHeight, left);
}

void RelaySession::onExtractionFinished(const ExtractorOutcome &outcome)
{
    using Kind = ExtractorOutcome::Kind;
    // A search for new addresses and an ordinary extraction report through the same signal; the
    // state tells them apart.
    if (current.state == State::Reextracting) {
        onReextracted(outcome);
        return;
    }
    switch (outcome.kind) {
    case Kind::Cancelled:
        endRun(RelayStatus::Outcome::Stopped);
        return;
    case Kind::TimedOut:
        // The output of a killed run is incomplete; it is not an extraction error.
        if (runJob.alwaysOn)
            scheduleRestart(false, QStringLiteral("timeout"), QStringLiteral("yt-dlp timed out"));
        else
            endRun(RelayStatus::Outcome::Failed, QStringLiteral("something went wrong"));
        return;
    case Kind::FailedToStart:
        endRun(RelayStatus::Outcome::Failed, QStringLiteral("failed to start yt-dlp"));
        appendLog(outcome.errorText + QLatin1Char('\n'));
        return;
    // The first time there are no addresses, a retry without HLS follows where allowed. After that
    // the failure carries yt-dlp's own text, or "nothing found", with the age named as cause when
    // the yt-dlp is old.
    case Kind::NoAddresses: {
        if (allowNoHlsRetry && !hlsRetried) {
            hlsRetried = true;
            appendLog(QStringLiteral("\nHLS gave no addresses. Retry without HLS.\n"));
            runExtractor(false);
            return;
        }
        QString message = outcome.errorText.isEmpty() ? QStringLiteral("nothing found") : outcome.errorText;
        if (ytDlpIsOld(ytDlpAge)) {
            appendLog(ytDlpAgeAdvice);
            message = withYtDlpAgeCause(message, ytDlpAge);
        }
        extractionFailed(message);
        return;
    }
    case Kind::Addresses:
        break;
    }
    // One address is a combined media stream; two are video and then audio; more than two fail the
    // extraction.
    const QStringList &addresses = outcome.addresses;
    if (addresses.size() > 2) {
        extractionFailed(QStringLiteral("extractor returned an unexpected address list"));
        return;
    }
    if (addresses.size() == 1)
        launch(addresses.at(0), QString(), QString());
    else
        launch(QString(), addresses.at(0), addresses.at(1));
}

// With always-on, a failure becomes a restart that extracts again. The "extract:" prefix keeps its
// cause key apart from the engine's "exit:…" keys, so the two kinds never count as the same cause.
void RelaySession::extractionFailed(const QString &message)
{
    if (runJob.alwaysOn)
        scheduleRestart(false, QStringLiteral("extract:") + message, message);
    else
        endRun(RelayStatus::Outcome::Failed, message);
}

// ---- engine ----

void RelaySession::launchEngine(const QString &media, const QString &video, const QString &audio,
                                const QString &pageLink)
{
    // Unlike start(), this sends neither aboutToStart nor logRestarted, checks no link, and leaves
    // the back-off counters as they are; the targets are checked only by the URL building in
    // launch().
    if (closing || current.state != State::Idle)
        return;
    runJob = takeSnapshot();
    runPageLink = pageLink;
    reusingLinks = false;
    launch(media, video, audio);
}

void RelaySession::launch(const QString &media, const QString &video, const QString &audio)
{
    // These are what a same-links restart hands back to launch(), and what haveSavedLinks() looks
    // at.
    savedMedia = media;
    savedVideo = video;
    savedAudio = audio;
    current.hint.clear();

    EngineRequest request;
    request.pageLink = runPageLink;
    request.mediaUrl = media;
    request.videoUrl = video;
    request.audioUrl = audio;
    request.srtPassphrase = runJob.srt.passphrase;
    request.statsIntervalSeconds = statsIntervalSeconds;
    // Without always-on the engine's command line stays as it always was.
    request.holdOutput = runJob.alwaysOn;
    if (request.holdOutput)
        request.slateImage = runJob.slateImage;
    // This records whether this engine holds its output; unticking always-on later does not change
    // it, so onSourceLost checks both this and the current runJob.alwaysOn.
    holdingOutput = request.holdOutput;
    // The hold counters belong to one engine, so each launch starts them over.
    holdFailures = 0;
    holdGivenUp = false;
    holdSourceEnded = false;
    QString error;
    // The first target's URL is built first, then the further ones; the error of whichever fails
    // becomes the failure status.
    if (!buildSrtUrl(runJob.srt, request.srtUrl, error) || !addFurtherTargets(request, error)) {
        endRun(RelayStatus::Outcome::Failed, error);
        return;
    }
    // Every receiver starts out not connected, also after a restart.
    current.outputs.clear();
    // The per-receiver list is filled only when there are further targets. Index 0 is the first
    // target, so two further targets give three entries. With one target it stays empty, and
    // onEngineEvent handles every event itself.
    if (!runJob.alsoSrt.isEmpty()) {
        current.outputs.append(OutputStatus{srtTargetLabel(runJob.srt), false, QString(), false, SrtStats()});
        for (const SrtTarget &further : qAsConst(runJob.alsoSrt))
            current.outputs.append(
                OutputStatus{srtTargetLabel(further), false, QString(), false, SrtStats()});
    }

    if (engine)
        engine->deleteLater();
    engine = new EngineRun(this);
    connect(engine, &EngineRun::logAppended, this, &RelaySession::appendLog);
    connect(engine, &EngineRun::event, this, &RelaySession::onEngineEvent);
    connect(engine, &EngineRun::exited, this, &RelaySession::onEngineExited);

    // An empty port shows as the default SRT port, matching how the URL is built.
    current.listener = runJob.srt.listener;
    current.listenPort = runJob.srt.port.trimmed();
    if (current.listenPort.isEmpty())
        current.listenPort = QString::fromLatin1(DEFAULT_SRT_PORT);
    // Every launch error ends the run as Failed, with no restart, even with always-on.
    switch (engine->start(request)) {
    case EngineRun::LaunchError::None:
        current.progress = RelayStatus::Progress::Launched;
        enter(State::Starting);
        return;
    case EngineRun::LaunchError::ProgramMissing:
        endRun(RelayStatus::Outcome::Failed, QStringLiteral("kby_nuvix not found"));
        appendLog(EngineRun::program() + QLatin1Char('\n'));
        return;
    case EngineRun::LaunchError::NoTempFolder:
        endRun(RelayStatus::Outcome::Failed, QStringLiteral("cannot create ingest input folder"));
        return;
    case EngineRun::LaunchError::CannotWriteFile:
        endRun(RelayStatus::Outcome::Failed, QStringLiteral("cannot save ingest input"));
        return;
    }
}

// URLs and passphrases are appended in the same order, so index i of both lists belongs to
// alsoSrt[i]; the first target that fails stops the loop with its error set.
bool RelaySession::addFurtherTargets(EngineRequest &request, QString &error) const
{
    request.alsoSrtUrls.clear();
    request.alsoSrtPassphrases.clear();
    for (const SrtTarget &further : runJob.alsoSrt) {
        QString url;
        if (!buildSrtUrl(further, url, error))
            return false;
        request.alsoSrtUrls << url;
        request.alsoSrtPassphrases << further.passphrase;
    }
    return true;
}

bool RelaySession::onOutputEvent(const EngineEvent &event)
{
    using Kind = EngineEvent::Kind;
    using Progress = RelayStatus::Progress;
    // An event with no valid receiver index (for example -1) returns false and is handled as an
    // event of the whole run.
    if (event.output < 0 || event.output >= current.outputs.size())
        return false;
    OutputStatus &output = current.outputs[event.output];
    // One receiver's news moves the run's own progress only forward from before the
    // first connection: a late or returning receiver is not the run starting over.
    const bool early = current.progress == Progress::Launched || current.progress == Progress::OpeningInputs
                       || current.progress == Progress::Listening;
    switch (event.kind) {
    case Kind::SrtListening:
        if (early)
            current.progress = Progress::Listening;
        break;
    case Kind::SrtConnected:
        output.connected = true;
        output.lostDetail.clear();
        if (early)
            current.progress = Progress::Connected;
        break;
    // Figures always set the progress to Figures, whatever the early check says; only receiver 0's
    // figures become the run's own.
    case Kind::Stats:
        output.stats = event.stats;
        output.hasStats = true;
        current.progress = Progress::Figures;
        if (event.output == 0)
            current.stats = event.stats;
        break;
    // A lost receiver falls back to the protocol's default detail when the engine gave none, and
    // is logged on its own line.
    case Kind::OutputLost:
        output.connected = false;
        output.lostDetail = event.detail.isEmpty()
                                ? QLatin1String(engine_protocol::DETAIL_OUTPUT_DISCONNECTED)
                                : event.detail;
        appendLog(relayOutputText(event.output, output) + QLatin1Char('\n'));
        break;
    case Kind::OutputRestored:
        output.connected = true;
        output.lostDetail.clear();
        appendLog(relayOutputText(event.output, output) + QLatin1Char('\n'));
        break;
    // Other kinds (Running, Error, SourceLost and the rest) return false and fall through to the
    // run-level switch.
    default:
        return false;
    }
    // The first per-receiver event moves Starting to Running; any other state stays as it is.
    enter(current.state == State::Starting ? State::Running : current.state);
    // The order is status, then figures, then outputEvent, then engineEvent.
    if (event.kind == Kind::Stats) {
        if (event.output == 0)
            Q_EMIT statsChanged(event.stats);
        Q_EMIT outputStatsChanged(event.output, event.stats);
    }
    Q_EMIT outputEvent(event.output, event.name);
    Q_EMIT engineEvent(event.name);
    return true;
}

void RelaySession::onEngineEvent(const EngineEvent &event)
{
    using Progress = RelayStatus::Progress;
    // Per-receiver handling is tried only in a run with several targets.
    if (!current.outputs.isEmpty() && onOutputEvent(event))
        return;
    switch (event.kind) {
    case EngineEvent::Kind::None:
        return;
    case EngineEvent::Kind::OpeningInputs:
        current.progress = Progress::OpeningInputs;
        break;
    case EngineEvent::Kind::SrtListening:
        current.progress = Progress::Listening;
        break;
    case EngineEvent::Kind::SrtConnected:
        current.progress = Progress::Connected;
        break;
    case EngineEvent::Kind::Running:
        current.progress = Progress::Running;
        // A run that got this far ends any back-off.
        lastCauseKey.clear();
        sameCauseRepeats = 0;
        break;
    case EngineEvent::Kind::Stats:
        current.progress = Progress::Figures;
        current.stats = event.stats;
        break;
    case EngineEvent::Kind::InputEnded:
        current.progress = Progress::InputEnded;
        break;
    // The run is not ended here; the detail is kept for the status and the engine's exit decides
    // what follows.
    case EngineEvent::Kind::Error:
        current.progress = Progress::Failed;
        current.errorDetail = event.detail;
        break;
    case EngineEvent::Kind::SrtHint:
        // The engine's advice on a refused connection goes where the user looks.
        current.progress = Progress::Advice;
        current.hint = event.text;
        break;
    // These handlers set the state themselves, so they skip the common Starting-to-Running step
    // and the publish below.
    case EngineEvent::Kind::SourceLost:
        onSourceLost(event.detail);
        Q_EMIT engineEvent(event.name);
        return;
    case EngineEvent::Kind::SourceRestored:
        onSourceRestored();
        Q_EMIT engineEvent(event.name);
        return;
    case EngineEvent::Kind::OutputLost:
        // The one receiver of a held run (always-on): the engine gets it back by itself.
        current.progress = Progress::ReceiverLost;
        appendLog(QStringLiteral("srt receiver lost (%1)\n")
                      .arg(event.detail.isEmpty() ? QLatin1String(engine_protocol::DETAIL_OUTPUT_DISCONNECTED)
                                                  : event.detail));
        break;
    case EngineEvent::Kind::OutputRestored:
        current.progress = Progress::Running;
        appendLog(QStringLiteral("srt receiver back\n"));
        break;
    }
    // Any other event while Starting shows that the engine is up. An event of kind None returned
    // above without publishing.
    enter(current.state == State::Starting ? State::Running : current.state);
    if (event.kind == EngineEvent::Kind::Stats)
        Q_EMIT statsChanged(event.stats);
    Q_EMIT engineEvent(event.name);
}

void RelaySession::onEngineExited(const EngineExit &exit)
{
    using Outcome = RelayStatus::Outcome;
    // A held engine that ends takes the slate with it; what follows is the
    // ordinary always-on restart.
    holdTimer->stop();
    // A running search would otherwise later hand addresses to an engine that no longer exists.
    if (current.state == State::Reextracting)
        dropHoldExtractor();
    // An engine that never started fails the run, even with always-on.
    if (!exit.started) {
        endRun(Outcome::Failed, QStringLiteral("failed to start kby_nuvix"));
        return;
    }
    // Each receiver's last word and figures, while they are still known.
    const QString receivers = relayOutputsText(current);
    if (!receivers.isEmpty())
        appendLog(receivers + QLatin1Char('\n'));
    // A requested stop is either the user's (Stopped) or giveUpHeldSource's. In the latter case it
    // ends as Finished when the source had ended, and as Disconnected (reported as Failed)
    // otherwise.
    if (exit.stopRequested) {
        if (holdGivenUp)
            endRun(holdSourceEnded ? Outcome::Finished : Outcome::Disconnected);
        else
            endRun(Outcome::Stopped);
        return;
    }
    // The same exit code with the same detail is the same cause.
    const QString causeKey = QStringLiteral("exit:%1:%2").arg(exit.exitCode).arg(exit.errorDetail);
    // With an error seen, the text is "failed" or "failed: <detail>"; without one, it is the exit
    // code, for example "kby_nuvix exit 1".
    const QString causeText =
        exit.sawError ? (exit.errorDetail.isEmpty() ? QStringLiteral("failed")
                                                    : QStringLiteral("failed: ") + exit.errorDetail)
                      : QStringLiteral("kby_nuvix exit %1").arg(static_cast<qint32>(exit.exitCode));
    switch (exit.ending) {
    // With always-on, a source that ended leads to a restart that extracts again, never one on the
    // same links; its cause key still counts toward the back-off.
    case EngineEnding::InputEnded:
        if (runJob.alwaysOn)
            scheduleRestart(false, causeKey, QStringLiteral("finished"));
        else
            endRun(Outcome::Finished);
        return;
    // A missing library fails the run even with always-on.
    case EngineEnding::LibraryMissing:
        endRun(Outcome::Failed, libraryMissingStatus());
        return;
    case EngineEnding::Other:
        break;
    }
    // The status is the only holder of an "error" event's reason; keep it when
    // the engine logged nothing itself.
    if (!exit.wroteErrors && current.progress == RelayStatus::Progress::Failed)
        appendLog(relayStatusText(current) + QLatin1Char('\n'));
    // The saved links are reused for just one restart; if that reused run also ends this way,
    // reusingLinks is true and the next restart extracts again.
    if (runJob.alwaysOn)
        scheduleRestart(haveSavedLinks() && !reusingLinks, causeKey, causeText);
    else
        endRun(Outcome::Disconnected);
}

// ---- always-on ----

bool RelaySession::haveSavedLinks() const
{
    // Either a combined media address alone, or both video and audio; a video without audio does
    // not count.
    return !savedMedia.isEmpty() || (!savedVideo.isEmpty() && !savedAudio.isEmpty());
}

// With the defaults (3000 ms, factor 20), the cap is 60000 ms. Repeats 0, 1, 2, 3 and 4 give 3000,
// 6000, 12000, 24000 and 48000 ms, and 5 or more give 60000. The loop stops at the cap, so a large
// repeat count cannot overflow.
int RelaySession::backoffDelay(int repeats) const
{
    const qint64 cap = qint64(restartDelayMs) * MAX_BACKOFF_FACTOR;
    qint64 delay = restartDelayMs;
    for (int i = 0; i < repeats && delay < cap; ++i)
        delay *= 2;
    return static_cast<int>(qMin(delay, cap));
}

void RelaySession::scheduleRestart(bool sameLinks, const QString &causeKey, const QString &causeText)
{
    // A cause that keeps coming back (a wrong address, a refused passphrase) is
    // not helped by trying every few seconds.
    if (!lastCauseKey.isEmpty() && causeKey == lastCauseKey)
        ++sameCauseRepeats;
    else
        sameCauseRepeats = 0;
    lastCauseKey = causeKey;
    // Three exits in a row with key "exit:1:x" give repeats 0, 1 and 2, so waits of 3000, 6000 and
    // 12000 ms; any other key in between starts again at 0.
    const int delay = backoffDelay(sameCauseRepeats);
    // Rounded up to whole seconds: 6000 ms shows as 6, 3001 as 4. The first try of a cause shows
    // no back-off.
    current.backoffSeconds = sameCauseRepeats > 0 ? (delay + 999) / 1000 : 0;
    current.backoffCause = causeText;

    restartSameLinks = sameLinks;
    // Set before the state is shown, so that whoever watches it sees the wait.
    restartTimer->start(delay);
    enter(State::WaitingToRestart);
    appendLog(sameLinks ? QStringLiteral("\nalways on: same links\n")
                        : QStringLiteral("\nalways on: extracting again\n"));
    if (sameCauseRepeats > 0)
        appendLog(QStringLiteral("always on: same cause again (%1), next try in %2 ms\n")
                      .arg(causeText)
                      .arg(delay));
}

void RelaySession::onRestartTimer()
{
    // Guards against a timeout that fires after stop, shutdown or another path has changed the
    // state.
    if (closing || current.state != State::WaitingToRestart)
        return;
    // A restart is a start: it takes the job as it is now.
    const RelayJob snapshot = takeSnapshot();
    // Always-on was unticked during the wait, so the run ends as Disconnected, which ended()
    // reports as Failed.
    if (!snapshot.alwaysOn) {
        current.hint.clear();
        endRun(RelayStatus::Outcome::Disconnected);
        return;
    }
    // A same-links restart skips aboutToStart and all start checks except the URL building in
    // launch(), and keeps the page link of the last start.
    if (restartSameLinks && haveSavedLinks()) {
        runJob = snapshot;
        reusingLinks = true;
        // The page link of the last start names the page again.
        launch(savedMedia, savedVideo, savedAudio);
        return;
    }
    // Otherwise it is a full start with the new snapshot, but without logRestarted, so the log
    // keeps adding up.
    Q_EMIT aboutToStart();
    beginStart(false, snapshot);
}

// ---- held output ----

void RelaySession::onSourceLost(const QString &detail)
{
    // The loss counts only for an engine that holds its output and while Starting or Running. A
    // second loss while SourceLost or Reextracting does not restart the hold timer.
    if (!holdingOutput || (current.state != State::Starting && current.state != State::Running))
        return;
    if (!runJob.alwaysOn) {
        // Unticked during the run: this loss is the run's ending, as an engine exit would
        // be without the held output; a source that came to its end has finished.
        giveUpHeldSource(detail == QLatin1String(engine_protocol::DETAIL_SOURCE_ENDED));
        return;
    }
    // The engine first tries the addresses it has; they may just have hiccupped.
    holdTimer->start(holdReextractDelayMs);
    enter(State::SourceLost);
}

void RelaySession::giveUpHeldSource(bool sourceEnded)
{
    // holdGivenUp makes onEngineExited report Finished or Disconnected instead of Stopped for this
    // stop.
    holdTimer->stop();
    holdGivenUp = true;
    holdSourceEnded = sourceEnded;
    enter(State::Stopping);
    engine->stop();
}

void RelaySession::onSourceRestored()
{
    // This matters only during a hold. Resetting holdFailures lets the next loss start its
    // back-off from the base delay.
    if (current.state != State::SourceLost && current.state != State::Reextracting)
        return;
    holdTimer->stop();
    dropHoldExtractor();
    holdFailures = 0;
    current.progress = RelayStatus::Progress::Running;
    enter(State::Running);
}

void RelaySession::dropHoldExtractor()
{
    // Disconnected before the cancel, so the Cancelled outcome does not reach onReextracted and
    // schedule another search.
    if (extractor && extractor->isRunning()) {
        extractor->disconnect(this);
        extractor->cancel();
    }
}

void RelaySession::onHoldTimer()
{
    // Ignores a timeout that arrives after a restore, a stop or shutdown changed the state.
    if (closing || current.state != State::SourceLost)
        return;
    if (!runJob.alwaysOn) {
        // Unticked while the source was away: the lost source is this run's ending.
        giveUpHeldSource(false);
        return;
    }
    // The state stays SourceLost and no timer is restarted; only a restore or the engine's exit
    // moves the run on.
    if (ytDlpProgram.isEmpty() || runPageLink.isEmpty()) {
        // Started on known addresses: there is no page to look at again.
        return;
    }
    appendLog(QStringLiteral("\nsource lost: looking for new addresses\n"));
    // The state is entered before runExtractor, so runExtractor keeps it and the result goes to
    // onReextracted.
    enter(State::Reextracting);
    // Each search gets its own HLS retry and a fresh time budget.
    hlsRetried = false;
    extractClock.start();
    runExtractor(true);
}

void RelaySession::onReextracted(const ExtractorOutcome &outcome)
{
    using Kind = ExtractorOutcome::Kind;
    // Every failure leads to another search later rather than ending the run, since the engine
    // still holds the receiver.
    switch (outcome.kind) {
    case Kind::Cancelled:
        retryReextraction(QStringLiteral("cancelled"));
        return;
    case Kind::TimedOut:
        retryReextraction(QStringLiteral("yt-dlp timed out"));
        return;
    case Kind::FailedToStart:
        appendLog(outcome.errorText + QLatin1Char('\n'));
        retryReextraction(QStringLiteral("failed to start yt-dlp"));
        return;
    case Kind::NoAddresses:
        if (allowNoHlsRetry && !hlsRetried) {
            hlsRetried = true;
            appendLog(QStringLiteral("\nHLS gave no addresses. Retry without HLS.\n"));
            runExtractor(false);
            return;
        }
        retryReextraction(outcome.errorText.isEmpty() ? QStringLiteral("nothing found") : outcome.errorText);
        return;
    case Kind::Addresses:
        break;
    }
    const QStringList &addresses = outcome.addresses;
    if (addresses.size() > 2) {
        retryReextraction(QStringLiteral("extractor returned an unexpected address list"));
        return;
    }
    // The request carries only inputs, the page link and the passphrases; a missing engine or a
    // refused replaceInputs also counts as a failed search.
    EngineRequest request;
    request.pageLink = runPageLink;
    if (addresses.size() == 1) {
        request.mediaUrl = addresses.at(0);
    } else {
        request.videoUrl = addresses.at(0);
        request.audioUrl = addresses.at(1);
    }
    request.srtPassphrase = runJob.srt.passphrase;
    QString targetError;
    if (!addFurtherTargets(request, targetError) || !engine || !engine->replaceInputs(request)) {
        retryReextraction(QStringLiteral("cannot hand new addresses to kby_nuvix"));
        return;
    }
    // The saved addresses change only after a successful hand-over, so a later same-links restart
    // uses the newest ones.
    savedMedia = request.mediaUrl;
    savedVideo = request.videoUrl;
    savedAudio = request.audioUrl;
    holdFailures = 0;
    appendLog(QStringLiteral("source lost: new addresses handed to kby_nuvix\n"));
    // Should these fail too, look again after the same grace.
    holdTimer->start(holdReextractDelayMs);
    enter(State::SourceLost);
}

void RelaySession::retryReextraction(const QString &cause)
{
    appendLog(QStringLiteral("source lost: no new addresses (%1)\n").arg(cause));
    // The wait uses the restart delay as its base, not the hold delay: with 3000 ms the first
    // failure waits 3000, then 6000, 12000 and so on up to 60000, since the count is read before
    // it is raised. SourceLost is entered again so that onHoldTimer accepts the next timeout.
    holdTimer->start(backoffDelay(holdFailures++));
    enter(State::SourceLost);
}
