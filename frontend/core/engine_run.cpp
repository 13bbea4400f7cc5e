/*
 * EngineRun drives one engine process. start checks the program, writes an ingest file to the temp
 * folder, sets the library path and arguments, and launches the process. The process's readyRead
 * signals feed readEvents and readErrors, which emit event and logAppended. Both finished and a
 * failed start end in exactly one exited signal, after cleanUpAfterExit has removed the handed
 * files and the stop event name. The running flag guards every ending path. stop escalates from
 * the stop event through the grace timer to a kill, while stopAndWait does the same synchronously
 * with signals cut off.
 */
#include "engine_run.h"

#include "child_process.h"
#include "engine_launch.h"
#include "protocol/engine_protocol.h"
#include "extractor_output.h"
#include "ingest_file.h"
#include "link_rules.h"
#include "stop_event.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

namespace {

// A killed engine is gone well within this; the wait only bounds a stuck kill.
constexpr int KILL_WAIT_MS = 3000;

enum class InputFileResult { Written, NoFolder, NotWritten };

InputFileResult writeInputFile(const EngineRequest &request, QString &path)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    // An empty or uncreatable temp folder is reported as NoFolder before any text is built. The
    // folder and the current time in milliseconds go to writeIngestFile.
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return InputFileResult::NoFolder;
    const QString text =
        ingestFileText(request.pageLink, startSecondsFromLink(request.pageLink), request.mediaUrl,
                       request.videoUrl, request.audioUrl, request.srtPassphrase, request.alsoSrtPassphrases);
    if (!writeIngestFile(folder, QDateTime::currentMSecsSinceEpoch(), text, path))
        return InputFileResult::NotWritten;
    return InputFileResult::Written;
}

} // namespace

EngineRun::EngineRun(QObject *parent)
    : QObject(parent)
    , proc(new QProcess(this))
    , grace(new QTimer(this))
{
    grace->setSingleShot(true);
    // The timer is started only by stop(). The running check avoids a kill when the engine already
    // ended within the grace time.
    connect(grace, &QTimer::timeout, this, [this] {
        if (running)
            proc->kill();
    });
    connect(proc, &QProcess::readyReadStandardOutput, this, &EngineRun::readEvents);
    connect(proc, &QProcess::readyReadStandardError, this, [this] { readErrors(false); });
    connect(proc, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &EngineRun::onFinished);
    // pid is captured here, while the process is known, for cleanUpAfterExit.
    connect(proc, &QProcess::started, this, [this] { pid = proc->processId(); });
    // Every other error ends in finished().
    onFailedToStart(proc, this, [this](const QString &) { onStartFailure(); });
}

EngineRun::~EngineRun()
{
    // The base destructor deletes the process, and a process killed there still
    // emits finished: nothing of it may reach this half-destroyed run.
    proc->disconnect(this);
    if (proc->state() == QProcess::NotRunning)
        cleanUpAfterExit();
}

QString EngineRun::program()
{
    return engineProgram(QCoreApplication::applicationDirPath());
}

