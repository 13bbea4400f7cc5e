/*
 * Drives the main window's start flow in Qt Test against a scripted yt-dlp that the support folder
 * provides. Each call that program makes is written to a "calls" file in a temporary control
 * folder, and the files named there set what each kind of run prints, how long it sleeps and which
 * version it reports. Every test first builds a Rig so that settings, environment and engine path
 * are in place, then opens the window and waits for its start-up version probe. It then fills the
 * link and stream id, clicks Start and waits for the end before checking the status label, the
 * log, the session's addresses and the recorded runs. One test runs an installed yt-dlp against a
 * loopback HTTP server instead, and the Exit test must run last.
 */
#include "engine_launch.h"
#include "engine_test_support.h"
#include "extractor_run.h"
#include "format_selector.h"
#include "isolated_settings.h"
#include "modal_driver.h"
#include "nuvix_window.h"
#include "window_parts.h"
#include "relay_session.h"
#include "yt_dlp_probe.h"
#include "yt_dlp_setup.h"
#include "yt_dlp_version.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// The full user-agent the argument list must carry; the log shows only a short form of it, as
// argumentListAndHandOver checks.
const char EXTRACTOR_USER_AGENT[] =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/18.6 Safari/605.1.15";
// Expected as the first log line when the sibling store's use_port_range flag is on and both host
// and port fields are blank.
const char PORT_RANGE_NOTICE[] = "KBY port range is on. Using the base port.\n";
// Both the status text and the last log line when no yt-dlp can be found and the setup dialog ends
// without a usable choice.
const char NO_YT_DLP[] = "yt-dlp not found. this program needs it on the computer";
// Upper bound in milliseconds for waits on processes and status; a normal scripted run ends well
// before it.
const int WAIT_MS = 15000;

// NUVIX_SOURCE_DIR is a string macro that the preprocessor joins with the literal, so the path is
// absolute inside the source tree.
QString fakeYtDlpPath()
{
    return QStringLiteral(NUVIX_SOURCE_DIR "/frontend/tests/support/fake_yt_dlp");
}

// An isolated settings store that names the scripted fake yt-dlp, its control
// folder, and an engine path that does not exist, so a successful extraction
// ends in the launch with "kby_nuvix not found" after the addresses were taken.
struct Rig
{
    // Values written through store() are synced before the window is constructed so that the new
    // window sees them.
    IsolatedSettings iso;
    // A QTemporaryDir removes itself with the Rig by default, so every file written here,
    // including "calls", is gone after each test.
    QTemporaryDir control;
    // Captured before any test changes PATH, so the destructor can restore it even after a test
    // points PATH at an empty folder.
    QByteArray savedPath = qgetenv("PATH");

    Rig()
    {
        // Must be set before any process starts, including the window's start-up version probe,
        // since the scripted program finds its files through it.
        qputenv("FAKE_YT_DLP_DIR", control.path().toLocal8Bit());
        // A far-future date keeps the age check from treating yt-dlp as old;
        // oldYtDlpNamedAsLikelyCause overwrites this file.
        write("version.out", "2099.01.01\n");
        auto store = iso.store();
        store->setValue(QStringLiteral("YT_DLP_PATH"), fakeYtDlpPath());
        store->sync();
        // The name lies inside the control folder but no file is ever written there, so every
        // launch fails after the addresses are taken.
        setEngineProgramForTests(control.filePath(QStringLiteral("no-engine")));
    }
    ~Rig()
    {
        // An empty path is passed so that no later test inherits a path into a folder that is
        // about to be deleted.
        setEngineProgramForTests(QString());
        qputenv("PATH", savedPath);
        qunsetenv("FAKE_YT_DLP_DIR");
    }

