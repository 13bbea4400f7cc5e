/*
 * Builds the main window, wires it to a RelaySession and keeps its fields in a QSettings store
 * that the presets panel, the passphrase keeper and the yt-dlp start check share. Data flows one
 * way into a run: at each start the session pulls a RelayJob made by jobFromFields, and the window
 * follows the session's activity and status signals to change the Start button and the status
 * label. saveSettings writes every field back; paste, clear, always-on, the slate path, preset
 * save and apply, and each start call it. loadSettings runs before the always-on and keyring
 * toggles are connected, so restoring stored state writes nothing back.
 */
#include "nuvix_window.h"

#include "about_dialog.h"
#include "app_style.h"
#include "help_page.h"
#include "image_button.h"
#include "link_label.h"
#include "logs_dialog.h"
#include "passphrase_keeper.h"
#include "presets.h"
#include "presets_panel.h"
#include "receiver_list.h"
#include "receiver_settings.h"
#include "relay_session.h"
#include "settings_privacy.h"
#include "slate_chooser.h"
#include "srt_target_editor.h"
#include "update_offer.h"
#include "widget_measure.h"
#include "yt_dlp_lookup.h"
#include "yt_dlp_start_check.h"

#ifdef NUVIX_HAVE_KEYRING
#include "keyring_secret_store.h"
#endif

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// The first target's keys are shared with the further receivers' (receiver_settings.h).
const char KEY_URL[] = "NUVIX_URL";
// Older single-address form of the first target: read only when no host, port or listener mode is
// stored, and never written by saveSettings.
const char KEY_SRTURL[] = "NUVIX_SRTURL";
// Holds the quality combo's item data, so 0 means the "max" entry.
const char KEY_MAX_HEIGHT[] = "NUVIX_MAX_HEIGHT";
const char KEY_ALWAYS_ON[] = "NUVIX_ALWAYS_ON";
// Stored only when a picture is chosen.
const char KEY_SLATE_IMAGE[] = "NUVIX_SLATE_IMAGE";

// Writes the value when keep is true and deletes the key otherwise, so an unset optional field
// leaves no empty entry in the store.
void setOrRemove(QSettings *settings, const char *key, bool keep, const QVariant &value)
{
    if (keep)
        settings->setValue(QLatin1String(key), value);
    else
        settings->remove(QLatin1String(key));
}

} // namespace

// The order of construction matters: the store comes before everything that takes it, the
// passphrase keeper before buildUi (buildKeyringChoice uses it), and the logs dialog before
// connectSession.
NuvixWindow::NuvixWindow(QWidget *parent, SecretStore *keyring)
    : QMainWindow(parent)
{
    initAppResources();
    // Uses the same native format and names that main() sets as application defaults, but names
    // them here, so the store does not depend on those defaults having been set.
    settings = new QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Orvanta"),
                             QStringLiteral("Nuvix"), this);
#ifdef NUVIX_HAVE_KEYRING
    // With no store passed in, the desktop keyring store is made and owned by the window; in a
    // build without keyring support the pointer stays as passed, possibly null.
    if (!keyring)
        keyring = new KeyringSecretStore(this);
#endif
    passphrases = new PassphraseKeeper(settings, keyring, this);
    session = new RelaySession(this);
    // Needs settings (for the presets panel) and passphrases (for the keyring choice) to exist
    // already.
    buildUi();
    logsDialog = new LogsDialog(this);
    ytDlpCheck = new YtDlpStartCheck(settings, session, this);
    updateOffer = new UpdateOffer(settings, this);
    // Its connects take logsDialog and the widgets as receivers, so it must follow buildUi and the
    // LogsDialog construction.
    connectSession();
    // Needs the widgets and the passphrase keeper, because it fills both.
    loadSettings();
    // The text that makeSettingsPrivate returns goes straight into the log.
    logsDialog->append(makeSettingsPrivate(settings->fileName(), true));
    presets->reload();
    // Connected only now, so restoring the stored state does not write it back.
    connect(chkAlwaysOn, &QCheckBox::toggled, this, [this] { saveSettings(); });
    if (chkKeyring)
        connect(chkKeyring, &QCheckBox::toggled, this, [this](bool on) {
            // Disabled until the keeper emits choiceSettled, which sets the final state and
            // enables it again, so a second toggle cannot start while the passphrases are being
            // moved.
            chkKeyring->setEnabled(false);
            passphrases->choose(on);
        });
    connect(ytDlpCheck, &YtDlpStartCheck::logged, logsDialog, &LogsDialog::append);
    connect(ytDlpCheck, &YtDlpStartCheck::idleStatus, this,
            [this](const QString &text) { setIdleStatus(text); });
    // Runs last, after its log and status signals are connected; its setup dialog may set the quit
    // request that main() checks.
    ytDlpCheck->run();
}

