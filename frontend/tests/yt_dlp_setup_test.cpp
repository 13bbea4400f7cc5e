/*
 * Tests how yt-dlp is found, probed at start-up and chosen. findYtDlp picks between a stored path,
 * the program folder and the search path. NuvixWindow probes the found file with --version and
 * writes the answer to its log and status label. WelcomeSetupDialog appears when nothing is found:
 * it checks a chosen file, may set its execute bit, and stores the path and logs on Continue.
 * FakeControl points the fake at a temporary control folder and empties PATH while it lives;
 * DialogRig builds a dialog over isolated settings and collects its log lines. Modal dialogs are
 * answered through whenModalShows under a ModalWatchdog.
 */
#include "isolated_settings.h"
#include "modal_driver.h"
#include "nuvix_window.h"
#include "window_parts.h"
#include "yt_dlp_setup.h"
#include "yt_dlp_version.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <memory>

#include <unistd.h>

namespace {

// Expected both as the log line and as the status text when the setup dialog is closed without a
// choice.
const char NO_YT_DLP[] = "yt-dlp not found. this program needs it on the computer";
// Upper bound for the QTRY waits on the window's status.
const int WAIT_MS = 15000;

QString fakeYtDlpPath()
{
    // NUVIX_SOURCE_DIR is a string macro pasted before the literal, so the fake is run from the
    // source tree.
    return QStringLiteral(NUVIX_SOURCE_DIR "/frontend/tests/support/fake_yt_dlp");
}

// Scripts the fake yt-dlp through a control folder and hides every real yt-dlp
// from the search path while it lives.
struct FakeControl
{
    // Named to the fake through FAKE_YT_DLP_DIR; it holds the answer files and the calls file that
    // versionCalls reads.
    QTemporaryDir control;
    // PATH is set to this empty folder, so no yt-dlp installed on the machine can be found by
    // search.
    QTemporaryDir emptyBin;
    // Member initialisers run before the constructor body, so this keeps the PATH from before the
    // constructor replaces it.
    QByteArray savedPath = qgetenv("PATH");