EngineRun::LaunchError EngineRun::start(const EngineRequest &request)
{
    using namespace engine_protocol;
    const QString engine = program();
    // This is checked first, so a missing engine leaves no ingest file behind.
    if (!QFileInfo::exists(engine))
        return LaunchError::ProgramMissing;

    // inputFile is set here, and removeInputFile later deletes this same file.
    switch (writeInputFile(request, inputFile)) {
    case InputFileResult::NoFolder:
        return LaunchError::NoTempFolder;
    case InputFileResult::NotWritten:
        return LaunchError::CannotWriteFile;
    case InputFileResult::Written:
        break;
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString libraryFolder = ffmpegLibraryFolder(QCoreApplication::applicationDirPath());
    Q_EMIT logAppended(addLibraryFolder(environment, libraryFolder, QFileInfo(libraryFolder).isDir()));
    proc->setProcessEnvironment(environment);
    QString addresses = request.srtUrl + QLatin1Char('\n');
    for (const QString &url : request.alsoSrtUrls)
        addresses += url + QLatin1Char('\n');
    Q_EMIT logAppended(QStringLiteral("\nStarting kby_nuvix\n") + addresses);

    QStringList arguments{QLatin1String(OPT_INPUT_FILE), inputFile, QLatin1String(OPT_SRT_URL),
                          request.srtUrl};
    for (const QString &url : request.alsoSrtUrls)
        arguments << QLatin1String(OPT_ALSO_SRT_URL) << url;
    // The arguments are the ingest file, the first SRT address, one pair per further address, then
    // the line option with the front-end's own process id. Stats, hint and hold options follow.
    arguments << QLatin1String(OPT_LINE) << QStringLiteral("1") << QLatin1String(OPT_WATCH_PID)
              << QString::number(QCoreApplication::applicationPid());
    if (request.statsIntervalSeconds > 0)
        arguments << QLatin1String(OPT_STATS_INTERVAL) << QString::number(request.statsIntervalSeconds);
    // Refusal advice as an event line of its own, not as words in the log.
    arguments << QLatin1String(OPT_HINT_EVENTS);
    // The value is remembered for replaceInputs, which refuses any run started without held
    // output.
    holding = request.holdOutput;
    if (holding) {
        arguments << QLatin1String(OPT_HOLD_OUTPUT);
        if (!request.slateImage.isEmpty())
            arguments << QLatin1String(OPT_SLATE_IMAGE) << request.slateImage;
    }
    // running is set before the start call, so a failed start still passes onStartFailure's
    // running guard.
    running = true;
    // ReadWrite keeps standard input open for replaceInputs to write file paths.
    proc->start(engine, arguments, QIODevice::ReadWrite);
    return LaunchError::None;
}

void EngineRun::stop()
{
    // A second stop, or one after the end, does nothing, so the grace timer starts at most once
    // per run.
    if (!running || stopRequested)
        return;
    stopRequested = true;
    const qint64 id = proc->processId();
    // Without a process id, or when the stop event cannot be set, the engine is killed at once
    // with no grace.
    if (id > 0 && signal_stop_event(static_cast<long>(id))) {
        Q_EMIT logAppended(QStringLiteral("stop: closing SRT\n"));
        grace->start(STOP_GRACE_MS);
    } else {
        proc->kill();
    }
}

void EngineRun::stopAndWait()
{
    stop();
    // Nothing may be reported from inside the waits below.
    disconnect(proc, nullptr, this, nullptr);
    // The engine gets up to STOP_GRACE_MS on the stop event, then a kill and up to KILL_WAIT_MS
    // more, about 3.8 seconds at worst.
    if (proc->state() != QProcess::NotRunning && !proc->waitForFinished(STOP_GRACE_MS))
        proc->kill();
    if (proc->state() != QProcess::NotRunning)
        proc->waitForFinished(KILL_WAIT_MS);
    // running is cleared here because the disconnected onFinished will not clear it.
    running = false;
    cleanUpAfterExit();
}

bool EngineRun::replaceInputs(const EngineRequest &request)
{
    if (!running || !holding || stopRequested)
        return false;
    QString path;
    if (writeInputFile(request, path) != InputFileResult::Written)
        return false;
    // The path is recorded before writing, so a file the engine has not removed is still deleted
    // at exit. On a short write it is removed at once.
    handedFiles << path;
    // The path is written in the local file name encoding, one path per line.
    const QByteArray line = QFile::encodeName(path) + '\n';
    if (proc->write(line) != line.size()) {
        QFile::remove(path);
        handedFiles.removeAll(path);
        return false;
    }
    return true;
}

void EngineRun::readEvents()
{
    for (const QString &line :
         takeEngineLines(outLine, takeUtf8(outPending, proc->readAllStandardOutput()))) {
        const EngineEvent parsed = parseEngineEvent(line);
        if (parsed.kind == EngineEvent::Kind::None)
            continue;
        if (parsed.kind == EngineEvent::Kind::Error) {
            // A later error replaces the detail of an earlier one.
            sawError = true;
            errorDetail = parsed.detail;
        }
        Q_EMIT event(parsed);
    }
}

void EngineRun::readErrors(bool atEnd)
{
    QString chunk = takeUtf8(errPending, proc->readAllStandardError());
    // atEnd is true only from onFinished, when no more bytes will come.
    if (atEnd) {
        // An unfinished character at the very end is decoded as it is.
        chunk += QString::fromUtf8(errPending);
        errPending.clear();
    }
    if (chunk.isEmpty())
        return;
    // allErrors keeps the whole run's standard error for classifyEngineExit and wroteErrors.
    allErrors += chunk;
    Q_EMIT logAppended(chunk);
}

void EngineRun::removeInputFile()
{
    if (inputFile.isEmpty())
        return;
    // The engine deletes it after reading; a file already gone is fine.
    QFile::remove(inputFile);
    inputFile.clear();
}

void EngineRun::removeHandedFiles()
{
    for (const QString &path : qAsConst(handedFiles))
        QFile::remove(path);
    handedFiles.clear();
}

void EngineRun::cleanUpAfterExit()
{
    removeInputFile();
    removeHandedFiles();
    // A killed engine cannot remove its stop event's name, and on POSIX the name
    // outlives the process; a cleanly ended engine already removed it.
    if (pid > 0)
        remove_stop_event(static_cast<long>(pid));
    // Resetting pid keeps a second cleanup, from stopAndWait or the destructor, from removing the
    // name again. A process that never started leaves pid at 0.
    pid = 0;
}

void EngineRun::onFinished(int exitCode, QProcess::ExitStatus status)
{
    // The guard makes a finished signal after stopAndWait or a start failure do nothing.
    if (!running)
        return;
    // Last events and log lines.
    readEvents();
    readErrors(true);
    running = false;
    // The process is gone, so a pending grace timeout must not fire into a finished run.
    grace->stop();
    Q_EMIT logAppended(engineExitLogText(exitCode));
    cleanUpAfterExit();

    EngineExit exit;
    exit.stopRequested = stopRequested;
    exit.exitCode = exitCode;
    exit.exitStatus = status;
    exit.ending = classifyEngineExit(exitCode, status, allErrors);
    exit.sawError = sawError;
    exit.errorDetail = errorDetail;
    exit.wroteErrors = hasNonBlankLine(allErrors);
    Q_EMIT exited(exit);
}

void EngineRun::onStartFailure()
{
    if (!running)
        return;
    running = false;
    cleanUpAfterExit();
    EngineExit exit;
    // The exit code and status keep their defaults, since no process ran.
    exit.started = false;
    exit.stopRequested = stopRequested;
    Q_EMIT exited(exit);
}
