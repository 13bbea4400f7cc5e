/*
 * Splits the engine's standard output into lines, reads each line as a JSON event object and turns
 * it into a typed EngineEvent, then into status text or SRT figures for the window.
 * parseEngineEvent is the single reader: eventObject and member give the "event" name, which picks
 * the kind and the extra members to read, and a last step reads the output index.
 * statusForEngineEvent, engineEventName and parseSrtStatsEvent all go through it, so a line means
 * the same thing everywhere. classifyEngineExit combines the exit code, the exit status and the
 * whole run's standard error, and it uses a loader test that differs between Windows and other
 * systems.
 */
#include "engine_events.h"

#include "protocol/engine_protocol.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

QStringList takeEngineLines(QString &buffer, const QString &chunk)
{
    QStringList lines;
    // An empty chunk returns at once and leaves buffer as it is. A non-empty chunk is appended
    // first, so a line split across two reads is joined to its earlier part.
    if (chunk.isEmpty())
        return lines;
    buffer += chunk;
    // start marks the first character not yet taken. For example, the buffer "a\nbc\nd" yields "a"
    // and "bc" with start ending at 5, and the removal below leaves "d" for the next chunk.
    int start = 0;
    int newline;
    while ((newline = buffer.indexOf(QLatin1Char('\n'), start)) >= 0) {
        // Trimming also drops a carriage return before the line feed, so CRLF lines come out like
        // LF lines. A blank line is still returned, as an empty string.
        lines << buffer.mid(start, newline - start).trimmed();
        start = newline + 1;
    }
    // The buffer is cut once after the loop, so indexOf positions stay valid during the scan.
    buffer.remove(0, start);
    return lines;
}

QString statusForEngineEvent(const QString &line)
{
    const EngineEvent event = parseEngineEvent(line);
    switch (event.kind) {
    case EngineEvent::Kind::OpeningInputs:
        return QStringLiteral("opening inputs...");
    case EngineEvent::Kind::SrtConnected:
        return QStringLiteral("srt connected");
    case EngineEvent::Kind::Running:
        return QStringLiteral("running");
    case EngineEvent::Kind::InputEnded:
        return QStringLiteral("finished");
    case EngineEvent::Kind::Error:
        // For example, detail "timeout" gives "failed: timeout", and an error without detail shows
        // just "failed".
        return event.detail.isEmpty() ? QStringLiteral("failed") : QStringLiteral("failed: ") + event.detail;
    case EngineEvent::Kind::None:
    case EngineEvent::Kind::SrtListening:
    case EngineEvent::Kind::Stats:
    case EngineEvent::Kind::SrtHint:
    case EngineEvent::Kind::SourceLost:
    case EngineEvent::Kind::SourceRestored:
    case EngineEvent::Kind::OutputLost:
    case EngineEvent::Kind::OutputRestored:
        break;
    }
    // Every kind listed just above ends here. The null result tells the caller to keep its current
    // status.
    return QString();
}

QString engineExitLogText(int exitCode)
{
    // Because the argument is signed, a Windows status with its high bit set prints as a negative
    // number.
    return QStringLiteral("\nkby_nuvix exit %1\n").arg(static_cast<qint32>(exitCode));
}

#ifdef Q_OS_WIN
// The Windows loader's status for a missing DLL; Qt may report it as a crash.
static bool isLoaderFailure(int exitCode, QProcess::ExitStatus, const QString &)
{
    // Comparing as unsigned lets the constant match the code whatever its sign. Status and
    // standard error are not used on Windows.
    return static_cast<quint32>(exitCode) == 0xC0000135u;
}

QString libraryMissingStatus()
{
    return QStringLiteral("dll not found (0xC0000135). FFmpeg/libsrt are not next to kby_nuvix.exe");
}
#else
// The dynamic loader exits with 127 and says why on standard error; 127 alone
// could be anything.
static bool isLoaderFailure(int exitCode, QProcess::ExitStatus status, const QString &engineErr)
{
    // A program that itself returns 127 without the loader's message counts as Other.
    return status == QProcess::NormalExit && exitCode == 127
           && engineErr.contains(QLatin1String("error while loading shared libraries"));
}

QString libraryMissingStatus()
{
    return QStringLiteral(
        "shared library not found (127). FFmpeg/libsrt are not installed or not on the library path");
}
#endif

EngineEnding classifyEngineExit(int exitCode, QProcess::ExitStatus status, const QString &engineErr)
{
    // A crash counts as a failure even when it reports exit code 0.
    if (status == QProcess::NormalExit && exitCode == 0)
        return EngineEnding::InputEnded;
    if (isLoaderFailure(exitCode, status, engineErr))
        return EngineEnding::LibraryMissing;
    return EngineEnding::Other;
}

bool hasNonBlankLine(const QString &text)
{
    // Trimming a whole text leaves something exactly when some line does.
    return !text.trimmed().isEmpty();
}

