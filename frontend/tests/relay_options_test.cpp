/*
 * Checks how the headless relay turns a command line into a job, using table-driven Qt Test slots
 * where each `_data` slot fills the rows its partner slot fetches. Each case calls
 * `parseRelayArguments` first, and the result is a `RelayArguments` value. Later steps work on
 * that same value: `applyRelayPreset` or `applyRelayPassphrase` update it in place, and
 * `relayJobProblem` and `buildSrtUrl` then judge or rebuild its `job.srt`. An empty `error` string
 * is how every step signals acceptance, and refusals are compared word for word.
 */
#include "relay_options.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

// The headless relay's command line: what becomes the job and what is refused.
class RelayOptionsTest : public QObject
{
    Q_OBJECT

private slots:
    // Each row is a full command line with the job fields it must yield; empty strings, 0 and
    // false stand for options that were not given.
    void accepted_data();
    void accepted();
    void refused_data();
    void refused();
    void help();
    void presets_data();
    void presets();
    void missingPreset();
    void srtKeysPassThrough();
    void passphraseSources_data();
    void passphraseSources();
};

namespace {
// One valid https page link shared by the rows, so the tests can compare `job.link` against it
// directly.
const QString LINK = QStringLiteral("https://video.example/watch?v=1");
}

void RelayOptionsTest::accepted_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("args");
    // The SRT address is split into host, port and stream id, all kept as strings; the port is
    // never turned into a number here.
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("streamId");
    QTest::addColumn<int>("maxHeight");
    QTest::addColumn<bool>("alwaysOn");
    QTest::addColumn<QString>("ytDlp");
    QTest::addColumn<QString>("slate");

    QTest::newRow("plain") << QStringList{"--link", LINK, "--srt-url", "srt://10.0.0.5:8890?streamid=cam1"}
                           << "10.0.0.5" << "8890" << "cam1" << 0 << false << "" << "";
    // The "--option=value" form is used for every option, and the options come in a different
    // order. The stream id "a%20b" is percent-decoded to "a b", and the upper-case ".JPEG"
    // extension is still taken as a picture.
    QTest::newRow("every option, values after =")
        << QStringList{"--always-on", "--link=" + LINK, "--srt-url=srt://h.example:9001?streamid=a%20b",
                       "--max-height=720", "--yt-dlp=/opt/yt-dlp", "--slate-image=/srv/Slate.JPEG"}
        << "h.example" << "9001" << "a b" << 720 << true << "/opt/yt-dlp" << "/srv/Slate.JPEG";
    // `--always-on` comes after `--slate-image`, so the check that a slate needs always-on is made
    // only once all arguments have been read.
    QTest::newRow("always-on with a PNG slate")
        << QStringList{"--link", LINK, "--srt-url", "srt://10.0.0.5:8890?streamid=cam1", "--slate-image",
                       "slate.png", "--always-on"}
        << "10.0.0.5" << "8890" << "cam1" << 0 << true << "" << "slate.png";
    // The stream id keeps its colon and ends at "&"; the latency key that follows does not leak
    // into it.
    QTest::newRow("stream id with a colon, as receivers print it")
        << QStringList{"--link", LINK, "--srt-url", "srt://127.0.0.1:8890?streamid=publish:cam1&latency=200"}
        << "127.0.0.1" << "8890" << "publish:cam1" << 0 << false << "" << "";
    // The brackets around an IPv6 literal are removed, so the host is stored as "::1".
    QTest::newRow("IPv6 receiver") << QStringList{"--link", LINK, "--srt-url", "srt://[::1]:9001?streamid=x"}
                                   << "::1" << "9001" << "x" << 0 << false << "" << "";
    // clang-format on
}

