// yt-dlp at start: the lookup, the setup dialog and the version probe.
#include "nuvix_window.h"

#include "yt_dlp_probe.h"
#include "yt_dlp_setup.h"

#include <QCoreApplication>
#include <QSettings>

namespace {

// Shown and logged when no yt-dlp is found and the setup dialog is not accepted.
const char NO_YT_DLP[] = "yt-dlp not found. this program needs it on the computer";
const char PROBE_FAILED[] = "yt-dlp did not start";

} // namespace

// Looks in the path stored under YT_DLP_PATH_KEY and in the application's directory.
QString NuvixWindow::findYtDlp() const
{
    return ::findYtDlp(settings->value(QString::fromLatin1(YT_DLP_PATH_KEY)).toString(),
                       QCoreApplication::applicationDirPath());
}

bool NuvixWindow::runWelcomeSetup()
{
    WelcomeSetupDialog dialog(settings, [this](const QString &text) { appendLog(text); }, this);
    // Choosing exit in the dialog sets quitAtStart.
    connect(&dialog, &WelcomeSetupDialog::exitChosen, this, [this] { quitAtStart = true; });
    const bool accepted = dialog.exec() == QDialog::Accepted;
    // Only an accepted setup records the chosen version and path.
    if (accepted)
        noteYtDlpVersion(dialog.chosenVersion(), dialog.chosenPath());
    return accepted;
}

void NuvixWindow::checkYtDlpAtStart()
{
    const QString path = findYtDlp();
    // With nothing found, the setup dialog decides; an accepted setup ends the check with no
    // probe.
    if (path.isEmpty()) {
        if (runWelcomeSetup())
            return;
        const QString message = QString::fromLatin1(NO_YT_DLP);
        setIdleStatus(message);
        appendLog(message + QLatin1Char('\n'));
        return;
    }

    // Not waited for: the window shows while yt-dlp answers.
    probe = new YtDlpProbe(this);
    // The result arrives later, in onProbeFinished.
    connect(probe, &YtDlpProbe::finished, this, &NuvixWindow::onProbeFinished);
    probe->start(path);
}

void NuvixWindow::onProbeFinished(const YtDlpProbeResult &result)
{
    // Dropped while closing or after a cancel, so no status or log is written then.
    if (closing || result.kind == YtDlpProbeResult::Kind::Cancelled)
        return;
    const QString path = probe->path();
    // A version result is logged with its path and then checked for age; any other result counts
    // as a start failure.
    if (result.kind == YtDlpProbeResult::Kind::Version) {
        appendLog(QStringLiteral("yt-dlp ") + result.version + QLatin1Char('\n') + path + QLatin1Char('\n'));
        noteYtDlpVersion(result.version, path);
        return;
    }
    setIdleStatus(QString::fromLatin1(PROBE_FAILED));
    appendLog(QString::fromLatin1(PROBE_FAILED) + QStringLiteral(": ") + path + QLatin1Char('\n'));
    // What yt-dlp itself said; a program that never ran said nothing.
    if (result.kind == YtDlpProbeResult::Kind::Failed && !result.errorText.isEmpty())
        appendLog(result.errorText + QLatin1Char('\n'));
}