    // Truncates, so a second write replaces a run's script instead of adding to it. A failing
    // QVERIFY returns only from this helper, and the test goes on.
    void write(const char *name, const QByteArray &content) const
    {
        QFile file(control.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    // Deleting a file that does not exist just returns false, which is ignored, so tests can
    // remove a script without checking for it first.
    void remove(const char *name) const { QFile::remove(control.filePath(QString::fromLatin1(name))); }

    // Argument lists of the extraction runs (not of --version calls), in order.
    QList<QStringList> runs() const
    {
        // The file holds one argument per line, and each call ends with "--end--". For example
        // "--version / --end-- / -g / -f / … / --end--" yields a single list. Empty lines are
        // skipped, and a call that has not yet written "--end--" is left out.
        QFile file(control.filePath(QStringLiteral("calls")));
        QList<QStringList> result;
        // No calls file means the scripted program never ran, which the refused-start tests take
        // as "no extraction".
        if (!file.open(QIODevice::ReadOnly))
            return result;
        QStringList current;
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        for (const QString &line : lines) {
            if (line == QLatin1String("--end--")) {
                if (current.value(0) != QLatin1String("--version"))
                    result << current;
                current.clear();
            } else if (!line.isEmpty()) {
                current << line;
            }
        }
        return result;
    }
};

// findData gives -1 when no entry carries that height, and setCurrentIndex(-1) then leaves no
// quality selected.
void selectQuality(QComboBox *combo, int height)
{
    combo->setCurrentIndex(combo->findData(height));
}

// Runs action on the Welcome Setup dialog once it is shown modally.
void whenSetupShows(std::function<void(WelcomeSetupDialog *)> action)
{
    whenModalShows("WelcomeSetupDialog",
                   [action](QWidget *widget) { action(static_cast<WelcomeSetupDialog *>(widget)); });
}

// Searches all descendants in findChildren order and matches the exact label text; it returns
// nullptr when no button carries it.
QPushButton *buttonWithText(QWidget *parent, const QString &text)
{
    const auto buttons = parent->findChildren<QPushButton *>();
    for (QPushButton *button : buttons) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

} // namespace

// Qt Test runs the private slots in their declared order, and each test builds its own Rig and
// window so that no state carries over.
class ExtractionTest : public QObject
{
    Q_OBJECT

private:
    // The window of a rig, with its start-up check of yt-dlp done.
    static std::unique_ptr<NuvixWindow> openWindow()
    {
        // Waiting for the probe lets its version lines reach the log before the test starts
        // clearing or checking it. A failed wait is recorded, but the window is still returned.
        auto w = std::make_unique<NuvixWindow>();
        if (!waitForStartupProbe(*w))
            QTest::qFail("the yt-dlp version probe did not finish", __FILE__, __LINE__);
        return w;
    }
    // The default stream id "cam" passes validation, so the only thing left to decide a start is
    // the link.
    static void fill(NuvixWindow &w, const QString &link, const QString &streamId = QStringLiteral("cam"))
    {
        const WindowParts ui(w);
        ui.edtLink->setText(link);
        ui.edtStreamId->setText(streamId);
    }
    // A null process means nothing has been started yet; a process that has reached NotRunning
    // counts as not extracting.
    static bool extracting(const NuvixWindow &w)
    {
        const RelaySession *session = w.relaySession();
        return session->extractorProcess() && session->extractorProcess()->state() != QProcess::NotRunning;
    }
    // Waits until the start has ended with a final status.
    static bool waitForEnd(NuvixWindow &w, int timeoutMs = WAIT_MS)
    {
        const WindowParts ui(w);
        return QTest::qWaitFor(
            [&] { return !extracting(w) && ui.lblStatus->text() != QLatin1String("extracting..."); },
            timeoutMs);
    }
    // Closing first lets the window's close handling run while the window is still alive; reset
    // then deletes it and leaves w null.
    static void close(std::unique_ptr<NuvixWindow> &w)
    {
        w->close();
        w.reset();
    }

private slots:
    // Each *_data slot fills the rows for the slot of the same name, which reads them with QFETCH.
    void refusedStarts_data();
    void refusedStarts();
    void argumentListAndHandOver();
    void retryAndAddresses_data();
    void retryAndAddresses();
    void timeOutEndsTheStart();
    void staleTimeOutSparesLaterRun();
    void alwaysOnExtractionCanBeStopped();
    void alwaysOnFailuresScheduleRestart_data();
    void alwaysOnFailuresScheduleRestart();
    void logClearedOnlyByUserStart();
    void portRangeNotice_data();
    void portRangeNotice();
    void ytDlpThatCannotStart();
    void closingDuringExtraction();
    void destroyedWhileYtDlpRuns();
    void missingYtDlpOpensSetup();
    void realYtDlpOnLoopbackPages();
    void oldYtDlpNamedAsLikelyCause_data();
    void oldYtDlpNamedAsLikelyCause();
    // Exit quits the application's event loops; it stays the last test.
    void exitInSetupFromStartFlow();
};

// Each row is refused by validation before any yt-dlp run, and the status names the first field
// that failed.
void ExtractionTest::refusedStarts_data()
{
    // clang-format off
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("streamId");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("status");

    const QString yt = QStringLiteral("https://www.youtube.com/watch?v=abc");
    QTest::newRow("empty link") << "" << "cam" << "9001" << "enter a URL";
    // A link of blanks counts as empty, so it is trimmed before the check.
    QTest::newRow("blank link") << "   " << "cam" << "9001" << "enter a URL";
    QTest::newRow("http") << "http://www.youtube.com/watch?v=abc" << "cam" << "9001" << "enter an https URL";
    QTest::newRow("no scheme") << "www.youtube.com/watch?v=abc" << "cam" << "9001" << "enter an https URL";
    QTest::newRow("other scheme") << "ftp://rutube.ru/x" << "cam" << "9001" << "enter an https URL";
    // Upper-case HTTPS with blanks around it passes the scheme check, so the refusal moves on to
    // the empty stream id.
    QTest::newRow("capital HTTPS passes, then no stream id")
        << "  HTTPS://www.youtube.com/watch?v=abc  " << "" << "9001" << "enter a stream id";
    QTest::newRow("blank stream id") << yt << "   " << "9001" << "enter a stream id";
    // 70000 lies above the highest TCP port, 65535, so a host-and-port check rejects it even
    // though it is numeric.
    QTest::newRow("port too large") << yt << "cam" << "70000" << "ip or port is invalid";
    QTest::newRow("port with letters") << yt << "cam" << "90x1" << "ip or port is invalid";
    // clang-format on
}

void ExtractionTest::refusedStarts()
{
    QFETCH(QString, link);
    QFETCH(QString, streamId);
    QFETCH(QString, port);
    QFETCH(QString, status);

    Rig rig;
    auto w = openWindow();
    WindowParts ui(*w);
    // Added before the click so the test can prove that a refused start leaves the log alone.
    ui.logsDialog->append(QStringLiteral("earlier\n"));
    fill(*w, link, streamId);
    ui.edtPort->setText(port);
    ui.btnIngest->click();

    QCOMPARE(ui.lblStatus->text(), status);
    QVERIFY(ui.btnIngest->isEnabled());
    QCOMPARE(ui.btnIngest->text(), QStringLiteral("Start"));
    // No extractor process object exists at all after a refusal, not merely a stopped one.
    QVERIFY(!ui.session->extractorProcess());
    QVERIFY(rig.runs().isEmpty());
    // The fields were stored before the checks; a refused start keeps the log.
    QCOMPARE(rig.iso.store()->value(QStringLiteral("NUVIX_URL")).toString(), link.trimmed());
    QVERIFY(ui.logText().contains(QLatin1String("earlier\n")));
    close(w);
}

void ExtractionTest::argumentListAndHandOver()
{
    Rig rig;
    // A format line followed by one address: the log should report the format, and the address
    // should become the media URL.
    rig.write("hls.out", "format 96 1920x1080 avc1.640028 mp4a.40.2\n"
                         "https://cdn.example/master.m3u8?sig=1\n");
    auto w = openWindow();
    WindowParts ui(*w);
    // The blanks are trimmed before the link is stored and passed to yt-dlp, while "&t=5" is kept.
    fill(*w, QStringLiteral("  https://www.youtube.com/watch?v=abc&t=5  "));
    selectQuality(ui.cmbQuality, 1080);
    ui.btnIngest->click();
    QVERIFY(waitForEnd(*w));

    // Built with the same helper and HLS flag, so the test follows whatever selector that function
    // produces for 1080.
    const QString selector = buildFormatSelector(true, 1080);
    const QList<QStringList> runs = rig.runs();
    // A single run, because the HLS run already gave an address and no retry without HLS follows.
    QCOMPARE(runs.size(), 1);
    // The selector sits at index 2 and the link at index 8, the positions retryAndAddresses reads.
    QCOMPARE(runs.at(0), (QStringList{"-g", "-f", selector, "--no-playlist", "--print",
                                      "format %(format_id)s %(resolution)s %(vcodec)s %(acodec)s",
                                      "--user-agent", QString::fromLatin1(EXTRACTOR_USER_AGENT),
                                      "https://www.youtube.com/watch?v=abc&t=5"}));
    QCOMPARE(ui.session->pageLink(), QStringLiteral("https://www.youtube.com/watch?v=abc&t=5"));
    QVERIFY(ui.logText().contains(QStringLiteral("\nTry HLS\n$ yt-dlp -g -f ") + selector
                                  + QStringLiteral(" --user-agent Safari/18.6\n")));
    // The selected quality is reported together with the four fields of the --print template.
    QVERIFY(ui.logText().contains(QLatin1String("using 1080: 96 1920x1080 avc1.640028 mp4a.40.2\n")));
    // yt-dlp's own output reaches the log.
    QVERIFY(ui.logText().contains(QLatin1String("https://cdn.example/master.m3u8?sig=1\n")));
    // A single address fills only the media URL; the video and audio URLs stay empty.
    QCOMPARE(ui.session->mediaUrl(), QStringLiteral("https://cdn.example/master.m3u8?sig=1"));
    QCOMPARE(ui.session->videoUrl(), QString());
    QCOMPARE(ui.session->audioUrl(), QString());
    // This status shows that extraction succeeded and the flow went on to launch the engine at its
    // missing path.
    QCOMPARE(ui.lblStatus->text(), QStringLiteral("kby_nuvix not found"));
    close(w);
}

// The .out and .err columns script the HLS run and the run without HLS. The expected status is the
// run's ERROR line when there is one, otherwise the first non-empty line of the last run's error
// output, as the vk row shows.
void ExtractionTest::retryAndAddresses_data()
{
    // clang-format off
    QTest::addColumn<QString>("link");
    QTest::addColumn<QByteArray>("hlsOut");
    QTest::addColumn<QByteArray>("hlsErr");
    QTest::addColumn<QByteArray>("plainOut");
    QTest::addColumn<QByteArray>("plainErr");
    QTest::addColumn<int>("runCount");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QStringList>("addresses"); // media, video, audio

    const QString launched = QStringLiteral("kby_nuvix not found");
    const QStringList none{"", "", ""};

    // YouTube links get no retry: the HLS run prints only a format line, so plain.out is never
    // read and the result is "nothing found".
    QTest::newRow("youtube without address: no second run, nothing found")
        << "https://www.youtube.com/watch?v=abc" << QByteArray("format 1 x avc1 none\n") << QByteArray()
        << QByteArray("https://cdn/never\n") << QByteArray() << 1 << "nothing found" << none;
    QTest::newRow("youtube short link: error line after progress lines")
        << "https://youtu.be/abc" << QByteArray()
        << QByteArray("[youtube] abc: Downloading webpage\nERROR: [youtube] abc: Private video\n")
        << QByteArray() << QByteArray() << 1 << "ERROR: [youtube] abc: Private video" << none;
    QTest::newRow("youtube pair over hls")
        << "https://m.youtube.com/watch?v=abc"
        << QByteArray("format 137+140 1920x1080 avc1 mp4a\nhttps://cdn/v.m3u8\nhttps://cdn/a.m3u8\n")
        << QByteArray() << QByteArray() << QByteArray() << 1 << launched
        << QStringList{"", "https://cdn/v.m3u8", "https://cdn/a.m3u8"};
    // A non-YouTube link whose HLS run gives no address is run again without HLS, and one address
    // there becomes the combined media URL.
    QTest::newRow("rutube: retry gives one combined address")
        << "https://rutube.ru/video/abc/" << QByteArray() << QByteArray("[rutube] abc: x\n")
        << QByteArray("format 1 640x360 avc1 mp4a\nhttps://cdn/media.mp4\n") << QByteArray() << 2
        << launched << QStringList{"https://cdn/media.mp4", "", ""};
    // Two addresses fill video and then audio in order, with the blanks around the second one
    // trimmed.
    QTest::newRow("vk: retry gives video then audio")
        << "https://vk.com/video1_2" << QByteArray() << QByteArray()
        << QByteArray("https://cdn/v.mp4\n  https://cdn/a.m4a  \n") << QByteArray() << 2 << launched
        << QStringList{"", "https://cdn/v.mp4", "https://cdn/a.m4a"};
    QTest::newRow("vk: no address anywhere, only progress lines")
        << "https://vkvideo.ru/video1_2" << QByteArray() << QByteArray("[vk] hls: nothing\n")
        << QByteArray("format 1 x y z\nWARNING: none\n") << QByteArray("\n[vk] 1: Downloading\n[vk] 2\n")
        << 2 << "[vk] 1: Downloading" << none;
    QTest::newRow("unknown host retries too")
        << "https://video.example/page" << QByteArray() << QByteArray() << QByteArray()
        << QByteArray("ERROR: Unsupported URL: https://video.example/page\n") << 2
        << "ERROR: Unsupported URL: https://video.example/page" << none;
    // Three addresses are refused outright, and on YouTube this happens without any retry.
    QTest::newRow("three addresses")
        << "https://www.youtube.com/watch?v=abc" << QByteArray("https://a\nhttps://b\nhttps://c\n")
        << QByteArray() << QByteArray() << QByteArray() << 1
        << "extractor returned an unexpected address list" << none;
    QTest::newRow("three addresses on the retry")
        << "https://rutube.ru/video/abc/" << QByteArray() << QByteArray()
        << QByteArray("https://a\nhttps://b\nhttps://c\n") << QByteArray() << 2
        << "extractor returned an unexpected address list" << none;
    // clang-format on
}

// Runs the row's scripts at quality 720 and checks the number of runs, both selectors, the retry
// note, the status and all three addresses.
void ExtractionTest::retryAndAddresses()
{
    QFETCH(QString, link);
    QFETCH(QByteArray, hlsOut);
    QFETCH(QByteArray, hlsErr);
    QFETCH(QByteArray, plainOut);
    QFETCH(QByteArray, plainErr);
    QFETCH(int, runCount);
    QFETCH(QString, status);
    QFETCH(QStringList, addresses);

    Rig rig;
    rig.write("hls.out", hlsOut);
    rig.write("hls.err", hlsErr);
    rig.write("plain.out", plainOut);
    rig.write("plain.err", plainErr);
    auto w = openWindow();
    WindowParts ui(*w);
    fill(*w, link);
    selectQuality(ui.cmbQuality, 720);
    ui.btnIngest->click();
    QVERIFY(waitForEnd(*w));

    const QList<QStringList> runs = rig.runs();
    QCOMPARE(runs.size(), runCount);
    // The first run always uses the HLS selector; a retry, when there is one, uses the other form
    // for the same height.
    QCOMPARE(runs.at(0).value(2), buildFormatSelector(true, 720));
    const QString retryNote = QStringLiteral("\nHLS gave no addresses. Retry without HLS.\n");
    if (runCount == 2) {
        QCOMPARE(runs.at(1).value(2), buildFormatSelector(false, 720));
        QCOMPARE(runs.at(1).value(8), link);
        // The retry note comes directly before the second run's heading in the log.
        QVERIFY(ui.logText().contains(retryNote + QStringLiteral("\nTry without HLS\n")));
    } else {
        QVERIFY(!ui.logText().contains(retryNote));
    }
    QCOMPARE(ui.lblStatus->text(), status);
    QVERIFY(ui.btnIngest->isEnabled());
    QCOMPARE(ui.btnIngest->text(), QStringLiteral("Start"));
    // Comparing the three addresses together shows that a failed start leaves all of them empty.
    QCOMPARE((QStringList{ui.session->mediaUrl(), ui.session->videoUrl(), ui.session->audioUrl()}),
             addresses);
    close(w);
}

void ExtractionTest::timeOutEndsTheStart()
{
    // hls.sleep holds seconds, as the timing checks in staleTimeOutSparesLaterRun show, so 30 far
    // outlasts the 400 ms time-out set below.
    Rig rig;
    // Prints a format line, then hangs; a non-YouTube link would normally get a retry.
    rig.write("hls.out", "format 1 x y z\n");
    rig.write("hls.sleep", "30");
    rig.write("plain.out", "https://cdn/never\n");
    auto w = openWindow();
    WindowParts ui(*w);
    // Shortens the time-out so that the hang ends in well under a second instead of at the
    // default.
    ui.session->setExtractTimeoutMs(400);
    fill(*w, QStringLiteral("https://rutube.ru/video/abc/"));
    ui.btnIngest->click();

    // While yt-dlp runs without always-on the button waits.
    QCOMPARE(ui.lblStatus->text(), QStringLiteral("extracting..."));
    QVERIFY(!ui.btnIngest->isEnabled());
    QCOMPARE(ui.btnIngest->text(), QStringLiteral("Wait..."));

    QElapsedTimer clock;
    clock.start();
    QVERIFY(waitForEnd(*w));
    // The run sleeps 30 s, so finishing in under 10 s means the time-out killed it rather than the
    // run ending on its own.
    QVERIFY2(clock.elapsed() < 10000, "the time-out did not end the hanging run");
    QCOMPARE(ui.lblStatus->text(), QStringLiteral("something went wrong"));
    QVERIFY(ui.logText().contains(QLatin1String("\nTimed out\n")));
    // A timed-out run gets no retry without HLS, even for a link that would normally be retried.
    QCOMPARE(rig.runs().size(), 1);
    QVERIFY(ui.btnIngest->isEnabled());
    QCOMPARE(ui.session->mediaUrl(), QString());

    // The time-out is over with that start: a quick next run is not taken for one.
    rig.remove("hls.sleep");
    rig.write("hls.out", "https://cdn/m.m3u8\n");
    ui.btnIngest->click();
    QVERIFY(waitForEnd(*w));
    QCOMPARE(ui.lblStatus->text(), QStringLiteral("kby_nuvix not found"));
    QCOMPARE(ui.session->mediaUrl(), QStringLiteral("https://cdn/m.m3u8"));
    close(w);
}

// The first start uses a 1500 ms time-out and ends quickly. If its timer stayed armed, it would
// fire 1500 ms after the clock started, in the middle of the second run, which sleeps 3 s. The
// test expects that run to last at least 2500 ms and to finish without a "Timed out" line.
void ExtractionTest::staleTimeOutSparesLaterRun()
{
    Rig rig;
    rig.write("hls.out", "https://cdn/first.m3u8\n");
    auto w = openWindow();
    WindowParts ui(*w);
    fill(*w, QStringLiteral("https://www.youtube.com/watch?v=abc"));

    QElapsedTimer clock;
    clock.start();
    ui.session->setExtractTimeoutMs(1500);
    ui.btnIngest->click();
    QVERIFY(waitForEnd(*w));
    QCOMPARE(ui.session->mediaUrl(), QStringLiteral("https://cdn/first.m3u8"));

    // The second start's run outlives the first start's time-out.
    ui.session->setExtractTimeoutMs(RelaySession::EXTRACT_TIMEOUT_MS);
    rig.write("hls.out", "https://cdn/second.m3u8\n");
    rig.write("hls.sleep", "3");
    ui.btnIngest->click();
    // This proves the second run began before the first start's 1500 ms would have run out.
    QVERIFY2(clock.elapsed() < 1500, "the second start began after the first time-out");
    QVERIFY(extracting(*w));
    QVERIFY(waitForEnd(*w));
    QVERIFY(clock.elapsed() >= 2500);
    QVERIFY(!ui.logText().contains(QLatin1String("Timed out")));
    QCOMPARE(ui.lblStatus->text(), QStringLiteral("kby_nuvix not found"));
    QCOMPARE(ui.session->mediaUrl(), QStringLiteral("https://cdn/second.m3u8"));
    close(w);
}

void ExtractionTest::alwaysOnExtractionCanBeStopped()
{
    Rig rig;
    rig.write("hls.sleep", "30");
    auto w = openWindow();
    WindowParts ui(*w);
    // With always-on checked, the button stays enabled during extraction and turns into a Stop
    // button instead of "Wait...".
    ui.chkAlwaysOn->setChecked(true);
    fill(*w, QStringLiteral("https://vk.com/video1_2"));
    ui.btnIngest->click();

    QCOMPARE(ui.lblStatus->text(), QStringLiteral("extracting..."));
    QVERIFY(ui.btnIngest->isEnabled());
    QCOMPARE(ui.btnIngest->text(), QStringLiteral("Stop"));
    QVERIFY(ui.btnIngest->property("stop").toBool());
    // Waiting until the process is Running makes sure the stop lands on a started process and not
    // on one still starting.
    QVERIFY(QTest::qWaitFor([&] { return ui.session->extractorProcess()->state() == QProcess::Running; },
                            WAIT_MS));

    ui.btnIngest->click();
    QVERIFY(waitForEnd(*w));
    QCOMPARE(ui.lblStatus->text(), QStringLiteral("stopped"));
    // A stopped HLS run is not followed by the run without HLS.
    QCOMPARE(rig.runs().size(), 1);
    // A user stop schedules no always-on restart.
    QVERIFY(!ui.session->isRestartPending());

    // The stop ended with that run: the next start's extraction is not taken for a stop.
    rig.remove("hls.sleep");
    rig.write("hls.out", "https://cdn/m.m3u8\n");
    ui.btnIngest->click();
    QVERIFY(waitForEnd(*w));
    QCOMPARE(ui.lblStatus->text(), QStringLiteral("kby_nuvix not found"));
    close(w);
}

// Three failures: too many addresses, a format line without an address, and a hang that the 400 ms
// time-out ends.
void ExtractionTest::alwaysOnFailuresScheduleRestart_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("hlsOut");
    QTest::addColumn<bool>("hang");

    QTest::newRow("three addresses") << QByteArray("https://a\nhttps://b\nhttps://c\n") << false;
    QTest::newRow("no address") << QByteArray("format 1 x y z\n") << false;
    QTest::newRow("time-out") << QByteArray() << true;
    // clang-format on
}

// Under always-on, each of these failures sets "reconnecting" and leaves a restart pending instead
// of ending the start.
void ExtractionTest::alwaysOnFailuresScheduleRestart()
{
    QFETCH(QByteArray, hlsOut);
    QFETCH(bool, hang);

    Rig rig;
    rig.write("hls.out", hlsOut);
    if (hang)
        rig.write("hls.sleep", "30");
    auto w = openWindow();
    WindowParts ui(*w);
    ui.session->setExtractTimeoutMs(400);
    ui.chkAlwaysOn->setChecked(true);
    fill(*w, QStringLiteral("https://www.youtube.com/watch?v=abc"));
    ui.btnIngest->click();
    QVERIFY(waitForEnd(*w));

    QCOMPARE(ui.lblStatus->text(), QStringLiteral("reconnecting"));
    QVERIFY(ui.session->isRestartPending());
    QVERIFY(ui.logText().contains(QLatin1String("\nalways on: extracting again\n")));
    // Cancel the pending restart before it extracts again.
    ui.btnIngest->click();
    QCOMPARE(ui.lblStatus->text(), QStringLiteral("stopped"));
    close(w);
}

// Opens the log window first so the test can check that its view is cleared along with the log
// text.
void ExtractionTest::logClearedOnlyByUserStart()
{
    Rig rig;
    rig.write("hls.out", "https://cdn/m.m3u8\n");
    auto w = openWindow();
    WindowParts ui(*w);
    QTest::mouseClick(ui.btnShowLogs, Qt::LeftButton);
    fill(*w, QStringLiteral("https://www.youtube.com/watch?v=abc"));

    // An always-on start keeps the log: see the supervision test of the session.
    ui.logsDialog->append(QStringLiteral("earlier\n"));
    // A user's click clears the log before the first run's heading is written, at the moment of
    // the click.
    ui.btnIngest->click();
    // Nothing of the earlier runs is left, in the log or in its window.
    QVERIFY(ui.logText().startsWith(QLatin1String("\nTry HLS\n")));
    QVERIFY(!ui.logsView->toPlainText().contains(QLatin1String("earlier")));
    QVERIFY(waitForEnd(*w));
    // One heading only, since the HLS run on this YouTube link gave an address and no retry
    // followed.
    QCOMPARE(ui.logText().count(QLatin1String("Try HLS")), 1);
    close(w);
}

// The flag lives in the sibling store; a port of two blanks counts as blank, while any typed host
// or port suppresses the notice.
void ExtractionTest::portRangeNotice_data()
{
    // clang-format off
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("flag");
    QTest::addColumn<bool>("notice");

    QTest::newRow("defaults, flag on") << "" << "  " << true << true;
    QTest::newRow("defaults, flag off") << "" << "" << false << false;
    QTest::newRow("host typed, flag on") << "127.0.0.1" << "" << true << false;
    QTest::newRow("port typed, flag on") << "" << "9001" << true << false;
    // clang-format on
}

void ExtractionTest::portRangeNotice()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(bool, flag);
    QFETCH(bool, notice);

