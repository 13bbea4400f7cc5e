#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

class QProcess;
class QTimer;

// How one yt-dlp attempt ended.
struct ExtractorOutcome
{
    enum class Kind {
        Addresses,     // addresses holds what yt-dlp printed (maybe more than the relay takes)
        NoAddresses,   // yt-dlp ended without one; errorText holds its words, maybe empty
        TimedOut,      // killed at its time-out; what it printed is incomplete
        FailedToStart, // errorText holds the reason the system gave
        Cancelled,     // cancel() ended it
    };
    Kind kind = Kind::NoAddresses;
    QStringList addresses;
    QString errorText;
};

// One yt-dlp attempt for the media addresses of a page: owns its process and its
// time-out, copies everything yt-dlp prints to logAppended, and ends exactly once
// with finished. Made fresh for every attempt, so nothing of an earlier one
// reaches a later one.
class ExtractorRun : public QObject
{
    Q_OBJECT

public:
    explicit ExtractorRun(QObject *parent = nullptr);
    ~ExtractorRun() override;

    // Runs program for link with the HLS or the non-HLS format selector; timeoutMs is
    // the time left for it. Call once.
    void start(const QString &program, const QString &link, bool hls, int maxHeight, int timeoutMs);
    // Kills yt-dlp; the run then ends as Cancelled. Nothing when it has ended.
    void cancel();
    bool isRunning() const { return running; }
    // The process while it is known; for inspection only.
    const QProcess *process() const { return proc; }

Q_SIGNALS:
    void logAppended(const QString &text);
    void finished(const ExtractorOutcome &outcome);

private:
    void readOutput();
    void readErrors();
    void flushPending();
    void onProcessFinished();
    void finish(const ExtractorOutcome &outcome);

    QProcess *proc = nullptr;
    QTimer *timeout = nullptr;
    int maxHeight = 0;
    bool running = false;
    bool timedOut = false;
    bool cancelled = false;
    QString out;
    QString err;
    // Bytes of a UTF-8 character split between two reads.
    QByteArray outPending;
    QByteArray errPending;
};
