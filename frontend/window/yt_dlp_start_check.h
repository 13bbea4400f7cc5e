#pragma once

#include <QObject>
#include <QString>

class QSettings;
class QWidget;
class RelaySession;
class YtDlpProbe;
struct YtDlpProbeResult;

// yt-dlp at start: the lookup, the Welcome Setup dialog when none is found, and
// the version probe, whose answer the window shows while it runs. An old yt-dlp
// is said once, in the log and, when nothing runs, in the status line, and the
// session names it when an extraction fails.
class YtDlpStartCheck : public QObject
{
    Q_OBJECT

public:
    // dialogParent is the parent of the setup dialog and of this object.
    YtDlpStartCheck(QSettings *settings, RelaySession *session, QWidget *dialogParent);

    // Finds yt-dlp and starts the probe without waiting, or runs the setup dialog.
    void run();
    // The modal "Welcome Setup"; true when a checked yt-dlp was chosen.
    bool runWelcomeSetup();
    // The yt-dlp the lookup finds now (the stored choice first); empty when none.
    QString ytDlpPath() const;
    // Set by the setup dialog's exit choice.
    bool quitRequested() const { return quitAtStart; }
    // The owner goes away: a late probe answer is dropped.
    void shutdown() { closing = true; }

Q_SIGNALS:
    void logged(const QString &text);
    // A final message for the status line: the window goes idle with it.
    void idleStatus(const QString &text);

private:
    void onProbeFinished(const YtDlpProbeResult &result);
    void noteYtDlpVersion(const QString &version, const QString &path);

    QSettings *settings;
    RelaySession *session;
    QWidget *dialogParent;
    // Null until used (owned through the parent chain).
    YtDlpProbe *probe = nullptr;
    bool closing = false;
    bool quitAtStart = false;
    bool ytDlpAgeNoted = false;
};
