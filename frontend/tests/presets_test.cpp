/*
 * Checks the preset feature of NuvixWindow by driving its widgets, with each test building an
 * IsolatedSettings so the window reads and writes a separate store. Tests fill the preset name,
 * link and SRT fields, press the save button or click and right-click list items, then compare the
 * widgets and the exact JSON text stored under the presets key. The helpers in the anonymous
 * namespace read list texts, find items, write or read the raw stored text, and send clicks and
 * context-menu requests. When a test needs the list to show presets at start, it writes the store
 * before building the window, because the list is filled from the store. PopupAnswer must be armed
 * before a context menu is asked for, so that it can answer the menu while the request is still
 * being handled.
 */
#include "isolated_settings.h"
#include "nuvix_window.h"
#include "window_parts.h"
#include "presets.h"

#include <QApplication>
#include <QComboBox>
#include <QJsonDocument>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

namespace {

// All presets live under this one key as a single JSON object text whose member names are the
// preset names; several tests compare that text byte for byte.
const QString KEY_PRESETS = QStringLiteral("NUVIX_PRESETS");

// Returns every item text in row order, so comparisons cover the "No presets" placeholder and the
// list order as well.
QStringList listTexts(const QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

QListWidgetItem *itemNamed(const QListWidget *list, const QString &name)
{
    // Exact, case-sensitive match; returns nullptr when nothing matches, so callers QVERIFY the
    // result before using it.
    const auto found = list->findItems(name, Qt::MatchExactly);
    return found.isEmpty() ? nullptr : found.first();
}

void storePresetsText(const IsolatedSettings &iso, const QByteArray &text)
{
    auto s = iso.store();
    // Writes raw bytes past the window, so tests can plant text that is not an object or remove
    // entries while the window's list still shows them.
    s->setValue(KEY_PRESETS, text);
    // Flushes the write so that readers opened later from the store see the new text.
    s->sync();
}

// A left click on the item, as the user applies a preset.
void clickItem(QListWidget *list, QListWidgetItem *item)
{
    // Scrolls first because visualItemRect is in viewport coordinates; for an item scrolled out of
    // view the rectangle lies outside the viewport and the click would miss it.
    list->scrollToItem(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
}

// The context menu asked for at the item (a right click or the menu key).
void askMenuAt(QListWidget *list, QListWidgetItem *item)
{
    const QPoint pos = list->visualItemRect(item).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, list->viewport()->mapToGlobal(pos));
    // sendEvent delivers the event synchronously; if the handler runs a menu modally, this call
    // returns only after the menu closes, which is why a PopupAnswer is armed beforehand.
    QCoreApplication::sendEvent(list->viewport(), &event);
}

QByteArray storedPresetsText(const IsolatedSettings &iso)
{
    // Returns the stored bytes unparsed, so tests can check both the member order and the compact
    // form.
    return iso.store()->value(KEY_PRESETS).toByteArray();
}

// Answers the next popup menu: chooses its only action, or dismisses it.
// Records the texts of the menu's actions; gives up after about two seconds.
struct PopupAnswer
{
    // When true, the menu is answered with Down then Return, which highlights and triggers the
    // first action; when false, Escape closes it without choosing.
    bool choose = false;
    // Texts of every action of the menu that was answered, in menu order.
    QStringList seen;
    // Stays false if no QMenu popup appears before the attempts run out.
    bool answered = false;

    // Polls every 20 ms and re-arms itself with one attempt fewer. The default of 100 gives 101
    // checks, about two seconds; arm(10) gives 11 checks, about 220 ms.
    void arm(int attemptsLeft = 100)
    {
        // The lambda captures this, so the instance must outlive any timer still pending;
        // placeholderIsInert waits 300 ms to cover that.
        QTimer::singleShot(20, [this, attemptsLeft] {
            // activePopupWidget is null until the menu opens, and the cast also makes a popup that
            // is not a QMenu count as no menu, so polling goes on.
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu) {
                if (attemptsLeft > 0)
                    arm(attemptsLeft - 1);
                return;
            }
            // Set before the key presses, so it is true for both choosing and dismissing.
            answered = true;
            for (QAction *a : menu->actions())
                seen << a->text();
            if (choose) {
                QTest::keyClick(menu, Qt::Key_Down);
                QTest::keyClick(menu, Qt::Key_Return);
            } else {
                QTest::keyClick(menu, Qt::Key_Escape);
            }
        });
    }
};

} // namespace