NuvixWindow::~NuvixWindow() = default;

bool NuvixWindow::quitAtStartRequested() const
{
    return ytDlpCheck->quitRequested();
}

// Lays every row out top to bottom in one vertical layout, then wires the buttons, the presets
// panel and the slate chooser to the window. chkKeyring is created only inside buildKeyringChoice,
// so it is null-checked before it is added.
void NuvixWindow::buildUi()
{
    setWindowTitle(QStringLiteral("Nuvix   ver 1.0 BETA"));
    setMinimumSize(460, 520);

    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("nuvixCentral"));
    setCentralWidget(central);

    auto *root = new QVBoxLayout(central);
    root->setContentsMargins(12, 8, 12, 8);
    root->setSpacing(6);

    // Rows 1 and 1b: SRT target.
    srtTarget = new SrtTargetEditor(central);
    root->addWidget(srtTarget, 0);
    receivers = new ReceiverList(central);
    receivers->setObjectName(QStringLiteral("receivers"));
    root->addWidget(receivers, 0);

    // Row 2: link.
    auto *rowLink = new QHBoxLayout;
    edtLink = new QLineEdit(central);
    edtLink->setPlaceholderText(QStringLiteral("Paste a video platform link"));
    auto *btnPaste = makeImageButton(central, "btnPaste", "PASTE",
                                     QStringLiteral("Clear the link and paste from the clipboard"));
    auto *btnClear = makeImageButton(central, "btnClear", "CLEAR", QStringLiteral("Clear the link"));
    rowLink->addWidget(edtLink, 1);
    rowLink->addWidget(btnPaste, 0);
    rowLink->addWidget(btnClear, 0);
    root->addLayout(rowLink, 0);

    // Row 3: options and Start.
    auto *rowOptions = new QHBoxLayout;
    auto *lblQuality = new QLabel(QStringLiteral("maximum quality"), central);
    lblQuality->setObjectName(QStringLiteral("lblQuality"));
    lblQuality->setStyleSheet(QStringLiteral("color:#EA700C; font-size:11px;"));
    cmbQuality = new QComboBox(central);
    cmbQuality->setObjectName(QStringLiteral("cmbQuality"));
    // The item data is the height limit in lines, and 0 belongs to "max"; selectQuality and
    // jobFromFields read the data, not the label.
    cmbQuality->addItem(QStringLiteral("max"), 0);
    cmbQuality->addItem(QStringLiteral("4K"), 2160);
    cmbQuality->addItem(QStringLiteral("1080"), 1080);
    cmbQuality->addItem(QStringLiteral("720"), 720);
    cmbQuality->setToolTip(QStringLiteral("highest picture we will take"));
    QFont smallFont = cmbQuality->font();
    smallFont.setPixelSize(11);
    cmbQuality->setFont(smallFont);
    // Fixed to the width of the longest label, "1080", in the 11 px font, plus 22 px.
    cmbQuality->setFixedWidth(textWidth(smallFont, "1080") + 22);
    cmbQuality->setFixedHeight(20);
    chkAlwaysOn = new QCheckBox(QStringLiteral("always on"), central);
    chkAlwaysOn->setObjectName(QStringLiteral("chkAlwaysOn"));
    chkAlwaysOn->setToolTip(QStringLiteral("if the stream stops, start it again"));
    chkAlwaysOn->setStyleSheet(QStringLiteral("color: white; font-size: 13px; spacing: 6px;"));
    slateChooser = new SlateChooser(central);
    btnIngest = new QPushButton(QStringLiteral("Start"), central);
    btnIngest->setObjectName(QStringLiteral("btnIngest"));
    rowOptions->addWidget(lblQuality, 0);
    rowOptions->addWidget(cmbQuality, 0);
    rowOptions->addStretch(1);
    rowOptions->addWidget(chkAlwaysOn, 0);
    rowOptions->addWidget(slateChooser, 0);
    rowOptions->addWidget(btnIngest, 0);
    root->addLayout(rowOptions, 0);

    lblStatus = new QLabel(central);
    lblStatus->setObjectName(QStringLiteral("lblStatus"));
    lblStatus->setWordWrap(true);
    root->addWidget(lblStatus, 0);

    // Row 4 and the list: presets.
    presets = new PresetsPanel(settings, central);
    // Stretch 1: the presets list takes all spare height, and the other rows keep their natural
    // size.
    root->addWidget(presets, 1);

    // Row 5: bottom bar.
    auto *rowBottom = new QHBoxLayout;
    auto *btnShowLogs = new QPushButton(QStringLiteral("Show Logs"), central);
    auto *btnAbout = new QPushButton(QStringLiteral("About"), central);
    btnAbout->setFlat(true);
    btnAbout->setCursor(Qt::PointingHandCursor);
    btnAbout->setStyleSheet(QStringLiteral(
        "QPushButton { border:none; background:transparent; color:white; font-size:14px; padding:0 8px; }"
        "QPushButton:hover { color:#EA700C; }"));
    auto *lblHelp = makeLinkLabel(
        central, helpPageUrl(QCoreApplication::applicationDirPath()).toString(QUrl::FullyEncoded),
        QStringLiteral("Help &raquo;"));
    lblHelp->setStyleSheet(QStringLiteral("color: white; font-size: 14px;"));
    rowBottom->addWidget(btnShowLogs, 0);
    // Must follow the creation of lblStatus, srtTarget and receivers, because it connects to all
    // three.
    buildKeyringChoice(central);
    if (chkKeyring)
        rowBottom->addWidget(chkKeyring, 0);
    rowBottom->addStretch(1);
    rowBottom->addWidget(btnAbout, 0);
    rowBottom->addWidget(lblHelp, 0);
    root->addLayout(rowBottom, 0);

    connect(btnPaste, &QPushButton::clicked, this, [this] {
        // The trimmed clipboard text replaces the whole link, and the store is written at once.
        edtLink->setText(QGuiApplication::clipboard()->text(QClipboard::Clipboard).trimmed());
        edtLink->setFocus();
        saveSettings();
    });
    connect(btnClear, &QPushButton::clicked, this, [this] {
        edtLink->clear();
        edtLink->setFocus();
        saveSettings();
    });
    // A rejected address from either editor is shown in the status line.
    connect(srtTarget, &SrtTargetEditor::addressRejected, lblStatus, &QLabel::setText);
    connect(receivers, &ReceiverList::addressRejected, lblStatus, &QLabel::setText);
    connect(btnIngest, &QPushButton::clicked, this, [this] {
        // One button serves as both Start and Stop, chosen by whether the session is busy at the
        // click.
        if (session->isBusy())
            session->stop();
        else
            session->start();
    });
    connect(btnAbout, &QPushButton::clicked, this, [this] { showAbout(); });
    connect(btnShowLogs, &QPushButton::clicked, this, [this] { logsDialog->showInFront(); });
    // The panel calls this at save time, so a preset always holds the fields as they are at that
    // moment.
    presets->setPresetSource([this] { return presetFromFields(); });
    connect(presets, &PresetsPanel::presetSaved, this, [this](const QString &name) {
        saveSettings();
        // The store is written first, then the keeper gets the name so it can keep the passphrases
        // with that preset.
        passphrases->presetSaved(name);
    });
    connect(presets, &PresetsPanel::presetDeleted, passphrases, &PassphraseKeeper::presetDeleted);
    connect(slateChooser, &SlateChooser::pathChanged, this, [this] { saveSettings(); });
    connect(presets, &PresetsPanel::presetChosen, this, [this](const PresetFields &fields, const QString &name) {
        // Asked first: a passphrase still to come from the keyring is not stored empty.
        passphrases->presetApplied(name, fields);
        // applyPreset ends with saveSettings, so the chosen preset becomes the stored state.
        applyPreset(fields);
    });
}

