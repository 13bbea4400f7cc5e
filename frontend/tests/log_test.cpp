/*
 * Tests a NuvixWindow's logs dialog and its About dialog, each test slot building its own window
 * over IsolatedSettings. QuietWindow waits for the start-up probe and then clears the log, so a
 * test sees only the text it appends. Helpers build numbered log text, check where the view's
 * cursor sits, read the resident memory of the process from /proc, and save the whole log to a
 * temporary directory to read it back. Most tests compare the dialog's text view with that saved
 * log. The view normalises line breaks and keeps at most LogsDialog::TAIL_LINES blocks, while the
 * saved log keeps every chunk exactly as appended.
 */
#include "isolated_settings.h"
#include "logs_dialog.h"
#include "modal_driver.h"
#include "nuvix_window.h"
#include "window_parts.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QElapsedTimer>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QtTest>

#include <memory>

#include <unistd.h>

namespace {

// Builds count numbered lines starting at from, each ending in a newline. Because of that,
// manyLines(0, 250) equals manyLines(0, 50) followed by manyLines(50, 200), which lets the tests
// compare split appends with one whole text.
QString manyLines(int from, int count)
{
    QString text;
    for (int i = from; i < from + count; ++i)
        text += QStringLiteral("line %1 of the engine log\n").arg(i);
    return text;
}

// True only when nothing is selected and the cursor sits after the last character, which is the
// position the tests expect after an append.
bool cursorAtEnd(const QPlainTextEdit *view)
{
    const QTextCursor c = view->textCursor();
    return !c.hasSelection() && c.atEnd();
}

// The resident memory of this process in bytes; 0 when it cannot be read.
qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    // statm lists sizes in pages, separated by spaces. simplified() drops the trailing newline so
    // that split() yields clean fields, and the second field is the resident page count.
    const QList<QByteArray> fields = statm.readAll().simplified().split(' ');
    // Multiplying by the page size gives bytes. With fewer than two fields the result is 0, which
    // the memory test rejects through its after10k > 0 check.
    return fields.size() > 1 ? fields.at(1).toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

QString savedLog(LogsDialog *logs)
{
    // The temporary directory and the file in it are removed when this function returns, so the
    // text is read back before that. Each failure returns a marker string that none of the
    // expected logs equals.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("saved.txt"));
    QString error;
    // saveWholeLog signals failure by returning false and filling error. The error text goes into
    // the result, so a failing QCOMPARE shows the reason.
    if (!logs->saveWholeLog(path, error))
        return QStringLiteral("not saved: ") + error;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("not readable");
    return QString::fromUtf8(file.readAll());
}

} // namespace

class LogTest : public QObject
{
    Q_OBJECT

private slots:
    void firstOpenShowsEverythingSoFar();
    void viewFollowsAppends();
    void emptyChunkChangesNothing();
    void secondShowReusesTheWindow();
    void viewKeepsTheTailWholeLogIsSaved();
    void saveButtonWritesTheChosenFile();
    void newRunStartsAnEmptyLog();
    void wholeLogIsPrivateAndGoesWithTheWindow();
    void longAlwaysOnRunKeepsMemoryFlat();
    void aboutIsModalUntilClosed();
};

namespace {

// A window whose start-up yt-dlp check has ended, so that its log holds only
// what a test appends.
struct QuietWindow
{
    // Declared first, so the settings are isolated before the window is constructed and are
    // destroyed after it; members are built in declaration order.
    IsolatedSettings iso;
    NuvixWindow w;
    // Built from the window, so it has to come after it in declaration order.
    WindowParts ui{w};

    bool settle()
    {
        // The probe is waited for before the clear, so anything it logs lands before the clear.
        // The wait's result is returned only after clearing, so the log is emptied even when the
        // wait fails.
        const bool ended = waitForStartupProbe(w);
        ui.logsDialog->clear();
        return ended;
    }
    // The main window shown, then the logs window opened with its button.
    bool openLogs()
    {
        w.show();
        // The dialog is opened through the window's button, the way a user opens it, rather than
        // by calling show() on it.
        QTest::mouseClick(ui.btnShowLogs, Qt::LeftButton);
        return QTest::qWaitForWindowExposed(ui.logsDialog);
    }
};

} // namespace

