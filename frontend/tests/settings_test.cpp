/*
 * Qt Test cases for how the main window loads, saves and protects its settings store. Each case
 * builds an IsolatedSettings first, seeds it through putValues, then constructs the window and
 * inspects its widgets through WindowParts. The cases pin down which keys are read and trimmed on
 * load, which user actions are save points and which are not, and how an older combined address is
 * split into host and port. They also check how the store's folder and file permissions are
 * narrowed to the owner. Values must be stored and synced before the window is built, because each
 * case checks the loaded fields right after construction.
 */
#include "isolated_settings.h"
#include "nuvix_window.h"
#include "relay_session.h"
#include "settings_privacy.h"
#include "slate_chooser.h"
#include "window_parts.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Store keys the window reads and writes; the tests set them directly to stand for what an earlier
// session left behind.
const QString KEY_URL = QStringLiteral("NUVIX_URL");
const QString KEY_STREAMID = QStringLiteral("NUVIX_STREAMID");
const QString KEY_SRTHOST = QStringLiteral("NUVIX_SRTHOST");
const QString KEY_SRTPORT = QStringLiteral("NUVIX_SRTPORT");
const QString KEY_SRTURL = QStringLiteral("NUVIX_SRTURL");
const QString KEY_MAX_HEIGHT = QStringLiteral("NUVIX_MAX_HEIGHT");
const QString KEY_ALWAYS_ON = QStringLiteral("NUVIX_ALWAYS_ON");

// Keys a save writes, which savePoints checks are all absent after a non-saving action; KEY_SRTURL
// is left out because a save leaves it in place.
const QStringList FIELD_KEYS = {KEY_URL,     KEY_STREAMID,   KEY_SRTHOST,
                                KEY_SRTPORT, KEY_MAX_HEIGHT, KEY_ALWAYS_ON};

// Writes each entry and syncs, so a window built afterwards reads them from the store; an empty
// map writes nothing but still syncs.
void putValues(const IsolatedSettings &iso, const QVariantMap &values)
{
    auto s = iso.store();
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        s->setValue(it.key(), it.value());
    s->sync();
}

// Permission bits of path (without following a link); -1 when it is missing.
int modeOf(const QString &path)
{
    // Zero-initialised so no field is indeterminate before lstat fills it.
    struct stat info
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // Masks off the file-type bits and keeps permission, setuid, setgid and sticky bits, so a
    // regular file compares directly with a value like 0644.
    return int(info.st_mode & 07777);
}

// Unlike modeOf this follows symbolic links; any chmod failure returns false so callers can
// QVERIFY it.
bool setMode(const QString &path, int mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

} // namespace

// Each private slot is one test; a slot with a _data twin runs once per row the twin adds.
class SettingsTest : public QObject
{
    Q_OBJECT

private slots:
    void firstStartShowsDefaults();
    void loadsStoredFields_data();
    void loadsStoredFields();
    void loadingWritesNothing();
    void savePoints_data();
    void savePoints();
    void emptyClipboardEmptiesLink();
    void olderAddressIsMigratedOnNextSave();
    void srtModeSavedAndRestored();
    void slatePictureSavedAndRestored();
    void privacyOfTheStore_data();
    void privacyOfTheStore();
    void windowKeepsTheStorePrivate();
};