    FakeControl()
    {
        qputenv("FAKE_YT_DLP_DIR", control.path().toLocal8Bit());
        qputenv("PATH", emptyBin.path().toLocal8Bit());
    }
    ~FakeControl()
    {
        qputenv("PATH", savedPath);
        qunsetenv("FAKE_YT_DLP_DIR");
    }
    void write(const char *name, const QByteArray &content) const
    {
        QFile file(control.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    int versionCalls() const
    {
        QFile file(control.filePath(QStringLiteral("calls")));
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        // Each call ends with "--end--", so this counts the calls whose last argument was
        // --version; with no calls file the count is 0.
        return QString::fromUtf8(file.readAll()).count(QLatin1String("--version\n--end--\n"));
    }
};

// Writes a tiny shell script that exits 0, with owner read and write plus owner execute when
// asked; returns an empty string if the file cannot be created.
QString makeFile(const QString &dir, const QString &name, bool executable)
{
    const QString path = QDir(dir).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write("#!/bin/sh\nexit 0\n");
    file.close();
    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
    if (executable)
        permissions |= QFile::ExeOwner;
    file.setPermissions(permissions);
    return path;
}

QPushButton *buttonWithText(QWidget *parent, const QString &text)
{
    // Matches the exact text and returns the first match, or nullptr when no button has that text.
    const auto buttons = parent->findChildren<QPushButton *>();
    for (QPushButton *button : buttons) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// A dialog under test with its store and the log lines it wrote.
struct DialogRig
{
    IsolatedSettings iso;
    std::unique_ptr<QSettings> store = iso.store();
    QStringList log;
    // Members are built in declaration order, so the store and the log exist before the dialog
    // takes them; each log line the dialog writes is appended to log.
    WelcomeSetupDialog dialog{store.get(), [this](const QString &text) { log << text; }, nullptr};

    DialogRig()
    {
        // Removes any stored path, so every dialog test starts with no choice made.
        store->remove(QStringLiteral("YT_DLP_PATH"));
        dialog.show();
    }
    QLabel *label(const char *name) const { return dialog.findChild<QLabel *>(QString::fromLatin1(name)); }
    // Found by its exact text; nullptr if the text ever changes.
    QLabel *okLabel() const
    {
        const auto labels = dialog.findChildren<QLabel *>();
        for (QLabel *l : labels) {
            if (l->text() == QLatin1String("OK. Welcome Setup is complete."))
                return l;
        }
        return nullptr;
    }
    QPushButton *continueButton() const
    {
        return buttonWithText(const_cast<WelcomeSetupDialog *>(&dialog), QStringLiteral("Continue \u00bb"));
    }
};

} // namespace

class YtDlpSetupTest : public QObject
{
    Q_OBJECT

private slots:
    void lookupOrder_data();
    void lookupOrder();
    void startUpProbe_data();
    void startUpProbe();
    void probeFailureReportedOnce();
    void dialogAtFirst();
    void dialogFileCheck_data();
    void dialogFileCheck();
    void releaseFileWithoutExecuteBit_data();
    void releaseFileWithoutExecuteBit();
    void failedCheckAfterGoodOne();
    void fileDialogChoiceAndCancel();
    void fileDialogOffersReleaseFile();
    void helpLinkIsLocal();
    void oldYtDlpAtStartUp();
    void startUpWithoutYtDlp_data();
    void startUpWithoutYtDlp();
    // Exit quits the application's event loops; it stays the last test.
    void exitAtStartUp();
};

void YtDlpSetupTest::lookupOrder_data()
{
    // clang-format off
    QTest::addColumn<QString>("stored"); // "none", "valid", "blanks", "deleted"
    QTest::addColumn<QStringList>("besideProgram"); // file names next to the program
    QTest::addColumn<QStringList>("onSearchPath");
    QTest::addColumn<QString>("expected"); // "stored", "program/<name>", "path/<name>", "none"

    // stored: "valid" is an existing executable file, "blanks" is that path wrapped in spaces and
    // a tab, "deleted" names a file that does not exist, and "none" leaves the value empty.
    const QStringList plain{"yt-dlp"};
    const QStringList release{"yt-dlp_linux"};
    const QStringList both{"yt-dlp", "yt-dlp_linux"};
    const QStringList nothing;
    // The rows together give the order: a usable stored path, then yt-dlp_linux next to the
    // program, then yt-dlp_linux on the search path, then yt-dlp next to the program, then yt-dlp
    // on the search path; for example plain beside the program and release on the path gives
    // path/yt-dlp_linux.
    QTest::newRow("stored path wins over both") << "valid" << both << both << "stored";
    QTest::newRow("stored path is trimmed") << "blanks" << plain << plain << "stored";
    QTest::newRow("deleted stored path: program folder") << "deleted" << plain << plain << "program/yt-dlp";
    QTest::newRow("deleted stored path: search path") << "deleted" << nothing << plain << "path/yt-dlp";
    QTest::newRow("program folder before search path") << "none" << plain << plain << "program/yt-dlp";
    QTest::newRow("release file: program folder before search path") << "none" << both << both << "program/yt-dlp_linux";
    QTest::newRow("release file next to the program") << "none" << release << plain << "program/yt-dlp_linux";
    QTest::newRow("release file on the search path beats the package next to the program")
        << "none" << plain << release << "path/yt-dlp_linux";
    QTest::newRow("release file wins in the program folder") << "none" << both << nothing << "program/yt-dlp_linux";
    QTest::newRow("search path only") << "none" << nothing << plain << "path/yt-dlp";
    QTest::newRow("release file on the search path") << "none" << nothing << release << "path/yt-dlp_linux";
    QTest::newRow("release file wins on the search path") << "none" << nothing << both << "path/yt-dlp_linux";
    QTest::newRow("nothing anywhere") << "deleted" << nothing << nothing << "none";
    // clang-format on
}

void YtDlpSetupTest::lookupOrder()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, besideProgram);
    QFETCH(QStringList, onSearchPath);
    QFETCH(QString, expected);

    QTemporaryDir storedDir, programDir, pathDir;
    const QByteArray savedPath = qgetenv("PATH");
    // The search path holds only pathDir, so other folders on the machine cannot affect the
    // result; it is restored right after findYtDlp.
    qputenv("PATH", pathDir.path().toLocal8Bit());