void NuvixWindow::connectSession()
{
    // The fields are read once at every start; an edit during a run reaches the next
    // start. Always-on alone acts at once: unticked, the run ends at its next ending.
    session->setJobSource([this] { return jobFromFields(); });
    // Called by the session when yt-dlp must be set up: an accepted setup returns the start
    // check's path, and a declined one returns an empty string.
    session->setYtDlpSetup(
        [this] { return ytDlpCheck->runWelcomeSetup() ? ytDlpCheck->ytDlpPath() : QString(); });
    connect(chkAlwaysOn, &QCheckBox::toggled, session, &RelaySession::setAlwaysOn);
    // Stored at every start, even when a check refuses it.
    connect(session, &RelaySession::aboutToStart, this, [this] { saveSettings(); });
    // The log window is cleared at each restart of the log.
    connect(session, &RelaySession::logRestarted, logsDialog, &LogsDialog::clear);
    connect(session, &RelaySession::logAppended, logsDialog, &LogsDialog::append);
    connect(session, &RelaySession::statusChanged, this, [this](const QString &text) {
        lblStatus->setText(text);
        // Each receiver's state and figures when there are several.
        lblStatus->setToolTip(relayOutputsText(session->statusDetails()));
    });
    // Extracting disables the button and shows "Wait..." but leaves the Start/Stop property as it
    // is. Idle and Active enable the button again and set the look to match.
    connect(session, &RelaySession::activityChanged, this, [this](RelaySession::Activity activity) {
        switch (activity) {
        case RelaySession::Activity::Idle:
            btnIngest->setEnabled(true);
            setRunningLook(false);
            break;
        case RelaySession::Activity::Extracting:
            btnIngest->setEnabled(false);
            btnIngest->setText(QStringLiteral("Wait..."));
            break;
        case RelaySession::Activity::Active:
            btnIngest->setEnabled(true);
            setRunningLook(true);
            break;
        }
    });
}

