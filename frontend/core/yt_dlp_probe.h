#pragma once

#include <QObject>
#include <QProcess>
#include <QString>

class QTimer;

// How "yt-dlp --version" ended.
struct YtDlpProbeResult
{
    enum class Kind {
        Version,       // it answered with exit code 0; version holds the first line
        Failed,        // it ended otherwise; errorText holds what it wrote on standard error
        TimedOut,      // it did not answer in time and was killed
        FailedToStart, // errorText holds the reason the system gave
        Cancelled,
    };
    Kind kind = Kind::Failed;
    QString version;
    QString errorText;
    int exitCode = 0;
    QProcess::ExitStatus exitStatus = QProcess::NormalExit;
};

// One "yt-dlp --version" run, without blocking: owns its process and its time-out
// and ends exactly once with finished. Destroying it ends a run still going.
class YtDlpProbe : public QObject
{
    Q_OBJECT

public:
    // Long enough for a cold start of the Python program.
    static constexpr int DEFAULT_TIMEOUT_MS = 15000;

    explicit YtDlpProbe(QObject *parent = nullptr);
    ~YtDlpProbe() override;

    // Call once.
    void start(const QString &path, int timeoutMs = DEFAULT_TIMEOUT_MS);
    // Kills yt-dlp; the run then ends as Cancelled. Nothing when it has ended.
    void cancel();
    bool isRunning() const { return running; }
    QString path() const { return program; }

Q_SIGNALS:
    void finished(const YtDlpProbeResult &result);

private:
    void finish(YtDlpProbeResult result);

    QProcess *proc = nullptr;
    QTimer *timeout = nullptr;
    QString program;
    bool running = false;
    bool timedOut = false;
    bool cancelled = false;
};