// These defaults are also what loadsStoredFields expects for any field its row leaves out.
void SettingsTest::firstStartShowsDefaults()
{
    IsolatedSettings iso;
    NuvixWindow w;
    WindowParts ui(w);
    QCOMPARE(ui.edtLink->text(), QString());
    QCOMPARE(ui.edtStreamId->text(), QString());
    QCOMPARE(ui.edtHost->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(ui.edtPort->text(), QStringLiteral("9001"));
    QCOMPARE(ui.cmbQuality->currentText(), QStringLiteral("max"));
    QCOMPARE(ui.cmbQuality->currentData().toInt(), 0);
    QVERIFY(!ui.chkAlwaysOn->isChecked());
}

void SettingsTest::loadsStoredFields_data()
{
    // clang-format off
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("streamId");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("quality");
    QTest::addColumn<bool>("alwaysOn");

    QTest::newRow("all fields")
        << QVariantMap{{KEY_URL, "https://v.example/w"}, {KEY_STREAMID, "cam"}, {KEY_SRTHOST, "10.0.0.2"},
                       {KEY_SRTPORT, "7000"}, {KEY_MAX_HEIGHT, 1080}, {KEY_ALWAYS_ON, true}}
        << "https://v.example/w" << "cam" << "10.0.0.2" << "7000" << "1080" << true;
    // Link and stream id are shown exactly as stored, while host and port are trimmed, so " 7 "
    // shows as 7.
    QTest::newRow("link and id not trimmed on load, host and port trimmed")
        << QVariantMap{{KEY_URL, " l "}, {KEY_STREAMID, " s "}, {KEY_SRTHOST, " h "}, {KEY_SRTPORT, " 7 "}}
        << " l " << " s " << "h" << "7" << "max" << false;
    QTest::newRow("host without port")
        << QVariantMap{{KEY_SRTHOST, "relay.example"}} << "" << "" << "relay.example" << "9001" << "max" << false;
    QTest::newRow("port without host")
        << QVariantMap{{KEY_SRTHOST, ""}, {KEY_SRTPORT, "7000"}} << "" << "" << "127.0.0.1" << "7000" << "max" << false;
    QTest::newRow("older address only")
        << QVariantMap{{KEY_SRTURL, "srt://192.168.1.2:7000?streamid=old"}, {KEY_STREAMID, "new"}}
        << "" << "new" << "192.168.1.2" << "7000" << "max" << false;
    QTest::newRow("older address behind blank host and port")
        << QVariantMap{{KEY_SRTURL, "192.168.1.3:7100"}, {KEY_SRTHOST, " "}, {KEY_SRTPORT, ""}}
        << "" << "" << "192.168.1.3" << "7100" << "max" << false;
    // Once a port is stored the older address is used for neither field, so the host stays at its
    // default.
    QTest::newRow("older address ignored once a port is stored")
        << QVariantMap{{KEY_SRTURL, "srt://192.168.1.2:7000"}, {KEY_SRTPORT, "6000"}}
        << "" << "" << "127.0.0.1" << "6000" << "max" << false;
    // Stored heights select combo entries by text: 2160 shows as 4K and 720 as 720.
    QTest::newRow("4K") << QVariantMap{{KEY_MAX_HEIGHT, 2160}} << "" << "" << "127.0.0.1" << "9001" << "4K" << false;
    QTest::newRow("720") << QVariantMap{{KEY_MAX_HEIGHT, 720}} << "" << "" << "127.0.0.1" << "9001" << "720" << false;
    // Only known heights select an entry; 1440 and a non-numeric value both fall back to max.
    QTest::newRow("unknown height")
        << QVariantMap{{KEY_MAX_HEIGHT, 1440}} << "" << "" << "127.0.0.1" << "9001" << "max" << false;
    QTest::newRow("non-numeric height")
        << QVariantMap{{KEY_MAX_HEIGHT, "tall"}} << "" << "" << "127.0.0.1" << "9001" << "max" << false;
    // clang-format on
}

void SettingsTest::loadsStoredFields()
{
    QFETCH(QVariantMap, stored);
    QFETCH(QString, link);
    QFETCH(QString, streamId);
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, quality);
    QFETCH(bool, alwaysOn);

    // The store is seeded before the window exists, since the assertions below run straight after
    // construction.
    IsolatedSettings iso;
    putValues(iso, stored);
    NuvixWindow w;
    WindowParts ui(w);
    QCOMPARE(ui.edtLink->text(), link);
    QCOMPARE(ui.edtStreamId->text(), streamId);
    QCOMPARE(ui.edtHost->text(), host);
    QCOMPARE(ui.edtPort->text(), port);
    QCOMPARE(ui.cmbQuality->currentText(), quality);
    QCOMPARE(ui.chkAlwaysOn->isChecked(), alwaysOn);
}

void SettingsTest::loadingWritesNothing()
{
    // A stored "always on" is restored without being written back, and an older
    // address is not migrated until a save point.
    IsolatedSettings iso;
    // The spaced URL checks that loading does not write the link back trimmed.
    putValues(iso, {{KEY_ALWAYS_ON, true}, {KEY_SRTURL, "srt://10.9.9.9:7000"}, {KEY_URL, " spaced "}});
    // Keys before the window exists; showing and closing it must leave them unchanged.
    const QStringList before = iso.storedKeys();
    {
        NuvixWindow w;
        WindowParts ui(w);
        QVERIFY(ui.chkAlwaysOn->isChecked());
        QCOMPARE(ui.edtHost->text(), QStringLiteral("10.9.9.9"));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.close();
    }
    // Closing the window is not a save point, so the keys are as they were.
    QCOMPARE(iso.storedKeys(), before);
    QCOMPARE(iso.store()->value(KEY_URL).toString(), QStringLiteral(" spaced "));
}