    Rig rig;
    rig.write("hls.out", "https://cdn/m.m3u8\n");
    auto sibling = rig.iso.siblingStore();
    sibling->setValue(QStringLiteral("use_port_range"), flag);
    sibling->sync();
    auto w = openWindow();
    WindowParts ui(*w);
    fill(*w, QStringLiteral("https://www.youtube.com/watch?v=abc"));
    ui.edtHost->setText(host);
    ui.edtPort->setText(port);
    ui.btnIngest->click();
    QVERIFY(waitForEnd(*w));

    // The notice appears once and before "Try HLS", and it never reaches the status label.
    QCOMPARE(ui.logText().count(QLatin1String(PORT_RANGE_NOTICE)), notice ? 1 : 0);
    if (notice)
        QVERIFY(ui.logText().startsWith(QLatin1String(PORT_RANGE_NOTICE)));
    QVERIFY(!ui.lblStatus->text().contains(QLatin1String("port range")));
    close(w);
}

// The file exists, so it is chosen, but it cannot be executed, so both the start-up probe and the
// extraction fail to start.
void ExtractionTest::ytDlpThatCannotStart()
{
    Rig rig;
    // Exists, so it is chosen, but is not executable.
    const QString notProgram = rig.control.filePath(QStringLiteral("yt-dlp-text"));
    rig.write("yt-dlp-text", "not a program\n");
    auto store = rig.iso.store();
    store->setValue(QStringLiteral("YT_DLP_PATH"), notProgram);
    store->sync();

    // The status is polled for the probe's own failure text instead of waiting for the probe to
    // finish.
    NuvixWindow w;
    WindowParts ui(w);
    QTRY_COMPARE_WITH_TIMEOUT(ui.lblStatus->text(), QStringLiteral("yt-dlp did not start"), WAIT_MS);
    fill(w, QStringLiteral("https://rutube.ru/video/abc/"));
    ui.btnIngest->click();
    QTRY_COMPARE_WITH_TIMEOUT(ui.lblStatus->text(), QStringLiteral("failed to start yt-dlp"), WAIT_MS);
    QVERIFY(!ui.session->extractorProcess()->errorString().isEmpty());
    // The process's error string becomes the last log line, so it must not be empty.
    QVERIFY(ui.logText().endsWith(ui.session->extractorProcess()->errorString() + QLatin1Char('\n')));
    QVERIFY(ui.btnIngest->isEnabled());
    QCOMPARE(ui.btnIngest->text(), QStringLiteral("Start"));
    // A failed start is not retried without HLS.
    QTest::qWait(200);
    QCOMPARE(ui.lblStatus->text(), QStringLiteral("failed to start yt-dlp"));
    QCOMPARE(ui.logText().count(QLatin1String("\nTry ")), 1);
    w.close();
}

