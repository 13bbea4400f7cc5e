/*
 * Runs yt-dlp once for a page link and turns what it prints into an ExtractorOutcome. start builds
 * the format selector, logs the command, arms the single-shot time-out and launches the process.
 * readOutput and readErrors decode the arriving bytes piece by piece into out and err and copy the
 * text to logAppended. A cancel or a time-out kills the process and only sets a flag, which
 * onProcessFinished reads to pick the outcome. Every ending goes through finish, whose running
 * flag lets finished be emitted once per run.
 */
#include "extractor_run.h"

#include "child_process.h"
#include "extractor_output.h"
#include "format_selector.h"

#include <QProcess>
#include <QTimer>

namespace {

const char EXTRACTOR_USER_AGENT[] =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/18.6 Safari/605.1.15";

} // namespace

ExtractorRun::ExtractorRun(QObject *parent)
    : QObject(parent)
    , proc(new QProcess(this))
    , timeout(new QTimer(this))
{
    // Single-shot: the time-out is one deadline for the whole run, not a repeating check.
    timeout->setSingleShot(true);
    connect(proc, &QProcess::readyReadStandardOutput, this, &ExtractorRun::readOutput);
    connect(proc, &QProcess::readyReadStandardError, this, &ExtractorRun::readErrors);
    connect(proc, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &ExtractorRun::onProcessFinished);
    // A cancel issued before the process got going is reported as Cancelled rather than as a start
    // failure, so the caller sees the ending it asked for.
    onFailedToStart(proc, this, [this](const QString &reason) {
        ExtractorOutcome outcome;
        outcome.kind = cancelled ? ExtractorOutcome::Kind::Cancelled : ExtractorOutcome::Kind::FailedToStart;
        outcome.errorText = reason;
        finish(outcome);
    });
    connect(timeout, &QTimer::timeout, this, [this] {
        // Ignores a time-out that fires after finish has already reported; timedOut is read only
        // in onProcessFinished.
        if (!running)
            return;
        timedOut = true;
        Q_EMIT logAppended(QStringLiteral("\nTimed out\n"));
        proc->kill();
    });
}

ExtractorRun::~ExtractorRun()
{
    endChildProcess(proc, this);
}

void ExtractorRun::start(const QString &program, const QString &link, bool hls, int height, int timeoutMs)
{
    maxHeight = height;
    running = true;
    const QString selector = buildFormatSelector(hls, maxHeight);
    Q_EMIT logAppended(QLatin1String(hls ? "\nTry HLS\n" : "\nTry without HLS\n")
                       + QStringLiteral("$ yt-dlp -g -f ") + selector
                       + QStringLiteral(" --user-agent Safari/18.6\n"));
    const QStringList arguments{
        QStringLiteral("-g"),
        QStringLiteral("-f"),
        selector,
        QStringLiteral("--no-playlist"),
        QStringLiteral("--print"),
        QStringLiteral("format %(format_id)s %(resolution)s %(vcodec)s %(acodec)s"),
        QStringLiteral("--user-agent"),
        QString::fromLatin1(EXTRACTOR_USER_AGENT),
        link,
    };
    // qMax turns a negative time left into 0, so a used-up budget makes the timer fire on the next
    // event-loop pass and kill the process.
    timeout->start(qMax(0, timeoutMs));
    proc->start(program, arguments, QIODevice::ReadWrite);
}

void ExtractorRun::cancel()
{
    if (!running)
        return;
    cancelled = true;
    timeout->stop();
    proc->kill();
}

void ExtractorRun::readOutput()
{
    // A character whose first byte ends this read stays in outPending and is decoded whole with
    // the next read, so out never holds half a character.
    const QString text = takeUtf8(outPending, proc->readAllStandardOutput());
    out += text;
    Q_EMIT logAppended(text);
}

void ExtractorRun::readErrors()
{
    const QString text = takeUtf8(errPending, proc->readAllStandardError());
    err += text;
    Q_EMIT logAppended(text);
}

void ExtractorRun::flushPending()
{
    // A character cut short at the very end is shown as a replacement mark.
    for (auto [pending, text] :
         {std::pair<QByteArray *, QString *>{&outPending, &out}, {&errPending, &err}}) {
        if (pending->isEmpty())
            continue;
        const QString rest = QString::fromUtf8(*pending);
        // Cleared after use, so a second flush adds nothing to the text or the log.
        pending->clear();
        *text += rest;
        Q_EMIT logAppended(rest);
    }
}

void ExtractorRun::onProcessFinished()
{
    // Drains what the process wrote before it exited but whose ready-read signals were not yet
    // handled, then flushes leftover partial bytes, so out and err are complete before they are
    // parsed.
    readOutput();
    readErrors();
    flushPending();
    ExtractorOutcome outcome;
    // Cancel is checked before the time-out, so when both happened the caller's own request is
    // what gets reported.
    if (cancelled) {
        outcome.kind = ExtractorOutcome::Kind::Cancelled;
    } else if (timedOut) {
        outcome.kind = ExtractorOutcome::Kind::TimedOut;
    } else {
        outcome.addresses = extractorAddresses(out);
        outcome.kind = outcome.addresses.isEmpty() ? ExtractorOutcome::Kind::NoAddresses
                                                   : ExtractorOutcome::Kind::Addresses;
        outcome.errorText = extractorErrorText(err);
        // The chosen formats are logged only for one or two addresses; with a limit of 720 each
        // line reads "using 720: " followed by that format line's text.
        if (outcome.kind == ExtractorOutcome::Kind::Addresses && outcome.addresses.size() <= 2) {
            const QString quality = qualityLabel(maxHeight);
            for (const QString &format : extractorFormatLines(out))
                Q_EMIT logAppended(QStringLiteral("using ") + quality + QStringLiteral(": ") + format
                                   + QLatin1Char('\n'));
        }
    }
    finish(outcome);
}

void ExtractorRun::finish(const ExtractorOutcome &outcome)
{
    // Keeps finished to a single emission even when a start failure and a process end both arrive
    // here; stopping the timer keeps a late time-out from logging.
    if (!running)
        return;
    running = false;
    timeout->stop();
    Q_EMIT finished(outcome);
}
