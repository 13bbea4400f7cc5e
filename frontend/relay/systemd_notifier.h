#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

class RelaySession;

// Tells a service manager how the relay is doing, through the notify socket it names in
// the environment: READY=1 once the run is under way, STATUS= with every new status line,
// WATCHDOG=1 from the event loop at half the watchdog interval (so a loop that hangs lets
// the watchdog fire), STOPPING=1 when the relay winds down. Without a notify socket it
// sends nothing.
class SystemdNotifier : public QObject
{
    Q_OBJECT

public:
    explicit SystemdNotifier(QObject *parent = nullptr);

    // True when the environment names a notify socket.
    bool isActive() const { return active; }
    // The watchdog ping interval; 0 when the service manager asked for none.
    int watchdogIntervalMs() const { return watchdog.isActive() ? watchdog.interval() : 0; }

    void follow(RelaySession *session);
    void ready();
    void status(const QString &text);
    void stopping();

private:
    void send(const QByteArray &message);

    QTimer watchdog;
    bool active = false;
    bool readySent = false;
    bool stoppingSent = false;
    QString lastStatus;
};
