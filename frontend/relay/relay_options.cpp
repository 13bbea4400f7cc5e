/*
 * Reads the relay's command line into RelayArguments and checks the job it describes; errors go to
 * args.error, and an empty error means the job can be used. applyRelayPreset depends on
 * maxHeightGiven from parseRelayArguments, so parsing comes first. The passphrase from a file or
 * the environment replaces a preset's passphrase only when applyRelayPassphrase runs after the
 * preset. parseRelayArguments, applyRelayPassphrase and targetProblem all use relayJobProblem for
 * the final check.
 */
#include "relay_options.h"

#include "presets.h"
#include "srt_target.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace {

// Takes both "--link=URL" and "--link URL"; the second form moves i past the value. In the second
// form, the next argument is taken even if it starts with "--". "--link=" gives an empty value.
bool takeValue(const QStringList &arguments, int &i, const QString &name, QString &value, QString &error)
{
    const QString arg = arguments.at(i);
    if (arg.startsWith(name + QLatin1Char('='))) {
        value = arg.mid(name.size() + 1);
        return true;
    }
    if (i + 1 >= arguments.size()) {
        error = name + QStringLiteral(" needs a value");
        return false;
    }
    value = arguments.at(++i);
    return true;
}

bool isOption(const QString &arg, const char *name)
{
    const QLatin1String n(name);
    // An exact match or the name followed by '=', so "--linkx" does not match "--link".
    return arg == n || arg.startsWith(n + QLatin1Char('='));
}

} // namespace

QString relayUsageText()
{
    return QStringLiteral(
        "usage: nuvix-relay --link URL --srt-url ADDRESS [--srt-url ADDRESS]... [--max-height N]\n"
        "                   [--always-on] [--yt-dlp PATH]\n"
        "       nuvix-relay --preset NAME [--max-height N] [--always-on] [--yt-dlp PATH]\n"
        "\n"
        "Relays the media of one page link to one or more SRT receivers, without a window.\n"
        "\n"
        "  --link URL         the https page link\n"
        "  --srt-url ADDRESS  the receiver, srt://HOST:PORT?streamid=ID, with the keys receivers\n"
        "                     print: transtype=live|file, mode=caller|listener (listener:\n"
        "                     srt://:PORT?mode=listener), latency=MS, passphrase=TEXT\n"
        "                     (handed to the engine in its input file), any other key as it is.\n"
        "                     Repeat it for more receivers of the same stream: the first is the\n"
        "                     main one, receiver 2 the next, and so on; one that goes away does\n"
        "                     not stop the others\n"
        "  --srt-passphrase-file PATH\n"
        "                     the first receiver's SRT passphrase, the first line of that file\n"
        "                     (keep it 0600); without it the environment variable\n"
        "                     NUVIX_SRT_PASSPHRASE is used when set; either wins over the\n"
        "                     address's or the preset's. Receiver N+1's passphrase may come from\n"
        "                     NUVIX_SRT_PASSPHRASE_N (N from 1) instead of its address\n"
        "  --preset NAME      link and receiver from a preset saved by the window\n"
        "  --max-height N     highest picture to take, in lines (0 or absent: no limit)\n"
        "  --always-on        start again whenever the stream stops, until stopped; the receiver\n"
        "                     stays connected through a lost source, a slate on air meanwhile\n"
        "  --slate-image FILE the slate picture (PNG or JPEG); needs --always-on\n"
        "  --yt-dlp PATH      the yt-dlp program (default: the one the window uses)\n"
        "  --stats-interval S seconds between the SRT figures in the status (default 10, 0: none)\n"
        "  --metrics ADDRESS  serve GET /metrics (Prometheus text) and GET /health on\n"
        "                     PORT (loopback), HOST:PORT or [IPV6]:PORT\n"
        "  --name NAME        the relay label of the metrics (default: the preset, or \"relay\")\n"
        "\n"
        "Status changes go to standard output, one time-stamped line each; the log of\n"
        "yt-dlp and the engine goes to standard error. SIGINT or SIGTERM stops the run.\n"
        "Under a service manager with a notify socket, readiness, the status line and\n"
        "watchdog pings go to it.\n"
        "\n"
        "Exit codes: 0 finished or stopped, 1 could not start or failed (without\n"
        "--always-on), 2 bad arguments or unknown preset.\n");
}