void ExtractionTest::closingDuringExtraction()
{
    Rig rig;
    rig.write("hls.sleep", "30");
    auto w = openWindow();
    WindowParts ui(*w);
    // A 300 ms time-out is set so that the 600 ms wait below runs past it while the window is
    // closed.
    ui.session->setExtractTimeoutMs(300);
    fill(*w, QStringLiteral("https://rutube.ru/video/abc/"));
    ui.btnIngest->click();
    QVERIFY(QTest::qWaitFor([&] { return ui.session->extractorProcess()->state() == QProcess::Running; },
                            WAIT_MS));

    w->close();
    // Whatever the close set as status must stay unchanged after the process dies.
    const QString statusAtClose = ui.lblStatus->text();
    QVERIFY(QTest::qWaitFor([&] { return !extracting(*w); }, WAIT_MS));
    // The kill, the pending time-out and the retry are all ignored.
    QTest::qWait(600);
    QCOMPARE(ui.lblStatus->text(), statusAtClose);
    QVERIFY(!ui.logText().contains(QLatin1String("Retry without HLS")));
    QCOMPARE(rig.runs().size(), 1);
    QVERIFY(!ui.logText().contains(QLatin1String("Timed out")));
    w.reset();
}

void ExtractionTest::destroyedWhileYtDlpRuns()
{
    Rig rig;
    rig.write("hls.sleep", "30");
    // The start-up version probe is still running as well.
    rig.write("version.sleep", "30");
    auto w = std::make_unique<NuvixWindow>();
    WindowParts ui(*w);
    const QList<QProcess *> probes = w->findChildren<QProcess *>();
    // Right after construction only the version probe exists as a child process; the extractor is
    // made on Start.
    QCOMPARE(probes.size(), 1);
    QVERIFY(probes.first()->waitForStarted(WAIT_MS));
    const qint64 probePid = probes.first()->processId();
    fill(*w, QStringLiteral("https://rutube.ru/video/abc/"));
    ui.btnIngest->click();
    QVERIFY(QTest::qWaitFor([&] { return ui.session->extractorProcess()->state() == QProcess::Running; },
                            WAIT_MS));
    const qint64 extractPid = ui.session->extractorProcess()->processId();
    // Checked before the reset so that the later "gone" check proves the destruction ended the
    // probe.
    QVERIFY(!processGone(probePid));

    // Destroyed without a close: the processes die with it and their last
    // signals must not reach the half-destroyed window.
    w.reset();
    QVERIFY(QTest::qWaitFor([&] { return processGone(extractPid) && processGone(probePid); }, WAIT_MS));
}

