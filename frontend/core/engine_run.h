#pragma once

#include "engine_events.h"

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

class QTimer;

// What one engine process is to relay.
struct EngineRequest
{
    QString pageLink; // for the ingest file's page_url and start offset
    QString mediaUrl; // either this, or video and audio
    QString videoUrl;
    QString audioUrl;
    QString srtUrl;        // never carries the passphrase
    QString srtPassphrase; // reaches the engine only through the ingest file
    // Further targets of the same run, each with its passphrase (empty: none) at the
    // same index; the passphrases too go only into the ingest file.
    QStringList alsoSrtUrls;
    QStringList alsoSrtPassphrases;
    int statsIntervalSeconds = 0; // 0: no figures
    // Keeps the receiver's connection through a lost source, the slate on air;
    // new addresses then reach the running engine through replaceInputs().
    bool holdOutput = false;
    QString slateImage; // empty: the engine's own slate
};

// How one engine process ended.
struct EngineExit
{
    bool started = true; // false: the process could not be started at all
    bool stopRequested = false;
    int exitCode = 0;
    QProcess::ExitStatus exitStatus = QProcess::NormalExit;
    EngineEnding ending = EngineEnding::Other;
    // The detail of the run's last "error" event, and whether there was one.
    bool sawError = false;
    QString errorDetail;
    // The run wrote something other than blank lines on standard error.
    bool wroteErrors = false;
};

// One engine process: writes its ingest file, launches it, reads its event lines
// into typed events, copies its standard error to the log unchanged, stops it
// without blocking (the named stop event, a grace time, then a kill) and ends
// exactly once with exited. Made fresh for every launch.
class EngineRun : public QObject
{
    Q_OBJECT

public:
    static constexpr int STOP_GRACE_MS = 800;

    enum class LaunchError {
        None,
        ProgramMissing,  // no engine next to the program
        NoTempFolder,    // no folder for the ingest file
        CannotWriteFile, // the ingest file could not be written
    };

    explicit EngineRun(QObject *parent = nullptr);
    ~EngineRun() override;

    // Writes the ingest file and starts the engine. On an error nothing runs and
    // nothing is left behind; exited follows only a successful launch.
    LaunchError start(const EngineRequest &request);
    // The path start() needs the engine at; named in the log when it is missing.
    static QString program();

    // Sets the stop event; the engine is killed when it has not ended within
    // STOP_GRACE_MS, or at once when it has no stop event.
    void stop();
    // For an owner that goes away: stop() and wait, bounded, until the process is
    // gone, with nothing reported any more.
    void stopAndWait();
    // Held output only: hands the running engine new addresses for all its later
    // tries, as a fresh ingest file whose path goes on its standard input. False
    // when nothing could be handed over (no held engine, or the file not written).
    bool replaceInputs(const EngineRequest &request);
    bool isRunning() const { return running; }
    QString inputFilePath() const { return inputFile; }
    // The process while it is known; for inspection only.
    const QProcess *process() const { return proc; }

Q_SIGNALS:
    void event(const EngineEvent &event);
    void logAppended(const QString &text);
    void exited(const EngineExit &exit);

private:
    void readEvents();
    void readErrors(bool atEnd);
    void onFinished(int exitCode, QProcess::ExitStatus status);
    void onStartFailure();
    void removeInputFile();
    void removeHandedFiles();
    void cleanUpAfterExit();

    QProcess *proc = nullptr;
    QTimer *grace = nullptr;
    QString inputFile;
    // Files handed over on standard input; the engine removes them after reading,
    // these are removed at the latest when it ends.
    QStringList handedFiles;
    bool holding = false;
    bool running = false;
    bool stopRequested = false;
    // Kept past the exit (QProcess forgets it) so a killed engine's stop event can
    // be removed.
    qint64 pid = 0;
    QString outLine;
    QByteArray outPending;
    QByteArray errPending;
    QString allErrors;
    bool sawError = false;
    QString errorDetail;
};