// Each private slot is run by QtTest as a test; a slot with the _data suffix supplies the rows
// that the slot of the same name reads with QFETCH.
class PresetsTest : public QObject
{
    Q_OBJECT

private slots:
    void readsOnlyJsonObjects_data();
    void readsOnlyJsonObjects();
    void saveNeedsNameAndLink_data();
    void saveNeedsNameAndLink();
    void saveStoresTrimmedFields();
    void sameNameReplaces();
    void saveCarriesSrtMode();
    void listFollowsCodeUnitOrder();
    void placeholderIsInert();
    void applyFillsFields_data();
    void applyFillsFields();
    void applyIgnoresMissingItem();
    void deleteFromContextMenu();
};

void PresetsTest::readsOnlyJsonObjects_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("count");

    // The second member is an empty object, yet it is still expected to count, so readPresets is
    // expected to count every member of a top-level object without checking its content; arrays,
    // broken JSON and empty text are each expected to give none.
    QTest::newRow("object") << QByteArray("{\"a\":{\"url\":\"x\"},\"b\":{}}") << 2;
    QTest::newRow("array") << QByteArray("[1,2]") << 0;
    QTest::newRow("garbage") << QByteArray("{not json") << 0;
    QTest::newRow("empty") << QByteArray() << 0;
    // clang-format on
}

void PresetsTest::readsOnlyJsonObjects()
{
    QFETCH(QByteArray, text);
    QFETCH(int, count);

    IsolatedSettings iso;
    // A null store and an empty store must both give an empty result before any text is written.
    QCOMPARE(readPresets(nullptr).size(), 0);
    auto s = iso.store();
    QCOMPARE(readPresets(s.get()).size(), 0);
    s->setValue(KEY_PRESETS, text);
    QCOMPARE(readPresets(s.get()).size(), count);
}

void PresetsTest::saveNeedsNameAndLink_data()
{
    // clang-format off
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("link");

    // Each row leaves the name or the link empty or whitespace only, so after trimming one of them
    // is missing.
    QTest::newRow("empty name") << "" << "https://v.example/a";
    QTest::newRow("blank name") << "   " << "https://v.example/a";
    QTest::newRow("empty link") << "home" << "";
    QTest::newRow("blank link") << "home" << " \t ";
    // clang-format on
}

void PresetsTest::saveNeedsNameAndLink()
{
    QFETCH(QString, name);
    QFETCH(QString, link);

    IsolatedSettings iso;
    NuvixWindow w;
    WindowParts ui(w);
    ui.edtPresetName->setText(name);
    ui.edtLink->setText(link);
    const QStringList keysBefore = iso.storedKeys();
    QTest::mouseClick(ui.btnSavePreset, Qt::LeftButton);

    // No key at all may be written, not even the fields' own keys. The name stays in its field
    // instead of being cleared as it is after a successful save, and the list keeps its
    // placeholder.
    QCOMPARE(iso.storedKeys(), keysBefore);
    QCOMPARE(ui.edtPresetName->text(), name);
    QCOMPARE(listTexts(ui.lstPresets), QStringList{QStringLiteral("No presets")});
}

