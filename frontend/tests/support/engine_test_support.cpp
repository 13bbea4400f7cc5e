/*
 * Test helpers for a Qt frontend. FakeEngine points the engine launcher at a support script and
 * exchanges step, trigger and record files with it through a temporary directory. StatusRecorder
 * and TempFolderFence watch a label's text and redirect TMPDIR. ServiceProcess starts a program
 * and reads its port from a "listening " line. The Linux /proc probes check UDP ports and process
 * state, and cachedMedia builds ffmpeg test media once. FakeEngine and TempFolderFence change
 * process-wide environment variables in their constructors and undo them in their destructors.
 */
#include "engine_test_support.h"

#include "stop_event.h"

#include "engine_launch.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLabel>
#include <QTcpServer>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <semaphore.h>

QString binDir()
{
    return QStringLiteral(NUVIX_BIN_DIR);
}

QString sourceDir()
{
    return QStringLiteral(NUVIX_SOURCE_DIR);
}

QString supportScript(const QString &name)
{
    return sourceDir() + QStringLiteral("/frontend/tests/support/") + name;
}

// ---- FakeEngine ----

FakeEngine::FakeEngine()
{
    // Exported in this process's environment, so a process started with the inherited environment
    // can find the shared directory.
    qputenv("FAKE_ENGINE_DIR", dir.path().toLocal8Bit());
    setEngineProgramForTests(program());
}

FakeEngine::~FakeEngine()
{
    // Teardown also clears the stop event keyed by each pid in the runs file; a record without a
    // pid yields 0.
    setEngineProgramForTests(QString());
    qunsetenv("FAKE_ENGINE_DIR");
    for (const QJsonObject &run : runs()) {
        remove_stop_event(run.value("pid").toInt());
    }
}

QString FakeEngine::program() const
{
    return supportScript(QStringLiteral("fake_engine"));
}

static void writeLines(const QString &path, const QStringList &lines)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    // Lines are joined and given a trailing newline, so {"a","b"} writes "a\nb\n" and an empty
    // list writes a single "\n".
    file.write((lines.join('\n') + '\n').toUtf8());
}

void FakeEngine::setSteps(const QStringList &steps) const
{
    writeLines(dir.filePath(QStringLiteral("steps")), steps);
}

void FakeEngine::setSteps(int run, const QStringList &steps) const
{
    // Per-run variant: run 2 writes "steps.2" beside the shared "steps" file.
    writeLines(dir.filePath(QStringLiteral("steps.%1").arg(run)), steps);
}

QList<QJsonObject> FakeEngine::runs() const
{
    return records(QStringLiteral("runs"));
}

QList<QJsonObject> FakeEngine::inputs() const
{
    return records(QStringLiteral("inputs"));
}

void FakeEngine::trigger(const QString &name) const
{
    // The signal is the file's existence, so an empty file is enough.
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(file.fileName()));
}

QList<QJsonObject> FakeEngine::records(const QString &name) const
{
    QList<QJsonObject> result;
    QFile file(dir.filePath(name));
    // No file yet (for example before any run) gives an empty list, not an error.
    if (!file.open(QIODevice::ReadOnly))
        return result;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // Each non-blank line is one JSON object; a line that does not parse becomes an empty
        // object.
        if (!line.trimmed().isEmpty())
            result << QJsonDocument::fromJson(line).object();
    }
    return result;
}

// ---- StatusRecorder ----

StatusRecorder::StatusRecorder(QLabel *label)
    : label(label)
{
    // A zero-interval timer fires on each event-loop pass, so text changes are sampled whenever
    // the loop turns.
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, this, [this] { poll(); });
    timer.start();
    // Records the text already shown before the event loop first runs.
    poll();
}

void StatusRecorder::poll()
{
    if (!label)
        return;
    const QString text = label->text();
    // Only changes are kept: samples A, A, B store A, B.
    if (texts.isEmpty() || texts.last() != text)
        texts << text;
}

bool StatusRecorder::sawInOrder(const QStringList &wanted) const
{
    return containsInOrder(texts, wanted);
}

