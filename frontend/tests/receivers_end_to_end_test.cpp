/*
 * Drives one relay session, and then the headless relay command, against two real
 * srt-live-transmit listeners on loopback, fed by the fixture's local HTTP media. Each receiver
 * runs through LiveTransmit, which starts the listener, waits until its UDP port is bound and
 * writes what it receives to a file whose growth shows data arriving. init sets up the fixture
 * with generated TS for each test, and cleanup shuts the session down before tearing the fixture
 * down. The engine's command line is read from /proc to check that the backup's passphrase never
 * appears there.
 */
#include "relay_session.h"
#include "relay_test_fixture.h"
#include "session_recorder.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

// One relay to two real receivers with the real engine: srt-live-transmit listeners on
// loopback, the media served over loopback HTTP. The status counts both; one receiver
// that goes away and comes back is followed in the status and the log, while the engine
// and the other receiver carry on.
class ReceiversEndToEndTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sessionFollowsAReceiverThatGoesAndComesBack();
    void headlessRelayToAMainAndABackup();

private:
    RelayTestFixture rig;
    std::unique_ptr<RelaySession> session;
};

namespace {

// The backup listener requires this passphrase; the tests then search for it on the engine's
// command line.
const char BACKUP_PASSPHRASE[] = "backup-secret-0123";

// /proc/<pid>/cmdline holds the arguments separated by NUL bytes; an unreadable file gives an
// empty array.
QByteArray commandLineOf(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QFileInfo reports 0 for a file not yet created, so polls on size can start before the receiver
// writes.
qint64 sizeOf(const QString &path)
{
    return QFileInfo(path).size();
}

// srt-live-transmit as a listener in its default live set-up, its TS in a file.
class LiveTransmit
{
public:
    ~LiveTransmit() { stop(); }

    bool start(int port, const QString &query, const QString &outFile)
    {
        process = std::make_unique<QProcess>();
        process->setStandardOutputFile(outFile);
        process->setStandardErrorFile(QProcess::nullDevice());
        process->start("srt-live-transmit", {QStringLiteral("srt://:%1?mode=listener%2").arg(port).arg(query),
                                             QStringLiteral("file://con")});
        if (!process->waitForStarted(10000))
            return false;
        // Starting the process is not enough: the listener is ready only once its UDP port is
        // bound, polled every 20 ms for up to 10 seconds, giving up early if the process exits.
        QDeadlineTimer deadline(10000);
        while (!udpPortBound(port)) {
            if (deadline.hasExpired() || process->state() != QProcess::Running)
                return false;
            QTest::qWait(20);
        }
        return true;
    }

    void stop()
    {
        // Safe to call twice or before start; the destructor calls it too.
        if (process)
            endProcess(*process);
    }

private:
    std::unique_ptr<QProcess> process;
};

// Two ports nobody uses, not the same one twice.
QPair<int, int> twoPorts()
{
    const int first = closedLoopbackPort();
    int second = closedLoopbackPort();
    // Up to ten more tries for a second port that differs from the first.
    for (int i = 0; i < 10 && second == first; ++i)
        second = closedLoopbackPort();
    return {first, second};
}

SrtTarget liveTarget(int port, const QString &streamId)
{
    SrtTarget t;
    t.host = "127.0.0.1";
    t.port = QString::number(port);
    t.streamId = streamId;
    t.live = true;
    return t;
}

} // namespace

void ReceiversEndToEndTest::initTestCase()
{
    // Fails the whole run early when the engine binary, srt-live-transmit or the generated media
    // is missing.
    QVERIFY2(QFileInfo(binDir() + "/kby_nuvix").isExecutable(), "the engine is not built");
    QVERIFY2(!QStandardPaths::findExecutable("srt-live-transmit").isEmpty(),
             "srt-live-transmit (srt-tools) is not installed");
    QVERIFY(!generatedTs(40).isEmpty());
}

void ReceiversEndToEndTest::init()
{
    rig.setUp(generatedTs(40));
}

void ReceiversEndToEndTest::cleanup()
{
    // The session is shut down and freed before the fixture goes, since the engine may still be
    // using the fixture's server and files.
    if (session)
        session->shutdown();
    session.reset();
    rig.tearDown();
}

void ReceiversEndToEndTest::sessionFollowsAReceiverThatGoesAndComesBack()
{
    const auto [mainPort, backupPort] = twoPorts();
    const QString mainOut = rig.work->path() + "/main.ts";
    const QString backupOut = rig.work->path() + "/backup.ts";
    const QString backupQuery = QStringLiteral("&passphrase=") + BACKUP_PASSPHRASE;
    LiveTransmit mainReceiver;
    LiveTransmit backupReceiver;
    QVERIFY(mainReceiver.start(mainPort, QString(), mainOut));
    QVERIFY(backupReceiver.start(backupPort, backupQuery, backupOut));
    rig.answerWith({generatedTs(40)});

    RelayJob job;
    job.link = "https://video.example/watch?v=two";
    job.srt = liveTarget(mainPort, "main");
    SrtTarget backup = liveTarget(backupPort, "backup");
    backup.passphrase = BACKUP_PASSPHRASE;
    job.alsoSrt = {backup};
    // alwaysOn keeps the relay running while one of the receivers is lost.
    job.alwaysOn = true;
    job.ytDlpPath = supportScript("fake_yt_dlp");
    session = std::make_unique<RelaySession>();
    SessionRecorder recorder(session.get());
    session->setJob(job);
    session->start();

    QTRY_COMPARE_WITH_TIMEOUT(recorder.status(), QString("running  2 of 2 receivers"), 20000);
    // The further receiver is on the engine's command line, its passphrase is not.
    const QByteArray commandLine = commandLineOf(session->engineProcess()->processId());
    // The NUL byte checks that the backup address is the argument right after --also-srt-url.
    QVERIFY(commandLine.contains(QByteArray("--also-srt-url") + '\0'
                                 + "srt://127.0.0.1:" + QByteArray::number(backupPort)));
    QVERIFY(!commandLine.contains(BACKUP_PASSPHRASE));
    // Both files must exceed 18,800 bytes before a receiver is taken away.
    QTRY_VERIFY_WITH_TIMEOUT(sizeOf(mainOut) > 188 * 100 && sizeOf(backupOut) > 188 * 100, 15000);

    // Stopping the backup listener makes its receiver lost, which must drop the count to 1 of 2
    // and log a lost line for receiver 2.
    backupReceiver.stop();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.status(), QString("running  1 of 2 receivers"), 20000);
    const QString lost = QStringLiteral("receiver 2 srt://127.0.0.1:%1: lost (").arg(backupPort);
    QVERIFY2(recorder.log.contains(lost), qPrintable(recorder.log));
    // The main receiver carries on meanwhile.
    const qint64 mainBefore = sizeOf(mainOut);
    QTRY_VERIFY_WITH_TIMEOUT(sizeOf(mainOut) > mainBefore + 188 * 100, 10000);