void PresetsTest::saveStoresTrimmedFields()
{
    IsolatedSettings iso;
    NuvixWindow w;
    WindowParts ui(w);
    // Padded inputs: the stored values are expected trimmed, a host of only a space is stored as
    // "", and port 70000 is kept as text with no range check; the quality text 1080 is stored as
    // the number 1080.
    ui.edtPresetName->setText(QStringLiteral("  Home  "));
    ui.edtLink->setText(QStringLiteral(" https://v.example/live "));
    ui.edtStreamId->setText(QStringLiteral(" cam 1 "));
    ui.edtHost->setText(QStringLiteral(" "));
    ui.edtPort->setText(QStringLiteral(" 70000 "));
    ui.cmbQuality->setCurrentIndex(ui.cmbQuality->findText(QStringLiteral("1080")));

    QTest::mouseClick(ui.btnSavePreset, Qt::LeftButton);

    // Compact JSON with members in name order; host and port as typed, not defaulted.
    QCOMPARE(
        storedPresetsText(iso),
        QByteArray(
            "{\"Home\":{\"maxheight\":1080,\"srthost\":\"\",\"srtport\":\"70000\",\"streamid\":\"cam 1\","
            "\"url\":\"https://v.example/live\"}}"));
    QCOMPARE(listTexts(ui.lstPresets), QStringList{QStringLiteral("Home")});
    // A successful save clears the name field, ready for the next preset.
    QCOMPARE(ui.edtPresetName->text(), QString());
    // Saving a preset is also a save point of the fields.
    QCOMPARE(iso.store()->value(QStringLiteral("NUVIX_URL")).toString(),
             QStringLiteral("https://v.example/live"));
    QCOMPARE(iso.store()->value(QStringLiteral("NUVIX_SRTPORT")).toString(), QStringLiteral("70000"));

    // Non-object text under the key is replaced by the next save.
    storePresetsText(iso, "[\"junk\"]");
    ui.presets->reload();
    QCOMPARE(listTexts(ui.lstPresets), QStringList{QStringLiteral("No presets")});
    ui.edtPresetName->setText(QStringLiteral("Next"));
    QTest::mouseClick(ui.btnSavePreset, Qt::LeftButton);
    QCOMPARE(readPresets(iso.store().get()).keys(), QStringList{QStringLiteral("Next")});
}

void PresetsTest::saveCarriesSrtMode()
{
    IsolatedSettings iso;
    NuvixWindow w;
    WindowParts ui(w);
    ui.edtPresetName->setText(QStringLiteral("Stage"));
    ui.edtLink->setText(QStringLiteral("https://v.example/live"));
    ui.edtHost->setText(QString());
    ui.edtPort->setText(QStringLiteral("9100"));
    // Listener mode with live transfer adds srtlatency, srtmode, srtpassphrase and srttranstype.
    // Latency " 250 " is stored trimmed as "250", while the passphrase keeps its inner spaces, and
    // the untouched quality is stored as 0.
    ui.cmbSrtMode->setCurrentIndex(ui.cmbSrtMode->findText(QStringLiteral("listener")));
    ui.cmbSrtTransfer->setCurrentIndex(ui.cmbSrtTransfer->findText(QStringLiteral("live")));
    ui.edtLatency->setText(QStringLiteral(" 250 "));
    ui.edtPassphrase->setText(QStringLiteral("p w 0123456"));
    QTest::mouseClick(ui.btnSavePreset, Qt::LeftButton);
    QCOMPARE(
        storedPresetsText(iso),
        QByteArray(
            "{\"Stage\":{\"maxheight\":0,\"srthost\":\"\",\"srtlatency\":\"250\",\"srtmode\":\"listener\","
            "\"srtpassphrase\":\"p w 0123456\",\"srtport\":\"9100\",\"srttranstype\":\"live\","
            "\"streamid\":\"\",\"url\":\"https://v.example/live\"}}"));

    // Back to file mode as a caller: the preset has its older form again.
    ui.cmbSrtMode->setCurrentIndex(0);
    // Index 0 of both mode combos plus empty latency and passphrase is expected to drop all four
    // SRT mode keys on save; the name is typed again because the last save cleared it.
    ui.cmbSrtTransfer->setCurrentIndex(0);
    ui.edtLatency->clear();
    ui.edtPassphrase->clear();
    ui.edtPresetName->setText(QStringLiteral("Stage"));
    QTest::mouseClick(ui.btnSavePreset, Qt::LeftButton);
    QCOMPARE(storedPresetsText(iso),
             QByteArray("{\"Stage\":{\"maxheight\":0,\"srthost\":\"\",\"srtport\":\"9100\",\"streamid\":\"\","
                        "\"url\":\"https://v.example/live\"}}"));
}

void PresetsTest::sameNameReplaces()
{
    IsolatedSettings iso;
    NuvixWindow w;
    WindowParts ui(w);
    // Saves twice under the same name, typing the name each time because every save clears it.
    // Only one list entry and the second link are expected.
    for (const char *link : {"https://v.example/one", "https://v.example/two"}) {
        ui.edtPresetName->setText(QStringLiteral("show"));
        ui.edtLink->setText(QString::fromLatin1(link));
        QTest::mouseClick(ui.btnSavePreset, Qt::LeftButton);
    }
    QCOMPARE(listTexts(ui.lstPresets), QStringList{QStringLiteral("show")});
    const QJsonObject presets = readPresets(iso.store().get());
    QCOMPARE(presets.value(QStringLiteral("show")).toObject().value(QStringLiteral("url")).toString(),
             QStringLiteral("https://v.example/two"));
}

