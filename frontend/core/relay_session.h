#pragma once

#include "engine_events.h"
#include "relay_status.h"
#include "srt_target.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>

#include <functional>

class EngineRun;
class ExtractorRun;
class QTimer;
struct EngineEvent;
struct EngineRequest;
struct EngineExit;
struct ExtractorOutcome;

// What one relay is asked to do; plain values, as the window's fields or the
// headless program's arguments give them.
struct RelayJob
{
    QString link; // the page link
    SrtTarget srt;
    // Further receivers of the same stream, beside srt; each gets the same bytes.
    QList<SrtTarget> alsoSrt;
    int maxHeight = 0; // 0: no limit
    bool alwaysOn = false;
    QString ytDlpPath; // the stored choice; the lookup rule applies
    // The picture the engine sends while the source is lost (always-on only);
    // empty: the engine's own.
    QString slateImage;
};

// One relay's run without widgets, as an explicit state (see RelayState): yt-dlp
// attempts with their retry and shared time-out, the engine with its stop sequence
// and events, and always-on between runs. With always-on the engine holds the
// receiver's connection through a lost source (the slate on air) and the session
// finds new addresses for it while it runs. Every start, the user's or always-on's,
// takes one snapshot of the job; nothing reads the job again until the next start.
// Single-threaded; reports only through its signals.
class RelaySession : public QObject
{
    Q_OBJECT

public:
    using State = RelayState;
    // What a front-end offers while the status shows.
    enum class Activity {
        Idle,       // Start
        Extracting, // yt-dlp runs without always-on: the window offers no Stop (stop() still ends it)
        Active,     // Stop
    };
    // How a run that went idle ended.
    enum class Ending { Finished, Stopped, Failed };

    static constexpr int EXTRACT_TIMEOUT_MS = 20000;
    static constexpr int ALWAYS_ON_RESTART_DELAY_MS = 3000;
    // The same cause again doubles the wait, up to this many times the first one.
    static constexpr int MAX_BACKOFF_FACTOR = 20;
    // How long the engine's own tries with the addresses it has may bring a lost
    // source back before new addresses are looked for.
    static constexpr int HOLD_REEXTRACT_DELAY_MS = 5000;
    // How often the engine reports its SRT figures while running.
    static constexpr int STATS_INTERVAL_S = 1;

    explicit RelaySession(QObject *parent = nullptr);
    ~RelaySession() override;

    void setJob(const RelayJob &job);
    // For an editor whose fields may change at any time: called once at every start
    // for the job of that start.
    void setJobSource(std::function<RelayJob()> source);
    // The job the next start would take.
    RelayJob job() const;
    // The job of the run under way (or of the last one).
    RelayJob runningJob() const { return runJob; }
    // Asked when no yt-dlp is found at a start; returns the one that was set up, or
    // an empty string. Without it a start just fails.
    void setYtDlpSetup(std::function<QString()> setup);
    // Always-on is the one setting that reaches the run under way: unticked, the
    // run ends for good at its next ending instead of starting again.
    void setAlwaysOn(bool on);

    // A start by the user: checks the job, then extracts and relays. Nothing
    // unless idle.
    void start();
    // Cancels a pending always-on restart, stops the engine or ends yt-dlp.
    void stop();
    // True in every state but Idle.
    bool isBusy() const { return current.state != State::Idle; }
    // The owner goes away: nothing is restarted, yt-dlp is killed and the engine is
    // stopped and waited for, with nothing reported from inside that wait.
    void shutdown();
    // A start without extracting, on known media addresses: either media is set,
    // or video and audio are; pageLink only names the page in the ingest file.
    // Nothing unless idle.
    void launchEngine(const QString &media, const QString &video, const QString &audio,
                      const QString &pageLink = QString());

    State state() const { return current.state; }
    // What the status line is made of, and the line itself.
    const RelayStatus &statusDetails() const { return current; }
    QString status() const { return relayStatusText(current); }
    bool isRestartPending() const { return current.state == State::WaitingToRestart; }
    // The slate is on air and a search for new addresses is due.
    bool isReextractionPending() const;
    bool isShutDown() const { return closing; }
    // The page link of the current start and the addresses kept for always-on.
    QString pageLink() const { return runPageLink; }
    QString mediaUrl() const { return savedMedia; }
    QString videoUrl() const { return savedVideo; }
    QString audioUrl() const { return savedAudio; }
    // The ingest input file of the running engine; empty when there is none.
    QString inputFilePath() const;
    // The processes of the current or last attempt, null before the first; for
    // inspection only.
    const QProcess *extractorProcess() const;
    const QProcess *engineProcess() const;