RelayArguments parseRelayArguments(const QStringList &arguments)
{
    RelayArguments args;
    QStringList seen;
    QStringList srtUrls;
    bool linkGiven = false;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString arg = arguments.at(i);
        // The text before the first '=', so that "--link=x" and "--link" are checked as the same
        // option.
        const QString name = arg.section(QLatin1Char('='), 0, 0);
        // One --srt-url per receiver.
        if (name.startsWith(QLatin1String("--")) && name != QLatin1String("--srt-url")
            && seen.contains(name)) {
            args.error = name + QStringLiteral(" is given twice");
            return args;
        }
        seen << name;
        QString value;
        // --help does not end the loop, so a bad argument that comes later still sets an error.
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            args.help = true;
        } else if (arg == QLatin1String("--always-on")) {
            args.job.alwaysOn = true;
        } else if (isOption(arg, "--link")) {
            if (!takeValue(arguments, i, QStringLiteral("--link"), value, args.error))
                return args;
            args.job.link = value.trimmed();
            linkGiven = true;
        } else if (isOption(arg, "--srt-url")) {
            if (!takeValue(arguments, i, QStringLiteral("--srt-url"), value, args.error))
                return args;
            srtUrls << value;
        } else if (isOption(arg, "--preset")) {
            if (!takeValue(arguments, i, QStringLiteral("--preset"), value, args.error))
                return args;
            args.preset = value;
            // The name is kept as given but must not be blank once trimmed.
            if (args.preset.trimmed().isEmpty()) {
                args.error = QStringLiteral("--preset needs a name");
                return args;
            }
        } else if (isOption(arg, "--max-height")) {
            if (!takeValue(arguments, i, QStringLiteral("--max-height"), value, args.error))
                return args;
            bool ok = false;
            // Base-10 toInt rejects empty text and text such as "12px".
            const int height = value.toInt(&ok, 10);
            if (!ok || height < 0) {
                args.error = QStringLiteral("--max-height must be a whole number of lines (0: no limit)");
                return args;
            }
            args.job.maxHeight = height;
            args.maxHeightGiven = true;
        } else if (isOption(arg, "--stats-interval")) {
            if (!takeValue(arguments, i, QStringLiteral("--stats-interval"), value, args.error))
                return args;
            bool ok = false;
            const int seconds = value.toInt(&ok, 10);
            // Accepts 0 to 3600 seconds.
            if (!ok || seconds < 0 || seconds > 3600) {
                args.error = QStringLiteral("--stats-interval must be a whole number of seconds (0: none)");
                return args;
            }
            args.statsIntervalSeconds = seconds;
        } else if (isOption(arg, "--srt-passphrase-file")) {
            if (!takeValue(arguments, i, QStringLiteral("--srt-passphrase-file"), value, args.error))
                return args;
            // Only the path is stored here; the file is read in applyRelayPassphrase.
            if (value.isEmpty()) {
                args.error = QStringLiteral("--srt-passphrase-file needs a path");
                return args;
            }
            args.passphraseFile = value;
        } else if (isOption(arg, "--metrics")) {
            if (!takeValue(arguments, i, QStringLiteral("--metrics"), value, args.error))
                return args;
            if (!parseMetricsAddress(value, args.metrics, args.error))
                return args;
            args.metricsGiven = true;
        } else if (isOption(arg, "--name")) {
            if (!takeValue(arguments, i, QStringLiteral("--name"), value, args.error))
                return args;
            args.name = value.trimmed();
            if (args.name.isEmpty()) {
                args.error = QStringLiteral("--name needs a name");
                return args;
            }
        } else if (isOption(arg, "--slate-image")) {
            if (!takeValue(arguments, i, QStringLiteral("--slate-image"), value, args.error))
                return args;
            // Checks the text after the last dot, in any case, so "a.PNG" passes and a name with
            // no dot fails; whether the file exists is not checked here.
            const QString suffix = value.section(QLatin1Char('.'), -1).toLower();
            if (value.trimmed().isEmpty() || !value.contains(QLatin1Char('.'))
                || (suffix != QLatin1String("png") && suffix != QLatin1String("jpg")
                    && suffix != QLatin1String("jpeg"))) {
                args.error = QStringLiteral("--slate-image needs a PNG or JPEG file");
                return args;
            }
            args.job.slateImage = value;
        } else if (isOption(arg, "--yt-dlp")) {
            if (!takeValue(arguments, i, QStringLiteral("--yt-dlp"), value, args.error))
                return args;
            if (value.trimmed().isEmpty()) {
                args.error = QStringLiteral("--yt-dlp needs a path");
                return args;
            }
            args.job.ytDlpPath = value.trimmed();
            args.ytDlpGiven = true;
        } else if (arg.startsWith(QLatin1Char('-'))) {
            args.error = QStringLiteral("unknown option ") + name;
            return args;
        } else {
            args.error = QStringLiteral("unexpected argument ") + arg;
            return args;
        }
    }
    // Help skips every cross-check below it.
    if (args.help)
        return args;
    // The slate is only ever shown by an always-on run.
    if (!args.job.slateImage.isEmpty() && !args.job.alwaysOn) {
        args.error = QStringLiteral("--slate-image needs --always-on");
        return args;
    }

    // With a preset, the targets are not parsed and the job is not checked here; applyRelayPreset
    // fills them later.
    if (!args.preset.isEmpty()) {
        if (linkGiven || !srtUrls.isEmpty())
            args.error = QStringLiteral("--preset takes the link and the receiver from the preset; "
                                        "leave out --link and --srt-url");
        return args;
    }
    if (!linkGiven || srtUrls.isEmpty()) {
        args.error = QStringLiteral("give --link and --srt-url, or --preset");
        return args;
    }
    // The first address becomes the main receiver. Later ones go to alsoSrt, and an error names
    // its receiver starting from 2: a bad third address reads "receiver 3: ...".
    if (!parseSrtAddress(srtUrls.first(), args.job.srt, args.error))
        return args;
    for (int i = 1; i < srtUrls.size(); ++i) {
        SrtTarget further;
        if (!parseSrtAddress(srtUrls.at(i), further, args.error)) {
            args.error = QStringLiteral("receiver %1: ").arg(i + 1) + args.error;
            return args;
        }
        args.job.alsoSrt << further;
    }
    // The job as a whole is checked last.
    args.error = relayJobProblem(args.job);
    return args;
}

