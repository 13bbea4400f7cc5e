/*
 * Runs one YtDlpProbe per test against the fake yt-dlp, whose answers are set by files in a fresh
 * FakeYtDlpFolder. Each test writes those files, starts the probe on a program path and then waits
 * in runToEnd for the single finished report. endings checks how the printed text, the error text
 * and the exit code turn into a result kind, a version and an error text. cutShortLeavesNoChild
 * checks that a time-out, a cancel or destroying the probe leaves no child process of the test
 * alive.
 */
#include "engine_test_support.h"
#include "relay_test_fixture.h"
#include "yt_dlp_probe.h"

#include <QFile>
#include <QtTest>

#include <memory>

// Registers Kind with the meta-type system, so it can be a data column that QFETCH reads.
Q_DECLARE_METATYPE(YtDlpProbeResult::Kind)

// "yt-dlp --version" as one run object, against the fake yt-dlp: each way it can end,
// and that no yt-dlp outlives a run that was cut short.
class YtDlpProbeTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void endings_data();
    void endings();
    void cutShortLeavesNoChild_data();
    void cutShortLeavesNoChild();

private:
    void write(const QString &name, const QByteArray &content) const;
    // Runs the probe to its end; false when it did not end in time.
    bool runToEnd(YtDlpProbe &probe, YtDlpProbeResult &result, int timeoutMs = 10000) const;

    // Made new in init and dropped in cleanup, so answer files from one data row never reach the
    // next one.
    std::unique_ptr<FakeYtDlpFolder> fake;
};

void YtDlpProbeTest::init()
{
    // init runs before every data row, not only once per test function.
    fake = std::make_unique<FakeYtDlpFolder>();
    QVERIFY(fake->isValid());
}

void YtDlpProbeTest::cleanup()
{
    fake.reset();
}

void YtDlpProbeTest::write(const QString &name, const QByteArray &content) const
{
    QFile file(fake->path() + "/" + name);
    // QVERIFY in a void helper only returns from the helper; the failure is still recorded against
    // the running test.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

bool YtDlpProbeTest::runToEnd(YtDlpProbe &probe, YtDlpProbeResult &result, int timeoutMs) const
{
    int ends = 0;
    // The probe is the connection's context, so the lambda, which captures result and ends by
    // reference, is disconnected when the probe is destroyed.
    connect(&probe, &YtDlpProbe::finished, &probe, [&](const YtDlpProbeResult &r) {
        result = r;
        ++ends;
    });
    // qWaitFor keeps processing events, so the probe's process signals get delivered; it gives up
    // after timeoutMs with no report.
    if (!QTest::qWaitFor([&] { return ends > 0; }, timeoutMs))
        return false;
    // Ended once: a second report would be a second status line in the window.
    QTest::qWait(100);
    // Passes only with exactly one report and the probe no longer running.
    return ends == 1 && !probe.isRunning();
}

void YtDlpProbeTest::endings_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("executable");
    QTest::addColumn<YtDlpProbeResult::Kind>("kind");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("errorText");
    using K = YtDlpProbeResult::Kind;
    // Each row gives the fake's standard output and standard error, its exit code, whether the
    // path can be run, and the expected kind, version and error text; "*" means any error text
    // that is not empty.
    QTest::newRow("release") << QByteArray("2025.10.22\n") << QByteArray() << 0 << true << K::Version
                             << "2025.10.22" << "";
    // Only the first line counts, trimmed: "  2024.04.09.232843 \nextra" gives 2024.04.09.232843.
    QTest::newRow("first line of several, trimmed") << QByteArray("  2024.04.09.232843 \nextra\n") << QByteArray()
                                                    << 0 << true << K::Version << "2024.04.09.232843" << "";
    // With nothing on standard output the version comes from standard error, and that same text is
    // also reported as the error text.
    QTest::newRow("answer on standard error") << QByteArray() << QByteArray("2023.03.04\n") << 0 << true
                                              << K::Version << "2023.03.04" << "2023.03.04";
    // A non-zero exit gives Failed with no version, and the standard error text, trimmed, as the
    // error text.
    QTest::newRow("failing") << QByteArray() << QByteArray("Traceback: no module\n") << 2 << true << K::Failed << ""
                             << "Traceback: no module";
    QTest::newRow("not a program") << QByteArray() << QByteArray() << 0 << false << K::FailedToStart << ""
                                   << "*";
    // clang-format on
}

void YtDlpProbeTest::endings()
{
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(int, exitCode);
    QFETCH(bool, executable);
    QFETCH(YtDlpProbeResult::Kind, kind);
    QFETCH(QString, version);
    QFETCH(QString, errorText);
    write("version.out", out);
    write("version.err", err);
    write("version.exit", QByteArray::number(exitCode));
    QString program = supportScript("fake_yt_dlp");
    if (!executable) {
        // The answer files are still written but go unused: the probe gets a text file written
        // without an execute bit.
        program = fake->path() + "/yt-dlp-text";
        write("yt-dlp-text", "not a program\n");
    }

    YtDlpProbe probe;
    probe.start(program);
    // start returns at once; the result arrives only through finished.
    QVERIFY(probe.isRunning());
    QCOMPARE(probe.path(), program);
    YtDlpProbeResult result;
    QVERIFY(runToEnd(probe, result));
    QCOMPARE(result.kind, kind);
    QCOMPARE(result.version, version);
    if (errorText == "*")
        QVERIFY(!result.errorText.isEmpty());
    else
        QCOMPARE(result.errorText, errorText);
    // The exit code is only compared for Failed, the only kind that carries it here.
    if (kind == YtDlpProbeResult::Kind::Failed)
        QCOMPARE(result.exitCode, exitCode);
}

void YtDlpProbeTest::cutShortLeavesNoChild_data()
{
    // clang-format off
    QTest::addColumn<QString>("how");
    QTest::newRow("time-out") << "time-out";
    QTest::newRow("cancel") << "cancel";
    QTest::newRow("destroyed") << "destroyed";
    // clang-format on
}

void YtDlpProbeTest::cutShortLeavesNoChild()
{
    QFETCH(QString, how);
    // The sleep file keeps the fake from ending on its own, so the run can only end by being cut
    // short.
    write("version.out", "2025.10.22\n");
    write("version.sleep", "30\n");
    auto probe = std::make_unique<YtDlpProbe>();
    // Only the time-out row gets 500 ms; the others get 30 s, so cancel or destruction is what
    // ends them.
    probe->start(supportScript("fake_yt_dlp"), how == "time-out" ? 500 : 30000);
    // Waits until the test has exactly one child, the started fake, so its pid is known before the
    // run is cut short.
    QTRY_COMPARE_WITH_TIMEOUT(childProcesses(QCoreApplication::applicationPid()).size(), 1, 10000);
    const qint64 child = childProcesses(QCoreApplication::applicationPid()).first();

    if (how == "destroyed") {
        // Destroying a running probe must take the child with it; there is no report to wait for.
        probe.reset();
        QVERIFY(processGone(child));
        return;
    }
    if (how == "cancel")
        probe->cancel();
    YtDlpProbeResult result;
    QVERIFY(runToEnd(*probe, result));
    QCOMPARE(result.kind,
             how == "cancel" ? YtDlpProbeResult::Kind::Cancelled : YtDlpProbeResult::Kind::TimedOut);
    // What it printed before it hung is no answer.
    QCOMPARE(result.version, QString());
    QVERIFY(processGone(child));
}

QTEST_GUILESS_MAIN(YtDlpProbeTest)
#include "yt_dlp_probe_test.moc"
