/*
 * Drives the window's update check against a local Python server that serves reply files from a
 * temporary directory, and checks what the window shows and stores. setReply writes the body and
 * optional side files the server reads. runStart builds a window, starts one check, waits for the
 * network manager's finished signal and destroys the window. BoxDriver answers any message box by
 * polling the top-level widgets on a timer. requests counts the request lines the server prints,
 * and storedSkip reads the skipped build from the isolated settings; init and cleanup give every
 * test function its own settings, server and reply directory.
 */
#include "engine_test_support.h"
#include "isolated_settings.h"
#include "modal_driver.h"
#include "nuvix_window.h"
#include "window_parts.h"
#include "update_check.h"
#include "yt_dlp_probe.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// What a test does with the message box once it appears.
enum class BoxAnswer { Skip, RemindLater, Escape };

// One record per message box seen. The ints hold enum values cast to int so tests can compare them
// directly, and -1 marks a field that was never filled.
struct SeenBox
{
    QString title;
    QString text;
    QStringList buttons;
    // Button roles, in the same order as buttons, both taken from the box's buttons() list.
    QList<int> roles;
    // Text of the default button, or a null string when the box has none.
    QString defaultButton;
    QString styleSheet;
    int textFormat = -1;
    int icon = -1;
    int standardButtons = -1;
    int interaction = -1;
    // Whether the label that shows the box's text hands links to an outside browser.
    bool opensLinks = false;
};

// Finds the message box among the top-level widgets, notes what it shows and
// answers it; a test never waits for a person.
class BoxDriver : public QObject
{
public:
    // The timer starts at once, so the driver must exist before the box it is meant to catch. It
    // fires in any event loop that is spinning, including the one a modal box runs while it waits.
    explicit BoxDriver(BoxAnswer answer)
        : answer(answer)
    {
        timer.setInterval(20);
        connect(&timer, &QTimer::timeout, this, [this] { poll(); });
        timer.start();
    }
    QList<SeenBox> seen;

private:
    // Records and answers each visible box once; a box already in handled is skipped, so one that
    // is still closing is not noted twice.
    void poll()
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            if (!box || !box->isVisible() || handled.contains(box))
                continue;
            handled << box;
            SeenBox s;
            s.title = box->windowTitle();
            s.text = box->text();
            for (QAbstractButton *button : box->buttons()) {
                s.buttons << button->text();
                s.roles << int(box->buttonRole(button));
            }
            s.defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
            s.styleSheet = box->styleSheet();
            s.textFormat = int(box->textFormat());
            s.icon = int(box->icon());
            s.standardButtons = int(box->standardButtons());
            s.interaction = int(box->textInteractionFlags());
            // The Download link goes to the system's browser.
            for (QLabel *label : box->findChildren<QLabel *>()) {
                // Only the label whose text equals the box's text is read, which is the one
                // carrying the message and the link.
                if (label->text() == box->text())
                    s.opensLinks = label->openExternalLinks();
            }
            seen << s;
            switch (answer) {
            case BoxAnswer::Skip:
            case BoxAnswer::RemindLater:
                // Clicks the button whose text matches the chosen answer; if none matches, no
                // click is made and the box stays open.
                for (QAbstractButton *button : box->buttons()) {
                    if (button->text() == (answer == BoxAnswer::Skip ? "Skip this update" : "Remind Later"))
                        button->click();
                }
                break;
            case BoxAnswer::Escape:
                // Escape closes the box without any of its own buttons being clicked.
                QTest::keyClick(box, Qt::Key_Escape);
                break;
            }
        }
    }

    BoxAnswer answer;
    QTimer timer;
    // A QPointer turns null once its box is deleted, so the list never holds a dangling pointer.
    QList<QPointer<QMessageBox>> handled;
};

} // namespace

// The window's side of the update check against a loopback endpoint.
class UpdateReplyTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void replies_data();
    void replies();
    void boxLooks();
    void skipStoresTheBuild();
    void otherAnswersStoreNothing_data();
    void otherAnswersStoreNothing();
    void refusedPortIsSilent();
    void unboundedRepliesAreCut_data();
    void unboundedRepliesAreCut();
    void replyAfterClosingIsDropped();
    void oneRequestPerStart();
    void noRequestWhenTheProgramEndsAtStart();
    void programAsksOnceAtStart();

