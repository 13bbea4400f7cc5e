#include "metrics_http_server.h"
#include "metrics_probe.h"
#include "relay_monitor.h"
#include "relay_test_fixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <cmath>
#include <memory>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A service manager's notify socket: a datagram socket the relay sends its messages to.
class FakeNotifySocket
{
public:
    FakeNotifySocket()
    {
        if (!dir.isValid())
            return;
        path = dir.filePath("notify");
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        if (fd < 0 || name.size() >= int(sizeof(address.sun_path)))
            return;
        memcpy(address.sun_path, name.constData(), size_t(name.size()));
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~FakeNotifySocket()
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool isValid() const { return fd >= 0; }
    // Every message received so far, in order.
    QStringList messages()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
            if (n < 0)
                break;
            received << QString::fromUtf8(buffer, int(n));
        }
        return received;
    }

    QString path;

private:
    QTemporaryDir dir;
    int fd = -1;
    QStringList received;
};

struct RawReply
{
    bool closed = false; // the server closed the connection
    int status = 0;      // 0: no status line came
};

// Sends bytes as they are and reads until the status line arrives or the server closes;
// gives up after timeoutMs.
RawReply sendRaw(int port, const QByteArray &request, int timeoutMs)
{
    RawReply reply;
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    if (!socket.waitForConnected(5000))
        return reply;
    // Written in pieces: the server may answer and close before the whole request is in.
    for (int at = 0; at < request.size() && socket.state() == QAbstractSocket::ConnectedState; at += 65536) {
        socket.write(request.mid(at, 65536));
        socket.waitForBytesWritten(1000);
    }
    QElapsedTimer clock;
    clock.start();
    QByteArray answer;
    while (clock.elapsed() < timeoutMs) {
        if (socket.bytesAvailable() || socket.waitForReadyRead(100))
            answer += socket.readAll();
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^HTTP/1\\.[01] (\\d{3}) ")).match(QString::fromLatin1(answer));
        if (m.hasMatch()) {
            reply.status = m.captured(1).toInt();
            return reply;
        }
        if (socket.state() == QAbstractSocket::UnconnectedState) {
            reply.closed = true;
            return reply;
        }
    }
    return reply;
}

} // namespace

// What an operator sees of a relay: /metrics and /health of the real nuvix-relay while it
// relays through the real engine to a loopback receiver, the answers to bad requests, and
// the messages on a service manager's notify socket.
class RelayMonitoringTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void countersMoveThroughReceiverDrop();
    void badRequestsDoNotStallTheRelay();
    void notifySocketMessagesInOrder();
    void metricsPortTaken();
    void healthOfASessionThatStopsOrGivesUp();
    void portsPerPreset();
    void unitFileIsValid();

private:
    void startRelay(const QStringList &args, const QProcessEnvironment &extra = {});
    // The port of "metrics on http://127.0.0.1:PORT/metrics" on standard error; 0 before it.
    int metricsPort();
    QStringList statuses();
    QString relayErr();
    QJsonObject scrape(const QString &path)
    {
        return scrapeUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(metricsPort()).arg(path));
    }

    QString longMedia;
    QString shortMedia;
    RelayTestFixture rig;
    std::unique_ptr<QProcess> relay;
    QString out;
    QString err;
};

void RelayMonitoringTest::initTestCase()
{
    QVERIFY2(QFileInfo(binDir() + "/nuvix-relay").isExecutable(), "nuvix-relay is not built");
    longMedia = generatedTs(40);
    shortMedia = generatedTs(3);
    QVERIFY(!longMedia.isEmpty() && !shortMedia.isEmpty());
}

void RelayMonitoringTest::init()
{
    rig.setUp(longMedia);
    out.clear();
    err.clear();
}

void RelayMonitoringTest::cleanup()
{
    if (relay && relay->state() != QProcess::NotRunning) {
        relay->kill();
        relay->waitForFinished(5000);
    }
    relay.reset();
    rig.tearDown();
}

