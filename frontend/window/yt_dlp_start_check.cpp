/*
 * At start, looks for yt-dlp through the stored path and the application folder; with none found
 * it runs the Welcome Setup dialog, and with one found it probes it without waiting. A successful
 * setup or probe passes the version to noteYtDlpVersion, which puts the age, and advice when old,
 * into the session and reports the advice once per object. Failures and advice reach the window
 * only through the logged and idleStatus signals, and a set closing flag drops a late probe
 * answer.
 */
#include "yt_dlp_start_check.h"

#include "relay_session.h"
#include "yt_dlp_lookup.h"
#include "yt_dlp_probe.h"
#include "yt_dlp_setup.h"
#include "yt_dlp_version.h"

#include <QCoreApplication>
#include <QDate>
#include <QSettings>
#include <QWidget>

namespace {

const char NO_YT_DLP[] = "yt-dlp not found. this program needs it on the computer";
const char PROBE_FAILED[] = "yt-dlp did not start";

} // namespace

YtDlpStartCheck::YtDlpStartCheck(QSettings *settings, RelaySession *session, QWidget *dialogParent)
    : QObject(dialogParent)
    , settings(settings)
    , session(session)
    , dialogParent(dialogParent)
{
}

bool YtDlpStartCheck::runWelcomeSetup()
{
    WelcomeSetupDialog dialog(
        settings, [this](const QString &text) { Q_EMIT logged(text); }, dialogParent);
    // Only Exit sets quitAtStart; closing the dialog any other way leaves it as it was.
    connect(&dialog, &WelcomeSetupDialog::exitChosen, this, [this] { quitAtStart = true; });
    const bool accepted = dialog.exec() == QDialog::Accepted;
    // The dialog already probed the file, so its version is used without a second probe.
    if (accepted)
        noteYtDlpVersion(dialog.chosenVersion(), dialog.chosenPath());
    return accepted;
}

QString YtDlpStartCheck::ytDlpPath() const
{
    // An empty result means neither the stored path nor the application folder gave a yt-dlp.
    return findYtDlp(settings->value(QString::fromLatin1(YT_DLP_PATH_KEY)).toString(),
                     QCoreApplication::applicationDirPath());
}

void YtDlpStartCheck::run()
{
    const QString path = ytDlpPath();
    if (path.isEmpty()) {
        // An accepted setup needs no probe and no message.
        if (runWelcomeSetup())
            return;
        const QString message = QString::fromLatin1(NO_YT_DLP);
        Q_EMIT idleStatus(message);
        Q_EMIT logged(message + QLatin1Char('\n'));
        return;
    }

    // Not waited for: the window shows while yt-dlp answers.
    probe = new YtDlpProbe(this);
    connect(probe, &YtDlpProbe::finished, this, &YtDlpStartCheck::onProbeFinished);
    probe->start(path);
}

void YtDlpStartCheck::onProbeFinished(const YtDlpProbeResult &result)
{
    // Cancelled answers are dropped like late ones: no status and no log.
    if (closing || result.kind == YtDlpProbeResult::Kind::Cancelled)
        return;
    // The path is the probe's own, the file it actually ran.
    const QString path = probe->path();
    if (result.kind == YtDlpProbeResult::Kind::Version) {
        Q_EMIT logged(QStringLiteral("yt-dlp ") + result.version + QLatin1Char('\n') + path
                      + QLatin1Char('\n'));
        noteYtDlpVersion(result.version, path);
        return;
    }
    Q_EMIT idleStatus(QString::fromLatin1(PROBE_FAILED));
    Q_EMIT logged(QString::fromLatin1(PROBE_FAILED) + QStringLiteral(": ") + path + QLatin1Char('\n'));
    // What yt-dlp itself said; a program that never ran said nothing.
    if (result.kind == YtDlpProbeResult::Kind::Failed && !result.errorText.isEmpty())
        Q_EMIT logged(result.errorText + QLatin1Char('\n'));
}

void YtDlpStartCheck::noteYtDlpVersion(const QString &version, const QString &path)
{
    const int age = ytDlpAgeDays(version, QDate::currentDate());
    // A version recent enough clears any earlier advice in the session with an empty string.
    if (!ytDlpIsOld(age)) {
        session->setYtDlpAge(age, QString());
        return;
    }
    const bool selfUpdate = ytDlpCanSelfUpdate(path);
    const QString advice = ytDlpAgeAdvice(version, age, path, selfUpdate,
                                          QCoreApplication::applicationDirPath(), settings->fileName());
    session->setYtDlpAge(age, advice);
    // The session gets the advice on every call, but the log and status only on the first old
    // result.
    if (ytDlpAgeNoted)
        return;
    ytDlpAgeNoted = true;
    Q_EMIT logged(advice);
    // A start may already be under way; its own status wins.
    if (!session->isBusy())
        Q_EMIT idleStatus(ytDlpAgeStatus(age, selfUpdate));
}