    // Made in every row, but only used when stored is "valid" or "blanks".
    const QString storedFile = makeFile(storedDir.path(), QStringLiteral("chosen-yt-dlp"), true);
    QString storedValue;
    if (stored == QLatin1String("valid"))
        storedValue = storedFile;
    else if (stored == QLatin1String("blanks"))
        storedValue = QStringLiteral("  ") + storedFile + QStringLiteral(" \t");
    else if (stored == QLatin1String("deleted"))
        storedValue = storedDir.filePath(QStringLiteral("gone"));
    for (const QString &name : besideProgram)
        QVERIFY(!makeFile(programDir.path(), name, true).isEmpty());
    for (const QString &name : onSearchPath)
        QVERIFY(!makeFile(pathDir.path(), name, true).isEmpty());

    const QString found = findYtDlp(storedValue, programDir.path());
    qputenv("PATH", savedPath);

    // want stays empty for "none", so findYtDlp must then return an empty string.
    QString want;
    if (expected == QLatin1String("stored"))
        want = storedFile;
    else if (expected.startsWith(QLatin1String("program/")))
        want = QDir(programDir.path()).filePath(expected.mid(8));
    else if (expected.startsWith(QLatin1String("path/")))
        want = QDir(pathDir.path()).filePath(expected.mid(5));
    QCOMPARE(found, want);
}

void YtDlpSetupTest::startUpProbe_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("log"); // %1 is the path

    // A leading empty line and a trailing blank still give 2099.04.09; the warning on standard
    // error is not logged when standard output has the answer.
    QTest::newRow("version on standard output")
        << QByteArray("\n2099.04.09 \nmore\n") << QByteArray("warning\n") << 0 << "" << "yt-dlp 2099.04.09\n%1\n";
    // With standard output empty, the whole first line of standard error, trimmed, is logged as
    // the version.
    QTest::newRow("version only on standard error")
        << QByteArray() << QByteArray("  1.2.3 from stderr \nsecond\n") << 0 << "" << "yt-dlp 1.2.3 from stderr\n%1\n";
    // Printing nothing is not an error: the log says "yt-dlp " with an empty version and the
    // status stays empty.
    QTest::newRow("nothing printed") << QByteArray() << QByteArray() << 0 << "" << "yt-dlp \n%1\n";
    // A non-zero exit ignores the printed version; the log gives the path, then the error text
    // with trailing blanks cut and inner indent kept ("  boom " becomes "  boom").
    QTest::newRow("non-zero exit with error output")
        << QByteArray("2024.04.09\n") << QByteArray("Traceback\n  boom \n") << 2 << "yt-dlp did not start"
        << "yt-dlp did not start: %1\nTraceback\n  boom\n";
    QTest::newRow("non-zero exit, silent")
        << QByteArray() << QByteArray() << 1 << "yt-dlp did not start" << "yt-dlp did not start: %1\n";
    // clang-format on
}

void YtDlpSetupTest::startUpProbe()
{
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(int, exitCode);
    QFETCH(QString, status);
    QFETCH(QString, log);

    IsolatedSettings iso;
    FakeControl fake;
    fake.write("version.out", out);
    fake.write("version.err", err);
    fake.write("version.exit", QByteArray::number(exitCode));
    // The stored path is used as written after trimming.
    iso.store()->setValue(QStringLiteral("YT_DLP_PATH"),
                          QStringLiteral(" ") + fakeYtDlpPath() + QStringLiteral(" "));

    // Building the window starts the probe on the stored path.
    NuvixWindow w;

    WindowParts ui(w);
    QVERIFY(waitForStartupProbe(w));
    // The start-up probe runs --version exactly once.
    QCOMPARE(fake.versionCalls(), 1);
    QCOMPARE(ui.logText(), log.arg(fakeYtDlpPath()));
    QCOMPARE(ui.lblStatus->text(), status);
    // Start stays usable even after a failed probe.
    QVERIFY(ui.btnIngest->isEnabled());
    QCOMPARE(ui.btnIngest->text(), QStringLiteral("Start"));
    // A failing probe keeps the stored path.
    QVERIFY(!iso.store()->value(QStringLiteral("YT_DLP_PATH")).toString().isEmpty());
    w.close();
}