void ExtractionTest::missingYtDlpOpensSetup()
{
    Rig rig;
    rig.write("hls.out", "https://cdn/m.m3u8\n");
    auto w = openWindow();
    WindowParts ui(*w);
    fill(*w, QStringLiteral("https://www.youtube.com/watch?v=abc"));
    // Nothing stored, nothing beside the program, nothing on the search path.
    QTemporaryDir emptyBin;
    qputenv("PATH", emptyBin.path().toLocal8Bit());
    ui.settings->remove(QStringLiteral("YT_DLP_PATH"));
    QCOMPARE(findYtDlp(ui.settings->value(QStringLiteral("YT_DLP_PATH")).toString(),
                       QCoreApplication::applicationDirPath()),
             QString());

    ModalWatchdog watchdog;
    // Closed without a choice: the start ends.
    whenSetupShows([](WelcomeSetupDialog *dialog) { dialog->reject(); });
    ui.btnIngest->click();
    QCOMPARE(ui.lblStatus->text(), QString::fromLatin1(NO_YT_DLP));
    QVERIFY(ui.logText().endsWith(QString::fromLatin1(NO_YT_DLP) + QLatin1Char('\n')));
    QVERIFY(!w->quitAtStartRequested());
    QVERIFY(rig.runs().isEmpty());

    // A checked choice is stored and the start goes on with it.
    whenSetupShows([](WelcomeSetupDialog *dialog) {
        dialog->checkFile(fakeYtDlpPath());
        buttonWithText(dialog, QStringLiteral("Continue \u00bb"))->click();
    });
    ui.btnIngest->click();
    QVERIFY(waitForEnd(*w));
    // The choice is written to the settings and the same start goes on to a single run.
    QCOMPARE(ui.settings->value(QStringLiteral("YT_DLP_PATH")).toString(), fakeYtDlpPath());
    QCOMPARE(rig.runs().size(), 1);
    QCOMPARE(ui.session->mediaUrl(), QStringLiteral("https://cdn/m.m3u8"));
    close(w);
}