void PresetsTest::listFollowsCodeUnitOrder()
{
    IsolatedSettings iso;
    NuvixWindow w;
    WindowParts ui(w);
    // Names mix digits, case, Latin-1 and Greek letters. A case-sensitive QString::compare orders
    // them by UTF-16 code units: "10" (0x31), "Alpha", "Zed", "alpha", "beta", then é (0xE9) and Ω
    // (0x3A9), which is not a locale order.
    const QStringList names = {
        QStringLiteral("beta"), QString::fromUtf8("\u03a9mega"),    QStringLiteral("alpha"),
        QStringLiteral("Zed"),  QString::fromUtf8("\u00e9t\u00e9"), QStringLiteral("Alpha"),
        QStringLiteral("10")};
    ui.edtLink->setText(QStringLiteral("https://v.example/x"));
    for (const QString &name : names) {
        ui.edtPresetName->setText(name);
        QTest::mouseClick(ui.btnSavePreset, Qt::LeftButton);
    }
    QStringList expected = names;
    std::sort(expected.begin(), expected.end(), [](const QString &a, const QString &b) {
        return QString::compare(a, b, Qt::CaseSensitive) < 0;
    });
    // Guards the expectation itself: the digit name must sort first under this comparison.
    QCOMPARE(expected.first(), QStringLiteral("10"));
    QCOMPARE(listTexts(ui.lstPresets), expected);

    // The list is rebuilt from the store, so a new window shows the same order.
    NuvixWindow again;
    QCOMPARE(listTexts(WindowParts(again).lstPresets), expected);
}

void PresetsTest::placeholderIsInert()
{
    IsolatedSettings iso;
    NuvixWindow w;
    WindowParts ui(w);
    // Shown and exposed so that the mouse clicks and popup menus reach a visible viewport.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(ui.lstPresets->count(), 1);
    QListWidgetItem *placeholder = ui.lstPresets->item(0);
    QCOMPARE(placeholder->text(), QStringLiteral("No presets"));
    // The placeholder is neither selectable nor enabled, so clicking it must not apply anything.
    QVERIFY(!(placeholder->flags() & Qt::ItemIsSelectable));
    QVERIFY(!(placeholder->flags() & Qt::ItemIsEnabled));

    ui.edtLink->setText(QStringLiteral("typed"));
    const QStringList keysBefore = iso.storedKeys();
    clickItem(ui.lstPresets, placeholder);
    QCOMPARE(ui.edtLink->text(), QStringLiteral("typed"));
    QCOMPARE(ui.edtPresetName->text(), QString());

    PopupAnswer answer;
    // Ten attempts span about 220 ms; waiting 300 ms lets every poll finish, so answered still
    // false proves that no menu opened.
    answer.arm(10);
    askMenuAt(ui.lstPresets, placeholder);
    QTest::qWait(300);
    QVERIFY(!answer.answered);
    QCOMPARE(iso.storedKeys(), keysBefore);
    QCOMPARE(listTexts(ui.lstPresets), QStringList{QStringLiteral("No presets")});
}