void LogTest::firstOpenShowsEverythingSoFar()
{
    QuietWindow q;
    QVERIFY(q.settle());
    WindowParts &ui = q.ui;
    ui.logsDialog->append(QStringLiteral("first\n"));
    // A chunk without a newline, then one with CRLF. The saved log must keep these bytes exactly,
    // while the view joins the partial line and turns CRLF into a plain break.
    ui.logsDialog->append(QStringLiteral("partial "));
    ui.logsDialog->append(QStringLiteral("chunk\r\nwith breaks\n"));
    // Appending alone must not open the dialog.
    QVERIFY(!ui.logsDialog->isVisible());

    QTest::mouseClick(ui.btnShowLogs, Qt::LeftButton);
    // Parented to the main window, so the dialog is destroyed along with it.
    QCOMPARE(ui.logsDialog->parent(), static_cast<QObject *>(&q.w));
    QCOMPARE(ui.logsDialog->objectName(), QStringLiteral("NuvixLogs"));
    QCOMPARE(ui.logsDialog->windowTitle(), QStringLiteral("Nuvix logs"));
    QCOMPARE(ui.logsDialog->size(), QSize(640, 360));
    QVERIFY(ui.logsDialog->isVisible());
    QVERIFY(!ui.logsDialog->isModal());
    QVERIFY(ui.logsView->isReadOnly());
    QCOMPARE(ui.logsView->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    // The whole log keeps the chunks exactly; the view normalises line breaks.
    QCOMPARE(savedLog(ui.logsDialog), QStringLiteral("first\npartial chunk\r\nwith breaks\n"));
    QCOMPARE(ui.logText(), QStringLiteral("first\npartial chunk\nwith breaks\n"));
}

void LogTest::viewFollowsAppends()
{
    QuietWindow q;
    QVERIFY(q.settle());
    WindowParts &ui = q.ui;
    ui.logsDialog->append(manyLines(0, 50));
    QVERIFY(q.openLogs());

    // Appended while the dialog is shown. processEvents lets layout and scrolling catch up before
    // the scroll bar is read.
    ui.logsDialog->append(manyLines(50, 200));
    QCoreApplication::processEvents();
    QCOMPARE(ui.logText(), manyLines(0, 250));
    QVERIFY(cursorAtEnd(ui.logsView));
    QScrollBar *bar = ui.logsView->verticalScrollBar();
    // A non-zero maximum shows that the 250 lines overflow the view, so the scroll checks below
    // test something.
    QVERIFY(bar->maximum() > 0);
    // Scrolled down to the newest line: the end of the text is in view.
    QVERIFY(bar->value() >= bar->maximum() - 1);
    // The cursor rectangle lying inside the viewport confirms that the last line is actually on
    // screen, not only that the scroll value is high.
    QVERIFY(ui.logsView->viewport()->rect().contains(ui.logsView->cursorRect()));

    // Hidden after being opened: still kept up to date.
    ui.logsDialog->close();
    QVERIFY(!ui.logsDialog->isVisible());
    ui.logsDialog->append(QStringLiteral("while hidden\n"));
    QVERIFY(ui.logText().endsWith(QStringLiteral("while hidden\n")));
    QVERIFY(cursorAtEnd(ui.logsView));
}

void LogTest::emptyChunkChangesNothing()
{
    QuietWindow q;
    QVERIFY(q.settle());
    WindowParts &ui = q.ui;
    ui.logsDialog->append(manyLines(0, 300));
    QVERIFY(q.openLogs());
    QScrollBar *bar = ui.logsView->verticalScrollBar();
    QVERIFY(bar->maximum() > 10);
    // The view is scrolled near the top and the cursor is put at position 5. This checks that an
    // empty append neither jumps to the end nor scrolls. Setting the cursor can scroll the view to
    // show it, so the scroll value is set again afterwards.
    bar->setValue(3);
    QTextCursor c = ui.logsView->textCursor();
    c.setPosition(5);
    ui.logsView->setTextCursor(c);
    bar->setValue(3);

    // An empty QString chunk. The view text, the saved log, the scroll value and the cursor
    // position must all stay exactly as they were.
    ui.logsDialog->append(QString());
    QCoreApplication::processEvents();
    QCOMPARE(ui.logText(), manyLines(0, 300));
    QCOMPARE(savedLog(ui.logsDialog), manyLines(0, 300));
    QCOMPARE(bar->value(), 3);
    QCOMPARE(ui.logsView->textCursor().position(), 5);
}

void LogTest::secondShowReusesTheWindow()
{
    QuietWindow q;
    QVERIFY(q.settle());
    WindowParts &ui = q.ui;
    QVERIFY(q.openLogs());
    // A QPointer turns null if the dialog is deleted, so the later check tells a reused dialog
    // apart from a destroyed one.
    QPointer<QDialog> first = ui.logsDialog;
    QPlainTextEdit *firstView = ui.logsView;
    QVERIFY(first->isVisible());

    first->close();
    ui.logsDialog->append(QStringLiteral("after close\n"));
    QTest::mouseClick(ui.btnShowLogs, Qt::LeftButton);
    QVERIFY(first);
    QVERIFY(first->isVisible());
    // Exactly one logs dialog exists under the main window, with the same text view inside it.
    QCOMPARE(q.w.findChildren<QDialog *>(QStringLiteral("NuvixLogs")).size(), 1);
    QCOMPARE(first->findChild<QPlainTextEdit *>(), firstView);
    // settle() emptied the log, so the line appended while the dialog was closed is the whole
    // content.
    QCOMPARE(ui.logText(), QStringLiteral("after close\n"));
}

void LogTest::viewKeepsTheTailWholeLogIsSaved()
{
    QuietWindow q;
    QVERIFY(q.settle());
    WindowParts &ui = q.ui;
    // The total is 1000 lines more than the view keeps, so at least the oldest 1000 lines must
    // leave the view.
    const int total = LogsDialog::TAIL_LINES + 1000;
    // Chunks that split lines, as process output arrives.
    const QString all = manyLines(0, total);
    // Chunks are 997 characters long, which does not follow the line lengths, so chunk edges fall
    // inside lines at varying offsets. mid() clips the last chunk at the end of the text.
    for (int at = 0; at < all.size(); at += 997)
        ui.logsDialog->append(all.mid(at, 997));

    // The view holds the newest lines only: the oldest left it whole, from the top.
    const QString tail = ui.logText();
    QVERIFY2(tail.startsWith(QStringLiteral("line 1001 of")), qPrintable(tail.left(40)));
    // The view must hold an exact suffix of everything appended: whole lines dropped from the top
    // and nothing else changed.
    QVERIFY(all.endsWith(tail));
    QCOMPARE(ui.logsView->document()->blockCount(), LogsDialog::TAIL_LINES);
    QCOMPARE(savedLog(ui.logsDialog), all);

    // Saving again replaces the file, and the log goes on after it.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.txt"));
    QString error;
    QVERIFY2(ui.logsDialog->saveWholeLog(path, error), qPrintable(error));
    ui.logsDialog->append(QStringLiteral("after saving\n"));
    // Cleared between the two saves, so a second file holding only "short\n" shows the file is
    // replaced, not appended to.
    ui.logsDialog->clear();
    ui.logsDialog->append(QStringLiteral("short\n"));
    QVERIFY2(ui.logsDialog->saveWholeLog(path, error), qPrintable(error));
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("short\n"));
}

