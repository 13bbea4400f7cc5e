/*
 * Builds the main window under isolated settings, with the application style sheet installed, and
 * checks what a user meets before any run. The tests cover identity, each control's class, object
 * name, tooltip and text, sizes measured from text, the quality choices, the images and their
 * button sheets, layout order and focus chain, resizing, the running and idle looks, and colours
 * read back from grabbed pixels. WindowParts hands each test the window's child widgets, session
 * and settings. The colour checks rely on initTestCase installing the sheet first. The last test
 * starts a hanging fake extractor to check that closing the window stops it and its timers.
 */
#include "app_style.h"
#include "engine_test_support.h"
#include "isolated_settings.h"
#include "nuvix_window.h"
#include "window_parts.h"
#include "relay_session.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMetaMethod>
#include <QProcess>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QDialog>
#include <QtTest>

namespace {

// Width in pixels of the Latin-1 text in the given font; the expected field widths are built from
// it.
int advance(const QFont &font, const char *text)
{
    return QFontMetrics(font).horizontalAdvance(QString::fromLatin1(text));
}

// Where a control sits in its window; rows live in widgets of their own.
QRect placed(QWidget *widget)
{
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

// Renders the widget afresh on each call and reads one pixel, so the result follows the current
// style.
QColor pixelAt(QWidget *widget, QPoint p)
{
    return widget->grab().toImage().pixelColor(p);
}

bool isRed(const QColor &c)
{
    // The style shades the red a little; grey and white never pass.
    return c.red() > 180 && c.red() - c.green() > 100 && c.red() - c.blue() > 100;
}

} // namespace

class WindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void identity();
    void controls();
    void sizesMeasuredFromText();
    void qualityChoices();
    void imagesAndButtonSheets_data();
    void imagesAndButtonSheets();
    void layoutAndFocusOrder();
    void minimumSizeAndFreeHeight();
    void runningAndIdleLooks();
    void styleSheetColours();
    void closeCancelsPendingWork();
};

void WindowTest::initTestCase()
{
    // Installed once for every test; the pixel and palette checks below depend on it.
    qApp->setStyleSheet(appStyleSheet());
}

void WindowTest::identity()
{
    // The isolated settings are declared first, so they outlive the window built after them.
    IsolatedSettings iso;
    NuvixWindow w;
    WindowParts ui(w);
    // The application style sheet names the class.
    QCOMPARE(QString::fromLatin1(w.metaObject()->className()), QStringLiteral("NuvixWindow"));
    QCOMPARE(w.windowTitle(), QStringLiteral("Nuvix   ver 1.0 BETA"));
    QVERIFY(!w.quitAtStartRequested());
    // The logs window waits hidden until asked for.
    QVERIFY(ui.logsDialog);
    QVERIFY(!ui.logsDialog->isVisible());

    // The run belongs to a session the window owns; nothing of it has started.
    QVERIFY(ui.session);
    // Session and settings are children of the window, so Qt deletes them with it.
    QCOMPARE(ui.session->parent(), static_cast<QObject *>(&w));
    QVERIFY(!ui.session->engineProcess());
    QVERIFY(!ui.session->extractorProcess());
    QVERIFY(!ui.session->isBusy());
    QVERIFY(!ui.session->isShutDown());
    QCOMPARE(ui.settings->parent(), static_cast<QObject *>(&w));
    QCOMPARE(ui.settings->format(), QSettings::NativeFormat);
    QCOMPARE(ui.settings->organizationName(), QStringLiteral("Orvanta"));
    QCOMPARE(ui.settings->applicationName(), QStringLiteral("Nuvix"));
}