// The name must match a key exactly and its value must be an object.
bool applyRelayPreset(const QJsonObject &presets, RelayArguments &args)
{
    const auto found = presets.constFind(args.preset);
    if (found == presets.constEnd() || !found.value().isObject()) {
        args.error = QStringLiteral("no preset named \"") + args.preset + QLatin1Char('"');
        return false;
    }
    const PresetFields f = presetFields(found.value().toObject());
    RelayJob &job = args.job;
    job.link = f.url.trimmed();
    job.srt.streamId = f.streamId;
    // HostPort copies the fields, OlderUrl takes host and port from a stored address, and Keep
    // leaves both empty.
    switch (f.target) {
    case PresetFields::Target::HostPort:
        job.srt.host = f.host;
        job.srt.port = f.port;
        break;
    case PresetFields::Target::OlderUrl: {
        const SrtHostPort target = hostPortFromUrl(f.srtUrl);
        job.srt.host = target.host;
        job.srt.port = target.port;
        break;
    }
    case PresetFields::Target::Keep:
        job.srt.host.clear();
        job.srt.port.clear();
        break;
    }
    // A --max-height given on the command line wins over the preset.
    if (f.hasMaxHeight && !args.maxHeightGiven)
        job.maxHeight = f.maxHeight;
    job.srt.live = f.live;
    job.srt.listener = f.listener;
    job.srt.latency = f.latency;
    job.srt.passphrase = f.passphrase;
    // The preset's further receivers replace any that are already there.
    job.alsoSrt = f.alsoSrt;
    return true;
}