// Each row names an action, whether it must save, and the link then stored; rows that do not save
// never compare their empty link.
void SettingsTest::savePoints_data()
{
    // clang-format off
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("saves");
    QTest::addColumn<QString>("storedLink");

    QTest::newRow("paste") << "paste" << true << "https://v.example/pasted";
    QTest::newRow("clear") << "clear" << true << "";
    // Ticking saves the typed link trimmed, because no paste happens in this row.
    QTest::newRow("tick always on") << "tick" << true << "https://v.example/typed";
    QTest::newRow("typing") << "type" << false << "";
    QTest::newRow("quality change") << "quality" << false << "";
    QTest::newRow("closing the window") << "close" << false << "";
    // clang-format on
}

void SettingsTest::savePoints()
{
    QFETCH(QString, action);
    QFETCH(bool, saves);
    QFETCH(QString, storedLink);

    IsolatedSettings iso;
    NuvixWindow w;
    WindowParts ui(w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    // Surrounding whitespace lets the checks below tell the trimmed stored values from the
    // untouched widget text.
    ui.edtLink->setText(QStringLiteral("  https://v.example/typed \t"));
    ui.edtStreamId->setText(QStringLiteral(" cam 1 "));
    ui.edtHost->setText(QStringLiteral(" 10.0.0.7 "));
    ui.edtPort->setText(QStringLiteral(" 7000 "));
    // 1080 is chosen before the action so a save records 1080, while the quality row switches to
    // 720 without saving.
    ui.cmbQuality->setCurrentIndex(ui.cmbQuality->findText(QStringLiteral("1080")));
    QGuiApplication::clipboard()->setText(QStringLiteral("\n  https://v.example/pasted  \r\n"));

    if (action == QLatin1String("paste")) {
        QTest::mouseClick(ui.btnPaste, Qt::LeftButton);
        QCOMPARE(ui.edtLink->text(), QStringLiteral("https://v.example/pasted"));
        // Paste leaves focus in the link field.
        QCOMPARE(w.focusWidget(), static_cast<QWidget *>(ui.edtLink));
    } else if (action == QLatin1String("clear")) {
        // Focus is moved away first, so the check below shows that Clear moves focus back to the
        // link field.
        ui.edtHost->setFocus();
        QTest::mouseClick(ui.btnClear, Qt::LeftButton);
        QCOMPARE(ui.edtLink->text(), QString());
        QCOMPARE(w.focusWidget(), static_cast<QWidget *>(ui.edtLink));
    } else if (action == QLatin1String("tick")) {
        QTest::mouseClick(ui.chkAlwaysOn, Qt::LeftButton);
        QVERIFY(ui.chkAlwaysOn->isChecked());
    } else if (action == QLatin1String("type")) {
        ui.edtStreamId->setFocus();
        QTest::keyClicks(ui.edtStreamId, QStringLiteral("xyz"));
    } else if (action == QLatin1String("quality")) {
        ui.cmbQuality->setCurrentIndex(ui.cmbQuality->findText(QStringLiteral("720")));
    } else if (action == QLatin1String("close")) {
        // The window object lives on after close; closing alone must not save.
        w.close();
    }

    auto s = iso.store();
    if (!saves) {
        // The key is passed as the message so a failure names which one was written.
        for (const QString &key : FIELD_KEYS)
            QVERIFY2(!s->contains(key), qPrintable(key));
        return;
    }
    // A saving action writes every field, not only the one it touched.
    QCOMPARE(s->value(KEY_URL).toString(), storedLink);
    QCOMPARE(s->value(KEY_STREAMID).toString(), QStringLiteral("cam 1"));
    QCOMPARE(s->value(KEY_SRTHOST).toString(), QStringLiteral("10.0.0.7"));
    QCOMPARE(s->value(KEY_SRTPORT).toString(), QStringLiteral("7000"));
    QCOMPARE(s->value(KEY_MAX_HEIGHT).toInt(), 1080);
    // Only the tick row stores always-on true; paste and clear store the unticked state.
    QCOMPARE(s->value(KEY_ALWAYS_ON).toBool(), action == QLatin1String("tick"));
    // Saving stores trimmed text but leaves the fields as typed.
    QCOMPARE(ui.edtStreamId->text(), QStringLiteral(" cam 1 "));
    QCOMPARE(ui.edtHost->text(), QStringLiteral(" 10.0.0.7 "));
    QCOMPARE(ui.edtPort->text(), QStringLiteral(" 7000 "));

    // Unticking is a save point too and writes false back.
    if (action == QLatin1String("tick")) {
        QTest::mouseClick(ui.chkAlwaysOn, Qt::LeftButton);
        QCOMPARE(iso.store()->value(KEY_ALWAYS_ON).toBool(), false);
    }
}

// Pasting from an empty clipboard still saves: the stored link becomes empty rather than staying
// as before.
void SettingsTest::emptyClipboardEmptiesLink()
{
    IsolatedSettings iso;
    putValues(iso, {{KEY_URL, "https://v.example/old"}});
    NuvixWindow w;
    WindowParts ui(w);
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(ui.btnPaste, Qt::LeftButton);
    QCOMPARE(ui.edtLink->text(), QString());
    QCOMPARE(iso.store()->value(KEY_URL).toString(), QString());
}

void SettingsTest::olderAddressIsMigratedOnNextSave()
{
    IsolatedSettings iso;
    putValues(iso, {{KEY_SRTURL, "srt://192.168.1.2:7000?streamid=x"}});
    {
        NuvixWindow w;
        WindowParts ui(w);
        // Clear serves only as a save point; the window is destroyed at the end of the scope
        // before the store is read.
        QTest::mouseClick(ui.btnClear, Qt::LeftButton);
    }
    auto s = iso.store();
    QCOMPARE(s->value(KEY_SRTHOST).toString(), QStringLiteral("192.168.1.2"));
    QCOMPARE(s->value(KEY_SRTPORT).toString(), QStringLiteral("7000"));
    // Migration adds host and port keys but leaves the older key as it was.
    QCOMPARE(s->value(KEY_SRTURL).toString(), QStringLiteral("srt://192.168.1.2:7000?streamid=x"));

    // From now on the older address is no longer consulted.
    s->setValue(KEY_SRTURL, QStringLiteral("srt://10.10.10.10:5555"));
    // Changing the older key after migration must have no effect, since host and port are now
    // stored.
    s->sync();
    NuvixWindow again;
    WindowParts parts(again);
    QCOMPARE(parts.edtHost->text(), QStringLiteral("192.168.1.2"));
    QCOMPARE(parts.edtPort->text(), QStringLiteral("7000"));
}

void SettingsTest::srtModeSavedAndRestored()
{
    IsolatedSettings iso;
    // Keys for transfer type, mode, latency and passphrase; the last block checks they are removed
    // again when the defaults file, caller and two empty fields are saved.
    const QStringList modeKeys = {"NUVIX_SRT_TRANSTYPE", "NUVIX_SRT_MODE", "NUVIX_SRT_LATENCY",
                                  "NUVIX_SRT_PASSPHRASE"};
    {
        NuvixWindow w;
        WindowParts ui(w);
        // A store of old: file mode as a caller.
        QCOMPARE(ui.cmbSrtTransfer->currentText(), QStringLiteral("file"));
        QCOMPARE(ui.cmbSrtMode->currentText(), QStringLiteral("caller"));
        QCOMPARE(ui.edtLatency->text(), QString());
        QCOMPARE(ui.edtPassphrase->text(), QString());
        // An empty host with a non-default port checks that a listener's restore keeps the host
        // empty instead of falling back to 127.0.0.1.
        ui.edtHost->setText(QString());
        ui.edtPort->setText(QStringLiteral("9100"));
        // Index 1 of each combo is live and listener, as the second window confirms.
        ui.cmbSrtTransfer->setCurrentIndex(1);
        ui.cmbSrtMode->setCurrentIndex(1);
        ui.edtLatency->setText(QStringLiteral("300"));
        ui.edtPassphrase->setText(QStringLiteral("0123456789"));
        // A start is a save point, even one refused at once.
        ui.btnIngest->click();
        // The refusal comes from the empty link, yet the fields were already saved.
        QCOMPARE(ui.lblStatus->text(), QStringLiteral("enter a URL"));
    }
    for (const QString &key : modeKeys)
        QVERIFY2(iso.storedKeys().contains(key), qPrintable(key));
    {
        NuvixWindow w;
        WindowParts ui(w);
        QCOMPARE(ui.cmbSrtTransfer->currentText(), QStringLiteral("live"));
        QCOMPARE(ui.cmbSrtMode->currentText(), QStringLiteral("listener"));
        QCOMPARE(ui.edtLatency->text(), QStringLiteral("300"));
        QCOMPARE(ui.edtPassphrase->text(), QStringLiteral("0123456789"));
        // A listener keeps its empty host: it waits on every address.
        QCOMPARE(ui.edtHost->text(), QString());
        QCOMPARE(ui.edtPort->text(), QStringLiteral("9100"));

        // Index 0 and cleared fields return every mode setting to its default, which this save
        // must remove from the store.
        ui.cmbSrtTransfer->setCurrentIndex(0);
        ui.cmbSrtMode->setCurrentIndex(0);
        ui.edtLatency->clear();
        ui.edtPassphrase->clear();
        ui.btnIngest->click();
    }
    // Back to the default mode: the store has no key of it, as before.
    for (const QString &key : modeKeys)
        QVERIFY2(!iso.storedKeys().contains(key), qPrintable(key));
}

// The slate picture is kept as soon as it is chosen, reaches the job of the next
// start, and its key goes when the built-in slate is chosen again.
void SettingsTest::slatePictureSavedAndRestored()
{
    IsolatedSettings iso;
    const QString key = QStringLiteral("NUVIX_SLATE_IMAGE");
    const QString picture = QStringLiteral("/srv/pictures/slate.png");
    {
        NuvixWindow w;
        // The chooser is found by its object name.
        auto *slate = w.findChild<SlateChooser *>(QStringLiteral("btnSlate"));
        QVERIFY(slate);
        QCOMPARE(slate->path(), QString());
        QVERIFY(!slate->clearAction()->isEnabled());
        QString answer;
        // The file dialog is replaced by a lambda returning answer, so the test drives both a
        // cancel (empty string) and a choice without a dialog.
        slate->setFileAsker([&answer](QWidget *) { return answer; });
        // A cancelled dialog chooses nothing.
        slate->chooseAction()->trigger();
        // An empty answer leaves the key unwritten.
        QVERIFY(!iso.storedKeys().contains(key));
        answer = picture;
        slate->chooseAction()->trigger();
        QCOMPARE(iso.store()->value(key).toString(), picture);
        // The choice reaches the relay session's job as well as the store.
        QCOMPARE(w.relaySession()->job().slateImage, picture);
        QVERIFY(slate->toolTip().contains(picture));
    }
    {
        NuvixWindow w;
        auto *slate = w.findChild<SlateChooser *>(QStringLiteral("btnSlate"));
        QCOMPARE(slate->path(), picture);
        // The clear action is enabled only while a picture is set.
        QVERIFY(slate->clearAction()->isEnabled());
        slate->clearAction()->trigger();
        QCOMPARE(w.relaySession()->job().slateImage, QString());
    }
    // Clearing removed the key from the store.
    QVERIFY(!iso.storedKeys().contains(key));
}

void SettingsTest::privacyOfTheStore_data()
{
    // clang-format off
    // Modes found before (-1: missing), and what is then logged and left.
    QTest::addColumn<int>("folderBefore");
    QTest::addColumn<int>("fileBefore");
    QTest::addColumn<bool>("createFolder");
    QTest::addColumn<QString>("logged");   // "%1" folder, "%2" file
    QTest::addColumn<int>("folderAfter");
    QTest::addColumn<int>("fileAfter");

    // Both are narrowed and logged, folder before file, each with its old mode in octal.
    QTest::newRow("both readable by all") << 0755 << 0644 << false
                                          << "%1 (was 0755), %2 (was 0644)" << 0700 << 0600;
    QTest::newRow("group may write the file") << 0700 << 0660 << false << "%2 (was 0660)" << 0700 << 0600;
    QTest::newRow("folder open to others") << 0777 << 0600 << false << "%1 (was 0777)" << 0700 << 0600;
    QTest::newRow("private already") << 0700 << 0600 << false << "" << 0700 << 0600;
    // Permissions already narrower than owner-only are left as found and not logged.
    QTest::newRow("narrower than usual stays") << 0500 << 0400 << false << "" << 0500 << 0400;
    // A missing file is not created; only the folder is narrowed and logged.
    QTest::newRow("no file yet") << 0755 << -1 << false << "%1 (was 0755)" << 0700 << -1;
    QTest::newRow("no folder, not made") << -1 << -1 << false << "" << -1 << -1;
    // With createFolder set, a missing folder is made with mode 0700 and nothing is logged.
    QTest::newRow("no folder, made private") << -1 << -1 << true << "" << 0700 << -1;
    // clang-format on
}

void SettingsTest::privacyOfTheStore()
{
    QFETCH(int, folderBefore);
    QFETCH(int, fileBefore);
    QFETCH(bool, createFolder);
    QFETCH(QString, logged);
    QFETCH(int, folderAfter);
    QFETCH(int, fileAfter);
    // Under umask 022 new files come out group- and world-readable; the guard restores the
    // caller's mask when the test ends.
    const mode_t oldMask = ::umask(022);
    auto restoreMask = qScopeGuard([&] { ::umask(oldMask); });
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString folder = home.filePath("Orvanta");
    const QString file = folder + "/Nuvix.conf";
    if (folderBefore >= 0) {
        QVERIFY(QDir().mkpath(folder));
        if (fileBefore >= 0) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The file holds a passphrase line like a real store, though only its mode is checked.
            f.write("[General]\nNUVIX_SRT_PASSPHRASE=secret passphrase\n");
            f.close();
            QVERIFY(setMode(file, fileBefore));
        }
        // The folder's mode is set after the file is written, since a mode like 0500 would forbid
        // creating the file.
        QVERIFY(setMode(folder, folderBefore));
    }
    const QString line = makeSettingsPrivate(file, createFolder);
    // The owner needs the folder back to clean up.
    auto reopen = qScopeGuard([&] { setMode(folder, 0700); });
    // An empty expected log means nothing changed; otherwise %1 and %2 become the real paths, so
    // row two expects the file path followed by (was 0660).
    if (logged.isEmpty())
        QCOMPARE(line, QString());
    else
        QCOMPARE(line, "settings: made private to their owner, as they hold SRT passphrases: "
                           + QString(logged).replace("%1", folder).replace("%2", file) + "\n");
    QCOMPARE(modeOf(folder), folderAfter);
    // The file's mode is only readable when the folder gives its owner search permission (bit
    // 0100); a missing folder skips the check.
    if (folderAfter >= 0 && (folderAfter & 0100))
        QCOMPARE(modeOf(file), fileAfter);
}