namespace {

QJsonObject eventObject(const QString &line)
{
    // A line that is not valid JSON, or whose top value is an array, gives an empty object. Every
    // member then reads as empty and the line parses as Kind::None.
    return QJsonDocument::fromJson(line.toUtf8()).object();
}

QString member(const QJsonObject &object, const char *key)
{
    // A missing member, or one that is not a string, reads as an empty string.
    return object.value(QLatin1String(key)).toString();
}

SrtStats statsOf(const QJsonObject &object)
{
    using namespace engine_protocol;
    // JSON numbers arrive as double and are truncated toward zero into qint64. A missing member
    // gives 0.
    auto count = [&object](const char *key) {
        return static_cast<qint64>(object.value(QLatin1String(key)).toDouble());
    };
    SrtStats result;
    result.mbps = object.value(QLatin1String(STATS_MBPS)).toDouble();
    result.rttMs = object.value(QLatin1String(STATS_RTT_MS)).toDouble();
    result.sent = count(STATS_SENT);
    result.lost = count(STATS_LOST);
    result.retrans = count(STATS_RETRANS);
    result.bufferMs = count(STATS_BUFFER_MS);
    result.bytes = count(STATS_BYTES);
    return result;
}

} // namespace

QString engineEventName(const QString &line)
{
    return member(eventObject(line), "event");
}

EngineEvent parseEngineEvent(const QString &line)
{
    using namespace engine_protocol;
    using Kind = EngineEvent::Kind;
    const QJsonObject object = eventObject(line);
    const QString name = member(object, "event");
    EngineEvent event;
    // An unknown or empty name matches no branch and leaves kind None.
    if (name == QLatin1String(EVENT_OPENING_INPUTS)) {
        event.kind = Kind::OpeningInputs;
    } else if (name == QLatin1String(EVENT_SRT_LISTENING)) {
        event.kind = Kind::SrtListening;
    } else if (name == QLatin1String(EVENT_SRT_CONNECTED)) {
        event.kind = Kind::SrtConnected;
    } else if (name == QLatin1String(EVENT_RUNNING)) {
        event.kind = Kind::Running;
    } else if (name == QLatin1String(EVENT_SRT_STATS)) {
        event.kind = Kind::Stats;
        event.stats = statsOf(object);
    } else if (name == QLatin1String(EVENT_EOF)) {
        event.kind = Kind::InputEnded;
    } else if (name == QLatin1String(EVENT_ERROR)) {
        event.kind = Kind::Error;
        event.detail = member(object, "detail");
    } else if (name == QLatin1String(EVENT_SRT_HINT)) {
        // Advice without words would blank the status: such a line changes nothing.
        event.text = member(object, "text").trimmed();
        if (!event.text.isEmpty()) {
            event.kind = Kind::SrtHint;
            event.detail = member(object, "detail");
        }
    } else if (name == QLatin1String(EVENT_SOURCE_LOST)) {
        event.kind = Kind::SourceLost;
        event.detail = member(object, "detail");
    } else if (name == QLatin1String(EVENT_SOURCE_RESTORED)) {
        event.kind = Kind::SourceRestored;
    } else if (name == QLatin1String(EVENT_OUTPUT_LOST)) {
        event.kind = Kind::OutputLost;
        event.detail = member(object, "detail");
    } else if (name == QLatin1String(EVENT_OUTPUT_RESTORED)) {
        event.kind = Kind::OutputRestored;
    }
    // A None event keeps an empty name and output -1.
    if (event.kind == Kind::None)
        return event;
    event.name = name;
    // Only a whole, non-negative number names an output; anything else names none.
    const QJsonValue output = object.value(QLatin1String(MEMBER_OUTPUT));
    if (output.isDouble()) {
        const double n = output.toDouble();
        // The range check keeps the int cast in range. For example, 2 gives output 2, while 1.5,
        // -1 or 2e6 leave output at -1.
        if (n >= 0 && n <= 1e6 && n == static_cast<double>(static_cast<int>(n)))
            event.output = static_cast<int>(n);
    }
    return event;
}

bool parseSrtStatsEvent(const QString &line, SrtStats &stats)
{
    const EngineEvent event = parseEngineEvent(line);
    if (event.kind != EngineEvent::Kind::Stats)
        return false;
    // On false, stats is left untouched.
    stats = event.stats;
    return true;
}

QString srtStatsFigures(const SrtStats &stats)
{
    // No packets sent gives 0% rather than a division by zero. For example, sent 1000 and lost 3
    // give 0.3%.
    const double loss =
        stats.sent > 0 ? 100.0 * static_cast<double>(stats.lost) / static_cast<double>(stats.sent) : 0.0;
    // The rate shows one decimal and RTT whole milliseconds, so 6.24 and 3.4 give "6.2 Mb/s  RTT 3
    // ms".
    return QStringLiteral("%1 Mb/s  RTT %2 ms  loss %3%")
        .arg(stats.mbps, 0, 'f', 1)
        .arg(stats.rttMs, 0, 'f', 0)
        .arg(loss, 0, 'f', 1);
}

QString srtStatsStatus(const SrtStats &stats)
{
    return QStringLiteral("running  ") + srtStatsFigures(stats);
}

QString srtListeningStatus(const QString &port)
{
    return QStringLiteral("waiting for a receiver on port ") + port;
}