private:
    void setReply(const QByteArray &body, int status = 200, double delaySeconds = 0,
                  const QByteArray &mode = {});
    // One start of the window: its check, its reply handled, the window gone.
    QList<SeenBox> runStart(BoxAnswer answer);
    int requests();
    int storedSkip() const;

    std::unique_ptr<IsolatedSettings> settings;
    std::unique_ptr<QTemporaryDir> root;
    std::unique_ptr<ServiceProcess> server;
};

void UpdateReplyTest::initTestCase()
{
    // QSignalSpy needs the argument type of finished(QNetworkReply *) to be registered before it
    // can record that signal.
    qRegisterMetaType<QNetworkReply *>();
    // Loopback only, never through a proxy.
    for (const char *name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
}

void UpdateReplyTest::init()
{
    settings = std::make_unique<IsolatedSettings>();
    QVERIFY(settings->isValid());
    root = std::make_unique<QTemporaryDir>();
    QVERIFY(root->isValid());
    // The nested directory is created under the temporary root before the server starts serving
    // that root.
    QVERIFY(QDir().mkpath(root->path() + "/check_update379/960/0/0/20"));
    server = std::make_unique<ServiceProcess>();
    // The server gets the root as its argument, and its port is handed to the window through
    // NUVIX_UPDATE_HOST.
    QVERIFY(server->start("python3", {supportScript("update_server.py"), root->path()}));
    qputenv("NUVIX_UPDATE_HOST", QByteArray("127.0.0.1:") + QByteArray::number(server->port()));
}

void UpdateReplyTest::cleanup()
{
    // Undone in reverse order of init, with the variable cleared before the server is stopped.
    qunsetenv("NUVIX_UPDATE_HOST");
    server.reset();
    root.reset();
    settings.reset();
}

void UpdateReplyTest::setReply(const QByteArray &body, int status, double delaySeconds,
                               const QByteArray &mode)
{
    // All side files are removed before the new ones are written, so a status, delay or mode left
    // by an earlier row never carries over. A plain 200 reply with no delay leaves only the body
    // file.
    const QString file = root->path() + updateRequestPath();
    auto write = [](const QString &path, const QByteArray &bytes) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    };
    write(file, body);
    QFile::remove(file + ".status");
    QFile::remove(file + ".delay");
    QFile::remove(file + ".mode");
    if (!mode.isEmpty())
        write(file + ".mode", mode);
    if (status != 200)
        write(file + ".status", QByteArray::number(status));
    if (delaySeconds > 0)
        write(file + ".delay", QByteArray::number(delaySeconds));
}

int UpdateReplyTest::requests()
{
    // The server prints one line per request it receives, so counting those lines for the update
    // path gives the number of checks that reached it.
    return server->output().count("request " + updateRequestPath() + "\n");
}

int UpdateReplyTest::storedSkip() const
{
    // Gives zero when the key is absent, so an absent key and a stored 0 look the same here;
    // otherAnswersStoreNothing checks the key list for that.
    return settings->store()->value("NUVIX_SKIP_UPDATE", 0).toInt();
}

QList<SeenBox> UpdateReplyTest::runStart(BoxAnswer answer)
{
    BoxDriver driver(answer);
    // Counted before the window exists, so the check after the block sees only this start's
    // request.
    const int before = requests();
    {
        // The window lives only inside this block, so its destructor has run before the request
        // count is checked.
        NuvixWindow window;
        WindowParts ui(window);
        window.show();
        window.checkForUpdate();
        auto *manager = window.findChild<QNetworkAccessManager *>();
        // No manager means checkForUpdate sent nothing; the test is failed and returns the boxes
        // seen so far.
        if (!manager) {
            QTest::qFail("no request was made", __FILE__, __LINE__);
            return driver.seen;
        }
        // Connected after the window's own handler, so it fires once that is done.
        QSignalSpy done(manager, &QNetworkAccessManager::finished);
        // Fails only when the 15 s wait runs out and the spy has recorded no finished signal at
        // all.
        if (!done.wait(15000) && done.isEmpty())
            QTest::qFail("no reply", __FILE__, __LINE__);
        window.close();
    }
    // Zero requests means the check never reached the server; two means it asked twice.
    if (requests() != before + 1)
        QTest::qFail("not exactly one request", __FILE__, __LINE__);
    return driver.seen;
}