void RelayMonitoringTest::startRelay(const QStringList &args, const QProcessEnvironment &extra)
{
    relay = std::make_unique<QProcess>();
    QProcessEnvironment env = rig.displaylessEnvironment();
    for (const QString &key : extra.keys())
        env.insert(key, extra.value(key));
    relay->setProcessEnvironment(env);
    relay->start(binDir() + "/nuvix-relay", args);
    QVERIFY(relay->waitForStarted(5000));
}

int RelayMonitoringTest::metricsPort()
{
    static const QRegularExpression line(
        QStringLiteral("metrics on http://127\\.0\\.0\\.1:(\\d+)/metrics\\n"));
    const QRegularExpressionMatch m = line.match(relayErr());
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

QStringList RelayMonitoringTest::statuses()
{
    if (relay)
        out += QString::fromUtf8(relay->readAllStandardOutput());
    QStringList result;
    for (const QString &l : out.split('\n', Qt::SkipEmptyParts))
        result << l.section(' ', 1);
    return result;
}

QString RelayMonitoringTest::relayErr()
{
    if (relay)
        err += QString::fromUtf8(relay->readAllStandardError());
    return err;
}

void RelayMonitoringTest::countersMoveThroughReceiverDrop()
{
    QVERIFY(rig.startListener({"--port", "0"}));
    const int port = rig.listener->port();
    rig.answerWith({longMedia});
    // The extraction takes a while, to be seen; the yt-dlp is 30 days old.
    {
        QFile sleep(rig.work->path() + "/hls.sleep");
        QVERIFY(sleep.open(QIODevice::WriteOnly));
        sleep.write("2\n");
        QFile version(rig.work->path() + "/version.out");
        QVERIFY(version.open(QIODevice::WriteOnly));
        version.write(QDate::currentDate().addDays(-30).toString("yyyy.MM.dd").toLatin1() + "\n");
    }
    startRelay({"--link", "https://video.example/watch?v=long", "--srt-url",
                QStringLiteral("srt://127.0.0.1:%1?streamid=watch").arg(port), "--always-on", "--yt-dlp",
                supportScript("fake_yt_dlp"), "--stats-interval", "1", "--name", "news", "--metrics",
                "127.0.0.1:0"});
    QTRY_VERIFY_WITH_TIMEOUT(metricsPort() > 0, 20000);
    const QMap<QString, QString> relayLabel{{"relay", "news"}};
    const QMap<QString, QString> out{{"relay", "news"},
                                     {"output", QStringLiteral("srt://127.0.0.1:%1").arg(port)}};

    QTRY_VERIFY_WITH_TIMEOUT(statuses().contains("extracting..."), 20000);
    QJsonObject health = scrape("/health");
    QCOMPARE(health.value("status").toInt(), 200);
    QCOMPARE(health.value("body").toString(), QString("extracting: extracting...\n"));
    QJsonObject m = scrape("/metrics");
    QCOMPARE(m.value("status").toInt(), 200);
    QCOMPARE(sampleValue(m, "nuvix_relay_state", {{"state", "extracting"}}), 1.0);
    QCOMPARE(sampleValue(m, "nuvix_relay_extractions_total", relayLabel), 1.0);
    QCOMPARE(sampleValue(m, "nuvix_relay_starts_total", relayLabel), 0.0);
    QCOMPARE(sampleValue(m, "nuvix_relay_build_info", {{"relay", "news"}, {"version", "1.0"}}), 1.0);
    QCOMPARE(sampleValue(m, "nuvix_relay_yt_dlp_age_days", relayLabel), 30.0);

    // Running: figures arrive once a second and grow.
    QTRY_VERIFY_WITH_TIMEOUT(scrape("/health").value("body").toString() == "running\n", 30000);
    QTRY_VERIFY_WITH_TIMEOUT(sampleValue(m = scrape("/metrics"), "nuvix_relay_sent_bytes_total", out) > 0,
                             10000);
    QCOMPARE(sampleValue(m, "nuvix_relay_state", {{"state", "running"}}), 1.0);
    QCOMPARE(sampleValue(m, "nuvix_relay_starts_total", relayLabel), 1.0);
    QCOMPARE(sampleValue(m, "nuvix_relay_receiver_connections_total", out), 1.0);
    QVERIFY(sampleValue(m, "nuvix_relay_send_rate_bits_per_second", out) > 0);
    QVERIFY(sampleValue(m, "nuvix_relay_rtt_seconds", out) >= 0);
    QVERIFY(sampleValue(m, "nuvix_relay_sent_packets_total", out) > 0);
    QCOMPARE(sampleValue(m, "nuvix_relay_source_losses_total", out), 0.0);
    const double firstBytes = sampleValue(m, "nuvix_relay_sent_bytes_total", out);
    QTRY_VERIFY_WITH_TIMEOUT(
        sampleValue(m = scrape("/metrics"), "nuvix_relay_sent_bytes_total", out) > firstBytes, 10000);
    QVERIFY(sampleValue(m, "nuvix_relay_uptime_seconds", relayLabel) >= 2);
    QVERIFY(sampleValue(m, "nuvix_relay_connected_seconds", out) > 0);
    const double bytesBeforeDrop = sampleValue(m, "nuvix_relay_sent_bytes_total", out);

    // The receiver goes away: the engine holds the stream and calls again, and the relay
    // stays healthy.
    rig.listener.reset();
    QTRY_VERIFY_WITH_TIMEOUT(
        sampleValue(m = scrape("/metrics"), "nuvix_relay_receiver_losses_total", out) == 1.0, 30000);
    QCOMPARE(sampleValue(m, "nuvix_relay_connected_seconds", out), 0.0);
    health = scrape("/health");
    QCOMPARE(health.value("status").toInt(), 200);
    QCOMPARE(health.value("body").toString(), QString("running\n"));

    // It comes back: a second connection, counters carried on from where they were, by
    // the same engine.
    QVERIFY(rig.startListener({"--port", QString::number(port)}));
    QTRY_VERIFY_WITH_TIMEOUT(
        sampleValue(m = scrape("/metrics"), "nuvix_relay_receiver_connections_total", out) == 2.0, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(
        sampleValue(m = scrape("/metrics"), "nuvix_relay_sent_bytes_total", out) > bytesBeforeDrop, 10000);
    QCOMPARE(sampleValue(m, "nuvix_relay_starts_total", relayLabel), 1.0);
    QCOMPARE(sampleValue(m, "nuvix_relay_always_on_restarts_total", relayLabel), 0.0);
    QCOMPARE(scrape("/health").value("body").toString(), QString("running\n"));

    QCOMPARE(::kill(static_cast<pid_t>(relay->processId()), SIGTERM), 0);
    QVERIFY(relay->waitForFinished(15000));
    QCOMPARE(relay->exitCode(), 0);
}

void RelayMonitoringTest::badRequestsDoNotStallTheRelay()
{
    QVERIFY(rig.startListener({"--port", "0"}));
    rig.answerWith({longMedia});
    startRelay({"--link", "https://video.example/watch?v=long", "--srt-url",
                QStringLiteral("srt://127.0.0.1:%1?streamid=abuse").arg(rig.listener->port()), "--yt-dlp",
                supportScript("fake_yt_dlp"), "--stats-interval", "1", "--metrics", "0"});
    QTRY_VERIFY_WITH_TIMEOUT(metricsPort() > 0, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(statuses().filter(QRegularExpression("^running  ")).size() >= 1, 30000);
    const int port = metricsPort();

    // Slow clients hold connections open: one that never finishes its request line and
    // one that trickles header bytes.
    QTcpSocket silent;
    silent.connectToHost("127.0.0.1", quint16(port));
    QVERIFY(silent.waitForConnected(5000));
    silent.write("GET /metr");
    QVERIFY(silent.waitForBytesWritten(1000));
    QTcpSocket trickler;
    trickler.connectToHost("127.0.0.1", quint16(port));
    QVERIFY(trickler.waitForConnected(5000));
    trickler.write("GET /metrics HTTP/1.1\r\n");
    QTimer trickle;
    QObject::connect(&trickle, &QTimer::timeout, &trickler, [&trickler] { trickler.write("X"); });
    trickle.start(500);
    const int runningBefore = statuses().filter(QRegularExpression("^running  ")).size();

    // What each request may get: a 4xx answer; a 4xx or the connection closed; or any
    // answer or the connection closed (the library takes any number of header lines
    // below its per-line limit).
    enum Expect { Refused, RefusedOrClosed, AnsweredOrClosed };
    struct Case
    {
        const char *name;
        QByteArray request;
        Expect expect;
    };
    const QByteArray big(200 * 1024, 'a');
    QByteArray manyHeaders = "GET /metrics HTTP/1.1\r\n";
    for (int i = 0; i < 2000; ++i)
        manyHeaders += "X-Filler-" + QByteArray::number(i) + ": " + QByteArray(100, 'b') + "\r\n";
    manyHeaders += "\r\n";
    const Case cases[] = {
        {"garbage", QByteArray("\x00\x01\x02 hello there\r\n\r\n", 19), RefusedOrClosed},
        {"no version", "GET /metrics\r\n\r\n", RefusedOrClosed},
        {"unknown path", "GET /nope HTTP/1.1\r\nHost: x\r\n\r\n", Refused},
        {"other method", "DELETE /metrics HTTP/1.1\r\nHost: x\r\n\r\n", Refused},
        {"huge body", "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n" + big,
         RefusedOrClosed},
        {"huge header line", "GET /metrics HTTP/1.1\r\nX-Big: " + big + "\r\n\r\n", RefusedOrClosed},
        {"huge target", "GET /" + big + " HTTP/1.1\r\n\r\n", RefusedOrClosed},
        {"many headers", manyHeaders, AnsweredOrClosed},
    };
    for (const Case &c : cases) {
        const RawReply reply = sendRaw(port, c.request, 10000);
        const bool refused = reply.status >= 400 && reply.status < 500;
        const bool ok = c.expect == Refused           ? refused
                        : c.expect == RefusedOrClosed ? refused || reply.closed
                                                      : reply.status > 0 || reply.closed;
        QVERIFY2(
            ok,
            qPrintable(
                QStringLiteral("%1: status %2, closed %3").arg(c.name).arg(reply.status).arg(reply.closed)));
        // Good requests are still answered while the slow clients hang on.
        QCOMPARE(scrape("/health").value("status").toInt(), 200);
    }

    // The silent client is dropped after the read time-out; the relay went on all along.
    QTRY_VERIFY_WITH_TIMEOUT(silent.state() == QAbstractSocket::UnconnectedState, 10000);
    QVERIFY(statuses().filter(QRegularExpression("^running  ")).size() > runningBefore);
    const QJsonObject m = scrape("/metrics");
    QCOMPARE(sampleValue(m, "nuvix_relay_state", {{"state", "running"}}), 1.0);
    trickle.stop();

    // A stop with clients still connected still ends the program.
    QCOMPARE(::kill(static_cast<pid_t>(relay->processId()), SIGTERM), 0);
    QVERIFY(relay->waitForFinished(20000));
    QCOMPARE(relay->exitCode(), 0);
}

void RelayMonitoringTest::notifySocketMessagesInOrder()
{
    FakeNotifySocket notify;
    QVERIFY(notify.isValid());
    QVERIFY(rig.startListener({"--port", "0"}));
    rig.answerWith({shortMedia});
    QProcessEnvironment env;
    env.insert("NOTIFY_SOCKET", notify.path);
    env.insert("WATCHDOG_USEC", "400000");
    startRelay({"--link", "https://video.example/watch?v=short", "--srt-url",
                QStringLiteral("srt://127.0.0.1:%1?streamid=notify").arg(rig.listener->port()), "--yt-dlp",
                supportScript("fake_yt_dlp"), "--stats-interval", "1"},
               env);
    // Read as a service manager does, all along: a datagram socket holds only a few
    // unread messages before the sender blocks.
    QTRY_VERIFY_WITH_TIMEOUT((notify.messages(), relay->state() == QProcess::NotRunning), 60000);
    QCOMPARE(relay->exitCode(), 0);
    const QStringList got = notify.messages();
    const QString all = got.join(" | ");

    QVERIFY2(!got.isEmpty() && got.first() == "READY=1", qPrintable(all));
    QCOMPARE(got.count("READY=1"), 1);
    QStringList status;
    for (const QString &message : got) {
        QVERIFY2(message == "READY=1" || message == "WATCHDOG=1" || message == "STOPPING=1"
                     || message.startsWith("STATUS="),
                 qPrintable(message));
        if (message.startsWith("STATUS="))
            status << message.mid(7);
    }
    // The status lines as the relay printed them, in order, each once.
    QCOMPARE(status.first(), QString("extracting..."));
    QCOMPARE(status.last(), QString("finished"));
    QVERIFY2(status.contains("running"), qPrintable(all));
    QVERIFY2(!status.filter(QRegularExpression("^running  .* Mb/s")).isEmpty(), qPrintable(all));
    for (int i = 1; i < status.size(); ++i)
        QVERIFY2(status.at(i) != status.at(i - 1), qPrintable(all));
    // Pings from the event loop at half the interval while it ran, some seconds long.
    QVERIFY2(got.count("WATCHDOG=1") >= 4, qPrintable(all));
    // The last word: stopping, after the final status.
    QCOMPARE(got.count("STOPPING=1"), 1);
    QVERIFY2(got.indexOf("STOPPING=1") > got.indexOf("STATUS=finished"), qPrintable(all));
}

void RelayMonitoringTest::metricsPortTaken()
{
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost));
    rig.answerWith({longMedia});
    startRelay({"--link", "https://video.example/watch?v=long", "--srt-url", "srt://127.0.0.1:9?streamid=x",
                "--yt-dlp", supportScript("fake_yt_dlp"), "--metrics", QString::number(taken.serverPort())});
    QVERIFY(relay->waitForFinished(20000));
    QCOMPARE(relay->exitCode(), 1);
    QVERIFY2(relayErr().contains(
                 QStringLiteral("nuvix-relay: cannot listen on 127.0.0.1:%1\n").arg(taken.serverPort())),
             qPrintable(err));
    QCOMPARE(rig.work->extractions(), 0);
}

// In one process: the idle states a program would leave at once, and the server's stop.
void RelayMonitoringTest::healthOfASessionThatStopsOrGivesUp()
{
    RelaySession session;
    RelayMonitor monitor(&session, "inproc", "srt://127.0.0.1:9");
    MetricsHttpServer server(monitor.sharedBoard());
    QString error;
    QVERIFY2(server.start(MetricsAddress(), error), qPrintable(error));
    const int port = server.port();
    QVERIFY(port > 0);
    const auto health = [port] {
        const QJsonObject h = scrapeUrl(QStringLiteral("http://127.0.0.1:%1/health").arg(port));
        return QString::number(h.value("status").toInt()) + " " + h.value("body").toString();
    };
    QCOMPARE(health(), QString("503 idle: not started\n"));

    // Refused at once.
    RelayJob job;
    job.link = "http://video.example/plain";
    session.setJob(job);
    session.start();
    QCOMPARE(health(), QString("503 idle: gave up: enter an https URL\n"));

    // Stopped during a long extraction.
    {
        QFile sleep(rig.work->path() + "/hls.sleep");
        QVERIFY(sleep.open(QIODevice::WriteOnly));
        sleep.write("30\n");
    }
    job.link = "https://video.example/watch?v=x";
    job.srt.streamId = "x";
    job.ytDlpPath = supportScript("fake_yt_dlp");
    session.setJob(job);
    session.start();
    QCOMPARE(health(), QString("200 extracting: extracting...\n"));
    session.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!session.isBusy(), 10000);
    QCOMPARE(health(), QString("503 idle: stopped\n"));
    QCOMPARE(monitor.metrics().extractionFailures, qint64(0));

    // An event loop that stops turning is reported, although the HTTP threads still answer.
    monitor.setLoopStallMs(1500);
    QTest::qWait(1200); // a beat after the change
    QThread::msleep(2500);
    QVERIFY2(health().startsWith("503 hung: no sign of the event loop for "), qPrintable(health()));
    QTRY_VERIFY_WITH_TIMEOUT(health() == "503 idle: stopped\n", 5000);

    server.stop();
    QTcpSocket socket;
    socket.connectToHost("127.0.0.1", quint16(port));
    QVERIFY(!socket.waitForConnected(2000));
}