void RelayOptionsTest::accepted()
{
    QFETCH(QStringList, args);
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, streamId);
    QFETCH(int, maxHeight);
    QFETCH(bool, alwaysOn);
    QFETCH(QString, ytDlp);
    QFETCH(QString, slate);

    // The error is printed on failure so that a refused row names its reason in the test log.
    const RelayArguments a = parseRelayArguments(args);
    QVERIFY2(a.error.isEmpty(), qPrintable(a.error));
    QVERIFY(!a.help);
    QCOMPARE(a.job.link, LINK);
    QCOMPARE(a.job.srt.host, host);
    QCOMPARE(a.job.srt.port, port);
    QCOMPARE(a.job.srt.streamId, streamId);
    QCOMPARE(a.job.maxHeight, maxHeight);
    QCOMPARE(a.job.alwaysOn, alwaysOn);
    QCOMPARE(a.job.ytDlpPath, ytDlp);
    // `ytDlpGiven` follows whether `--yt-dlp` was present, and the rows leave the yt-dlp column
    // empty only when the option is absent.
    QCOMPARE(a.ytDlpGiven, !ytDlp.isEmpty());
    QCOMPARE(a.job.slateImage, slate);
}

// Each row pairs a command line with the exact refusal text; any change of wording in the parser
// has to be mirrored here.
void RelayOptionsTest::refused_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");

    const QString srt = QStringLiteral("srt://127.0.0.1:9001?streamid=cam");
    // An empty command line and a link without an address get the same message.
    QTest::newRow("nothing") << QStringList{} << "give --link and --srt-url, or --preset";
    QTest::newRow("link only") << QStringList{"--link", LINK} << "give --link and --srt-url, or --preset";
    // An option at the very end with nothing after it is refused for its missing value, even
    // though `--srt-url` before it is complete.
    QTest::newRow("value missing at the end") << QStringList{"--srt-url", srt, "--link"} << "--link needs a value";
    QTest::newRow("unknown option") << QStringList{"--link", LINK, "--srt-url", srt, "--port", "1"}
                                    << "unknown option --port";
    QTest::newRow("stray word") << QStringList{"--link", LINK, "--srt-url", srt, "now"}
                                << "unexpected argument now";
    // Giving an option twice is refused even when both values are the same.
    QTest::newRow("twice") << QStringList{"--link", LINK, "--link", LINK} << "--link is given twice";
    // `--preset` excludes `--link` and `--srt-url`, because the preset supplies both.
    QTest::newRow("preset with link") << QStringList{"--preset", "news", "--link", LINK}
                                      << "--preset takes the link and the receiver from the preset; "
                                         "leave out --link and --srt-url";
    // A name made only of blanks counts as no name, so the name is trimmed before it is checked.
    QTest::newRow("empty preset name") << QStringList{"--preset", " "} << "--preset needs a name";
    QTest::newRow("http link") << QStringList{"--link", "http://video.example/x", "--srt-url", srt}
                               << "the link must be an https page link";
    QTest::newRow("address without scheme") << QStringList{"--link", LINK, "--srt-url", "127.0.0.1:9001"}
                                            << "the SRT address must start with srt://";
    QTest::newRow("address without port")
        << QStringList{"--link", LINK, "--srt-url", "srt://127.0.0.1?streamid=cam"}
        << "the SRT address needs a host and a port (srt://HOST:PORT?streamid=ID)";
    QTest::newRow("address without stream id") << QStringList{"--link", LINK, "--srt-url", "srt://127.0.0.1:9001"}
                                                << "the SRT address needs a stream id (?streamid=ID)";
    // A bracketed host that is not a valid IPv6 literal gets the general host-and-port message
    // rather than a message of its own.
    QTest::newRow("not an IPv6 literal") << QStringList{"--link", LINK, "--srt-url", "srt://[::g]:9001?streamid=x"}
                                         << "the SRT address needs a host and a port (srt://HOST:PORT?streamid=ID)";
    // "short" has 5 characters, below the minimum of 10.
    QTest::newRow("short passphrase") << QStringList{"--link", LINK, "--srt-url", srt + "&passphrase=short"}
                                      << "the SRT passphrase must be 10 to 79 characters";
    QTest::newRow("key length 7") << QStringList{"--link", LINK, "--srt-url", srt + "&passphrase=0123456789&pbkeylen=7"}
                                  << "the SRT pbkeylen must be 16, 24 or 32";
    // A stream id of 600 characters is refused as too long.
    QTest::newRow("stream id too long")
        << QStringList{"--link", LINK, "--srt-url", "srt://h:1?streamid=" + QString(600, QLatin1Char('s'))}
        << "the SRT stream id is too long";
    // 2147483647 still fits in an int, yet it is refused with the same message as a non-numeric
    // latency, so a range check follows the number parse.
    QTest::newRow("latency beyond the bound")
        << QStringList{"--link", LINK, "--srt-url", srt + "&transtype=live&latency=2147483647"}
        << "latency must be a whole number of milliseconds";
    QTest::newRow("empty passphrase file name") << QStringList{"--link", LINK, "--srt-url", srt, "--srt-passphrase-file="}
                                                << "--srt-passphrase-file needs a path";
    // Port 70000 lies beyond the 16-bit port range and gets the same message as a missing port.
    QTest::newRow("port out of range") << QStringList{"--link", LINK, "--srt-url", "srt://h:70000?streamid=x"}
                                       << "the SRT address needs a host and a port (srt://HOST:PORT?streamid=ID)";
    // A negative height and a word both get one message; only whole numbers of 0 or more pass.
    QTest::newRow("negative height") << QStringList{"--link", LINK, "--srt-url", srt, "--max-height", "-1"}
                                     << "--max-height must be a whole number of lines (0: no limit)";
    QTest::newRow("height in words") << QStringList{"--link", LINK, "--srt-url", srt, "--max-height", "hd"}
                                     << "--max-height must be a whole number of lines (0: no limit)";
    QTest::newRow("empty yt-dlp") << QStringList{"--link", LINK, "--srt-url", srt, "--yt-dlp="}
                                  << "--yt-dlp needs a path";
    QTest::newRow("slate without always-on") << QStringList{"--link", LINK, "--srt-url", srt, "--slate-image", "s.png"}
                                             << "--slate-image needs --always-on";
    QTest::newRow("slate not a picture")
        << QStringList{"--always-on", "--link", LINK, "--srt-url", srt, "--slate-image", "slate.gif"}
        << "--slate-image needs a PNG or JPEG file";
    // An empty slate name fails on the file-type rule; there is no separate "needs a path" text
    // for it.
    QTest::newRow("slate without a name")
        << QStringList{"--always-on", "--link", LINK, "--srt-url", srt, "--slate-image="}
        << "--slate-image needs a PNG or JPEG file";
    // clang-format on
}

