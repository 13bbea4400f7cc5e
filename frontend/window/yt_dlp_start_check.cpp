#include "yt_dlp_start_check.h"

#include "extractor_output.h"
#include "relay_session.h"
#include "yt_dlp_lookup.h"
#include "yt_dlp_setup.h"
#include "yt_dlp_version.h"

#include <QCoreApplication>
#include <QDate>
#include <QProcess>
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

YtDlpStartCheck::~YtDlpStartCheck()
{
    // The probe is deleted after this body, and a process killed there still
    // emits finished; cut it off first.
    if (!probeProc)
        return;
    QObject::disconnect(probeProc, nullptr, this, nullptr);
    if (probeProc->state() != QProcess::NotRunning) {
        probeProc->kill();
        probeProc->waitForFinished(1000);
    }
}

bool YtDlpStartCheck::runWelcomeSetup()
{
    WelcomeSetupDialog dialog(settings, [this](const QString &text) { Q_EMIT logged(text); }, dialogParent);
    connect(&dialog, &WelcomeSetupDialog::exitChosen, this, [this] { quitAtStart = true; });
    const bool accepted = dialog.exec() == QDialog::Accepted;
    if (accepted)
        noteYtDlpVersion(dialog.chosenVersion(), dialog.chosenPath());
    return accepted;
}

void YtDlpStartCheck::run()
{
    const QString path = findYtDlp(settings->value(QString::fromLatin1(YT_DLP_PATH_KEY)).toString(),
                                   QCoreApplication::applicationDirPath());
    if (path.isEmpty()) {
        if (runWelcomeSetup())
            return;
        const QString message = QString::fromLatin1(NO_YT_DLP);
        Q_EMIT idleStatus(message);
        Q_EMIT logged(message + QLatin1Char('\n'));
        return;
    }

    // Not waited for: the window shows while yt-dlp answers.
    probeProc = new QProcess(this);
    connect(probeProc, &QProcess::errorOccurred, this, [this, path](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart && !closing)
            noteProbeFailure(path, QString());
    });
    connect(probeProc, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this, path](int exitCode, QProcess::ExitStatus) { onProbeFinished(path, exitCode); });
    probeProc->start(path, {QStringLiteral("--version")}, QIODevice::ReadWrite);
}

void YtDlpStartCheck::onProbeFinished(const QString &path, int exitCode)
{
    if (closing)
        return;
    const QString out = QString::fromUtf8(probeProc->readAllStandardOutput()).trimmed();
    const QString err = QString::fromUtf8(probeProc->readAllStandardError()).trimmed();
    QString version = firstOutputLine(out);
    if (version.isEmpty() && !err.isEmpty())
        version = firstOutputLine(err);

    if (exitCode == 0) {
        Q_EMIT logged(QStringLiteral("yt-dlp ") + version + QLatin1Char('\n') + path + QLatin1Char('\n'));
        noteYtDlpVersion(version, path);
        return;
    }
    noteProbeFailure(path, err);
}

void YtDlpStartCheck::noteProbeFailure(const QString &path, const QString &err)
{
    // Both failure handlers may see the same failure; report it once.
    if (probeFailureNoted)
        return;
    probeFailureNoted = true;
    Q_EMIT idleStatus(QString::fromLatin1(PROBE_FAILED));
    Q_EMIT logged(QString::fromLatin1(PROBE_FAILED) + QStringLiteral(": ") + path + QLatin1Char('\n'));
    if (!err.isEmpty())
        Q_EMIT logged(err + QLatin1Char('\n'));
}

void YtDlpStartCheck::noteYtDlpVersion(const QString &version, const QString &path)
{
    const int age = ytDlpAgeDays(version, QDate::currentDate());
    if (!ytDlpIsOld(age)) {
        session->setYtDlpAge(age, QString());
        return;
    }
    const bool selfUpdate = ytDlpCanSelfUpdate(path);
    const QString advice = ytDlpAgeAdvice(version, age, path, selfUpdate,
                                          QCoreApplication::applicationDirPath(), settings->fileName());
    session->setYtDlpAge(age, advice);
    if (ytDlpAgeNoted)
        return;
    ytDlpAgeNoted = true;
    Q_EMIT logged(advice);
    // A start may already be under way; its own status wins.
    if (!session->isBusy())
        Q_EMIT idleStatus(ytDlpAgeStatus(age, selfUpdate));
}