    const QString backupAgain = rig.work->path() + "/backup-again.ts";
    QVERIFY(backupReceiver.start(backupPort, backupQuery, backupAgain));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.status(), QString("running  2 of 2 receivers"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(sizeOf(backupAgain) > 188 * 100, 15000);
    // One engine throughout.
    QCOMPARE(recorder.log.count("\nStarting kby_nuvix\n"), 1);
    QVERIFY(recorder.endings.isEmpty());

    session->stop();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.status(), QString("stopped"), 5000);
}

// nuvix-relay with two --srt-url: the backup's passphrase from its environment variable,
// never on the engine's command line; the status lines count both receivers.
void ReceiversEndToEndTest::headlessRelayToAMainAndABackup()
{
    const auto [mainPort, backupPort] = twoPorts();
    LiveTransmit mainReceiver;
    LiveTransmit backupReceiver;
    QVERIFY(mainReceiver.start(mainPort, QString(), rig.work->path() + "/main.ts"));
    QVERIFY(backupReceiver.start(backupPort, QStringLiteral("&passphrase=") + BACKUP_PASSPHRASE,
                                 rig.work->path() + "/backup.ts"));
    rig.answerWith({generatedTs(40)});

    QProcess relay;
    QProcessEnvironment env = rig.displaylessEnvironment();
    // Suffix _1 names the first further receiver, the second --srt-url, so only the backup gets
    // this passphrase.
    env.insert("NUVIX_SRT_PASSPHRASE_1", BACKUP_PASSPHRASE);
    relay.setProcessEnvironment(env);
    relay.start(binDir() + "/nuvix-relay",
                {"--link", "https://video.example/watch?v=two", "--yt-dlp", supportScript("fake_yt_dlp"),
                 "--srt-url", QStringLiteral("srt://127.0.0.1:%1?streamid=main&transtype=live").arg(mainPort),
                 "--srt-url",
                 QStringLiteral("srt://127.0.0.1:%1?streamid=backup&transtype=live").arg(backupPort)});
    QVERIFY(relay.waitForStarted(5000));
    QString out;
    // readAllStandardOutput drains what it returns, so output is accumulated across polls until
    // the status line shows both receivers.
    QTRY_VERIFY_WITH_TIMEOUT(
        (out += QString::fromUtf8(relay.readAllStandardOutput())).contains(" running  2 of 2 receivers\n"),
        20000);
    // The relay must have exactly one child, the engine, whose command line is then checked.
    const QList<qint64> children = childProcesses(relay.processId());
    QCOMPARE(children.size(), 1);
    const QByteArray commandLine = commandLineOf(children.first());
    QVERIFY(commandLine.contains("--also-srt-url"));
    QVERIFY(!commandLine.contains(BACKUP_PASSPHRASE));
    // The relay must end with exit code 0 when stopped this way.
    endProcess(relay);
    QCOMPARE(relay.exitCode(), 0);
}

QTEST_GUILESS_MAIN(ReceiversEndToEndTest)
#include "receivers_end_to_end_test.moc"