bool applyRelayPassphrase(RelayArguments &args, const QString &environmentValue,
                          const QStringList &furtherEnvironmentValues)
{
    // Entry i sets the passphrase of alsoSrt[i], which is receiver i+2; empty entries leave it
    // unchanged and entries past either list are ignored.
    for (int i = 0; i < args.job.alsoSrt.size() && i < furtherEnvironmentValues.size(); ++i) {
        if (!furtherEnvironmentValues.at(i).isEmpty())
            args.job.alsoSrt[i].passphrase = furtherEnvironmentValues.at(i);
    }
    // A passphrase file wins over environmentValue, and either one replaces the current passphrase
    // of the first receiver.
    if (!args.passphraseFile.isEmpty()) {
        const QString name = QStringLiteral("--srt-passphrase-file ") + args.passphraseFile;
        // A FIFO or a device would block or never end: only a small regular file.
        const QFileInfo info(args.passphraseFile);
        // The type and size are checked before opening, so a FIFO or device is never read.
        if (!info.isFile() || info.size() > RELAY_PASSPHRASE_FILE_MAX_BYTES) {
            args.error = name + QStringLiteral(": not a small regular file");
            return false;
        }
        QFile file(args.passphraseFile);
        if (!file.open(QIODevice::ReadOnly)) {
            args.error = name + QStringLiteral(": ") + file.errorString();
            return false;
        }
        // Reads no more than the cap, even if the file has grown since the check.
        const QByteArray bytes = file.read(RELAY_PASSPHRASE_FILE_MAX_BYTES);
        // Takes the first line and drops one trailing '\r' for CRLF files: "secret\r\nmore" gives
        // "secret".
        QByteArray line = bytes.left(bytes.indexOf('\n') < 0 ? bytes.size() : bytes.indexOf('\n'));
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty()) {
            args.error = name + QStringLiteral(": the first line is empty");
            return false;
        }
        args.job.srt.passphrase = QString::fromUtf8(line);
    } else if (!environmentValue.isEmpty()) {
        args.job.srt.passphrase = environmentValue;
    }
    // Checks the job again, now that the passphrases have changed.
    args.error = relayJobProblem(args.job);
    return args.error.isEmpty();
}

namespace {

QString targetProblem(const SrtTarget &target)
{
    // A live target may have no stream id; any other target must have one.
    if (target.streamId.trimmed().isEmpty() && !target.live)
        return QStringLiteral("the SRT address needs a stream id (?streamid=ID)");
    QString url;
    QString error;
    // Known error codes become fixed messages, and any other error follows "the SRT ".
    if (!buildSrtUrl(target, url, error)) {
        if (error == QLatin1String(SRT_TARGET_INVALID))
            return QStringLiteral("the SRT host or port is invalid");
        if (error == QLatin1String(SRT_LATENCY_INVALID))
            return QStringLiteral("the SRT latency is invalid");
        return QStringLiteral("the SRT ") + error;
    }
    return QString();
}

} // namespace

// Returns the first problem in this order: link, first receiver, further receivers numbered from
// 2, then height.
QString relayJobProblem(const RelayJob &job)
{
    const QString link = job.link.trimmed();
    if (link.isEmpty())
        return QStringLiteral("the link is empty");
    if (QUrl(link, QUrl::TolerantMode).scheme().toLower() != QLatin1String("https"))
        return QStringLiteral("the link must be an https page link");
    QString problem = targetProblem(job.srt);
    if (!problem.isEmpty())
        return problem;
    for (int i = 0; i < job.alsoSrt.size(); ++i) {
        problem = targetProblem(job.alsoSrt.at(i));
        if (!problem.isEmpty())
            return QStringLiteral("receiver %1: ").arg(i + 2) + problem;
    }
    if (job.maxHeight < 0)
        return QStringLiteral("the height limit is negative");
    return QString();
}