void YtDlpSetupTest::probeFailureReportedOnce()
{
    IsolatedSettings iso;
    FakeControl fake;
    // A file named yt-dlp without an execute bit, so the process fails to start.
    const QString notProgram = makeFile(fake.control.path(), QStringLiteral("yt-dlp"), false);
    iso.store()->setValue(QStringLiteral("YT_DLP_PATH"), notProgram);

    NuvixWindow w;

    WindowParts ui(w);
    const QString line = QStringLiteral("yt-dlp did not start: ") + notProgram + QLatin1Char('\n');
    QTRY_COMPARE_WITH_TIMEOUT(ui.lblStatus->text(), QStringLiteral("yt-dlp did not start"), WAIT_MS);
    QCOMPARE(ui.logText(), line);

    // A process that fails to start may be reported twice by Qt; the window says it once.
    ui.lblStatus->clear();
    // With the status cleared, any second failure report would set it again or add a second log
    // line within the next 200 ms.
    QVERIFY(waitForStartupProbe(w));
    QTest::qWait(200);
    QCOMPARE(ui.logText(), line);
    QCOMPARE(ui.lblStatus->text(), QString());
    w.close();
}

void YtDlpSetupTest::dialogAtFirst()
{
    DialogRig rig;
    QCOMPARE(rig.dialog.windowTitle(), QStringLiteral("Welcome Setup"));
    QCOMPARE(rig.dialog.objectName(), QStringLiteral("dlgYtDlp"));
    QCOMPARE(rig.dialog.minimumWidth(), 460);
    QVERIFY(rig.continueButton());
    QVERIFY(!rig.continueButton()->isEnabled());
    QVERIFY(rig.okLabel());
    QVERIFY(!rig.okLabel()->isVisible());
    QCOMPARE(rig.label("lblYtPath")->text(), QString());
    QCOMPARE(rig.label("lblYtError")->text(), QString());
    QVERIFY(buttonWithText(&rig.dialog, QStringLiteral("Exit")));
    QVERIFY(buttonWithText(&rig.dialog, QStringLiteral("...")));
    // Names the file the yt-dlp project publishes for Linux.
    QCOMPARE(buttonWithText(&rig.dialog, QStringLiteral("..."))->toolTip(),
             QStringLiteral("Choose yt-dlp_linux"));
    // Looks for the release name inside rich-text markup, where it appears between tags.
    bool namesReleaseFile = false;
    for (QLabel *l : rig.dialog.findChildren<QLabel *>())
        namesReleaseFile |= l->text().contains(QLatin1String(">yt-dlp_linux<"));
    QVERIFY(namesReleaseFile);

    // Continue does nothing before a file passed the check.
    rig.continueButton()->setEnabled(true);
    rig.continueButton()->click();
    QVERIFY(rig.dialog.isVisible());
    QVERIFY(rig.log.isEmpty());
    QVERIFY(!rig.store->contains(QStringLiteral("YT_DLP_PATH")));
}

void YtDlpSetupTest::dialogFileCheck_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("kind"); // "fake", or a file that is no program: "text", "missing", "folder"
    QTest::addColumn<bool>("passes");
    QTest::addColumn<QString>("pathLabel"); // %1 is the path
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<QString>("error"); // start of the error label

    // A pass shows the version line above the path, and Continue logs "yt-dlp <version>" and the
    // path.
    QTest::newRow("version printed")
        << QByteArray("2099.01.01\nextra\n") << 0 << "fake" << true << "2099.01.01\n%1" << "yt-dlp 2099.01.01\n%1\n" << "";
    // An empty answer still passes; the path label then shows only the path.
    QTest::newRow("nothing printed") << QByteArray() << 0 << "fake" << true << "%1" << "yt-dlp \n%1\n" << "";
    // Exit code 3 fails the check even though a version was printed.
    QTest::newRow("non-zero exit") << QByteArray("2099.01.01\n") << 3 << "fake" << false << "" << ""
                                   << "this file is no working yt-dlp: --version ended with code 3";
    // Only this row starts a process that fails; the error text then continues after the "(" with
    // its reason.
    QTest::newRow("executable text, no program") << QByteArray() << 0 << "text" << false << "" << ""
                                                 << "this file did not start (";
    QTest::newRow("missing file") << QByteArray() << 0 << "missing" << false << "" << ""
                                  << "this file does not exist";
    QTest::newRow("folder") << QByteArray() << 0 << "folder" << false << "" << ""
                            << "this is a folder; choose the yt-dlp file in it";
    // clang-format on
}