RelayJob NuvixWindow::jobFromFields() const
{
    RelayJob job;
    job.link = edtLink->text();
    job.srt = srtTarget->target();
    job.alsoSrt = receivers->targets();
    // Reads the item data, so the value is 0, 2160, 1080 or 720.
    job.maxHeight = cmbQuality->currentData(Qt::UserRole).toInt();
    job.alwaysOn = chkAlwaysOn->isChecked();
    job.slateImage = slateChooser->path();
    // The yt-dlp path comes from the store under YT_DLP_PATH_KEY rather than from a widget.
    job.ytDlpPath = settings->value(QString::fromLatin1(YT_DLP_PATH_KEY)).toString();
    return job;
}

void NuvixWindow::setRunningLook(bool running)
{
    btnIngest->setText(running ? QStringLiteral("Stop") : QStringLiteral("Start"));
    // The style sheet can select on the dynamic property "stop".
    btnIngest->setProperty("stop", running);
    // Property selectors are evaluated at polish time only.
    btnIngest->style()->unpolish(btnIngest);
    btnIngest->style()->polish(btnIngest);
    // Repaints the button at once, with the new polish.
    btnIngest->update();
}

void NuvixWindow::setIdleStatus(const QString &text)
{
    // Re-enables Start even if a run had it disabled in the Extracting state.
    lblStatus->setText(text);
    btnIngest->setEnabled(true);
    setRunningLook(false);
}

void NuvixWindow::closeEvent(QCloseEvent *event)
{
    // Every helper that can still be working is told to stop before the close is accepted.
    ytDlpCheck->shutdown();
    updateOffer->shutdown();
    session->shutdown();
    event->accept();
}

void NuvixWindow::checkForUpdate()
{
    // Never for a program that ends at start.
    if (quitAtStartRequested())
        return;
    // The offer reads the settings store.
    updateOffer->check();
}

void NuvixWindow::showAbout()
{
    // Modal: blocks until About is closed.
    AboutDialog dialog(this);
    dialog.exec();
}

// ---- settings ----

void NuvixWindow::selectQuality(int height)
{
    // findData returns -1 for a height the combo does not offer; for example, a stored 1440 falls
    // back to index 0, "max".
    const int index = cmbQuality->findData(height);
    cmbQuality->setCurrentIndex(index < 0 ? 0 : index);
}