void UpdateReplyTest::replies_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("shown"); // null: no message box

    // The rows show that build 20 and below give no box while 21 and above do. The expected text
    // is the message, four spaces, then the Download link, and either part is left out when it is
    // empty.
    QTest::newRow("same build") << QByteArray(R"({"build":20,"msg":"m","url":"http://h/d"})") << 200
                                << QString();
    QTest::newRow("older build") << QByteArray(R"({"build":7,"msg":"m"})") << 200 << QString();
    QTest::newRow("link only")
        << QByteArray(R"({"build":21,"msg":"","url":"http://h/d"})") << 200
        << R"(<a href="http://h/d" style="color:white;">Download</a>)";
    QTest::newRow("message only") << QByteArray(R"({"build":21,"msg":"New build"})") << 200 << "New build";
    // The reply travels over plain HTTP: its message is shown as the text it is, and
    // only an http or https download link with a host is ever offered.
    QTest::newRow("markup in the message stays text")
        << QByteArray(R"x({"build":21,"msg":"<h1>Urgent</h1><img src=\"file:///tmp/x.png\"> <a href=\"file:///etc\">here</a>\nnext line","url":"https://h/d"})x")
        << 200
        << R"(&lt;h1&gt;Urgent&lt;/h1&gt;&lt;img src=&quot;file:///tmp/x.png&quot;&gt; &lt;a href=&quot;file:///etc&quot;&gt;here&lt;/a&gt;<br>next line    <a href="https://h/d" style="color:white;">Download</a>)";
    // A link that is not http or https with a host suppresses the whole box, message included, as
    // the next five rows expect.
    QTest::newRow("javascript link") << QByteArray(R"x({"build":21,"msg":"m","url":"javascript:alert(1)"})x") << 200
                                     << QString();
    QTest::newRow("file link") << QByteArray(R"({"build":21,"msg":"m","url":"file:///usr/bin/xterm"})") << 200
                               << QString();
    QTest::newRow("link without a host") << QByteArray(R"({"build":21,"msg":"m","url":"http:///d"})") << 200
                                         << QString();
    QTest::newRow("relative link") << QByteArray(R"({"build":21,"msg":"m","url":"/downloads/new"})") << 200
                                   << QString();
    QTest::newRow("link with blanks") << QByteArray(R"({"build":21,"msg":"m","url":" http://h/d"})") << 200
                                      << QString();
    // The & in the link comes out as &amp; inside the href attribute.
    QTest::newRow("ampersand in the link")
        << QByteArray(R"({"build":30,"msg":"Get it","url":"http://h/d?a=1&b=2"})") << 200
        << R"(Get it    <a href="http://h/d?a=1&amp;b=2" style="color:white;">Download</a>)";
    // A missing build, a build given as a string, a body that is not JSON, and any status other
    // than 200 each give no box, even when the rest of the offer is valid.
    QTest::newRow("no build") << QByteArray(R"({"msg":"m","url":"http://h/d"})") << 200 << QString();
    QTest::newRow("build as text") << QByteArray(R"({"build":"21","msg":"m"})") << 200 << QString();
    QTest::newRow("not json") << QByteArray("<html>hello</html>") << 200 << QString();
    QTest::newRow("server error with a good body")
        << QByteArray(R"({"build":21,"msg":"m"})") << 500 << QString();
    QTest::newRow("not found") << QByteArray(R"({"build":21,"msg":"m"})") << 404 << QString();
    // clang-format on
}

void UpdateReplyTest::replies()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, shown);
    setReply(body, status);
    const QList<SeenBox> boxes = runStart(BoxAnswer::RemindLater);
    // A null expected string means no box may appear; any other string must equal the one box's
    // text exactly.
    if (shown.isNull()) {
        QCOMPARE(boxes.size(), 0);
    } else {
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.first().text, shown);
    }
    // Remind Later is the answer here, so nothing is stored as skipped.
    QCOMPARE(storedSkip(), 0);
}

void UpdateReplyTest::boxLooks()
{
    setReply(R"({"build":21,"msg":"m","url":"http://h/d"})");
    const QList<SeenBox> boxes = runStart(BoxAnswer::RemindLater);
    QCOMPARE(boxes.size(), 1);
    const SeenBox &box = boxes.first();
    QCOMPARE(box.title, QString("Update Info"));
    QCOMPARE(box.icon, int(QMessageBox::Information));
    QCOMPARE(box.textFormat, int(Qt::RichText));
    QCOMPARE(box.standardButtons, int(QMessageBox::NoButton));
    // The box has only custom buttons: Skip with the Yes role first, then Remind Later with the No
    // role, which is also the default.
    QCOMPARE(box.buttons, (QStringList{"Skip this update", "Remind Later"}));
    QCOMPARE(box.roles, (QList<int>{int(QMessageBox::YesRole), int(QMessageBox::NoRole)}));
    QCOMPARE(box.defaultButton, QString("Remind Later"));
    QVERIFY(box.opensLinks);
    QCOMPARE(box.interaction,
             int(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard));
    QCOMPARE(box.styleSheet, QString("QMessageBox { background-color: #050F15; }"
                                     "QMessageBox QLabel { color: white; font-size: 14px; }"));
}

void UpdateReplyTest::skipStoresTheBuild()
{
    setReply(R"({"build":21,"msg":"m"})");
    // Skip stores the offered build number, here 21.
    QCOMPARE(runStart(BoxAnswer::Skip).size(), 1);
    QCOMPARE(storedSkip(), 21);

    // Later starts: the skipped build stays quiet, a newer one is offered.
    QCOMPARE(runStart(BoxAnswer::RemindLater).size(), 0);
    // Build 22 is above the stored 21, so it is offered, and answering Remind Later leaves the
    // stored 21 as it is.
    setReply(R"({"build":22,"msg":"newer"})");
    const QList<SeenBox> boxes = runStart(BoxAnswer::RemindLater);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first().text, QString("newer"));
    QCOMPARE(storedSkip(), 21);
}

void UpdateReplyTest::otherAnswersStoreNothing_data()
{
    // clang-format off
    QTest::addColumn<int>("answer");
    QTest::newRow("Remind Later") << int(BoxAnswer::RemindLater);
    QTest::newRow("Escape") << int(BoxAnswer::Escape);
    // clang-format on
}

void UpdateReplyTest::otherAnswersStoreNothing()
{
    // The answer is carried as an int and cast back, because QTest data columns need a type known
    // to the meta-type system.
    QFETCH(int, answer);
    setReply(R"({"build":21,"msg":"m"})");
    QCOMPARE(runStart(BoxAnswer(answer)).size(), 1);
    // The key itself must be absent, not merely zero, which storedSkip cannot tell apart.
    QVERIFY(!settings->storedKeys().contains("NUVIX_SKIP_UPDATE"));
    // The same build is offered again at the next start.
    QCOMPARE(runStart(BoxAnswer::RemindLater).size(), 1);
}

void UpdateReplyTest::refusedPortIsSilent()
{
    // A loopback port with nothing listening, so the connection is refused.
    const int port = closedLoopbackPort();
    QVERIFY(port > 0);
    qputenv("NUVIX_UPDATE_HOST", QByteArray("127.0.0.1:") + QByteArray::number(port));
    BoxDriver driver(BoxAnswer::RemindLater);
    NuvixWindow window;
    WindowParts ui(window);
    window.show();
    // The yt-dlp version check of the start writes to the log; let it finish.
    QVERIFY(waitForStartupProbe(window));
    QTest::qWait(50);
    // Log and status are captured after the start-up writes, so any later change can only come
    // from the update check.
    const QString log = ui.logText();
    const QString status = ui.lblStatus->text();
    window.checkForUpdate();
    auto *manager = window.findChild<QNetworkAccessManager *>();
    QVERIFY(manager);
    QSignalSpy done(manager, &QNetworkAccessManager::finished);
    QVERIFY(done.wait(15000));
    // A short wait lets handlers queued behind finished run before the window is examined.
    QTest::qWait(100);
    QCOMPARE(driver.seen.size(), 0);
    QCOMPARE(ui.logText(), log);
    QCOMPARE(ui.lblStatus->text(), status);
}

void UpdateReplyTest::unboundedRepliesAreCut_data()
{
    // clang-format off
    // Each would offer build 21 if it were read to its end.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("mode");
    // The 22-byte offer is shared by the two rows that differ only in the server's mode.
    const QByteArray offer = R"({"build":21,"msg":"m"})";
    // 70 KiB of message pushes the body past 64 KiB. The row passes only if the window stops
    // reading early, because the full body would parse and offer build 21.
    QTest::newRow("over 64 KiB") << QByteArray(R"({"build":21,"msg":")") + QByteArray(70 * 1024, 'x') + "\"}"
                                 << QByteArray();
    QTest::newRow("never ends") << offer << QByteArray("endless");
    // 22 bytes, 0.6 s apart: complete after 13 s, past the limit but within the test's wait.
    QTest::newRow("trickles past the time limit") << offer << QByteArray("trickle 0.6");
    // clang-format on
}

void UpdateReplyTest::unboundedRepliesAreCut()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, mode);
    // The mode is written as the .mode side file that the server reads.
    setReply(body, 200, 0, mode);
    // runStart fails when no reply ends within its wait.
    QCOMPARE(runStart(BoxAnswer::RemindLater).size(), 0);
    QCOMPARE(storedSkip(), 0);
}