void YtDlpSetupTest::dialogFileCheck()
{
    QFETCH(QByteArray, out);
    QFETCH(int, exitCode);
    QFETCH(QString, kind);
    QFETCH(bool, passes);
    QFETCH(QString, pathLabel);
    QFETCH(QString, logLine);
    QFETCH(QString, error);

    FakeControl fake;
    fake.write("version.out", out);
    fake.write("version.exit", QByteArray::number(exitCode));
    QString file = fakeYtDlpPath();
    if (kind == QLatin1String("text")) {
        // Executable, but neither a binary nor a script the kernel can start.
        file = fake.control.filePath(QStringLiteral("notes.txt"));
        QFile text(file);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("just some notes\n");
        text.close();
        QVERIFY(text.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    } else if (kind == QLatin1String("missing")) {
        file = fake.control.filePath(QStringLiteral("missing"));
    } else if (kind == QLatin1String("folder")) {
        file = fake.control.path();
    }

    DialogRig rig;
    // checkFile finishes before it returns, so the labels are read right after it.
    rig.dialog.checkFile(file);
    QCOMPARE(rig.label("lblYtPath")->text(), pathLabel.isEmpty() ? QString() : pathLabel.arg(file));
    QCOMPARE(rig.okLabel()->isVisible(), passes);
    QCOMPARE(rig.continueButton()->isEnabled(), passes);
    const QString shownError = rig.label("lblYtError")->text();
    QVERIFY2(error.isEmpty() ? shownError.isEmpty() : shownError.startsWith(error), qPrintable(shownError));
    // Missing files and folders are rejected before anything is started, so only the text row may
    // say "did not start".
    QVERIFY(!shownError.contains(QLatin1String("did not start")) || kind == QLatin1String("text"));
    QCOMPARE(rig.dialog.chosenPath(), passes ? file : QString());

    // On failing rows Continue is disabled, so the click must leave the dialog open with nothing
    // logged or stored.
    rig.continueButton()->click();
    if (passes) {
        QCOMPARE(rig.dialog.result(), int(QDialog::Accepted));
        QCOMPARE(rig.log, QStringList{logLine.arg(file)});
        // Flushed: a fresh reader sees it.
        QCOMPARE(rig.iso.store()->value(QStringLiteral("YT_DLP_PATH")).toString(), file);
    } else {
        QVERIFY(rig.dialog.isVisible());
        QVERIFY(rig.log.isEmpty());
        QVERIFY(!rig.iso.store()->contains(QStringLiteral("YT_DLP_PATH")));
    }
}

void YtDlpSetupTest::releaseFileWithoutExecuteBit_data()
{
    // clang-format off
    QTest::addColumn<bool>("ownFile");
    QTest::newRow("the user's own download") << true;
    QTest::newRow("another user's file") << false;
    // clang-format on
}

void YtDlpSetupTest::releaseFileWithoutExecuteBit()
{
    QFETCH(bool, ownFile);

    FakeControl fake;
    fake.write("version.out", "2099.01.01\n");
    // As a browser saves it: the release name, read and write only.
    QTemporaryDir downloads;
    const QString file = downloads.filePath(QStringLiteral("yt-dlp_linux"));
    QVERIFY(QFile::copy(fakeYtDlpPath(), file));
    // rw-r--r--, as a browser leaves a download: readable by all, executable by none.
    QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                            | QFile::ReadOther));
    if (!ownFile) {
        if (::getuid() != 0)
            QSKIP("giving a file to another user needs root");
        // Gives the file to another uid and group, so the test user cannot change its mode.
        QCOMPARE(::chown(QFile::encodeName(file).constData(), 65534, 65534), 0);
    }

    DialogRig rig;
    rig.dialog.checkFile(file);
    const QFile::Permissions permissions = QFile::permissions(file);
    if (ownFile) {
        QCOMPARE(rig.dialog.chosenPath(), file);
        // The dialog set the execute bit itself before running the file.
        QVERIFY(rig.dialog.madeChosenExecutable());
        // chmod +x: execute wherever reading is allowed.
        QVERIFY(permissions & QFile::ExeOwner);
        QVERIFY(permissions & QFile::ExeGroup);
        QVERIFY(permissions & QFile::ExeOther);
        QCOMPARE(rig.label("lblYtPath")->text(),
                 QStringLiteral("2099.01.01\n") + file
                     + QStringLiteral("\n(it was not executable; execute bit set)"));
        QCOMPARE(rig.label("lblYtError")->text(), QString());
        // Continue logs two lines: the version and path first, then the note that the execute bit
        // was set.
        rig.continueButton()->click();
        QCOMPARE(rig.log, (QStringList{QStringLiteral("yt-dlp 2099.01.01\n") + file + QLatin1Char('\n'),
                                       QStringLiteral("execute bit set on ") + file + QLatin1Char('\n')}));
        QCOMPARE(rig.iso.store()->value(QStringLiteral("YT_DLP_PATH")).toString(), file);
        // Checked again, it needs nothing more.
        rig.dialog.checkFile(file);
        // The second check finds the bit already set and changes nothing.
        QVERIFY(!rig.dialog.madeChosenExecutable());
    } else {
        QCOMPARE(rig.dialog.chosenPath(), QString());
        QVERIFY(!(permissions & QFile::ExeOwner));
        QCOMPARE(rig.label("lblYtError")->text(),
                 QStringLiteral("this file is not executable and belongs to another user: "
                                "make it executable (chmod +x) or copy it into your home folder"));
        QVERIFY(!rig.continueButton()->isEnabled());
    }
    // Two --version calls for the own file (one per check); none when the file cannot be made
    // executable, since it is never run.
    QCOMPARE(fake.versionCalls(), ownFile ? 2 : 0);
}