bool containsInOrder(const QStringList &seen, const QStringList &wanted)
{
    // Greedy subsequence match: seen {A, X, B, C} against wanted {A, C} advances at to 1 on A and
    // to 2 on C, giving true. An empty wanted list is always true.
    int at = 0;
    for (const QString &text : seen) {
        if (at < wanted.size() && text == wanted.at(at))
            ++at;
    }
    return at == wanted.size();
}

// ---- TempFolderFence ----

TempFolderFence::TempFolderFence()
{
    // The set flag is kept apart from the value so an unset TMPDIR is unset again rather than
    // restored as an empty string.
    hadValue = qEnvironmentVariableIsSet("TMPDIR");
    saved = qgetenv("TMPDIR");
    qputenv("TMPDIR", dir.path().toLocal8Bit());
}

TempFolderFence::~TempFolderFence()
{
    if (hadValue)
        qputenv("TMPDIR", saved);
    else
        qunsetenv("TMPDIR");
}

QStringList TempFolderFence::ingestFiles() const
{
    // QDir::System also lists non-regular entries such as sockets and FIFOs that plain Files would
    // skip.
    return QDir(dir.path()).entryList({QStringLiteral("kby-nuvix-*")}, QDir::Files | QDir::System);
}

// ---- ServiceProcess ----

ServiceProcess::~ServiceProcess()
{
    stop();
}

bool ServiceProcess::start(const QString &program, const QStringList &arguments, int timeoutMs)
{
    process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments(arguments);
    // Their diagnostics would drown the test output.
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start();
    // Each wait gets the full timeoutMs, so start can take up to twice that.
    if (!process->waitForStarted(timeoutMs))
        return false;
    if (!waitForOutput(QStringLiteral("listening "), timeoutMs))
        return false;
    for (const QString &line : out.split('\n')) {
        if (line.startsWith(QLatin1String("listening ")))
            listenPort = line.mid(10).trimmed().toInt();
    }
    return listenPort > 0;
}

QString ServiceProcess::output()
{
    // Buffered stdout is appended to out, which outlives the QProcess, so earlier output stays
    // readable after stop.
    if (process)
        out += QString::fromUtf8(process->readAllStandardOutput());
    return out;
}

bool ServiceProcess::waitForOutput(const QString &text, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!output().contains(text)) {
        if (deadline.hasExpired() || !process || process->state() == QProcess::NotRunning)
            return output().contains(text);
        // Keep the caller's event loop turning while waiting.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Both waits are capped at 20 ms, so each pass takes about 40 ms at most and the deadline
        // is checked often.
        process->waitForReadyRead(20);
    }
    return true;
}

void ServiceProcess::stop()
{
    if (!process)
        return;
    endProcess(*process);
    // Captures the final output before the QProcess is destroyed.
    output();
    process.reset();
}

void endProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    // A polite terminate first, then kill. Each wait is 5 s, so a stubborn process can take up to
    // 10 s.
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

bool udpPortBound(int port)
{
    // /proc/net/udp lists local_address as uppercase hex IP:PORT, so port 5004 becomes ":138C".
    // Field 0 is the slot number and field 1 is the local address; the header's "local_address"
    // never matches.
    const QString suffix = QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    for (const char *table : {"/proc/net/udp", "/proc/net/udp6"}) {
        QFile file(QString::fromLatin1(table));
        // A missing table, such as udp6 without IPv6, is skipped.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 1 && QString::fromLatin1(fields.at(1)).endsWith(suffix))
                return true;
        }
    }
    return false;
}

int closedLoopbackPort()
{
    QTcpServer server;
    // Port 0 lets the system pick a free port. Closing the server leaves it with no listener; the
    // function returns 0 if listening fails.
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    const int port = server.serverPort();
    server.close();
    return port;
}

// ---- generated media ----

static QString testDataDir()
{
    const QString dir = QStringLiteral(NUVIX_TEST_DATA_DIR);
    QDir().mkpath(dir);
    return dir;
}