void RelayOptionsTest::refused()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    // Only the error is compared; whatever job a refused parse leaves behind is not checked.
    QCOMPARE(parseRelayArguments(args).error, error);
}

// `--help` after otherwise valid options sets `help` without an error, and the usage text is
// checked by its exact start plus a few fragments.
void RelayOptionsTest::help()
{
    const RelayArguments a = parseRelayArguments({"--link", LINK, "--help"});
    QVERIFY(a.help);
    QVERIFY(a.error.isEmpty());
    const QString usage = relayUsageText();
    // The start is matched character for character, including the line breaks and the indentation
    // that lines continuation options up under the first.
    QVERIFY(usage.startsWith("usage: nuvix-relay --link URL --srt-url ADDRESS [--srt-url ADDRESS]... "
                             "[--max-height N]\n                   [--always-on] [--yt-dlp PATH]\n"
                             "       nuvix-relay --preset NAME"));
    QVERIFY(usage.contains("Repeat it for more receivers of the same stream"));
    QVERIFY(usage.contains("NUVIX_SRT_PASSPHRASE_N"));
    QVERIFY(usage.contains("Exit codes: 0 finished or stopped, 1 could not start or failed"));
    QVERIFY(usage.contains("  --slate-image FILE the slate picture (PNG or JPEG); needs --always-on\n"));
}