void YtDlpSetupTest::fileDialogOffersReleaseFile()
{
    FakeControl fake;
    fake.write("version.out", "2099.01.01\n");
    QTemporaryDir downloads;
    const QString file = downloads.filePath(QStringLiteral("yt-dlp_linux"));
    QVERIFY(QFile::copy(fakeYtDlpPath(), file));
    // Owner read and write only, so choosing it also needs the execute bit set.
    QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner));
    DialogRig rig;

    ModalWatchdog watchdog;
    QStringList filters;
    // Runs when the file dialog shows modally: records its filters, points it at the downloads
    // folder, selects the file and accepts.
    whenModalShows("QFileDialog", [&](QWidget *widget) {
        auto *files = static_cast<QFileDialog *>(widget);
        filters = files->nameFilters();
        if (QWidget *focused = files->focusWidget())
            focused->clearFocus();
        files->setDirectory(downloads.path());
        files->selectFile(file);
        static_cast<QDialog *>(files)->accept();
    });
    buttonWithText(&rig.dialog, QStringLiteral("..."))->click();
    // The yt-dlp filter comes first, then All files.
    QCOMPARE(filters, (QStringList{QStringLiteral("yt-dlp (yt-dlp*)"), QStringLiteral("All files (*)")}));
    // The first filter shows the release file and a browser's renamed copy.
    QCOMPARE(QDir(downloads.path()).entryList({QStringLiteral("yt-dlp*")}, QDir::Files),
             QStringList{QStringLiteral("yt-dlp_linux")});
    // Accepting the file dialog runs the check at once, so the path is already chosen and Continue
    // is enabled.
    QCOMPARE(rig.dialog.chosenPath(), file);
    QVERIFY(rig.continueButton()->isEnabled());
}

void YtDlpSetupTest::helpLinkIsLocal()
{
    DialogRig rig;
    QString href;
    const auto labels = rig.dialog.findChildren<QLabel *>();
    for (QLabel *l : labels) {
        // Takes the single-quoted href in front of the "here" link text; if several labels match,
        // the last one found is used.
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("href='([^']*)'>here")).match(l->text());
        if (m.hasMatch())
            href = m.captured(1);
    }
    const QUrl url(href);
    // The help page must be a file on disk, opened at its yt-dlp anchor, and must name the release
    // file.
    QVERIFY2(url.isLocalFile(), qPrintable(href));
    QCOMPARE(url.fragment(), QStringLiteral("yt-dlp"));
    QFile page(url.toLocalFile());
    QVERIFY2(page.open(QIODevice::ReadOnly), qPrintable(url.toLocalFile()));
    const QByteArray html = page.readAll();
    QVERIFY(html.contains("id=\"yt-dlp\""));
    QVERIFY(html.contains("yt-dlp_linux"));
}

void YtDlpSetupTest::failedCheckAfterGoodOne()
{
    FakeControl fake;
    fake.write("version.out", "2099.01.01\n");
    DialogRig rig;
    rig.dialog.checkFile(fakeYtDlpPath());
    QVERIFY(rig.continueButton()->isEnabled());

    // A failed check wipes the earlier good one: path, version, both labels and Continue.
    rig.dialog.checkFile(fake.control.filePath(QStringLiteral("missing")));
    QVERIFY(!rig.continueButton()->isEnabled());
    QVERIFY(!rig.okLabel()->isVisible());
    QCOMPARE(rig.label("lblYtPath")->text(), QString());
    QCOMPARE(rig.label("lblYtError")->text(), QStringLiteral("this file does not exist"));
    QCOMPARE(rig.dialog.chosenPath(), QString());
    QCOMPARE(rig.dialog.chosenVersion(), QString());
    rig.continueButton()->click();
    QVERIFY(rig.dialog.isVisible());
    QVERIFY(rig.log.isEmpty());
}