void ExtractionTest::realYtDlpOnLoopbackPages()
{
    const QString ytDlp = QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
    // Skipped unless a yt-dlp is found on PATH.
    if (ytDlp.isEmpty())
        QSKIP("yt-dlp is not installed (scripts/install-deps.sh installs it)");
    const QString ts = generatedTs(2);
    QVERIFY(!ts.isEmpty());

    // An HLS page: a master playlist that names its codecs, over one TS segment.
    QTemporaryDir site;
    QVERIFY(QFile::copy(ts, site.filePath(QStringLiteral("seg0.ts"))));
    auto writeSite = [&](const char *name, const QByteArray &text) {
        QFile file(site.filePath(QString::fromLatin1(name)));
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
    };
    // A media playlist with one 2 s segment, and a master playlist that points to it with codecs
    // in CODECS.
    QVERIFY(writeSite("index.m3u8", "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n"
                                    "#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-PLAYLIST-TYPE:VOD\n"
                                    "#EXTINF:2.0,\nseg0.ts\n#EXT-X-ENDLIST\n"));
    QVERIFY(writeSite("master.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=500000,RESOLUTION=320x240,"
                                     "CODECS=\"avc1.42c01e,mp4a.40.2\"\nindex.m3u8\n"));
    ServiceProcess http;
    QVERIFY(http.start(QStringLiteral("python3"),
                       {sourceDir() + QStringLiteral("/engine/tests/support/http_server.py"), site.path(),
                        QStringLiteral("--max-seconds"), QStringLiteral("120")}));
    // The server reports its own port, and every link is built on the loopback address from it.
    const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(http.port());

    // The Rig comes after the server so that the installed yt-dlp is stored in its settings before
    // the window reads them.
    Rig rig;
    auto store = rig.iso.store();
    store->setValue(QStringLiteral("YT_DLP_PATH"), ytDlp);
    store->sync();
    auto w = openWindow();
    WindowParts ui(*w);
    // The start-up probe logs a line starting with "yt-dlp " and a line with the program's path.
    QVERIFY(ui.logText().startsWith(QStringLiteral("yt-dlp ")));
    QVERIFY(ui.logText().contains(QLatin1Char('\n') + ytDlp + QLatin1Char('\n')));

    close(w);

    // The start flow insists on https; one extraction attempt takes any link.
    QString log;
    // The connections use the run as their context, so they end with it. log is captured by
    // reference, so it collects every call's lines.
    auto extract = [&](const QString &link, bool hls) {
        ExtractorRun run;
        connect(&run, &ExtractorRun::logAppended, &run, [&log](const QString &text) { log += text; });
        ExtractorOutcome outcome;
        bool ended = false;
        connect(&run, &ExtractorRun::finished, &run, [&](const ExtractorOutcome &o) {
            outcome = o;
            ended = true;
        });
        run.start(ytDlp, link, hls, 0, 60000);
        if (!QTest::qWaitFor([&] { return ended; }, 60000))
            QTest::qFail("yt-dlp did not end", __FILE__, __LINE__);
        return outcome;
    };
    // With HLS, the master playlist resolves to the media playlist's address, and the log reports
    // the chosen format with both codecs.
    ExtractorOutcome outcome = extract(base + QStringLiteral("master.m3u8"), true);
    QCOMPARE(int(outcome.kind), int(ExtractorOutcome::Kind::Addresses));
    QCOMPARE(outcome.addresses, QStringList{base + QStringLiteral("index.m3u8")});
    QVERIFY2(log.contains(QLatin1String("using max: "))
                 && log.contains(QLatin1String("avc1.42c01e mp4a.40.2\n")),
             qPrintable(log));

    // A bare TS has no codec information: both attempts fail and yt-dlp's own
    // error line, not its bracketed progress, is the failure's text.
    for (const bool hls : {true, false}) {
        outcome = extract(base + QStringLiteral("seg0.ts"), hls);
        QCOMPARE(int(outcome.kind), int(ExtractorOutcome::Kind::NoAddresses));
        QVERIFY2(outcome.errorText.startsWith(QLatin1String("ERROR: ")), qPrintable(outcome.errorText));
        QVERIFY(outcome.errorText.contains(QLatin1String("Requested format is not available")));
    }
    // Each ExtractorRun is a single attempt, so only the loop's second pass runs without HLS.
    QCOMPARE(log.count(QLatin1String("\nTry without HLS\n")), 1);
}