// Each row is one preset object as stored as JSON, plus extra command-line arguments placed after
// `--preset`.
void RelayOptionsTest::presets_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("preset");
    QTest::addColumn<QStringList>("extraArgs");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("maxHeight");

    QTest::newRow("host and port")
        << QByteArray(R"({"url":"https://v.example/1","streamid":"cam","srthost":"10.1.1.1","srtport":"7000","maxheight":720})")
        << QStringList{} << "10.1.1.1" << "7000" << 720;
    QTest::newRow("empty host and port take the defaults")
        << QByteArray(R"({"url":"https://v.example/1","streamid":"cam","srthost":"","srtport":""})")
        << QStringList{} << "127.0.0.1" << "9001" << 0;
    // The older single "srturl" key is still read for its host and port; its other query key is
    // not carried into these checked fields.
    QTest::newRow("older single address")
        << QByteArray(R"({"url":"https://v.example/1","streamid":"cam","srturl":"srt://10.2.2.2:7001?x=1"})")
        << QStringList{} << "10.2.2.2" << "7001" << 0;
    // With no target keys at all, host and port stay empty after the preset is applied, yet
    // `relayJobProblem` still accepts the job.
    QTest::newRow("no target at all: the defaults")
        << QByteArray(R"({"url":"https://v.example/1","streamid":"cam"})") << QStringList{} << "" << "" << 0;
    QTest::newRow("live listener: an empty host waits on every address")
        << QByteArray(R"({"url":"https://v.example/1","streamid":"cam","srthost":"","srtport":"9100","srtmode":"listener","srttranstype":"live","srtlatency":"250","srtpassphrase":"preset pass"})")
        << QStringList{} << "" << "9100" << 0;
    // A height given on the command line (480) overrides the preset's 2160.
    QTest::newRow("the command line's height wins")
        << QByteArray(R"({"url":"https://v.example/1","streamid":"cam","maxheight":2160})")
        << QStringList{"--max-height", "480"} << "" << "" << 480;
    // clang-format on
}

void RelayOptionsTest::presets()
{
    QFETCH(QByteArray, preset);
    QFETCH(QStringList, extraArgs);
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(int, maxHeight);

    QJsonObject presets;
    // The preset name contains a space, which shows that names are used whole as JSON keys.
    presets.insert("evening news", QJsonDocument::fromJson(preset).object());
    // `--always-on` comes from the command line, not the preset, and the job still keeps it once
    // the preset is applied.
    RelayArguments a =
        parseRelayArguments(QStringList{"--preset", "evening news", "--always-on"} + extraArgs);
    QVERIFY2(a.error.isEmpty(), qPrintable(a.error));
    // `applyRelayPreset` fills `a.job` in place and returns true when the named preset exists.
    QVERIFY(applyRelayPreset(presets, a));
    QCOMPARE(a.job.link, QString("https://v.example/1"));
    QCOMPARE(a.job.srt.streamId, QString("cam"));
    QCOMPARE(a.job.srt.host, host);
    QCOMPARE(a.job.srt.port, port);
    QCOMPARE(a.job.maxHeight, maxHeight);
    QVERIFY(a.job.alwaysOn);
    // An empty string from `relayJobProblem` means the job can run.
    QCOMPARE(relayJobProblem(a.job), QString());
    // Older presets are file mode as a caller.
    const bool modes = preset.contains("srtmode");
    QCOMPARE(a.job.srt.listener, modes);
    QCOMPARE(a.job.srt.live, modes);
    QCOMPARE(a.job.srt.latency, modes ? QString("250") : QString());
    QCOMPARE(a.job.srt.passphrase, modes ? QString("preset pass") : QString());
}

void RelayOptionsTest::missingPreset()
{
    // Parsing accepts any non-blank preset name; whether the preset exists is only known once the
    // presets are applied.
    RelayArguments a = parseRelayArguments({"--preset", "late"});
    QVERIFY(a.error.isEmpty());
    QVERIFY(!applyRelayPreset(QJsonObject{{"early", QJsonObject{}}}, a));
    // On a missing preset, `applyRelayPreset` returns false and writes the quoted name into
    // `a.error`.
    QCOMPARE(a.error, QString("no preset named \"late\""));

    // A preset the window saved without a stream id cannot run.
    a = parseRelayArguments({"--preset", "early"});
    // Applying succeeds even though the preset has no stream id; the gap is reported only by
    // `relayJobProblem`.
    QVERIFY(applyRelayPreset(QJsonObject{{"early", QJsonObject{{"url", LINK}}}}, a));
    QCOMPARE(relayJobProblem(a.job), QString("the SRT address needs a stream id (?streamid=ID)"));
}

void RelayOptionsTest::srtKeysPassThrough()
{
    // The extra SRT query keys (transtype, latency, passphrase, pbkeylen) are parsed into
    // `job.srt` fields rather than refused.
    const RelayArguments a = parseRelayArguments({"--link", LINK, "--srt-url",
                                                  "srt://"
                                                  "10.0.0.5:8890?streamid=publish:cam1&transtype=live&"
                                                  "latency=200&passphrase=secret%20words&pbkeylen=32",
                                                  "--stats-interval", "0"});
    QVERIFY2(a.error.isEmpty(), qPrintable(a.error));
    // `--stats-interval 0` is accepted and kept as 0.
    QCOMPARE(a.statsIntervalSeconds, 0);
    QVERIFY(a.job.srt.live);
    QVERIFY(!a.job.srt.listener);
    QCOMPARE(a.job.srt.latency, QString("200"));
    // The passphrase is taken out of the address: the engine gets it in its input file.
    QCOMPARE(a.job.srt.passphrase, QString("secret words"));
    QString url, error;
    // `buildSrtUrl` rebuilds the address from the fields: the colon in the stream id becomes
    // "%3A", the keys follow in a fixed order, and the passphrase is left out.
    QVERIFY(buildSrtUrl(a.job.srt, url, error));
    QCOMPARE(url,
             QString("srt://10.0.0.5:8890?streamid=publish%3Acam1&transtype=live&latency=200&pbkeylen=32"));

    // A listener needs no host; live mode needs no stream id.
    const RelayArguments listener =
        parseRelayArguments({"--link", LINK, "--srt-url", "srt://:9001?mode=listener&transtype=live"});
    QVERIFY2(listener.error.isEmpty(), qPrintable(listener.error));
    QVERIFY(listener.job.srt.listener);
    // Without `--stats-interval`, the interval is `RELAY_STATS_INTERVAL_S`.
    QCOMPARE(parseRelayArguments({"--link", LINK}).statsIntervalSeconds, RELAY_STATS_INTERVAL_S);

    // Each command line is refused with the message at the same index in `errors`.
    const QStringList refusals[] = {
        {"--link", LINK, "--srt-url", "srt://h:1?streamid=x&mode=rendezvous"},
        {"--link", LINK, "--srt-url", "srt://h:1?streamid=x&latency=soon"},
        {"--link", LINK, "--srt-url", "srt://:1?streamid=x"},
        {"--link", LINK, "--srt-url", "srt://h:1?streamid=x", "--stats-interval", "-1"},
    };
    const QString errors[] = {
        "mode must be caller or listener",
        "latency must be a whole number of milliseconds",
        "the SRT address needs a host and a port (srt://HOST:PORT?streamid=ID)",
        "--stats-interval must be a whole number of seconds (0: none)",
    };
    // The bound 4 matches the size of both arrays.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(parseRelayArguments(refusals[i]).error, errors[i]);
}

// The `special` column only matters when `fileContent` is non-null; those rows pass an empty but
// non-null `QByteArray("")` so that the option is still given.
void RelayOptionsTest::passphraseSources_data()
{
    // clang-format off
    // Where the passphrase comes from: the file named on the command line, else the
    // environment, else the address. An empty passphrase means "refused" when error is set.
    QTest::addColumn<QByteArray>("fileContent");   // null: no --srt-passphrase-file
    QTest::addColumn<QString>("special");          // "missing", "folder", "fifo", "big": instead of a file
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QString>("passphrase");
    QTest::addColumn<QString>("error");            // "%1": the file's path

    // A null byte array leaves out the file option, and an empty environment string counts as
    // unset, so the address passphrase stays.
    QTest::newRow("address only") << QByteArray() << "" << "" << "from-the-address" << "";
    QTest::newRow("environment wins over the address") << QByteArray() << "" << "environment pass" << "environment pass"
                                                       << "";
    QTest::newRow("file wins over both") << QByteArray("file passphrase\n") << "" << "environment pass"
                                         << "file passphrase" << "";
    // Only the text before the first line end is taken, and the "\r" of a CRLF ending is dropped
    // with it.
    QTest::newRow("first line only, CRLF") << QByteArray("file passphrase\r\nsecond\n") << "" << ""
                                           << "file passphrase" << "";
    // Leading and trailing blanks are kept, and a file without a final newline is accepted.
    QTest::newRow("no line end") << QByteArray("  blanks kept  ") << "" << "" << "  blanks kept  " << "";
    // The file's bytes are decoded as UTF-8, so multi-byte characters come back as the same text.
    QTest::newRow("utf-8") << QByteArray("p\xc3\xa4ssphrase!") << "" << "" << QString::fromUtf8("p\xc3\xa4ssphrase!")
                           << "";
    // An empty first line is refused even though line two has text; this message names the file's
    // path.
    QTest::newRow("empty first line") << QByteArray("\nsecret on line two\n") << "" << "" << ""
                                      << "--srt-passphrase-file %1: the first line is empty";
    // A passphrase read from the file is held to the same 10-to-79 rule as one given in the
    // address, and this message carries no path.
    QTest::newRow("too short for libsrt") << QByteArray("short\n") << "" << "" << ""
                                          << "the SRT passphrase must be 10 to 79 characters";
    // A missing file, a folder, a FIFO and an oversized file share one message. The FIFO row also
    // requires that the check returns instead of waiting for a writer on the pipe.
    QTest::newRow("missing file") << QByteArray("") << "missing" << "" << ""
                                  << "--srt-passphrase-file %1: not a small regular file";
    QTest::newRow("folder") << QByteArray("") << "folder" << "" << ""
                            << "--srt-passphrase-file %1: not a small regular file";
    QTest::newRow("FIFO, never waited on") << QByteArray("") << "fifo" << "" << ""
                                           << "--srt-passphrase-file %1: not a small regular file";
    QTest::newRow("big file") << QByteArray("") << "big" << "" << ""
                              << "--srt-passphrase-file %1: not a small regular file";
    // clang-format on
}

void RelayOptionsTest::passphraseSources()
{
    QFETCH(QByteArray, fileContent);
    QFETCH(QString, special);
    QFETCH(QString, environment);
    QFETCH(QString, passphrase);
    QFETCH(QString, error);
    // Each row gets a fresh temporary folder, which is removed when `dir` goes out of scope.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("passphrase");
    QStringList args{"--link", LINK, "--srt-url", "srt://h:1?streamid=s&passphrase=from-the-address"};
    // `isNull` tells "no file option" apart from an empty `QByteArray("")`, which still adds the
    // option.
    if (!fileContent.isNull()) {
        args << "--srt-passphrase-file" << path;
        if (special == "folder") {
            QVERIFY(QDir().mkpath(path));
        } else if (special == "fifo") {
            // `mkfifo` creates a named pipe readable and writable by the owner only; opening it
            // for reading would block until a writer appears.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (special != "missing") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The "big" row writes one byte more than `RELAY_PASSPHRASE_FILE_MAX_BYTES`.
            f.write(special == "big" ? QByteArray(RELAY_PASSPHRASE_FILE_MAX_BYTES + 1, 'p') : fileContent);
        }
    }
    // Parsing only records the file path; every row parses cleanly, and the file and the
    // environment are read in `applyRelayPassphrase`.
    RelayArguments a = parseRelayArguments(args);
    QVERIFY2(a.error.isEmpty(), qPrintable(a.error));
    // The environment value is passed in as a string, so the test never changes its own process
    // environment.
    const bool ok = applyRelayPassphrase(a, environment);
    // "%1" in the expected error is replaced by the file's path before comparing.
    QCOMPARE(a.error, error.isEmpty() ? QString() : error.arg(path));
    QCOMPARE(ok, error.isEmpty());
    if (ok)
        QCOMPARE(a.job.srt.passphrase, passphrase);
}

// Runs the tests under a QCoreApplication, with no GUI objects.
QTEST_GUILESS_MAIN(RelayOptionsTest)
#include "relay_options_test.moc"