void PresetsTest::applyFillsFields_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("preset");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("streamId");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("quality");
    // This column joins four values with spaces: transfer, mode, latency, passphrase. "file caller
    // " ends in two spaces because latency and passphrase are expected empty.
    QTest::addColumn<QString>("srtMode"); // transfer, mode, latency, passphrase

    // The fields start as: link "old", stream id "oldid", host "1.1.1.1", port "1111", quality "720".
    QTest::newRow("full preset")
        << QByteArray("{\"maxheight\":2160,\"srthost\":\"10.0.0.2\",\"srtport\":\"7000\",\"streamid\":\"s\",\"url\":\"u\"}")
        << "u" << "s" << "10.0.0.2" << "7000" << "4K" << "file caller  ";
    QTest::newRow("port only") << QByteArray("{\"srtport\":\" 7000 \",\"url\":\"u\"}")
                               << "u" << "" << "127.0.0.1" << "7000" << "720" << "file caller  ";
    // A host with only a blank port is expected to give port 9001, and with no url the link
    // becomes empty.
    QTest::newRow("host only, blank port") << QByteArray("{\"srthost\":\" h \",\"srtport\":\"  \"}")
                                           << "" << "" << "h" << "9001" << "720" << "file caller  ";
    // With no srthost or srtport, host and port are expected to be read from srturl, while the
    // stream id comes from the streamid member, not from the address.
    QTest::newRow("older address only")
        << QByteArray("{\"srturl\":\"srt://192.168.1.2:7000?streamid=old\",\"streamid\":\"new\",\"url\":\"u\"}")
        << "u" << "new" << "192.168.1.2" << "7000" << "720" << "file caller  ";
    QTest::newRow("host and port win over older address")
        << QByteArray("{\"srthost\":\"10.0.0.3\",\"srturl\":\"srt://192.168.1.2:7000\"}")
        << "" << "" << "10.0.0.3" << "9001" << "720" << "file caller  ";
    // A port stored as a JSON number is not read as text, so it counts as missing and is expected
    // to become 9001.
    QTest::newRow("numeric port reads as empty") << QByteArray("{\"srthost\":\"h\",\"srtport\":7000}")
                                                 << "" << "" << "h" << "9001" << "720" << "file caller  ";
    QTest::newRow("no target keeps host and port") << QByteArray("{\"url\":\"u\",\"streamid\":\"s\",\"maxheight\":0}")
                                                   << "u" << "s" << "1.1.1.1" << "1111" << "max" << "file caller  ";
    // A height that matches no quality entry is expected to select "max"; a missing maxheight
    // keeps the current quality.
    QTest::newRow("unknown height selects max") << QByteArray("{\"maxheight\":1440}")
                                                << "" << "" << "1.1.1.1" << "1111" << "max" << "file caller  ";
    QTest::newRow("non-string link and id") << QByteArray("{\"url\":5,\"streamid\":true}")
                                            << "" << "" << "1.1.1.1" << "1111" << "720" << "file caller  ";
    QTest::newRow("live listener with latency and passphrase")
        << QByteArray("{\"srthost\":\"\",\"srtlatency\":\"250\",\"srtmode\":\"listener\",\"srtpassphrase\":\"p w\","
                      "\"srtport\":\"9100\",\"srttranstype\":\"live\",\"url\":\"u\"}")
        << "u" << "" << "" << "9100" << "720" << "live listener 250 p w";
    // Even a preset that is not an object is expected to clear the link and stream id and reset
    // the mode, while host, port and quality keep their values.
    QTest::newRow("preset that is not an object") << QByteArray("\"just text\"")
                                                  << "" << "" << "1.1.1.1" << "1111" << "720" << "file caller  ";
    // clang-format on
}

void PresetsTest::applyFillsFields()
{
    QFETCH(QString, srtMode);
    QFETCH(QByteArray, preset);
    QFETCH(QString, link);
    QFETCH(QString, streamId);
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, quality);

    IsolatedSettings iso;
    // The preset goes under "p 1" next to an empty "other", so the list has two entries and the
    // name holds a space.
    storePresetsText(iso, QByteArray("{\"other\":{},\"p 1\":") + preset + "}");
    NuvixWindow w;
    WindowParts ui(w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    ui.edtLink->setText(QStringLiteral("old"));
    ui.edtStreamId->setText(QStringLiteral("oldid"));
    ui.edtHost->setText(QStringLiteral("1.1.1.1"));
    ui.edtPort->setText(QStringLiteral("1111"));
    ui.cmbQuality->setCurrentIndex(ui.cmbQuality->findText(QStringLiteral("720")));
    // A mode left over from before: applying a preset always sets it.
    ui.cmbSrtTransfer->setCurrentIndex(1);
    ui.edtLatency->setText(QStringLiteral("999"));

    QListWidgetItem *item = itemNamed(ui.lstPresets, QStringLiteral("p 1"));
    QVERIFY(item);
    QTest::mouseClick(ui.lstPresets->viewport(), Qt::LeftButton, {},
                      ui.lstPresets->visualItemRect(item).center());

    QCOMPARE(ui.edtLink->text(), link);
    QCOMPARE(ui.edtStreamId->text(), streamId);
    QCOMPARE(ui.edtHost->text(), host);
    QCOMPARE(ui.edtPort->text(), port);
    QCOMPARE(ui.cmbQuality->currentText(), quality);
    // Older presets carry no SRT mode: they are file mode as a caller, as they always were.
    QCOMPARE(QStringList({ui.cmbSrtTransfer->currentText(), ui.cmbSrtMode->currentText(),
                          ui.edtLatency->text(), ui.edtPassphrase->text()})
                 .join(QLatin1Char(' ')),
             srtMode);
    // Applying fills the name field with the preset's name, so saving again would overwrite it.
    QCOMPARE(ui.edtPresetName->text(), QStringLiteral("p 1"));
    // Applying is a save point.
    auto s = iso.store();
    QCOMPARE(s->value(QStringLiteral("NUVIX_URL")).toString(), link);
    QCOMPARE(s->value(QStringLiteral("NUVIX_SRTHOST")).toString(), host);
    QCOMPARE(s->value(QStringLiteral("NUVIX_SRTPORT")).toString(), port);
    // The stored height must equal the data of the quality entry that was selected, not its text.
    QCOMPARE(s->value(QStringLiteral("NUVIX_MAX_HEIGHT")).toInt(), ui.cmbQuality->currentData().toInt());
}