void LogTest::saveButtonWritesTheChosenFile()
{
    QuietWindow q;
    QVERIFY(q.settle());
    WindowParts &ui = q.ui;
    ui.logsDialog->append(QStringLiteral("kept\n"));
    QTest::mouseClick(ui.btnShowLogs, Qt::LeftButton);
    auto *save = ui.logsDialog->findChild<QPushButton *>(QStringLiteral("btnSaveLog"));
    QVERIFY(save);
    QCOMPARE(save->text(), QStringLiteral("Save..."));

    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("run.txt"));
    ModalWatchdog watchdog;
    // The handler answers the file dialog that the Save button opens. It checks that the dialog is
    // in save mode, selects the target and accepts, so that click() returns with the file written.
    whenModalShows("QFileDialog", [&](QWidget *widget) {
        auto *files = static_cast<QFileDialog *>(widget);
        QCOMPARE(files->acceptMode(), QFileDialog::AcceptSave);
        if (QWidget *focused = files->focusWidget())
            focused->clearFocus();
        files->selectFile(target);
        static_cast<QDialog *>(files)->accept();
    });
    save->click();
    QFile saved(target);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("kept\n"));

    // A folder that cannot take the file.
    QString error;
    // The folder "missing" does not exist in the temporary directory, so the save must fail and
    // give a non-empty message.
    QVERIFY(!ui.logsDialog->saveWholeLog(dir.filePath(QStringLiteral("missing/run.txt")), error));
    QVERIFY(!error.isEmpty());
}

