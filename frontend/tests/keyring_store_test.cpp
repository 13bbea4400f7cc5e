// The desktop keyring for real: a private D-Bus session with gnome-keyring's Secret
// Service, unlocked with a throw-away password in a temporary home, and the window's
// keyring store writing, reading and removing through QtKeychain. Skipped when the
// program is built without a keyring or the service cannot be run here.

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#ifdef NUVIX_HAVE_KEYRING
#include "keyring_secret_store.h"

#include <QStandardPaths>
#endif

namespace {

#ifdef NUVIX_HAVE_KEYRING
// Runs one asynchronous store call and waits up to 15 seconds for its callback, returning what it
// reported. The QObject passed as context lives only for this call. If no answer comes, the result
// carries an error text so the caller's check fails with a reason.
SecretAnswer ask(const std::function<void(QObject *, SecretDone)> &call)
{
    QObject context;
    SecretAnswer got;
    bool answered = false;
    call(&context, [&](const SecretAnswer &a) {
        got = a;
        answered = true;
    });
    (void)QTest::qWaitFor([&] { return answered; }, 15000);
    // answered is checked directly, and the result of the wait itself is discarded.
    if (!answered)
        got.error = QStringLiteral("no answer at all");
    return got;
}
#endif

} // namespace

class KeyringStoreTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void roundTrip();
    void cleanupTestCase();

private:
    // Serves as HOME and XDG_RUNTIME_DIR, and holds XDG_DATA_HOME, for both daemons, so their
    // files stay inside it.
    QTemporaryDir home;
    // The private session bus daemon, stopped in cleanupTestCase after the keyring daemon.
    QProcess bus;
    QProcess keyring;
    QString busAddress;
    // Set by initTestCase when the service cannot be used, so that roundTrip skips with this text
    // instead of failing.
    QString skipReason;
};

void KeyringStoreTest::initTestCase()
{
#ifndef NUVIX_HAVE_KEYRING
    // The early return leaves both daemons unstarted, so cleanupTestCase finds nothing running.
    skipReason = QStringLiteral("built without a keyring");
    return;
#else
    const QString dbusDaemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    const QString gnomeKeyring = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    if (dbusDaemon.isEmpty() || gnomeKeyring.isEmpty()) {
        skipReason = QStringLiteral("dbus-daemon or gnome-keyring-daemon is not installed");
        return;
    }
    QVERIFY(home.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    bus.setProcessEnvironment(env);
    // --print-address=1 makes the daemon write its address to standard output, where it is read
    // below as one line.
    bus.start(dbusDaemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    QVERIFY(bus.waitForStarted(5000));
    // Waits until a line is ready or the daemon has exited. An exit leaves the address empty, and
    // the test then skips.
    QVERIFY(QTest::qWaitFor([this] { return bus.canReadLine() || bus.state() != QProcess::Running; }, 10000));
    busAddress = QString::fromUtf8(bus.readLine()).trimmed();
    if (busAddress.isEmpty()) {
        skipReason = QStringLiteral("dbus-daemon gave no session address");
        return;
    }
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    keyring.setProcessEnvironment(env);
    keyring.start(gnomeKeyring, {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                                 QStringLiteral("--components=secrets")});
    QVERIFY(keyring.waitForStarted(5000));
    // With --unlock the daemon reads the password from standard input, so the write channel is
    // closed right after it.
    keyring.write("throw-away-password");
    keyring.closeWriteChannel();
    // Ready once it owns the Secret Service's name on the bus.
    const bool owned = QTest::qWaitFor(
        [&] {
            QProcess list;
            list.setProcessEnvironment(env);
            // Each poll runs dbus-send against the private bus and searches the listed bus names
            // for the Secret Service. Polling gives up after 10 seconds.
            list.start(QStringLiteral("dbus-send"),
                       {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                        QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                        QStringLiteral("org.freedesktop.DBus.ListNames")});
            return list.waitForFinished(3000) && list.readAllStandardOutput().contains("org.freedesktop.secrets");
        },
        10000);
    // On this and every earlier return the process keeps its own bus address and roundTrip skips.
    // The private address is exported only after the service is confirmed.
    if (!owned) {
        skipReason = QStringLiteral("gnome-keyring-daemon did not offer the Secret Service: ")
                     + QString::fromUtf8(keyring.readAllStandardError());
        return;
    }
    // The store below talks to this bus only.
    qputenv("DBUS_SESSION_BUS_ADDRESS", busAddress.toUtf8());
#endif
}

void KeyringStoreTest::roundTrip()
{
    if (!skipReason.isEmpty())
        QSKIP(qPrintable(skipReason));
#ifdef NUVIX_HAVE_KEYRING
    KeyringSecretStore store;
    const QString name = QStringLiteral("preset/Stage Ü");
    const QString secret = QStringLiteral("Ümlaut and spaces 0123");

    // The first read on a fresh keyring must succeed with an empty secret, so a missing entry is
    // not an error.
    SecretAnswer a = ask([&](QObject *c, SecretDone d) { store.readSecret(name, c, d); });
    QVERIFY2(a.ok, qPrintable(a.error));
    QCOMPARE(a.secret, QString());

    a = ask([&](QObject *c, SecretDone d) { store.writeSecret(name, secret, c, d); });
    QVERIFY2(a.ok, qPrintable(a.error));
    a = ask([&](QObject *c, SecretDone d) { store.readSecret(name, c, d); });
    QVERIFY2(a.ok, qPrintable(a.error));
    QCOMPARE(a.secret, secret);
    // Another name is another entry.
    a = ask([&](QObject *c, SecretDone d) { store.readSecret(QStringLiteral("srt-target"), c, d); });
    QVERIFY2(a.ok && a.secret.isEmpty(), qPrintable(a.error));

    // Writing an empty secret removes the entry, and the next read gets an empty string again.
    a = ask([&](QObject *c, SecretDone d) { store.writeSecret(name, QString(), c, d); });
    QVERIFY2(a.ok, qPrintable(a.error));
    a = ask([&](QObject *c, SecretDone d) { store.readSecret(name, c, d); });
    QVERIFY2(a.ok, qPrintable(a.error));
    QCOMPARE(a.secret, QString());
    // Removing what is gone is no failure.
    a = ask([&](QObject *c, SecretDone d) { store.writeSecret(name, QString(), c, d); });
    QVERIFY2(a.ok, qPrintable(a.error));
#endif
}

void KeyringStoreTest::cleanupTestCase()
{
    // Stops the keyring daemon before the bus it uses. Each daemon gets terminate, then kill if it
    // has not ended within 3 seconds.
    for (QProcess *p : {&keyring, &bus}) {
        if (p->state() != QProcess::NotRunning) {
            p->terminate();
            if (!p->waitForFinished(3000)) {
                p->kill();
                p->waitForFinished(3000);
            }
        }
    }
}

QTEST_MAIN(KeyringStoreTest)
#include "keyring_store_test.moc"