void PresetsTest::applyIgnoresMissingItem()
{
    IsolatedSettings iso;
    storePresetsText(iso, "{\"gone\":{\"url\":\"u\"}}");
    NuvixWindow w;
    WindowParts ui(w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    ui.edtLink->setText(QStringLiteral("typed"));
    QListWidgetItem *item = itemNamed(ui.lstPresets, QStringLiteral("gone"));
    QVERIFY(item);
    // Removed from the store behind the list's back.
    storePresetsText(iso, "{\"else\":{\"url\":\"e\"}}");
    const QStringList keysBefore = iso.storedKeys();
    clickItem(ui.lstPresets, item);
    QCOMPARE(ui.edtLink->text(), QStringLiteral("typed"));
    QCOMPARE(ui.edtPresetName->text(), QString());
    QCOMPARE(iso.storedKeys(), keysBefore);
}

void PresetsTest::deleteFromContextMenu()
{
    IsolatedSettings iso;
    storePresetsText(iso, "{\"a\":{\"url\":\"ua\"},\"b\":{\"url\":\"ub\"}}");
    NuvixWindow w;
    WindowParts ui(w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    ui.edtLink->setText(QStringLiteral("typed"));

    // Finds the item and asks for its menu; each call must come after the matching PopupAnswer is
    // armed.
    auto rightClick = [&ui](const QString &name) {
        QListWidgetItem *item = itemNamed(ui.lstPresets, name);
        QVERIFY(item);
        askMenuAt(ui.lstPresets, item);
    };

    // Dismissing the menu keeps the preset.
    PopupAnswer dismiss;
    dismiss.arm();
    rightClick(QStringLiteral("a"));
    QVERIFY(dismiss.answered);
    // The menu offers exactly one action, which is why choosing the first action means deleting.
    QCOMPARE(dismiss.seen, QStringList{QStringLiteral("Delete")});
    QCOMPARE(listTexts(ui.lstPresets), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));

    PopupAnswer choose;
    choose.choose = true;
    choose.arm();
    rightClick(QStringLiteral("a"));
    QVERIFY(choose.answered);
    QCOMPARE(listTexts(ui.lstPresets), QStringList{QStringLiteral("b")});
    // The store is rewritten with only the members that remain.
    QCOMPARE(storedPresetsText(iso), QByteArray("{\"b\":{\"url\":\"ub\"}}"));

    PopupAnswer last;
    last.choose = true;
    last.arm();
    rightClick(QStringLiteral("b"));
    QVERIFY(last.answered);
    QCOMPARE(listTexts(ui.lstPresets), QStringList{QStringLiteral("No presets")});
    // Deleting the last preset leaves an empty object stored rather than removing the key, and the
    // list falls back to its placeholder.
    QCOMPARE(storedPresetsText(iso), QByteArray("{}"));

    // Deleting neither saves nor touches the fields.
    QCOMPARE(ui.edtLink->text(), QStringLiteral("typed"));
    // The field key was never written, so deleting presets is not a save point of the fields.
    QVERIFY(!iso.store()->contains(QStringLiteral("NUVIX_URL")));
}

// QTEST_MAIN creates the QApplication and runs each slot; the moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(PresetsTest)
#include "presets_test.moc"
