/*
 * Drives a NuvixWindow through its widgets, the way a user would, to test the further-receiver
 * rows. IsolatedSettings keeps each test's stored settings apart. Rows are found by the object
 * name "receiverRow" and their fields by placeholder text, and buttons are pressed with QTest
 * mouse clicks. Checks cover both what the widgets show and the session's job. Removing a row only
 * takes effect once posted DeferredDelete events are flushed. The settings tests let one window go
 * out of scope and then read the stored values back through a new window. The last test runs a
 * FakeEngine through the window's session to check the status label and its tooltip.
 */
#include "engine_test_support.h"
#include "isolated_settings.h"
#include "nuvix_window.h"
#include "relay_session.h"
#include "srt_target_editor.h"
#include "window_parts.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

// The further receivers as a user meets them in the window: adding and removing rows,
// a full address pasted into a row, a row refused at the start, rows kept in the
// settings and in presets, and the status with each receiver in its tooltip.
class ReceiversWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void addAndRemoveRows();
    void pastedAddressFillsItsRow();
    void rowIsCheckedAtStart();
    // Only the settings test is data-driven; its rows choose how many receiver rows to type, or an
    // older store to seed.
    void rowsKeptInSettings_data();
    void rowsKeptInSettings();
    void rowsKeptInPresets();
    void statusCountsReceivers();
};

namespace {

// Upper bound for the QTRY waits of statusCountsReceivers.
constexpr int WAIT_MS = 10000;

// The rows the user sees, top to bottom.
QList<QWidget *> rows(NuvixWindow &w)
{
    // Hidden rows are left out, so the list holds only rows the user can see.
    QList<QWidget *> shown;
    for (QWidget *row : w.centralWidget()->findChildren<QWidget *>("receiverRow"))
        if (!row->isHidden())
            shown << row;
    return shown;
}

// Matches the placeholder exactly and returns nullptr when no field has it. fillRow and rowTexts
// use the result directly, so each row needs all four placeholders.
QLineEdit *field(QWidget *row, const char *placeholder)
{
    for (QLineEdit *edit : row->findChildren<QLineEdit *>())
        if (edit->placeholderText() == QLatin1String(placeholder))
            return edit;
    return nullptr;
}

void clickAdd(NuvixWindow &w)
{
    // A failed QVERIFY here returns from clickAdd alone; the calling test goes on and fails at its
    // next check.
    auto *add = w.centralWidget()->findChild<QPushButton *>("btnAddReceiver");
    QVERIFY(add);
    QTest::mouseClick(add, Qt::LeftButton);
}

// Fills only the three address fields; mode, transfer, latency and passphrase keep what they had.
void fillRow(QWidget *row, const QString &host, const QString &port, const QString &id)
{
    field(row, "IP")->setText(host);
    field(row, "port")->setText(port);
    field(row, "stream id")->setText(id);
}

// The order is IP, port, stream id, passphrase, which the four-element lists in the tests follow.
QStringList rowTexts(QWidget *row)
{
    return {field(row, "IP")->text(), field(row, "port")->text(), field(row, "stream id")->text(),
            field(row, "passphrase")->text()};
}

} // namespace