void NuvixWindow::loadSettings()
{
    edtLink->setText(settings->value(QLatin1String(KEY_URL)).toString());
    srtTarget->setStreamId(settings->value(QLatin1String(KEY_STREAMID)).toString());

    // Trimmed, so a host or port made only of spaces counts as empty.
    const QString host = settings->value(QLatin1String(KEY_SRTHOST)).toString().trimmed();
    const QString port = settings->value(QLatin1String(KEY_SRTPORT)).toString().trimmed();
    const bool listener =
        settings->value(QLatin1String(KEY_SRT_MODE)).toString() == QLatin1String("listener");
    // Example: host "", port "9000", no listener mode gives DEFAULT_SRT_HOST:9000. A listener with
    // an empty host keeps the host empty, and an empty port becomes DEFAULT_SRT_PORT.
    if (host.isEmpty() && port.isEmpty() && !listener) {
        // First start, or a store that only knows the older single address.
        srtTarget->setOlderAddress(settings->value(QLatin1String(KEY_SRTURL)).toString());
    } else {
        // A listener without a host waits on every address.
        srtTarget->setHostPort(host.isEmpty() && !listener ? QString::fromLatin1(DEFAULT_SRT_HOST) : host,
                               port.isEmpty() ? QString::fromLatin1(DEFAULT_SRT_PORT) : port);
    }

    // Default 0 selects "max" on a first start.
    selectQuality(settings->value(QLatin1String(KEY_MAX_HEIGHT), 0).toInt());
    chkAlwaysOn->setChecked(settings->value(QLatin1String(KEY_ALWAYS_ON), false).toBool());
    slateChooser->setPath(settings->value(QLatin1String(KEY_SLATE_IMAGE)).toString());
    // Live only when the stored type is exactly "live"; the latency is passed as stored text.
    srtTarget->setModeFields(settings->value(QLatin1String(KEY_SRT_TRANSTYPE)).toString()
                                 == QLatin1String("live"),
                             listener, settings->value(QLatin1String(KEY_SRT_LATENCY)).toString(),
                             readSrtPassphrase(*settings, QLatin1String(KEY_SRT_PASSPHRASE)));
    receivers->setTargets(readFurtherTargets(*settings));
    passphrases->load();
    if (chkKeyring) {
        // Blocked so that showing the stored choice does not count as a user toggle and move the
        // passphrases.
        const QSignalBlocker quiet(chkKeyring);
        chkKeyring->setChecked(passphrases->inKeyring());
    }
}

void NuvixWindow::saveSettings()
{
    // One snapshot of the target, so every key comes from the same state.
    const SrtTarget target = srtTarget->target();
    settings->setValue(QLatin1String(KEY_URL), edtLink->text().trimmed());
    settings->setValue(QLatin1String(KEY_STREAMID), target.streamId.trimmed());
    settings->setValue(QLatin1String(KEY_SRTHOST), target.host.trimmed());
    settings->setValue(QLatin1String(KEY_SRTPORT), target.port.trimmed());
    // Stores the item data (for example 1080), which is what loadSettings hands to selectQuality.
    settings->setValue(QLatin1String(KEY_MAX_HEIGHT), cmbQuality->currentData().toInt());
    settings->setValue(QLatin1String(KEY_ALWAYS_ON), chkAlwaysOn->isChecked());
    // A cleared slate path removes the key, so loadSettings then reads an empty path.
    setOrRemove(settings, KEY_SLATE_IMAGE, !slateChooser->path().isEmpty(), slateChooser->path());
    const QString latency = target.latency.trimmed();
    // Only the non-default modes are stored; a missing key reads back as not live and not
    // listener.
    setOrRemove(settings, KEY_SRT_TRANSTYPE, target.live, QStringLiteral("live"));
    setOrRemove(settings, KEY_SRT_MODE, target.listener, QStringLiteral("listener"));
    setOrRemove(settings, KEY_SRT_LATENCY, !latency.isEmpty(), latency);
    // The first target's passphrase is handed to the keeper rather than written here.
    passphrases->storeField();
    // The further targets are written in the form the keeper returns for the file, not in the raw
    // form.
    writeFurtherTargets(*settings, passphrases->forFile(receivers->targets()));
    // Writes the store out; the text it returns goes to the log.
    logsDialog->append(syncSettingsPrivately(*settings));
}

// ---- presets ----