// A dated version far in the past counts as old; a future date and a version without a date do
// not.
void ExtractionTest::oldYtDlpNamedAsLikelyCause_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<bool>("old");
    QTest::newRow("old yt-dlp") << QByteArray("2020.01.01\n") << true;
    QTest::newRow("current yt-dlp") << QByteArray("2099.01.01\n") << false;
    QTest::newRow("version without a date") << QByteArray("1.2.3\n") << false;
    // clang-format on
}

// Every row fails with the same ERROR line. The status adds the age in days only for an old
// yt-dlp, and the advice appears once, after the error.
void ExtractionTest::oldYtDlpNamedAsLikelyCause()
{
    QFETCH(QByteArray, version);
    QFETCH(bool, old);

    Rig rig;
    rig.write("version.out", version);
    rig.write("hls.err",
              "[youtube] abc: Downloading webpage\nERROR: [youtube] abc: Unable to extract player\n");
    auto w = openWindow();
    WindowParts ui(*w);
    fill(*w, QStringLiteral("https://www.youtube.com/watch?v=abc"));
    ui.btnIngest->click();
    QVERIFY(waitForEnd(*w));

    const QString error = QStringLiteral("ERROR: [youtube] abc: Unable to extract player");
    // Uses the same day count the window would compute from this version and today's date, so the
    // expected text stays correct whatever the current date.
    const int days = ytDlpAgeDays(QString::fromUtf8(version), QDate::currentDate());
    if (!old) {
        QCOMPARE(ui.lblStatus->text(), error);
        QVERIFY(!ui.logText().contains(QLatin1String("days old")));
        close(w);
        return;
    }
    QCOMPARE(ui.lblStatus->text(),
             error + QStringLiteral(" (likely cause: yt-dlp is %1 days old)").arg(days));
    // The start cleared the log; the failure explains the age again, once.
    const QString advice = ytDlpAgeAdvice(QStringLiteral("2020.01.01"), days, fakeYtDlpPath(),
                                          ytDlpCanSelfUpdate(fakeYtDlpPath()),
                                          QCoreApplication::applicationDirPath(), ui.settings->fileName());
    QCOMPARE(ui.logText().count(advice), 1);
    QVERIFY(ui.logText().indexOf(error) < ui.logText().indexOf(advice));

    // Other failures are not blamed on the age.
    rig.write("hls.out", "https://a\nhttps://b\nhttps://c\n");
    ui.btnIngest->click();
    QVERIFY(waitForEnd(*w));
    QCOMPARE(ui.lblStatus->text(), QStringLiteral("extractor returned an unexpected address list"));
    close(w);
}

// Exit in the setup dialog asks the application to quit at start, yet the start still ends with
// NO_YT_DLP and no run.
void ExtractionTest::exitInSetupFromStartFlow()
{
    Rig rig;
    auto w = openWindow();
    WindowParts ui(*w);
    fill(*w, QStringLiteral("https://www.youtube.com/watch?v=abc"));
    QTemporaryDir emptyBin;
    qputenv("PATH", emptyBin.path().toLocal8Bit());
    ui.settings->remove(QStringLiteral("YT_DLP_PATH"));

    ModalWatchdog watchdog;
    whenSetupShows(
        [](WelcomeSetupDialog *dialog) { buttonWithText(dialog, QStringLiteral("Exit"))->click(); });
    ui.btnIngest->click();
    QVERIFY(w->quitAtStartRequested());
    QCOMPARE(ui.lblStatus->text(), QString::fromLatin1(NO_YT_DLP));
    QVERIFY(rig.runs().isEmpty());
    close(w);
}

// Because the widgets module is included, QTEST_MAIN creates a QApplication and runs the slots.
// The .moc include is needed because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(ExtractionTest)
#include "extraction_test.moc"