// Makes name with ffmpeg once; a private temporary name and a rename keep
// parallel test programs from seeing half a file.
static QString cachedMedia(const QString &name, const QStringList &arguments)
{
    const QString path = testDataDir() + QLatin1Char('/') + name;
    // An existing file is reused as is, whatever its contents.
    if (QFileInfo::exists(path))
        return path;
    // Adding the pid gives each program its own partial, for example "fe_av_2s.ts.part1234.ts".
    const QString partial = path + QStringLiteral(".part%1.ts").arg(QCoreApplication::applicationPid());
    QProcess ffmpeg;
    QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                     QStringLiteral("-y")};
    args << arguments << partial;
    ffmpeg.start(QStringLiteral("ffmpeg"), args);
    // The limit is 120 s; kill covers the timeout case, where ffmpeg may still be running.
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitStatus() != QProcess::NormalExit
        || ffmpeg.exitCode() != 0) {
        qWarning("ffmpeg failed: %s", ffmpeg.readAllStandardError().constData());
        ffmpeg.kill();
        ffmpeg.waitForFinished(5000);
        QFile::remove(partial);
        return QString();
    }
    QFile::remove(path);
    // If the rename fails but the target now exists, another program produced it and that file is
    // used.
    if (!QFile::rename(partial, path) && !QFileInfo::exists(path)) {
        QFile::remove(partial);
        return QString();
    }
    QFile::remove(partial);
    return path;
}

static QStringList videoSource(double seconds)
{
    // The duration is formatted by QString::arg, so 2.0 becomes "2" and 1.5 becomes "1.5".
    return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("testsrc=size=320x240:rate=25:duration=%1").arg(seconds)};
}

static QStringList audioSource(double seconds)
{
    return {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds)};
}

static const QStringList VIDEO_CODEC{QStringLiteral("-c:v"),     QStringLiteral("libx264"),
                                     QStringLiteral("-preset"),  QStringLiteral("ultrafast"),
                                     QStringLiteral("-g"),       QStringLiteral("25"),
                                     QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")};
static const QStringList AUDIO_CODEC{QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"),
                                     QStringLiteral("64k")};

QString generatedTs(double seconds)
{
    // The duration is part of the name, so each length is cached separately, for example
    // fe_av_2s.ts.
    return cachedMedia(QStringLiteral("fe_av_%1s.ts").arg(seconds),
                       videoSource(seconds) + audioSource(seconds) + VIDEO_CODEC + AUDIO_CODEC
                           + QStringList{QStringLiteral("-f"), QStringLiteral("mpegts")});
}

QString generatedVideoOnlyTs(double seconds)
{
    return cachedMedia(QStringLiteral("fe_v_%1s.ts").arg(seconds),
                       videoSource(seconds) + VIDEO_CODEC
                           + QStringList{QStringLiteral("-f"), QStringLiteral("mpegts")});
}

QString generatedAudioOnlyTs(double seconds)
{
    return cachedMedia(QStringLiteral("fe_a_%1s.ts").arg(seconds),
                       audioSource(seconds) + AUDIO_CODEC
                           + QStringList{QStringLiteral("-f"), QStringLiteral("mpegts")});
}

bool processGone(qint64 pid)
{
    // pid 0 or below is treated as gone, which also keeps kill from addressing a process group.
    if (pid <= 0)
        return true;
    // Signal 0 only probes. ESRCH means gone; EPERM means it exists under another owner, so the
    // result is false.
    if (::kill(static_cast<pid_t>(pid), 0) != 0)
        return errno == ESRCH;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    // The state follows the last ')', because the command name in parentheses may itself contain
    // ')' or spaces. In "123 (sh) Z ..." the character at close+2 is Z, meaning a zombie, which
    // counts as gone.
    const int close = text.lastIndexOf(')');
    return close >= 0 && text.mid(close + 2, 1) == "Z";
}

QList<qint64> childProcesses(qint64 pid)
{
    QList<qint64> pids;
    const QString id = QString::number(pid);
    // This file lists only the children of the main thread, separated by spaces; if it is
    // unreadable the result is an empty list.
    QFile file(QStringLiteral("/proc/") + id + QStringLiteral("/task/") + id + QStringLiteral("/children"));
    if (!file.open(QIODevice::ReadOnly))
        return pids;
    for (const QByteArray &word : file.readAll().simplified().split(' ')) {
        if (!word.isEmpty())
            pids << word.toLongLong();
    }
    return pids;
}