void UpdateReplyTest::replyAfterClosingIsDropped()
{
    // The reply is held back 0.5 s, which leaves time to close the window after the request
    // arrives but before the answer does.
    setReply(R"({"build":21,"msg":"m"})", 200, 0.5);
    BoxDriver driver(BoxAnswer::RemindLater);
    NuvixWindow window;
    WindowParts ui(window);
    window.show();
    window.checkForUpdate();
    auto *manager = window.findChild<QNetworkAccessManager *>();
    QVERIFY(manager);
    QSignalSpy done(manager, &QNetworkAccessManager::finished);
    // Waits until the server has logged the request, so the close comes while the reply is still
    // pending.
    QTRY_COMPARE_WITH_TIMEOUT(requests(), 1, 10000);
    window.close();
    // The manager still delivers finished after the close; the window must drop that reply without
    // showing a box.
    QVERIFY(done.wait(15000));
    QTest::qWait(100);
    QCOMPARE(driver.seen.size(), 0);
}

void UpdateReplyTest::oneRequestPerStart()
{
    setReply(R"({"build":20})");
    NuvixWindow window;
    WindowParts ui(window);
    window.show();
    window.checkForUpdate();
    // A second call during the same start must reuse the one manager and send nothing more.
    window.checkForUpdate();
    QCOMPARE(window.findChildren<QNetworkAccessManager *>().size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(requests(), 1, 10000);
    // Waits a little longer so that a late second request would still be counted.
    QTest::qWait(200);
    QCOMPARE(requests(), 1);
}

void UpdateReplyTest::noRequestWhenTheProgramEndsAtStart()
{
    setReply(R"({"build":21,"msg":"m"})");
    // No yt-dlp anywhere yet, and the user leaves the setup dialog with Exit.
    settings->clearStore();
    QTemporaryDir emptyBin;
    const QByteArray savedPath = qgetenv("PATH");
    // PATH is pointed at an empty directory so yt-dlp cannot be found there, and the guard
    // restores it however the test ends.
    qputenv("PATH", emptyBin.path().toLocal8Bit());
    auto restorePath = qScopeGuard([&savedPath] { qputenv("PATH", savedPath); });
    ModalWatchdog watchdog;
    // Registered before the window is built, because the setup dialog is answered during
    // construction: quitAtStartRequested is read right after it.
    whenModalShows("WelcomeSetupDialog", [](QWidget *dialog) {
        for (QPushButton *button : dialog->findChildren<QPushButton *>())
            if (button->text() == QLatin1String("Exit"))
                button->click();
    });
    NuvixWindow window;
    QVERIFY(window.quitAtStartRequested());
    window.checkForUpdate();
    // A window that asked to quit at start creates no network manager, so no request can leave.
    QVERIFY(window.findChildren<QNetworkAccessManager *>().isEmpty());
    QTest::qWait(300);
    // Even after 300 ms, the server has still seen nothing.
    QCOMPARE(requests(), 0);
}

void UpdateReplyTest::programAsksOnceAtStart()
{
    setReply(R"({"build":20})");
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The program's own store is the isolated one, which names a working yt-dlp.
    environment.insert("XDG_CONFIG_HOME", settings->path() + "/config");
    // Offscreen, so the program runs without a display.
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(environment);
    // The program's output goes straight to the test's own output.
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(binDir() + "/nuvix", QStringList());
    QVERIFY(program.waitForStarted(10000));
    // The real program must ask once on its own, without any checkForUpdate call from the test.
    QTRY_COMPARE_WITH_TIMEOUT(requests(), 1, 15000);
    QTest::qWait(500);
    QCOMPARE(requests(), 1);
    // The build 20 reply did not end the program.
    QCOMPARE(program.state(), QProcess::Running);
    // terminate asks the program to end, and kill follows if it has not ended within 5 s.
    program.terminate();
    if (!program.waitForFinished(5000)) {
        program.kill();
        program.waitForFinished(5000);
    }
}

QTEST_MAIN(UpdateReplyTest)
#include "update_reply_test.moc"