void LogTest::newRunStartsAnEmptyLog()
{
    QuietWindow q;
    QVERIFY(q.settle());
    WindowParts &ui = q.ui;
    ui.logsDialog->append(manyLines(0, 20));
    // clear() empties both the view and the whole log, so the next run's text stands alone in
    // each.
    ui.logsDialog->clear();
    ui.logsDialog->append(QStringLiteral("next run\n"));
    QCOMPARE(ui.logText(), QStringLiteral("next run\n"));
    QCOMPARE(savedLog(ui.logsDialog), QStringLiteral("next run\n"));
}

void LogTest::wholeLogIsPrivateAndGoesWithTheWindow()
{
    IsolatedSettings iso;
    QTemporaryDir runtime;
    // The runtime directory is pointed at a fresh temporary directory, so any file the window
    // makes for its whole log can be inspected. The scope guard restores the old value on every
    // exit, including a failed check.
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    auto restore = qScopeGuard([&saved] { qputenv("XDG_RUNTIME_DIR", saved); });

    // Held in a unique_ptr so the window can be destroyed mid-test and the directory checked
    // afterwards.
    auto w = std::make_unique<NuvixWindow>();
    w->logs()->append(QStringLiteral("secret\n"));
    // Where the system allows it the file has no name; any that has is the owner's alone.
    for (const QFileInfo &file : QDir(runtime.path()).entryInfoList(QDir::Files | QDir::Hidden))
        QCOMPARE(file.permissions() & ~(QFile::ReadUser | QFile::WriteUser),
                 QFile::Permissions(QFile::ReadOwner | QFile::WriteOwner));
    QCOMPARE(savedLog(w->logs()), QStringLiteral("secret\n"));
    w.reset();
    // Once the window is destroyed, no file is left in the runtime directory.
    QVERIFY(QDir(runtime.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

void LogTest::longAlwaysOnRunKeepsMemoryFlat()
{
    QuietWindow q;
    QVERIFY(q.settle());
    WindowParts &ui = q.ui;
    QVERIFY(q.openLogs());

    // Engine log lines of the size it writes, arriving a few at a time and shown.
    const QString line = QStringLiteral("[2026-12-13 03:00:00.000] SRT stats: sent %1 packets, rtt 0.4 ms, "
                                        "bandwidth 12.3 Mbit/s, loss 0, retransmitted 0\n");
    int written = 0;
    // Appends ten lines per chunk until written reaches lines. Events are processed after every
    // thousand lines, so the shown view repaints as it would during a run. written carries over
    // between calls, so appendUpTo(50000) after appendUpTo(10000) adds 40,000 more lines.
    const auto appendUpTo = [&](int lines) {
        while (written < lines) {
            QString chunk;
            for (int i = 0; i < 10; ++i)
                chunk += line.arg(written++);
            ui.logsDialog->append(chunk);
            if (written % 1000 == 0)
                QCoreApplication::processEvents();
        }
    };
    appendUpTo(10000);
    // The view is already capped after 10,000 lines, so the baseline memory reading is taken with
    // the view full.
    QCOMPARE(ui.logsView->document()->blockCount(), LogsDialog::TAIL_LINES);
    const qint64 after10k = residentBytes();
    QVERIFY(after10k > 0);
    appendUpTo(50000);
    QCOMPARE(ui.logsView->document()->blockCount(), LogsDialog::TAIL_LINES);
    // The newest line is still the last one in the view.
    QVERIFY(ui.logText().endsWith(line.arg(49999)));
    const qint64 after50k = residentBytes();
    // Kept in the view, 40,000 more lines of this size take about 30 MiB; with the
    // tail only the allocator's slack remains.
    const qint64 growth = after50k - after10k;
    qInfo("resident after 10,000 lines: %lld KiB, after 50,000: %lld KiB", after10k / 1024, after50k / 1024);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed memory in its quarantine (256 MiB), so the resident size
    // grows with every line appended whether the view keeps it or not.
    QSKIP("resident size means nothing under AddressSanitizer; the cap on the view was checked");
#endif
    // Growth must stay under 8 MiB, against about 30 MiB if all 40,000 lines stayed in the view.
    QVERIFY2(growth < 8 * 1024 * 1024, qPrintable(QString::number(growth)));
}

void LogTest::aboutIsModalUntilClosed()
{
    IsolatedSettings iso;
    NuvixWindow w;
    WindowParts ui(w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    QString title, objectName;
    QStringList labels;
    bool modal = false;
    bool closedByButton = false;
    // Find the dialog while it runs and press its Close button; give up (rejecting
    // it) after about three seconds so the test cannot hang.
    std::function<void(int)> inspect = [&](int attemptsLeft) {
        // Polls for the active modal widget every 20 ms; 150 attempts give the three seconds.
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog) {
            if (attemptsLeft > 0)
                QTimer::singleShot(20, [&, attemptsLeft] { inspect(attemptsLeft - 1); });
            return;
        }
        title = dialog->windowTitle();
        objectName = dialog->objectName();
        modal = dialog->isModal();
        for (QLabel *label : dialog->findChildren<QLabel *>())
            labels << label->text();
        for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
            if (button->text() == QLatin1String("Close")) {
                QTest::mouseClick(button, Qt::LeftButton);
                closedByButton = true;
                return;
            }
        }
        // With no Close button, the dialog is rejected so its modal loop ends. The test then fails
        // on closedByButton instead of hanging.
        dialog->reject();
    };
    // The timer is started before the click because the click does not return until the About
    // dialog has closed.
    QTimer::singleShot(20, [&] { inspect(150); });
    QTest::mouseClick(ui.btnAbout, Qt::LeftButton);

    QVERIFY(closedByButton);
    QVERIFY(modal);
    QCOMPARE(title, QStringLiteral("About"));
    QCOMPARE(objectName, QStringLiteral("dlgAbout"));
    QCOMPARE(labels.size(), 3);
    QCOMPARE(labels.at(0), QStringLiteral("Nuvix"));
    QCOMPARE(labels.at(1), QStringLiteral("ver 1.0 BETA"));
    QVERIFY(labels.at(2).endsWith(QStringLiteral("'>Icons by Icons8</a>")));
    // The dialog lived on the stack of the call.
    QVERIFY(w.findChildren<QDialog *>(QStringLiteral("dlgAbout")).isEmpty());
    // No modal widget is left active after the dialog closes.
    QVERIFY(!QApplication::activeModalWidget());
}

QTEST_MAIN(LogTest)
#include "log_test.moc"
