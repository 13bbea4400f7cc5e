// nuvix-relay: one relay without a display, for servers and service managers.
#include "metrics_http_server.h"
#include "presets.h"
#include "relay_monitor.h"
#include "relay_options.h"
#include "relay_session.h"
#include "settings_privacy.h"
#include "systemd_notifier.h"
#include "yt_dlp_probe.h"
#include "yt_dlp_lookup.h"
#include "yt_dlp_version.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QSettings>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

extern "C" void onStopSignal(int)
{
    stopRequested = 1;
}

void writeOut(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

int usageError(const QString &error)
{
    writeOut(stderr, QStringLiteral("nuvix-relay: ") + error + QStringLiteral("\n\n") + relayUsageText());
    return RELAY_EXIT_USAGE;
}

// Names the yt-dlp in use and, when it is old, says so with what to do, as the
// window does at start; the session then names the age when an extraction fails.
// Returns the age in days, -1 when unknown.
int noteYtDlpVersion(RelaySession &session, const YtDlpProbeResult &result, const QString &path,
                     const QString &settingsFile)
{
    // A yt-dlp that fails here gets its own report at the extraction.
    if (result.kind != YtDlpProbeResult::Kind::Version)
        return -1;
    writeOut(stderr,
             QStringLiteral("yt-dlp ") + result.version + QLatin1Char('\n') + path + QLatin1Char('\n'));
    const int age = ytDlpAgeDays(result.version, QDate::currentDate());
    if (!ytDlpIsOld(age))
        return age;
    const QString advice = ytDlpAgeAdvice(result.version, age, path, ytDlpCanSelfUpdate(path),
                                          QCoreApplication::applicationDirPath(), settingsFile);
    writeOut(stderr, advice);
    session.setYtDlpAge(age, advice);
    return age;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The window's store: its presets and its yt-dlp choice.
    QCoreApplication::setOrganizationName(QStringLiteral("Orvanta"));
    QCoreApplication::setApplicationName(QStringLiteral("Nuvix"));

    RelayArguments args = parseRelayArguments(QCoreApplication::arguments().mid(1));
    if (args.help) {
        writeOut(stdout, relayUsageText());
        return RELAY_EXIT_OK;
    }
    if (!args.error.isEmpty())
        return usageError(args.error);

    const QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Orvanta"),
                          QStringLiteral("Nuvix"));
    if (!args.preset.isEmpty()) {
        if (!applyRelayPreset(readPresets(&store), args))
            return usageError(args.error);
        const QString problem = relayJobProblem(args.job);
        if (!problem.isEmpty())
            return usageError(QStringLiteral("preset \"") + args.preset + QStringLiteral("\": ") + problem);
    }
    QStringList furtherPassphrases;
    for (int n = 1; n <= args.job.alsoSrt.size(); ++n)
        furtherPassphrases << qEnvironmentVariable(
            (QLatin1String(RELAY_PASSPHRASE_ENV) + QLatin1Char('_') + QString::number(n))
                .toLatin1()
                .constData());
    if (!applyRelayPassphrase(args, qEnvironmentVariable(RELAY_PASSPHRASE_ENV), furtherPassphrases))
        return usageError(args.error);
    writeOut(stderr, makeSettingsPrivate(store.fileName(), false));
    if (args.ytDlpGiven) {
        if (!QFileInfo(args.job.ytDlpPath).isFile())
            return usageError(QStringLiteral("--yt-dlp: no such file: ") + args.job.ytDlpPath);
    } else {
        args.job.ytDlpPath = store.value(QLatin1String(YT_DLP_PATH_KEY)).toString();
    }
    if (!args.job.slateImage.isEmpty()) {
        // The engine opens it only once the source is lost: a wrong path must show now.
        const QFileInfo slate(args.job.slateImage);
        if (!slate.isFile())
            return usageError(QStringLiteral("--slate-image: no such file: ") + args.job.slateImage);
        args.job.slateImage = slate.absoluteFilePath();
    }

    RelaySession session;
    session.setJob(args.job);
    session.setStatsInterval(args.statsIntervalSeconds);

    RelayMonitor monitor(&session, relayMetricsName(args), relayOutputName(args.job.srt));
    SystemdNotifier notifier;
    notifier.follow(&session);
    MetricsHttpServer metricsServer(monitor.sharedBoard());
    if (args.metricsGiven) {
        QString error;
        if (!metricsServer.start(args.metrics, error)) {
            writeOut(stderr, QStringLiteral("nuvix-relay: ") + error + QLatin1Char('\n'));
            return RELAY_EXIT_FAILED;
        }
        MetricsAddress bound = args.metrics;
        bound.port = metricsServer.port();
        writeOut(stderr, QStringLiteral("metrics on http://") + metricsAuthority(bound)
                             + QStringLiteral("/metrics\n"));
    }

    QString lastStatus;
    QObject::connect(&session, &RelaySession::statusChanged, &app, [&lastStatus](const QString &text) {
        if (text == lastStatus)
            return;
        lastStatus = text;
        writeOut(stdout, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) + QLatin1Char(' ') + text
                             + QLatin1Char('\n'));
    });
    QObject::connect(&session, &RelaySession::logAppended, &app,
                     [](const QString &text) { writeOut(stderr, text); });
    QObject::connect(&session, &RelaySession::ended, &app, [](RelaySession::Ending ending) {
        QCoreApplication::exit(ending == RelaySession::Ending::Failed ? RELAY_EXIT_FAILED : RELAY_EXIT_OK);
    });

#ifdef SIGPIPE
    // A reader of our output that went away must not end the relay.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
    // The version check at start runs on the event loop too, so that a stop signal
    // during it ends the relay (and yt-dlp) at once.
    YtDlpProbe probe;
    const QString ytDlpPath = findYtDlp(args.job.ytDlpPath, QCoreApplication::applicationDirPath());
    const QString settingsFile = store.fileName();
    QObject::connect(&probe, &YtDlpProbe::finished, &app,
                     [&session, &monitor, ytDlpPath, settingsFile](const YtDlpProbeResult &result) {
                         if (result.kind == YtDlpProbeResult::Kind::Cancelled)
                             return;
                         monitor.setYtDlpAge(noteYtDlpVersion(session, result, ytDlpPath, settingsFile));
                         session.start();
                     });

    // The handler only sets a flag; the stop sequence runs here, on the event loop.
    QTimer signalPoll;
    bool stopping = false;
    QObject::connect(&signalPoll, &QTimer::timeout, &app, [&session, &probe, &stopping, &notifier] {
        if (!stopRequested || stopping)
            return;
        stopping = true;
        probe.cancel();
        notifier.stopping();
        if (session.isBusy())
            session.stop();
        else
            QCoreApplication::exit(RELAY_EXIT_OK);
    });
    signalPoll.start(50);

    // Started from the event loop, so that a start refused at once still ends it. The
    // start itself waits for the version check; without a yt-dlp it reports that.
    QTimer::singleShot(0, &session, [&session, &probe, ytDlpPath] {
        if (stopRequested)
            return;
        if (ytDlpPath.isEmpty())
            session.start();
        else
            probe.start(ytDlpPath);
    });
    return app.exec();
}