void SettingsTest::windowKeepsTheStorePrivate()
{
    const mode_t oldMask = ::umask(022);
    auto restoreMask = qScopeGuard([&] { ::umask(oldMask); });
    IsolatedSettings iso;
    // The store an older build wrote under the usual umask: everyone may read it.
    putValues(iso, {{KEY_URL, "https://v.example/w"}});
    const QString file = iso.store()->fileName();
    const QString folder = QFileInfo(file).absolutePath();
    // Widened modes stand for a store written under umask 022.
    QVERIFY(setMode(folder, 0755));
    QVERIFY(setMode(file, 0644));
    {
        NuvixWindow w;
        WindowParts ui(w);
        // Building the window narrows both and logs one line naming each old mode.
        QVERIFY2(ui.logText().contains("settings: made private to their owner, as they hold SRT passphrases: "
                                       + folder + " (was 0755), " + file + " (was 0644)\n"),
                 qPrintable(ui.logText()));
        QCOMPARE(modeOf(folder), 0700);
        QCOMPARE(modeOf(file), 0600);
        ui.edtPassphrase->setText(QStringLiteral("a secret passphrase"));
        // A start is a save point, even one refused at once.
        ui.btnIngest->click();
        QCOMPARE(iso.store()->value("NUVIX_SRT_PASSPHRASE").toString(),
                 QStringLiteral("a secret passphrase"));
        // Saving the passphrase keeps the file at 0600.
        QCOMPARE(modeOf(file), 0600);
        // The later save finds everything private and logs nothing more.
        QCOMPARE(ui.logText().count("settings: made private"), 1);
    }

    // A store that is written for the first time is private from the start, silently.
    QVERIFY(QFile::remove(file));
    // With the file removed and the folder widened, the first private sync creates the file at
    // 0600 and reports only the folder.
    QVERIFY(setMode(folder, 0755));
    QSettings fresh(file, QSettings::IniFormat);
    fresh.setValue("NUVIX_SRT_PASSPHRASE", "another secret");
    QCOMPARE(syncSettingsPrivately(fresh),
             "settings: made private to their owner, as they hold SRT passphrases: " + folder
                 + " (was 0755)\n");
    QCOMPARE(modeOf(file), 0600);
    fresh.setValue("NUVIX_URL", "https://v.example/x");
    // A second sync finds both private and returns an empty string.
    QCOMPARE(syncSettingsPrivately(fresh), QString());
    QCOMPARE(modeOf(file), 0600);
}

// Generates main(), which creates the application object the widgets need and runs every slot in
// turn.
QTEST_MAIN(SettingsTest)
#include "settings_test.moc"