    // Timings; tests shorten them.
    void setExtractTimeoutMs(int ms) { extractTimeoutMs = ms; }
    int extractTimeout() const { return extractTimeoutMs; }
    void setRestartDelayMs(int ms) { restartDelayMs = ms; }
    int restartDelay() const { return restartDelayMs; }
    void setHoldReextractDelayMs(int ms) { holdReextractDelayMs = ms; }
    // The wait of the pending always-on restart, or of the next search for new
    // addresses while the slate is on air; 0 when neither is pending.
    int pendingDelayMs() const;
    // The age in days of the yt-dlp in use (-1 unknown) and the advice for an old one;
    // a failed extraction then names the age as its likely cause.
    void setYtDlpAge(int ageDays, const QString &advice);

    // Seconds between the engine's figures; 0 asks for none.
    void setStatsInterval(int seconds) { statsIntervalSeconds = seconds; }

Q_SIGNALS:
    // Every status the run takes, also when the text repeats.
    void statusChanged(const QString &text);
    // Sent right after statusChanged.
    void activityChanged(RelaySession::Activity activity);
    // Sent right after activityChanged, when the state is another than before.
    void stateChanged(RelayState state);
    void logAppended(const QString &text);
    // Every start, the user's or always-on's, before the job is checked.
    void aboutToStart();
    // A user start passed its checks: the log of the previous start is over.
    void logRestarted();
    // The run went idle for good (no restart follows).
    void ended(RelaySession::Ending ending);
    // The engine's SRT figures, once per interval while it runs; the status shows them too.
    void statsChanged(const SrtStats &stats);
    // Every event the engine reports, by its name ("srt_connected", "source_lost", ...),
    // after the state and status it leads to.
    void engineEvent(const QString &name);
    // In a run with several targets: an event about one of them (0: the first), sent
    // just before engineEvent, and that receiver's figures. statsChanged carries the
    // first target's figures in such a run too.
    void outputEvent(int output, const QString &name);
    void outputStatsChanged(int output, const SrtStats &stats);

private:
    RelayJob takeSnapshot();
    void appendLog(const QString &text);
    void publish();
    void enter(State state);
    void endRun(RelayStatus::Outcome outcome, const QString &failure = QString());

    void beginStart(bool userStart, const RelayJob &snapshot);
    void runExtractor(bool hls);
    void onExtractionFinished(const ExtractorOutcome &outcome);
    void extractionFailed(const QString &message);

    void launch(const QString &media, const QString &video, const QString &audio);
    // The further targets' addresses and passphrases of the run's job.
    bool addFurtherTargets(EngineRequest &request, QString &error) const;
    // Per-output events of a run with several targets; false when the event is not one.
    bool onOutputEvent(const EngineEvent &event);
    void onEngineEvent(const EngineEvent &event);
    void onEngineExited(const EngineExit &exit);
    void scheduleRestart(bool sameLinks, const QString &causeKey, const QString &causeText);
    void onRestartTimer();
    bool haveSavedLinks() const;
    int backoffDelay(int repeats) const;

    void onSourceLost(const QString &detail);
    // Ends a held run whose source is gone: stops the engine, and the run then ends as
    // finished (the source had ended) or disconnected.
    void giveUpHeldSource(bool sourceEnded);
    void onSourceRestored();
    void onHoldTimer();
    void onReextracted(const ExtractorOutcome &outcome);
    void retryReextraction(const QString &cause);
    void dropHoldExtractor();

    RelayJob jobValue;
    std::function<RelayJob()> jobSource;
    std::function<QString()> ytDlpSetup;

    RelayStatus current;
    RelayJob runJob;
    QString runPageLink;
    QString ytDlpProgram;
    bool closing = false;

    // The attempt under way, or the last one until the next replaces it.
    ExtractorRun *extractor = nullptr;
    EngineRun *engine = nullptr;
    QTimer *restartTimer = nullptr;
    QTimer *holdTimer = nullptr;

    // Extraction: both yt-dlp attempts of one start share one time-out.
    QElapsedTimer extractClock;
    bool allowNoHlsRetry = false;
    bool hlsRetried = false;
    int extractTimeoutMs = EXTRACT_TIMEOUT_MS;
    int ytDlpAge = -1;
    QString ytDlpAgeAdvice;

    // Engine: addresses of the current run, kept for an always-on restart.
    QString savedMedia;
    QString savedVideo;
    QString savedAudio;
    bool reusingLinks = false;
    bool restartSameLinks = false;
    int statsIntervalSeconds = STATS_INTERVAL_S;
    int restartDelayMs = ALWAYS_ON_RESTART_DELAY_MS;

    // Always-on back-off: the cause of the last restart and how often in a row it
    // came; a different cause or a run that reached "running" starts over.
    QString lastCauseKey;
    int sameCauseRepeats = 0;

    // Held output: the engine of this run holds its output; failed searches for new
    // addresses in a row; the hold was given up because always-on was unticked.
    bool holdingOutput = false;
    int holdFailures = 0;
    bool holdGivenUp = false;
    bool holdSourceEnded = false; // the source given up on had come to its end
    int holdReextractDelayMs = HOLD_REEXTRACT_DELAY_MS;
};
