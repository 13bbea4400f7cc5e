/*
 * Runs one "yt-dlp --version" without blocking and reports how it ended exactly once. start
 * records the path, sets running, arms the single-shot timer and launches the process. The timer's
 * timeout and cancel() each set a flag and kill the process; the finished handler then reads these
 * flags, preferring Cancelled over TimedOut over the exit status. Every ending, including a
 * failure to start, goes through finish(), which relies on running to emit only once.
 */
#include "yt_dlp_probe.h"

#include "child_process.h"
#include "extractor_output.h"

#include <QTimer>

YtDlpProbe::YtDlpProbe(QObject *parent)
    : QObject(parent)
    , proc(new QProcess(this))
    , timeout(new QTimer(this))
{
    timeout->setSingleShot(true);
    connect(timeout, &QTimer::timeout, this, [this] {
        // The flag is set before the kill, so the finished handler that follows the kill reports
        // TimedOut instead of Failed for the resulting abnormal exit.
        timedOut = true;
        proc->kill();
    });
    connect(proc, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this](int exitCode, QProcess::ExitStatus status) {
                YtDlpProbeResult result;
                result.exitCode = exitCode;
                result.exitStatus = status;
                // Both streams are read in full here, after the process has exited.
                const QString out = QString::fromUtf8(proc->readAllStandardOutput()).trimmed();
                result.errorText = QString::fromUtf8(proc->readAllStandardError()).trimmed();
                // Checked first: a cancel() that arrives after the time-out killed the process but
                // before finished still ends the run as Cancelled.
                if (cancelled) {
                    result.kind = YtDlpProbeResult::Kind::Cancelled;
                } else if (timedOut) {
                    result.kind = YtDlpProbeResult::Kind::TimedOut;
                } else if (status == QProcess::NormalExit && exitCode == 0) {
                    result.kind = YtDlpProbeResult::Kind::Version;
                    // Some builds answer on standard error.
                    result.version = firstOutputLine(out.isEmpty() ? result.errorText : out);
                } else {
                    result.kind = YtDlpProbeResult::Kind::Failed;
                }
                finish(result);
            });
    onFailedToStart(proc, this, [this](const QString &reason) {
        YtDlpProbeResult result;
        // A start failure after cancel() is reported as Cancelled, the same as on the finished
        // path.
        result.kind = cancelled ? YtDlpProbeResult::Kind::Cancelled : YtDlpProbeResult::Kind::FailedToStart;
        result.errorText = reason;
        finish(result);
    });
}

YtDlpProbe::~YtDlpProbe()
{
    endChildProcess(proc, this);
}

void YtDlpProbe::start(const QString &path, int timeoutMs)
{
    program = path;
    running = true;
    timeout->start(timeoutMs);
    proc->start(path, {QStringLiteral("--version")}, QIODevice::ReadWrite);
}

void YtDlpProbe::cancel()
{
    // Before start or after the run has ended there is nothing to kill, and the flags stay
    // unchanged.
    if (!running)
        return;
    cancelled = true;
    timeout->stop();
    proc->kill();
}

void YtDlpProbe::finish(YtDlpProbeResult result)
{
    // Any second call, from either handler, emits nothing; this keeps the one-ending promise.
    if (!running)
        return;
    running = false;
    // Stopped so the timer cannot fire later and kill the process or set timedOut after the result
    // is out.
    timeout->stop();
    Q_EMIT finished(result);
}
