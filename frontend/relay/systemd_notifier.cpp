#include "systemd_notifier.h"

#include "relay_session.h"

#ifdef NUVIX_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

SystemdNotifier::SystemdNotifier(QObject *parent)
    : QObject(parent)
{
    active = !qEnvironmentVariableIsEmpty("NOTIFY_SOCKET");
#ifdef NUVIX_HAVE_SYSTEMD
    uint64_t usec = 0;
    // Honours WATCHDOG_PID: a child that inherited the variables does not ping.
    if (active && sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
        const qint64 halfMs = qMax<qint64>(1, static_cast<qint64>(usec / 2000));
        watchdog.setInterval(static_cast<int>(qMin<qint64>(halfMs, 3600 * 1000)));
        connect(&watchdog, &QTimer::timeout, this, [this] { send("WATCHDOG=1"); });
        watchdog.start();
    }
#endif
}

void SystemdNotifier::follow(RelaySession *session)
{
    connect(session, &RelaySession::statusChanged, this, [this](const QString &text) {
        // The first status is the run under way, refused at once or not.
        ready();
        status(text);
    });
    connect(session, &RelaySession::ended, this, [this] { stopping(); });
}

void SystemdNotifier::ready()
{
    if (readySent)
        return;
    readySent = true;
    send("READY=1");
}

void SystemdNotifier::status(const QString &text)
{
    // One message field per line: the status as printed, on one line.
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    if (line == lastStatus)
        return;
    lastStatus = line;
    send("STATUS=" + line.toUtf8());
}

void SystemdNotifier::stopping()
{
    if (stoppingSent)
        return;
    stoppingSent = true;
    send("STOPPING=1");
}

void SystemdNotifier::send(const QByteArray &message)
{
    if (!active)
        return;
#ifdef NUVIX_HAVE_SYSTEMD
    sd_notify(0, message.constData());
#else
    Q_UNUSED(message);
#endif
}