void ReceiversWindowTest::addAndRemoveRows()
{
    // Created before the window so that the window reads and writes the isolated store; an empty
    // store gives no rows.
    IsolatedSettings iso;
    NuvixWindow w;
    QVERIFY(rows(w).isEmpty());
    clickAdd(w);
    clickAdd(w);
    QCOMPARE(rows(w).size(), 2);
    // The same fields as the first target's editor.
    for (QWidget *row : rows(w)) {
        // Each row carries the same editors as the first target: mode, transfer, latency and
        // passphrase.
        QVERIFY(row->findChild<SrtTargetEditor *>("srtReceiver"));
        QVERIFY(row->findChild<QComboBox *>("cmbSrtMode"));
        QVERIFY(row->findChild<QComboBox *>("cmbSrtTransfer"));
        QVERIFY(row->findChild<QLineEdit *>("edtLatency"));
        QVERIFY(field(row, "passphrase"));
    }
    fillRow(rows(w).at(0), "10.0.0.2", "7000", "a");
    fillRow(rows(w).at(1), "10.0.0.3", "7001", "b");

    // Removes the first row and then flushes the deferred deletes, so the removed row is gone
    // before the rows are counted.
    QTest::mouseClick(rows(w).at(0)->findChild<QPushButton *>("btnRemoveReceiver"), Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(rows(w).size(), 1);
    // The remaining row keeps its own texts, and the session's job follows at once without a
    // Start.
    QCOMPARE(rowTexts(rows(w).at(0)), (QStringList{"10.0.0.3", "7001", "b", ""}));
    QCOMPARE(w.relaySession()->job().alsoSrt.size(), 1);
    QCOMPARE(w.relaySession()->job().alsoSrt.at(0).host, QString("10.0.0.3"));

    QTest::mouseClick(rows(w).at(0)->findChild<QPushButton *>("btnRemoveReceiver"), Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(rows(w).isEmpty());
    QVERIFY(w.relaySession()->job().alsoSrt.isEmpty());
}

void ReceiversWindowTest::pastedAddressFillsItsRow()
{
    IsolatedSettings iso;
    NuvixWindow w;
    WindowParts ui(w);
    // The first target's host is set only to show below that pasting into a row leaves it alone.
    ui.edtHost->setText("10.0.0.1");
    clickAdd(w);
    clickAdd(w);
    QLineEdit *host = field(rows(w).at(1), "IP");
    // The stream id holds a colon, and the query also carries the transfer mode and the latency,
    // so all of them must land in the row.
    QGuiApplication::clipboard()->setText(
        "srt://10.0.0.9:7000?streamid=publish:cam&transtype=live&latency=300");
    host->setFocus();
    // Pasting a full address into the IP field splits it over the row: host, port, stream id,
    // transfer mode and latency.
    host->paste();
    QCOMPARE(rowTexts(rows(w).at(1)), (QStringList{"10.0.0.9", "7000", "publish:cam", ""}));
    QCOMPARE(rows(w).at(1)->findChild<QComboBox *>("cmbSrtTransfer")->currentText(), QString("live"));
    QCOMPARE(rows(w).at(1)->findChild<QLineEdit *>("edtLatency")->text(), QString("300"));
    // Neither the first target nor the other row take any of it.
    QCOMPARE(ui.edtHost->text(), QString("10.0.0.1"));
    QCOMPARE(rowTexts(rows(w).at(0)), (QStringList{"", "", "", ""}));

    // An address that cannot be read says so where the user looks.
    QGuiApplication::clipboard()->setText("srt://?streamid=x");
    QLineEdit *firstRowHost = field(rows(w).at(0), "IP");
    firstRowHost->setFocus();
    firstRowHost->paste();
    QCOMPARE(ui.lblStatus->text(),
             QString("the SRT address needs a host and a port (srt://HOST:PORT?streamid=ID)"));
}

void ReceiversWindowTest::rowIsCheckedAtStart()
{
    IsolatedSettings iso;
    NuvixWindow w;
    WindowParts ui(w);
    // The link and the first target's stream id are valid, so only the row's port 70000 can cause
    // the refusal.
    ui.edtLink->setText("https://www.youtube.com/watch?v=abc");
    ui.edtStreamId->setText("cam");
    clickAdd(w);
    fillRow(rows(w).at(0), "10.0.0.2", "70000", "b");
    QTest::mouseClick(ui.btnIngest, Qt::LeftButton);
    QCOMPARE(ui.lblStatus->text(), QString("ip or port is invalid"));
    // The button still reads Start, so no run began.
    QCOMPARE(ui.btnIngest->text(), QString("Start"));
}

void ReceiversWindowTest::rowsKeptInSettings_data()
{
    QTest::addColumn<int>("rowCount");
    QTest::addColumn<QVariantMap>("olderStore");
    QTest::newRow("one target") << 0 << QVariantMap();
    QTest::newRow("three targets") << 2 << QVariantMap();
    // A store of an earlier version, and one whose count is gone: the first target alone.
    QTest::newRow("older store") << 0
                                 << QVariantMap{{"NUVIX_SRTHOST", "10.0.0.1"},
                                                {"NUVIX_SRTPORT", "7000"},
                                                {"NUVIX_STREAMID", "cam"}};
    // A row key without NUVIX_ALSO_SRT_COUNT is ignored: the window shows no rows.
    QTest::newRow("keys without their count")
        << 0 << QVariantMap{{"NUVIX_SRTHOST", "10.0.0.1"}, {"NUVIX_SRTHOST_1", "10.0.0.2"}};
}

void ReceiversWindowTest::rowsKeptInSettings()
{
    QFETCH(int, rowCount);
    QFETCH(QVariantMap, olderStore);
    IsolatedSettings iso;
    // Seeded rows write the keys and sync them, so the new window reads them, check that no rows
    // appear and that the first host loads, and end the test there.
    if (!olderStore.isEmpty()) {
        auto store = iso.store();
        for (auto it = olderStore.constBegin(); it != olderStore.constEnd(); ++it)
            store->setValue(it.key(), it.value());
        store->sync();
        NuvixWindow w;
        QVERIFY(rows(w).isEmpty());
        QCOMPARE(WindowParts(w).edtHost->text(), QString("10.0.0.1"));
        return;
    }
    QList<QStringList> typed;
    {
        NuvixWindow w;
        WindowParts ui(w);
        ui.edtHost->setText("10.0.0.1");
        ui.edtPassphrase->setText("first one's secret");
        for (int i = 0; i < rowCount; ++i) {
            clickAdd(w);
            fillRow(rows(w).at(i), QStringLiteral("10.0.0.%1").arg(i + 2), QString::number(7000 + i),
                    QStringLiteral("id%1").arg(i));
            field(rows(w).at(i), "passphrase")->setText(QStringLiteral("secret of row %1").arg(i));
            typed << rowTexts(rows(w).at(i));
        }
        // Start with no link: refused, but the fields are stored first.
        QTest::mouseClick(ui.btnIngest, Qt::LeftButton);
        QCOMPARE(ui.lblStatus->text(), QString("enter a URL"));
    }
    const QStringList keys = iso.storedKeys();
    // The count key exists only when there are rows; row keys are numbered from 1, so _2 needs a
    // second row.
    QCOMPARE(keys.contains("NUVIX_ALSO_SRT_COUNT"), rowCount > 0);
    QCOMPARE(keys.contains("NUVIX_SRT_PASSPHRASE_2"), rowCount > 1);
    // With no rows, no key ending in _1 is written.
    if (rowCount == 0) {
        for (const QString &key : keys)
            QVERIFY2(!key.endsWith("_1"), qPrintable(key));
    }

    NuvixWindow again;
    QCOMPARE(WindowParts(again).edtPassphrase->text(), QString("first one's secret"));
    QCOMPARE(rows(again).size(), rowCount);
    for (int i = 0; i < rowCount; ++i)
        QCOMPARE(rowTexts(rows(again).at(i)), typed.at(i));
}

void ReceiversWindowTest::rowsKeptInPresets()
{
    IsolatedSettings iso;
    NuvixWindow w;
    WindowParts ui(w);
    ui.edtLink->setText("https://v.example/w");
    clickAdd(w);
    clickAdd(w);
    fillRow(rows(w).at(0), "10.0.0.2", "7000", "a");
    // The second row is a listener with an empty host; mode index 1 is expected to read "listener"
    // later.
    fillRow(rows(w).at(1), "", "7001", "b");
    rows(w).at(1)->findChild<QComboBox *>("cmbSrtMode")->setCurrentIndex(1);
    ui.edtPresetName->setText("multi");
    QTest::mouseClick(ui.btnSavePreset, Qt::LeftButton);

    // An older preset, written before receivers could be added.
    auto store = iso.store();
    // Presets live as one compact JSON object under NUVIX_PRESETS, keyed by preset name; the saved
    // "multi" carries an "alsosrt" entry.
    QJsonObject presets = QJsonDocument::fromJson(store->value("NUVIX_PRESETS").toByteArray()).object();
    QVERIFY(presets.value("multi").toObject().contains("alsosrt"));
    // The "older" preset has no "alsosrt", and reload makes the list show it.
    presets.insert("older", QJsonObject{{"url", "https://v.example/o"}, {"srthost", "10.0.0.5"}});
    store->setValue("NUVIX_PRESETS", QJsonDocument(presets).toJson(QJsonDocument::Compact));
    store->sync();
    w.findChild<PresetsPanel *>()->reload();

    // QCOMPARE inside the lambda returns from the lambda alone. The click lands on the centre of
    // the item's rectangle in the list's viewport.
    auto click = [&ui](const QString &name) {
        const QList<QListWidgetItem *> items = ui.lstPresets->findItems(name, Qt::MatchExactly);
        QCOMPARE(items.size(), 1);
        QTest::mouseClick(ui.lstPresets->viewport(), Qt::LeftButton, {},
                          ui.lstPresets->visualItemRect(items.first()).center());
    };
    // Loading a preset without rows removes the current rows, so deferred deletes are flushed
    // before counting.
    click("older");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(rows(w).isEmpty());
    QCOMPARE(ui.edtHost->text(), QString("10.0.0.5"));

    // Loading "multi" rebuilds both rows, including the second row's listener mode.
    click("multi");
    QCOMPARE(rows(w).size(), 2);
    QCOMPARE(rowTexts(rows(w).at(0)), (QStringList{"10.0.0.2", "7000", "a", ""}));
    // A listener's empty host stays empty: it waits on every address.
    QCOMPARE(rowTexts(rows(w).at(1)), (QStringList{"", "7001", "b", ""}));
    QCOMPARE(rows(w).at(1)->findChild<QComboBox *>("cmbSrtMode")->currentText(), QString("listener"));
}

// The status counts the receivers; its tooltip has each one's state; one target keeps
// the status and an empty tooltip.
void ReceiversWindowTest::statusCountsReceivers()
{
    IsolatedSettings iso;
    TempFolderFence temp;
    FakeEngine engine;
    QVERIFY(engine.isValid());
    // The engine is scripted to connect outputs 0 and 1, run, and then lose output 1 when
    // triggered.
    engine.setSteps({R"(out {"event":"srt_connected","output":0})",
                     R"(out {"event":"srt_connected","output":1})", R"(out {"event":"running"})",
                     "wait-file lose 30", R"(out {"event":"output_lost","detail":"disconnected","output":1})",
                     "wait-stop 30"});
    NuvixWindow w;
    WindowParts ui(w);
    ui.edtStreamId->setText("cam");
    clickAdd(w);
    fillRow(rows(w).at(0), "10.0.0.2", "7000", "b");
    // Calling launchEngine directly skips extraction, so the link field can stay empty.
    ui.session->launchEngine("http://127.0.0.1:1/m", QString(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(ui.lblStatus->text(), QString("running  2 of 2 receivers"), WAIT_MS);
    // The tooltip has one line per receiver, numbered from 1 in the order of the targets.
    QCOMPARE(ui.lblStatus->toolTip(), QString("receiver 1 srt://127.0.0.1:9001: connected\n"
                                              "receiver 2 srt://10.0.0.2:7000: connected"));
    engine.trigger("lose");
    QTRY_COMPARE_WITH_TIMEOUT(ui.lblStatus->text(), QString("running  1 of 2 receivers"), WAIT_MS);
    QCOMPARE(ui.lblStatus->toolTip(), QString("receiver 1 srt://127.0.0.1:9001: connected\n"
                                              "receiver 2 srt://10.0.0.2:7000: lost (disconnected)"));
    QVERIFY(ui.logText().contains("receiver 2 srt://10.0.0.2:7000: lost (disconnected)\n"));
    // The status is read right after close, without a wait, so closing the window sets "stopped"
    // before it returns.
    w.close();
    QCOMPARE(ui.lblStatus->text(), QString("stopped"));

    // One target: today's status and no tooltip.
    engine.setSteps({R"(out {"event":"srt_connected"})", R"(out {"event":"running"})", "wait-stop 30"});
    NuvixWindow one;
    WindowParts oneUi(one);
    oneUi.session->launchEngine("http://127.0.0.1:1/m", QString(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(oneUi.lblStatus->text(), QString("running"), WAIT_MS);
    // With one target, the status has no count and the tooltip is empty.
    QVERIFY(oneUi.lblStatus->toolTip().isEmpty());
    one.close();
}

// Widgets need a QApplication, which this main creates.
QTEST_MAIN(ReceiversWindowTest)
#include "receivers_window_test.moc"