// Many relays on one server: the helper gives each preset's unit instance its own port.
void RelayMonitoringTest::portsPerPreset()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString script = sourceDir() + "/scripts/systemd/nuvix-relay-ports";
    const auto run = [&](const QStringList &args, QString *output = nullptr) {
        QProcess p;
        p.start(script, args);
        if (!p.waitForFinished(10000))
            return -1;
        if (output)
            *output = QString::fromUtf8(p.readAllStandardOutput());
        return p.exitCode();
    };
    QString output;
    QCOMPARE(run({"-d", dir.path(), "-b", "9201", "news", "sport", "weather"}, &output), 0);
    QCOMPARE(output, QString("news 127.0.0.1:9201\nsport 127.0.0.1:9202\nweather 127.0.0.1:9203\n"));
    QFile env(dir.filePath("sport.env"));
    QVERIFY(env.open(QIODevice::ReadOnly));
    const QString line = QString::fromUtf8(env.readAll()).trimmed();
    QVERIFY2(line.startsWith("NUVIX_RELAY_ARGS="), qPrintable(line));
    // The unit hands the value on word by word, after the preset and always-on.
    const RelayArguments args = parseRelayArguments(QStringList{"--preset", "sport", "--always-on"}
                                                    + line.mid(17).split(' ', Qt::SkipEmptyParts));
    QVERIFY2(args.error.isEmpty(), qPrintable(args.error));
    QVERIFY(args.metricsGiven);
    QCOMPARE(metricsAuthority(args.metrics), QString("127.0.0.1:9202"));

    QCOMPARE(run({"-d", dir.path(), "-H", "::1", "-b", "9300", "v6"}, &output), 0);
    QCOMPARE(output, QString("v6 [::1]:9300\n"));

    // Refusals: nothing named, a bad base, a name that is a path.
    QCOMPARE(run({"-d", dir.path()}), 2);
    QCOMPARE(run({"-d", dir.path(), "-b", "91x", "a"}), 2);
    QCOMPARE(run({"-d", dir.path(), "../escape"}), 2);
    QCOMPARE(run({"-d", dir.path(), "-b", "65535", "last", "over"}), 1);
    QVERIFY(!QFile::exists(dir.filePath("over.env")));
}