QJsonObject NuvixWindow::presetFromFields() const
{
    const QString link = edtLink->text().trimmed();
    // Without a link there is no preset, and the panel then stores nothing.
    if (link.isEmpty())
        return QJsonObject();
    const SrtTarget target = srtTarget->target();
    QJsonObject preset;
    preset.insert(QStringLiteral("url"), link);
    preset.insert(QStringLiteral("streamid"), target.streamId.trimmed());
    preset.insert(QStringLiteral("srthost"), target.host.trimmed());
    preset.insert(QStringLiteral("srtport"), target.port.trimmed());
    preset.insert(QStringLiteral("maxheight"), cmbQuality->currentData().toInt());
    putSrtModeMembers(preset, target.live, target.listener, target.latency,
                      passphrases->inKeyring() ? QString() : target.passphrase);
    putFurtherTargets(preset, passphrases->forFile(receivers->targets()));
    return preset;
}

void NuvixWindow::applyPreset(const PresetFields &f)
{
    edtLink->setText(f.url);
    srtTarget->setStreamId(f.streamId);
    // Keep leaves the address fields as they are, for a preset that names no address.
    switch (f.target) {
    case PresetFields::Target::HostPort:
        srtTarget->setHostPort(f.host, f.port);
        break;
    case PresetFields::Target::OlderUrl:
        srtTarget->setOlderAddress(f.srtUrl);
        break;
    case PresetFields::Target::Keep:
        break;
    }
    // A preset without a height leaves the current quality as it is.
    if (f.hasMaxHeight)
        selectQuality(f.maxHeight);
    srtTarget->setModeFields(f.live, f.listener, f.latency, f.passphrase);
    receivers->setTargets(f.alsoSrt);
    // Writes the applied fields to the store right away.
    saveSettings();
}

// ---- passphrases in the system keyring ----

void NuvixWindow::buildKeyringChoice(QWidget *parent)
{
    // A getter and setter for the first passphrase. The setter keeps the current live, listener
    // and latency values and replaces only the passphrase.
    passphrases->setField([this] { return srtTarget->target().passphrase; },
                          [this](const QString &passphrase) {
                              const SrtTarget target = srtTarget->target();
                              srtTarget->setModeFields(target.live, target.listener, target.latency, passphrase);
                          });
    passphrases->setFurtherFields(
        [this] {
            QStringList list;
            for (const SrtTarget &target : receivers->targets())
                list << target.passphrase;
            return list;
        },
        [this](int n, const QString &passphrase) { receivers->setPassphrase(n - 1, passphrase); });
    // These connections are made even without a keyring, so status, log and save requests from the
    // keeper always arrive.
    connect(passphrases, &PassphraseKeeper::statusChanged, lblStatus, &QLabel::setText);
    connect(passphrases, &PassphraseKeeper::logged, this, [this](const QString &line) { logsDialog->append(line); });
    connect(passphrases, &PassphraseKeeper::saveWanted, this, [this] { saveSettings(); });
    // Without a keyring there is no checkbox, and chkKeyring stays null.
    if (!passphrases->keyringAvailable())
        return;
    chkKeyring = new QCheckBox(QStringLiteral("Keep passphrases in the system keyring"), parent);
    chkKeyring->setObjectName(QStringLiteral("chkKeyring"));
    chkKeyring->setToolTip(
        QStringLiteral("the SRT passphrases (every receiver's and every preset's) leave the "
                       "settings file for the desktop's keyring"));
    chkKeyring->setStyleSheet(QStringLiteral("color: white; font-size: 11px; spacing: 6px;"));
    // Blocked so that showing the outcome does not call choose again; enabling it ends the lock
    // set when it was toggled.
    connect(passphrases, &PassphraseKeeper::choiceSettled, chkKeyring, [this](bool inKeyring) {
        const QSignalBlocker quiet(chkKeyring);
        chkKeyring->setChecked(inKeyring);
        chkKeyring->setEnabled(true);
    });
    // Found by object name; if no such child exists, edits of the first passphrase are not
    // reported to the keeper.
    if (auto *edit = srtTarget->findChild<QLineEdit *>(QStringLiteral("edtPassphrase")))
        connect(edit, &QLineEdit::textEdited, passphrases, &PassphraseKeeper::fieldEdited);
    connect(receivers, &ReceiverList::passphraseEdited, passphrases,
            [this](int index) { passphrases->furtherFieldEdited(index + 1); });
    connect(receivers, &ReceiverList::receiverRemoved, passphrases,
            [this](int index) { passphrases->furtherFieldRemoved(index + 1); });
}