void YtDlpSetupTest::fileDialogChoiceAndCancel()
{
    FakeControl fake;
    fake.write("version.out", "2099.01.01\n");
    DialogRig rig;
    QPushButton *choose = buttonWithText(&rig.dialog, QStringLiteral("..."));

    ModalWatchdog watchdog;
    whenModalShows("QFileDialog", [](QWidget *widget) {
        auto *files = static_cast<QFileDialog *>(widget);
        // selectFile leaves the name field alone while it has the focus.
        if (QWidget *focused = files->focusWidget())
            focused->clearFocus();
        files->selectFile(fakeYtDlpPath());
        static_cast<QDialog *>(files)->accept(); // QFileDialog hides accept()
    });
    choose->click();
    QCOMPARE(rig.dialog.chosenPath(), fakeYtDlpPath());
    QCOMPARE(rig.dialog.chosenVersion(), QStringLiteral("2099.01.01"));
    // One --version call, from the check of the chosen file.
    QCOMPARE(fake.versionCalls(), 1);

    // Cancelling the file dialog keeps the earlier choice.
    whenModalShows("QFileDialog", [](QWidget *files) { static_cast<QDialog *>(files)->reject(); });
    choose->click();
    QCOMPARE(rig.dialog.chosenPath(), fakeYtDlpPath());
    QVERIFY(rig.continueButton()->isEnabled());
    QVERIFY(rig.okLabel()->isVisible());
    // Cancelling runs no check, so the count stays at 1.
    QCOMPARE(fake.versionCalls(), 1);
}

void YtDlpSetupTest::startUpWithoutYtDlp_data()
{
    // clang-format off
    QTest::addColumn<bool>("choose");
    QTest::addColumn<QString>("version");
    QTest::newRow("dialog closed") << false << "2099.01.01";
    QTest::newRow("file chosen") << true << "2099.01.01";
    QTest::newRow("old file chosen") << true << "2020.01.01";
    // clang-format on
}

void YtDlpSetupTest::startUpWithoutYtDlp()
{
    QFETCH(bool, choose);
    QFETCH(QString, version);

    IsolatedSettings iso;
    // Empty settings plus the empty PATH from FakeControl leave nothing to find, so the setup
    // dialog appears during the window's construction.
    iso.clearStore();
    FakeControl fake;
    fake.write("version.out", version.toUtf8() + '\n');
    ModalWatchdog watchdog;
    // Closes the dialog, or checks the fake and presses Continue, depending on the row.
    whenModalShows("WelcomeSetupDialog", [choose](QWidget *widget) {
        auto *dialog = static_cast<WelcomeSetupDialog *>(widget);
        if (!choose) {
            dialog->reject();
            return;
        }
        dialog->checkFile(fakeYtDlpPath());
        buttonWithText(dialog, QStringLiteral("Continue \u00bb"))->click();
    });

    NuvixWindow w;

    WindowParts ui(w);
    // Neither closing nor choosing asks the program to quit.
    QVERIFY(!w.quitAtStartRequested());
    // No version probe follows the dialog.
    QVERIFY(w.findChildren<QProcess *>().isEmpty());
    const int days = ytDlpAgeDays(version, QDate::currentDate());
    if (choose) {
        const QString chosenLine =
            QStringLiteral("yt-dlp ") + version + QLatin1Char('\n') + fakeYtDlpPath() + QLatin1Char('\n');
        // The expected text depends on ytDlpIsOld, not on fixed dates: 2099.01.01 lies ahead of
        // today, 2020.01.01 years back.
        if (ytDlpIsOld(days)) {
            // The chosen file's age is said like the probe's.
            const bool selfUpdate = ytDlpCanSelfUpdate(fakeYtDlpPath());
            QCOMPARE(ui.logText(),
                     chosenLine
                         + ytDlpAgeAdvice(version, days, fakeYtDlpPath(), selfUpdate,
                                          QCoreApplication::applicationDirPath(), ui.settings->fileName()));
            QCOMPARE(ui.lblStatus->text(), ytDlpAgeStatus(days, selfUpdate));
        } else {
            QCOMPARE(ui.logText(), chosenLine);
            QCOMPARE(ui.lblStatus->text(), QString());
        }
        QCOMPARE(iso.store()->value(QStringLiteral("YT_DLP_PATH")).toString(), fakeYtDlpPath());
        // The stored path is what findYtDlp returns on the next start.
        QCOMPARE(findYtDlp(iso.store()->value(QStringLiteral("YT_DLP_PATH")).toString(),
                           QCoreApplication::applicationDirPath()),
                 fakeYtDlpPath());
        // Only the dialog's check ran --version; the window did not probe again.
        QCOMPARE(fake.versionCalls(), 1);
    } else {
        QCOMPARE(ui.logText(), QString::fromLatin1(NO_YT_DLP) + QLatin1Char('\n'));
        QCOMPARE(ui.lblStatus->text(), QString::fromLatin1(NO_YT_DLP));
        // Without yt-dlp, Start still stays enabled.
        QVERIFY(ui.btnIngest->isEnabled());
        QVERIFY(!iso.store()->contains(QStringLiteral("YT_DLP_PATH")));
    }
    w.close();
}