void WindowTest::controls()
{
    IsolatedSettings iso;
    NuvixWindow w;
    WindowParts ui(w);
    QWidget *central = w.centralWidget();
    QCOMPARE(central->objectName(), QStringLiteral("nuvixCentral"));
    QCOMPARE(QString::fromLatin1(central->metaObject()->className()), QStringLiteral("QWidget"));

    // One expected control. className is compared with the exact meta-object class name, so a
    // subclass would fail, and an empty objectName means none was set.
    struct Row
    {
        QWidget *widget;
        const char *className;
        const char *objectName;
        const char *text; // text, or placeholder of a line edit
        const char *toolTip;
    };
    const Row rows[] = {
        {ui.edtHost, "QLineEdit", "", "IP", ""},
        {ui.edtPort, "QLineEdit", "", "port", ""},
        {ui.edtStreamId, "QLineEdit", "", "stream id", ""},
        {ui.cmbSrtMode, "QComboBox", "cmbSrtMode", "caller",
         "caller: connect to the receiver\nlistener: wait on the port for the receiver to connect"},
        {ui.cmbSrtTransfer, "QComboBox", "cmbSrtTransfer", "file",
         "file: reliable SRT file mode\nlive: SRT live mode, as most live receivers expect"},
        {ui.edtLatency, "QLineEdit", "edtLatency", "latency ms",
         "SRT latency in milliseconds; empty: the default"},
        {ui.edtPassphrase, "QLineEdit", "edtPassphrase", "passphrase",
         "SRT encryption passphrase (10 to 79 characters); empty: none"},
        {ui.edtLink, "QLineEdit", "", "Paste a video platform link", ""},
        {ui.btnPaste, "QPushButton", "btnPaste", "", "Clear the link and paste from the clipboard"},
        {ui.btnClear, "QPushButton", "btnClear", "", "Clear the link"},
        {ui.lblQuality, "QLabel", "lblQuality", "maximum quality", ""},
        {ui.cmbQuality, "QComboBox", "cmbQuality", "max", "highest picture we will take"},
        {ui.chkAlwaysOn, "QCheckBox", "chkAlwaysOn", "always on", "if the stream stops, start it again"},
        {ui.btnIngest, "QPushButton", "btnIngest", "Start", ""},
        {ui.lblStatus, "QLabel", "lblStatus", "", ""},
        {ui.edtPresetName, "QLineEdit", "", "preset name", ""},
        {ui.btnSavePreset, "QPushButton", "btnSavePreset", "", "Save as preset"},
        {ui.lstPresets, "QListWidget", "", "", ""},
        {ui.btnShowLogs, "QPushButton", "", "Show Logs", ""},
        {ui.btnAbout, "QPushButton", "", "About", ""},
        {ui.lblHelp, "QLabel", "", nullptr, ""},
    };
    // Every control must sit under the central widget and match its class, name and tooltip; the
    // row's class and text make up the failure message.
    for (const Row &row : rows) {
        QVERIFY2(row.widget, row.className);
        const QByteArray where = QByteArray(row.className) + " " + row.text;
        QVERIFY2(central->isAncestorOf(row.widget), where.constData());
        QVERIFY2(QString::fromLatin1(row.widget->metaObject()->className()) == QLatin1String(row.className),
                 where.constData());
        QVERIFY2(row.widget->objectName() == QLatin1String(row.objectName), where.constData());
        QVERIFY2(row.widget->toolTip() == QLatin1String(row.toolTip), where.constData());
        // A null text skips the text check; the help label's rich text is checked separately
        // below.
        if (!row.text)
            continue;
        QString text;
        // Line edits are compared by placeholder and must be empty, except host and port, which
        // may hold a value. Check boxes and push buttons are compared by their text, and combos by
        // their current item.
        if (auto *edit = qobject_cast<QLineEdit *>(row.widget)) {
            text = edit->placeholderText();
            QVERIFY2(edit->text().isEmpty() || edit == ui.edtHost || edit == ui.edtPort, where.constData());
        } else if (auto *button = qobject_cast<QAbstractButton *>(row.widget)) {
            text = button->text();
        } else if (auto *label = qobject_cast<QLabel *>(row.widget)) {
            text = label->text();
        } else if (auto *combo = qobject_cast<QComboBox *>(row.widget)) {
            text = combo->currentText();
        }
        QVERIFY2(text == QLatin1String(row.text), where.constData());
    }

    QVERIFY(ui.lblStatus->wordWrap());
    // Typed passphrases are not shown.
    QCOMPARE(ui.edtPassphrase->echoMode(), QLineEdit::Password);
    QCOMPARE(ui.cmbSrtMode->itemText(1), QStringLiteral("listener"));
    QCOMPARE(ui.cmbSrtTransfer->itemText(1), QStringLiteral("live"));
    QCOMPARE(ui.lstPresets->contextMenuPolicy(), Qt::CustomContextMenu);
    QVERIFY(ui.btnAbout->isFlat());
    QCOMPARE(ui.btnAbout->cursor().shape(), Qt::PointingHandCursor);

    QCOMPARE(ui.lblHelp->textFormat(), Qt::RichText);
    QVERIFY(ui.lblHelp->openExternalLinks());
    QCOMPARE(ui.lblHelp->textInteractionFlags(),
             Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    QCOMPARE(ui.lblHelp->cursor().shape(), Qt::PointingHandCursor);
    // The link is cut out from between a fixed prefix and suffix, so any change to the anchor's
    // style or text fails here.
    const QString prefix = QStringLiteral("<a style='color:white;text-decoration:none;' href='");
    const QString suffix = QStringLiteral("'>Help &raquo;</a>");
    QVERIFY(ui.lblHelp->text().startsWith(prefix));
    QVERIFY(ui.lblHelp->text().endsWith(suffix));
    // The help is the page built beside the programs, never an outside address.
    const QUrl help(
        ui.lblHelp->text().mid(prefix.size(), ui.lblHelp->text().size() - prefix.size() - suffix.size()));
    QVERIFY2(help.isLocalFile(), qPrintable(help.toString()));
    // cleanPath folds the /../ so the expected path has the same form that toLocalFile gives.
    QCOMPARE(help.toLocalFile(),
             QDir::cleanPath(QStringLiteral(NUVIX_BIN_DIR "/../share/nuvix/nuvix-help.html")));
    QFile page(help.toLocalFile());
    QVERIFY(page.open(QIODevice::ReadOnly));
    const QByteArray html = page.readAll();
    // The page must exist at that path and contain these three section anchors.
    for (const char *section : {"id=\"the-desktop-program\"", "id=\"yt-dlp\"", "id=\"install\""})
        QVERIFY2(html.contains(section), section);

    auto *root = qobject_cast<QBoxLayout *>(central->layout());
    QVERIFY(root);
    QCOMPARE(root->direction(), QBoxLayout::TopToBottom);
    // Margins are given as left, top, right, bottom.
    QCOMPARE(root->contentsMargins(), QMargins(12, 8, 12, 8));
    QCOMPARE(root->spacing(), 6);
}

void WindowTest::sizesMeasuredFromText()
{
    IsolatedSettings iso;
    NuvixWindow w;
    WindowParts ui(w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    // The fields are measured while being built, before the style sheet applies.
    const QLineEdit unpolished;
    struct Fixed
    {
        QWidget *widget;
        int width;
    };
    // Each width is the text's advance plus fixed padding: 12 px for the line edits and 22 px for
    // the combo, which is measured in its own font. An advance of 35 px for the port text, for
    // example, gives a 47 px field.
    const Fixed fixed[] = {
        {ui.edtHost, advance(unpolished.font(), "255.255.255.255") + 12},
        {ui.edtPort, advance(unpolished.font(), "65535") + 12},
        {ui.cmbQuality, advance(ui.cmbQuality->font(), "1080") + 22},
    };
    for (const Fixed &f : fixed) {
        // Minimum, maximum and actual width are all equal, so the layout can neither stretch nor
        // shrink these fields.
        QCOMPARE(f.widget->minimumWidth(), f.width);
        QCOMPARE(f.widget->maximumWidth(), f.width);
        QCOMPARE(f.widget->width(), f.width);
    }
    // Measured with the font the field has when built; the text still fits in the
    // font the style sheet gives it.
    QVERIFY(ui.edtHost->width() >= advance(ui.edtHost->font(), "255.255.255.255") + 12);
    QVERIFY(ui.edtPort->width() >= advance(ui.edtPort->font(), "65535") + 12);
    // The combo's 11 px font and 20 px height are fixed values, not measured ones.
    QCOMPARE(ui.cmbQuality->font().pixelSize(), 11);
    QCOMPARE(ui.cmbQuality->height(), 20);
    QCOMPARE(ui.cmbQuality->maximumHeight(), 20);
    // The host field is wide enough for a full dotted address.
    QVERIFY(ui.edtHost->width() > ui.edtPort->width());
}

void WindowTest::qualityChoices()
{
    IsolatedSettings iso;
    NuvixWindow w;
    WindowParts ui(w);
    const QStringList texts = {QStringLiteral("max"), QStringLiteral("4K"), QStringLiteral("1080"),
                               QStringLiteral("720")};
    // The max entry carries 0; the others carry their picture height.
    const QList<int> heights = {0, 2160, 1080, 720};
    QCOMPARE(ui.cmbQuality->count(), texts.size());
    for (int i = 0; i < texts.size(); ++i) {
        QCOMPARE(ui.cmbQuality->itemText(i), texts.at(i));
        const QVariant data = ui.cmbQuality->itemData(i, Qt::UserRole);
        // The stored type is checked too, so a string holding the same number fails.
        QCOMPARE(data.userType(), int(QMetaType::Int));
        QCOMPARE(data.toInt(), heights.at(i));
    }
}

void WindowTest::imagesAndButtonSheets_data()
{
    // clang-format off
    QTest::addColumn<QString>("image");
    QTest::addColumn<QSize>("size");

    // Seven rows: the 126 by 127 app icon, then each of the three button images in its plain and
    // hover form at 96 by 96.
    QTest::newRow("app icon") << ":/APP_ICON" << QSize(126, 127);
    for (const char *name : {"PASTE", "CLEAR", "SAVE"}) {
        QTest::newRow(name) << QStringLiteral(":/%1").arg(QLatin1String(name)) << QSize(96, 96);
        QTest::newRow(QByteArray(name).append("_HOVER").constData())
            << QStringLiteral(":/%1_HOVER").arg(QLatin1String(name)) << QSize(96, 96);
    }
    // clang-format on
}

void WindowTest::imagesAndButtonSheets()
{
    QFETCH(QString, image);
    QFETCH(QSize, size);

    const QImage img(image);
    QVERIFY2(!img.isNull(), qPrintable(image));
    QCOMPARE(img.size(), size);
    QVERIFY(img.hasAlphaChannel());
    // Transparent around the drawing, something drawn in the middle area.
    QCOMPARE(qAlpha(img.pixel(0, 0)) < 255 || image == QLatin1String(":/APP_ICON"), true);
    bool drawn = false;
    // Scans row by row and stops at the first fully opaque pixel.
    for (int y = 0; y < img.height() && !drawn; ++y)
        for (int x = 0; x < img.width() && !drawn; ++x)
            drawn = qAlpha(img.pixel(x, y)) == 255;
    QVERIFY(drawn);

    if (image.endsWith(QLatin1String("_HOVER"))) {
        // chopped(6) drops the six characters of _HOVER, so :/PASTE_HOVER is compared with
        // :/PASTE.
        const QImage plain(image.chopped(6));
        QVERIFY(!plain.isNull());
        QVERIFY2(plain != img, "hover image must differ from the plain one");
    }

    if (image == QLatin1String(":/APP_ICON"))
        return;
    // The button that shows this image names it in its style sheet, with its hover twin.
    IsolatedSettings iso;
    NuvixWindow w;
    WindowParts ui(w);
    // mid(2) drops the leading :/ and the hover suffix is removed, so :/CLEAR_HOVER and :/CLEAR
    // both give CLEAR; any name other than PASTE or CLEAR falls to the save-preset button.
    const QString base = image.mid(2).remove(QStringLiteral("_HOVER"));
    QPushButton *button = base == QLatin1String("PASTE")   ? ui.btnPaste
                          : base == QLatin1String("CLEAR") ? ui.btnClear
                                                           : ui.btnSavePreset;
    const QString sheet = button->styleSheet();
    // The sheet selects the button by its object name, so renaming the object would detach its
    // images.
    QVERIFY(sheet.contains(QStringLiteral("QPushButton#%1 {").arg(button->objectName())));
    QVERIFY(sheet.contains(QStringLiteral("image: url(:/%1);").arg(base)));
    QVERIFY(sheet.contains(
        QStringLiteral("QPushButton#%1:hover { image: url(:/%2_HOVER); }").arg(button->objectName(), base)));
    QVERIFY(button->isFlat());
    // The button is fixed at 24 by 24 whatever the 96 by 96 image, and has no text beside it.
    QCOMPARE(button->size(), QSize(24, 24));
    QCOMPARE(button->minimumSize(), QSize(24, 24));
    QCOMPARE(button->maximumSize(), QSize(24, 24));
    QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(button->text().isEmpty());
}

void WindowTest::layoutAndFocusOrder()
{
    IsolatedSettings iso;
    NuvixWindow w;
    WindowParts ui(w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    // Rows from top to bottom.
    const QList<QWidget *> column = {ui.edtHost,   ui.cmbSrtMode,    ui.edtLink,    ui.btnIngest,
                                     ui.lblStatus, ui.edtPresetName, ui.lstPresets, ui.btnShowLogs};
    // Each widget's bottom must lie strictly above the next one's top; the failure message is the
    // index of the lower widget.
    for (int i = 1; i < column.size(); ++i)
        QVERIFY2(placed(column.at(i - 1)).bottom() < placed(column.at(i)).top(),
                 qPrintable(QString::number(i)));
    // Left to right within each row.
    const QList<QList<QWidget *>> rows = {
        {ui.edtHost, ui.edtPort, ui.edtStreamId},
        {ui.cmbSrtMode, ui.cmbSrtTransfer, ui.edtLatency, ui.edtPassphrase},
        {ui.edtLink, ui.btnPaste, ui.btnClear},
        {ui.lblQuality, ui.cmbQuality, ui.chkAlwaysOn, ui.btnIngest},
        {ui.edtPresetName, ui.btnSavePreset},
        {ui.btnShowLogs, ui.btnAbout, ui.lblHelp},
    };
    // Within a row, each control must end strictly before the next one begins.
    for (const auto &row : rows)
        for (int i = 1; i < row.size(); ++i)
            QVERIFY(placed(row.at(i - 1)).right() < placed(row.at(i)).left());
    // The stretch in row 3 pushes "always on" and Start to the right edge.
    QCOMPARE(placed(ui.btnIngest).right(), placed(ui.edtStreamId).right());
    // The SRT row also ends at the first row's right edge.
    QCOMPARE(placed(ui.edtPassphrase).right(), placed(ui.edtStreamId).right());
    // More than 40 px between the quality combo and the check box shows that the stretch took the
    // free space.
    QVERIFY(placed(ui.chkAlwaysOn).left() - placed(ui.cmbQuality).right() > 40);

    // Keyboard focus follows the order of creation.
    const QList<QWidget *> focusOrder = {ui.edtHost,     ui.edtPort,       ui.edtStreamId,   ui.edtLink,
                                         ui.btnPaste,    ui.btnClear,      ui.cmbQuality,    ui.chkAlwaysOn,
                                         ui.btnIngest,   ui.edtPresetName, ui.btnSavePreset, ui.lstPresets,
                                         ui.btnShowLogs, ui.btnAbout};
    // Walks the focus chain from the host field, keeping each listed widget the first time it is
    // met and skipping the rest. The SRT row and the help label are not listed, so their places in
    // the chain go unchecked.
    QList<QWidget *> chain;
    QWidget *next = ui.edtHost;
    // Stops after 200 steps, so a chain that never reaches every listed widget ends and fails the
    // comparison instead of looping forever.
    for (int guard = 0; guard < 200 && chain.size() < focusOrder.size(); ++guard) {
        if (focusOrder.contains(next) && !chain.contains(next))
            chain << next;
        next = next->nextInFocusChain();
    }
    QCOMPARE(chain, focusOrder);
}

void WindowTest::minimumSizeAndFreeHeight()
{
    IsolatedSettings iso;
    NuvixWindow w;
    WindowParts ui(w);
    QCOMPARE(w.minimumSize(), QSize(460, 520));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // A size below the minimum is clamped back to 460 by 520.
    w.resize(200, 200);
    QTRY_COMPARE(w.size(), QSize(460, 520));

    const QList<QWidget *> others = {ui.edtHost,   ui.edtLink,       ui.btnIngest,
                                     ui.lblStatus, ui.edtPresetName, ui.btnShowLogs};
    QList<int> heights;
    for (QWidget *o : others)
        heights << o->height();
    const int listHeight = ui.lstPresets->height();
    // Distance from the bottom of the logs button to the bottom of the window.
    const int bottomGap = w.height() - ui.btnShowLogs->mapTo(&w, QPoint(0, ui.btnShowLogs->height())).y();

    w.resize(460, 800);
    QTRY_COMPARE(w.height(), 800);
    // The list takes all the added height: 800 minus 520 is 280, so the list grows by exactly that
    // while the other rows keep their heights.
    QTRY_COMPARE(ui.lstPresets->height(), listHeight + 280);
    for (int i = 0; i < others.size(); ++i)
        QCOMPARE(others.at(i)->height(), heights.at(i));
    // The bottom bar stays at the bottom.
    QCOMPARE(w.height() - ui.btnShowLogs->mapTo(&w, QPoint(0, ui.btnShowLogs->height())).y(), bottomGap);
}

void WindowTest::runningAndIdleLooks()
{
    IsolatedSettings iso;
    NuvixWindow w;
    WindowParts ui(w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Three pixels in from the left at half height, inside the button's face.
    const QPoint inside(3, ui.btnIngest->height() / 2);
    QVERIFY(!isRed(pixelAt(ui.btnIngest, inside)));

    // The running look turns the button into Stop and sets its dynamic stop property; the sampled
    // pixel then reads red and the text white.
    w.setRunningLook(true);
    QCOMPARE(ui.btnIngest->text(), QStringLiteral("Stop"));
    QCOMPARE(ui.btnIngest->property("stop").toBool(), true);
    QVERIFY(isRed(pixelAt(ui.btnIngest, inside)));
    QCOMPARE(ui.btnIngest->palette().color(QPalette::ButtonText), QColor(Qt::white));

    ui.btnIngest->setEnabled(false);
    // setIdleStatus shows the text, re-enables the button and restores the Start look, even though
    // the button was disabled just before.
    w.setIdleStatus(QStringLiteral("disconnected"));
    QCOMPARE(ui.lblStatus->text(), QStringLiteral("disconnected"));
    QVERIFY(ui.btnIngest->isEnabled());
    QCOMPARE(ui.btnIngest->text(), QStringLiteral("Start"));
    QCOMPARE(ui.btnIngest->property("stop").toBool(), false);
    QVERIFY(!isRed(pixelAt(ui.btnIngest, inside)));

    // The running look does not touch the status line or the enabled state.
    ui.btnIngest->setEnabled(false);
    w.setRunningLook(true);
    QVERIFY(!ui.btnIngest->isEnabled());
    QCOMPARE(ui.lblStatus->text(), QStringLiteral("disconnected"));
}

void WindowTest::styleSheetColours()
{
    IsolatedSettings iso;
    NuvixWindow w;
    WindowParts ui(w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    const QImage shot = w.grab().toImage();
    // The corner pixel shows the window background.
    QCOMPARE(shot.pixelColor(2, 2), QColor(0x05, 0x0F, 0x15));
    const QPoint inList =
        ui.lstPresets->mapTo(&w, QPoint(ui.lstPresets->width() / 2, ui.lstPresets->height() - 5));
    QCOMPARE(shot.pixelColor(inList), QColor(0x0E, 0x2B, 0x47));
    const QPoint inField =
        ui.edtStreamId->mapTo(&w, QPoint(ui.edtStreamId->width() - 3, ui.edtStreamId->height() / 2));
    QCOMPARE(shot.pixelColor(inField), QColor(0x26, 0x26, 0x26));

    // The sheet's text colours show up in the palettes once the widgets are polished.
    QCOMPARE(ui.lblStatus->palette().color(QPalette::WindowText), QColor(Qt::white));
    QCOMPARE(ui.edtLink->palette().color(QPalette::Text), QColor(0xEA, 0x70, 0x0C));
    QCOMPARE(ui.lblQuality->palette().color(QPalette::WindowText), QColor(0xEA, 0x70, 0x0C));

    // The logs window takes its look from the same sheet.
    QTest::mouseClick(ui.btnShowLogs, Qt::LeftButton);
    QVERIFY(QTest::qWaitForWindowExposed(ui.logsDialog));
    const QImage logs = ui.logsDialog->grab().toImage();
    // The logs window shows the same background, view fill and text colour as the main window.
    QCOMPARE(logs.pixelColor(6, 6), QColor(0x05, 0x0F, 0x15));
    const QPoint inView =
        ui.logsView->mapTo(ui.logsDialog, QPoint(ui.logsView->width() / 2, ui.logsView->height() / 2));
    QCOMPARE(logs.pixelColor(inView), QColor(0x26, 0x26, 0x26));
    QCOMPARE(ui.logsView->palette().color(QPalette::Text), QColor(0xEA, 0x70, 0x0C));
}

void WindowTest::closeCancelsPendingWork()
{
    IsolatedSettings iso;
    NuvixWindow w;
    WindowParts ui(w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    // An always-on start whose yt-dlp hangs.
    QTemporaryDir control;
    // The guard clears the variable however the test ends, so later tests do not see this control
    // directory.
    qputenv("FAKE_YT_DLP_DIR", control.path().toLocal8Bit());
    auto unsetControl = qScopeGuard([] { qunsetenv("FAKE_YT_DLP_DIR"); });
    QFile sleep(control.filePath(QStringLiteral("hls.sleep")));
    QVERIFY(sleep.open(QIODevice::WriteOnly));
    sleep.write("30\n");
    sleep.close();
    ui.settings->setValue(QStringLiteral("YT_DLP_PATH"), supportScript(QStringLiteral("fake_yt_dlp")));
    // Time-out and restart delay are cut to 300 ms, so both would fire well within the 800 ms wait
    // below if the close did not cancel them.
    ui.session->setExtractTimeoutMs(300);
    ui.session->setRestartDelayMs(300);
    ui.edtLink->setText(QStringLiteral("https://video.example/watch?v=1"));
    ui.edtStreamId->setText(QStringLiteral("cam"));
    ui.chkAlwaysOn->setChecked(true);
    ui.btnIngest->click();
    // Waits until the extractor process is actually running, so the close meets pending work.
    QTRY_VERIFY_WITH_TIMEOUT(
        ui.session->extractorProcess() && ui.session->extractorProcess()->state() == QProcess::Running, 5000);

    // close must return true, accepting the close while work is pending.
    QVERIFY(w.close());
    const QString status = ui.lblStatus->text();
    QVERIFY(ui.session->isShutDown());
    QVERIFY(!ui.session->isRestartPending());
    QTRY_COMPARE_WITH_TIMEOUT(ui.session->extractorProcess()->state(), QProcess::NotRunning, 5000);
    // The hung extractor was ended by the close rather than left to finish, which QProcess reports
    // as a crash exit.
    QCOMPARE(ui.session->extractorProcess()->exitStatus(), QProcess::CrashExit);
    // Neither the time-out nor always-on acts after the close.
    QTest::qWait(800);
    // The status line still shows the text captured right after the close.
    QCOMPARE(ui.lblStatus->text(), status);
    QVERIFY(!ui.session->isBusy());
    QVERIFY(!w.isVisible());
}

QTEST_MAIN(WindowTest)
#include "window_test.moc"