// The template unit as systemd reads it: no warnings, notify type with a watchdog.
void RelayMonitoringTest::unitFileIsValid()
{
    if (QStandardPaths::findExecutable("systemd-analyze").isEmpty())
        QSKIP("systemd-analyze is not installed");
    QFile unit(sourceDir() + "/scripts/systemd/nuvix-relay@.service");
    QVERIFY(unit.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(unit.readAll());
    for (const char *line :
         {"\nType=notify\n", "\nWatchdogSec=30\n", "\nEnvironmentFile=-/etc/nuvix-relay/%i.env\n",
          "--preset %i --always-on $NUVIX_RELAY_ARGS\n"})
        QVERIFY2(text.contains(line), line);
    // Checked as an instance, with a program and a user that exist here.
    text.replace("/usr/local/bin/nuvix-relay", binDir() + "/nuvix-relay").replace("User=nuvix", "User=root");
    QTemporaryDir dir;
    QFile instance(dir.filePath("nuvix-relay@news.service"));
    QVERIFY(instance.open(QIODevice::WriteOnly));
    instance.write(text.toUtf8());
    instance.close();
    QProcess verify;
    verify.setProcessChannelMode(QProcess::MergedChannels);
    verify.start("systemd-analyze", {"verify", "--man=no", instance.fileName()});
    QVERIFY(verify.waitForFinished(30000));
    const QString said = QString::fromUtf8(verify.readAll());
    QCOMPARE(verify.exitCode(), 0);
    QVERIFY2(said.trimmed().isEmpty(), qPrintable(said));
}

QTEST_GUILESS_MAIN(RelayMonitoringTest)
#include "relay_monitoring_test.moc"