void YtDlpSetupTest::oldYtDlpAtStartUp()
{
    IsolatedSettings iso;
    FakeControl fake;
    fake.write("version.out", "2020.01.01\n");
    // A copy the user owns and may replace, so "yt-dlp -U" is the advice.
    QTemporaryDir mine;
    const QString path = mine.filePath(QStringLiteral("yt-dlp_linux"));
    QVERIFY(QFile::copy(fakeYtDlpPath(), path));
    iso.store()->setValue(QStringLiteral("YT_DLP_PATH"), path);

    NuvixWindow w;

    WindowParts ui(w);
    QVERIFY(waitForStartupProbe(w));
    // 2020.01.01 is more than 2000 days back, so it is surely old.
    const int days = ytDlpAgeDays(QStringLiteral("2020.01.01"), QDate::currentDate());
    QVERIFY(days > 2000);
    // The status is set after the probe finishes, so it is waited for.
    QTRY_COMPARE_WITH_TIMEOUT(ui.lblStatus->text(),
                              QStringLiteral("yt-dlp is %1 days old: update it (yt-dlp -U)").arg(days),
                              WAIT_MS);
    QVERIFY(ui.btnIngest->isEnabled());
    // The probe's own line stays first; the advice follows once.
    const QString advice =
        QStringLiteral("yt-dlp 2020.01.01 is %1 days old; video sites change every few weeks and an "
                       "old yt-dlp fails on them.\nUpdate it: %2 -U\n")
            .arg(days)
            .arg(path);
    QCOMPARE(ui.logText(), QStringLiteral("yt-dlp 2020.01.01\n") + path + QLatin1Char('\n') + advice);
    QTest::qWait(200);
    // 200 ms later the advice still appears only once.
    QCOMPARE(ui.logText().count(advice), 1);
    w.close();
}

void YtDlpSetupTest::exitAtStartUp()
{
    IsolatedSettings iso;
    iso.clearStore();
    FakeControl fake;
    bool exitSignalled = false;
    ModalWatchdog watchdog;
    // Connects to exitChosen before clicking Exit, so the signal is seen; this all happens while
    // the window is being constructed.
    whenModalShows("WelcomeSetupDialog", [&exitSignalled](QWidget *widget) {
        auto *dialog = static_cast<WelcomeSetupDialog *>(widget);
        QObject::connect(dialog, &WelcomeSetupDialog::exitChosen, [&exitSignalled] { exitSignalled = true; });
        buttonWithText(dialog, QStringLiteral("Exit"))->click();
    });

    NuvixWindow w;

    WindowParts ui(w);
    QVERIFY(exitSignalled);
    // Exit asks to quit, and leaves the window hidden, no process running and nothing stored.
    QVERIFY(w.quitAtStartRequested());
    QVERIFY(!w.isVisible());
    QVERIFY(w.findChildren<QProcess *>().isEmpty());
    QVERIFY(!iso.store()->contains(QStringLiteral("YT_DLP_PATH")));
    w.close();
}

// QTEST_MAIN creates a QApplication, which the window and dialogs need.
QTEST_MAIN(YtDlpSetupTest)
#include "yt_dlp_setup_test.moc"
