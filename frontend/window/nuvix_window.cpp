#include "nuvix_window.h"

#include "about_dialog.h"
#include "app_style.h"
#include "file_secret_store.h"
#include "help_page.h"
#include "image_button.h"
#include "link_label.h"
#include "logs_dialog.h"
#include "passphrase_move.h"
#include "presets.h"
#include "presets_panel.h"
#include "relay_session.h"
#include "secret_store.h"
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

const char KEY_URL[] = "NUVIX_URL";
const char KEY_STREAMID[] = "NUVIX_STREAMID";
const char KEY_SRTHOST[] = "NUVIX_SRTHOST";
const char KEY_SRTPORT[] = "NUVIX_SRTPORT";
const char KEY_SRTURL[] = "NUVIX_SRTURL";
const char KEY_MAX_HEIGHT[] = "NUVIX_MAX_HEIGHT";
const char KEY_ALWAYS_ON[] = "NUVIX_ALWAYS_ON";
// Stored only when a picture is chosen.
const char KEY_SLATE_IMAGE[] = "NUVIX_SLATE_IMAGE";
// Stored only when they differ from file mode as a caller.
const char KEY_SRT_TRANSTYPE[] = "NUVIX_SRT_TRANSTYPE";
const char KEY_SRT_MODE[] = "NUVIX_SRT_MODE";
const char KEY_SRT_LATENCY[] = "NUVIX_SRT_LATENCY";
const char KEY_SRT_PASSPHRASE[] = "NUVIX_SRT_PASSPHRASE";
// Stored only when ticked: the passphrases are in the system keyring, not in this file.
const char KEY_KEYRING[] = "NUVIX_KEYRING";

void setOrRemove(QSettings *settings, const char *key, bool keep, const QVariant &value)
{
    if (keep)
        settings->setValue(QLatin1String(key), value);
    else
        settings->remove(QLatin1String(key));
}

} // namespace

NuvixWindow::NuvixWindow(QWidget *parent, SecretStore *keyring)
    : QMainWindow(parent)
    , keyring(keyring)
{
    initAppResources();
    settings = new QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Orvanta"),
                             QStringLiteral("Nuvix"), this);
#ifdef NUVIX_HAVE_KEYRING
    if (!this->keyring)
        this->keyring = new KeyringSecretStore(this);
#endif
    fileSecrets = new FileSecretStore(settings, this);
    passphraseMove = new PassphraseMove(this);
    session = new RelaySession(this);
    buildUi();
    logsDialog = new LogsDialog(this);
    ytDlpCheck = new YtDlpStartCheck(settings, session, this);
    updateOffer = new UpdateOffer(settings, this);
    connectSession();
    loadSettings();
    logsDialog->append(makeSettingsPrivate(settings->fileName(), true));
    presets->reload();
    // Connected only now, so restoring the stored state does not write it back.
    connect(chkAlwaysOn, &QCheckBox::toggled, this, [this] { saveSettings(); });
    if (chkKeyring)
        connect(chkKeyring, &QCheckBox::toggled, this, [this](bool on) { movePassphrases(on); });
    connect(passphraseMove, &PassphraseMove::finished, this,
            [this](bool moved, const QString &error) { passphrasesMoved(moved, error); });
    connect(ytDlpCheck, &YtDlpStartCheck::logged, logsDialog, &LogsDialog::append);
    connect(ytDlpCheck, &YtDlpStartCheck::idleStatus, this,
            [this](const QString &text) { setIdleStatus(text); });
    ytDlpCheck->run();
}

NuvixWindow::~NuvixWindow() = default;

bool NuvixWindow::quitAtStartRequested() const
{
    return ytDlpCheck->quitRequested();
}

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
    cmbQuality->addItem(QStringLiteral("max"), 0);
    cmbQuality->addItem(QStringLiteral("4K"), 2160);
    cmbQuality->addItem(QStringLiteral("1080"), 1080);
    cmbQuality->addItem(QStringLiteral("720"), 720);
    cmbQuality->setToolTip(QStringLiteral("highest picture we will take"));
    QFont smallFont = cmbQuality->font();
    smallFont.setPixelSize(11);
    cmbQuality->setFont(smallFont);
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
    buildKeyringChoice(central);
    if (chkKeyring)
        rowBottom->addWidget(chkKeyring, 0);
    rowBottom->addStretch(1);
    rowBottom->addWidget(btnAbout, 0);
    rowBottom->addWidget(lblHelp, 0);
    root->addLayout(rowBottom, 0);

    connect(btnPaste, &QPushButton::clicked, this, [this] {
        edtLink->setText(QGuiApplication::clipboard()->text(QClipboard::Clipboard).trimmed());
        edtLink->setFocus();
        saveSettings();
    });
    connect(btnClear, &QPushButton::clicked, this, [this] {
        edtLink->clear();
        edtLink->setFocus();
        saveSettings();
    });
    connect(srtTarget, &SrtTargetEditor::addressRejected, lblStatus, &QLabel::setText);
    connect(btnIngest, &QPushButton::clicked, this, [this] {
        if (session->isBusy())
            session->stop();
        else
            session->start();
    });
    connect(btnAbout, &QPushButton::clicked, this, [this] { showAbout(); });
    connect(btnShowLogs, &QPushButton::clicked, this, [this] { logsDialog->showInFront(); });
    presets->setPresetSource([this] { return presetFromFields(); });
    connect(presets, &PresetsPanel::presetSaved, this, [this](const QString &name) {
        saveSettings();
        if (keyringOn)
            keepPassphrase(presetSecretName(name), srtTarget->target().passphrase);
    });
    connect(presets, &PresetsPanel::presetDeleted, this, [this](const QString &name) {
        if (keyringOn)
            keepPassphrase(presetSecretName(name), QString());
    });
    connect(slateChooser, &SlateChooser::pathChanged, this, [this] { saveSettings(); });
    connect(presets, &PresetsPanel::presetChosen, this, [this](const PresetFields &fields, const QString &name) {
        // A preset whose passphrase is in the keyring fills the field when the keyring
        // answers; until then the field's passphrase is not written anywhere.
        const bool fromKeyring = keyringOn && fields.passphrase.isEmpty();
        if (fromKeyring)
            targetPassphraseLoaded = false;
        applyPreset(fields);
        if (fromKeyring)
            applyPresetPassphrase(name);
    });
}

void NuvixWindow::connectSession()
{
    // The fields are read once at every start; an edit during a run reaches the next
    // start. Always-on alone acts at once: unticked, the run ends at its next ending.
    session->setJobSource([this] { return jobFromFields(); });
    session->setYtDlpSetup(
        [this] { return ytDlpCheck->runWelcomeSetup() ? ytDlpCheck->ytDlpPath() : QString(); });
    connect(chkAlwaysOn, &QCheckBox::toggled, session, &RelaySession::setAlwaysOn);
    // Stored at every start, even when a check refuses it.
    connect(session, &RelaySession::aboutToStart, this, [this] { saveSettings(); });
    connect(session, &RelaySession::logRestarted, logsDialog, &LogsDialog::clear);
    connect(session, &RelaySession::logAppended, logsDialog, &LogsDialog::append);
    connect(session, &RelaySession::statusChanged, lblStatus, &QLabel::setText);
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
    job.maxHeight = cmbQuality->currentData(Qt::UserRole).toInt();
    job.alwaysOn = chkAlwaysOn->isChecked();
    job.slateImage = slateChooser->path();
    job.ytDlpPath = settings->value(QString::fromLatin1(YT_DLP_PATH_KEY)).toString();
    return job;
}

void NuvixWindow::setRunningLook(bool running)
{
    btnIngest->setText(running ? QStringLiteral("Stop") : QStringLiteral("Start"));
    btnIngest->setProperty("stop", running);
    // Property selectors are evaluated at polish time only.
    btnIngest->style()->unpolish(btnIngest);
    btnIngest->style()->polish(btnIngest);
    btnIngest->update();
}

void NuvixWindow::setIdleStatus(const QString &text)
{
    lblStatus->setText(text);
    btnIngest->setEnabled(true);
    setRunningLook(false);
}

void NuvixWindow::closeEvent(QCloseEvent *event)
{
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
    updateOffer->check();
}

void NuvixWindow::showAbout()
{
    AboutDialog dialog(this);
    dialog.exec();
}

// ---- settings ----

void NuvixWindow::selectQuality(int height)
{
    const int index = cmbQuality->findData(height);
    cmbQuality->setCurrentIndex(index < 0 ? 0 : index);
}

void NuvixWindow::loadSettings()
{
    edtLink->setText(settings->value(QLatin1String(KEY_URL)).toString());
    srtTarget->setStreamId(settings->value(QLatin1String(KEY_STREAMID)).toString());

    const QString host = settings->value(QLatin1String(KEY_SRTHOST)).toString().trimmed();
    const QString port = settings->value(QLatin1String(KEY_SRTPORT)).toString().trimmed();
    const bool listener =
        settings->value(QLatin1String(KEY_SRT_MODE)).toString() == QLatin1String("listener");
    if (host.isEmpty() && port.isEmpty() && !listener) {
        // First start, or a store that only knows the older single address.
        srtTarget->setOlderAddress(settings->value(QLatin1String(KEY_SRTURL)).toString());
    } else {
        // A listener without a host waits on every address.
        srtTarget->setHostPort(host.isEmpty() && !listener ? QString::fromLatin1(DEFAULT_SRT_HOST) : host,
                               port.isEmpty() ? QString::fromLatin1(DEFAULT_SRT_PORT) : port);
    }

    selectQuality(settings->value(QLatin1String(KEY_MAX_HEIGHT), 0).toInt());
    chkAlwaysOn->setChecked(settings->value(QLatin1String(KEY_ALWAYS_ON), false).toBool());
    slateChooser->setPath(settings->value(QLatin1String(KEY_SLATE_IMAGE)).toString());
    srtTarget->setModeFields(settings->value(QLatin1String(KEY_SRT_TRANSTYPE)).toString()
                                 == QLatin1String("live"),
                             listener, settings->value(QLatin1String(KEY_SRT_LATENCY)).toString(),
                             settings->value(QLatin1String(KEY_SRT_PASSPHRASE)).toString());
    keyringOn = keyring && settings->value(QLatin1String(KEY_KEYRING), false).toBool();
    if (chkKeyring) {
        const QSignalBlocker quiet(chkKeyring);
        chkKeyring->setChecked(keyringOn);
    }
    // A passphrase in the file while the keyring is chosen is one the keyring refused,
    // newer than what it holds.
    if (keyringOn && settings->value(QLatin1String(KEY_SRT_PASSPHRASE)).toString().isEmpty())
        loadKeyringPassphrase();
    else
        targetPassphraseLoaded = true;
}

void NuvixWindow::saveSettings()
{
    const SrtTarget target = srtTarget->target();
    settings->setValue(QLatin1String(KEY_URL), edtLink->text().trimmed());
    settings->setValue(QLatin1String(KEY_STREAMID), target.streamId.trimmed());
    settings->setValue(QLatin1String(KEY_SRTHOST), target.host.trimmed());
    settings->setValue(QLatin1String(KEY_SRTPORT), target.port.trimmed());
    settings->setValue(QLatin1String(KEY_MAX_HEIGHT), cmbQuality->currentData().toInt());
    settings->setValue(QLatin1String(KEY_ALWAYS_ON), chkAlwaysOn->isChecked());
    setOrRemove(settings, KEY_SLATE_IMAGE, !slateChooser->path().isEmpty(), slateChooser->path());
    const QString latency = target.latency.trimmed();
    setOrRemove(settings, KEY_SRT_TRANSTYPE, target.live, QStringLiteral("live"));
    setOrRemove(settings, KEY_SRT_MODE, target.listener, QStringLiteral("listener"));
    setOrRemove(settings, KEY_SRT_LATENCY, !latency.isEmpty(), latency);
    // In the keyring's care the file lets the passphrase go, but not before the keyring
    // gave the field its passphrase: the file may hold one the keyring refused.
    if (!keyringOn)
        setOrRemove(settings, KEY_SRT_PASSPHRASE, !target.passphrase.isEmpty(), target.passphrase);
    else if (targetPassphraseLoaded)
        settings->remove(QLatin1String(KEY_SRT_PASSPHRASE));
    setOrRemove(settings, KEY_KEYRING, keyringOn, true);
    logsDialog->append(syncSettingsPrivately(*settings));
    if (keyringOn && targetPassphraseLoaded)
        keepPassphrase(QString::fromLatin1(TARGET_SECRET_NAME), target.passphrase);
}

// ---- presets ----

QJsonObject NuvixWindow::presetFromFields() const
{
    const QString link = edtLink->text().trimmed();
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
                      keyringOn ? QString() : target.passphrase);
    return preset;
}

void NuvixWindow::applyPreset(const PresetFields &f)
{
    edtLink->setText(f.url);
    srtTarget->setStreamId(f.streamId);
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
    if (f.hasMaxHeight)
        selectQuality(f.maxHeight);
    srtTarget->setModeFields(f.live, f.listener, f.latency, f.passphrase);
    saveSettings();
}

// ---- passphrases in the system keyring ----

void NuvixWindow::buildKeyringChoice(QWidget *parent)
{
    if (!keyring)
        return;
    chkKeyring = new QCheckBox(QStringLiteral("Keep passphrases in the system keyring"), parent);
    chkKeyring->setObjectName(QStringLiteral("chkKeyring"));
    chkKeyring->setToolTip(QStringLiteral("the SRT passphrases (the fields' and every preset's) leave the "
                                          "settings file for the desktop's keyring"));
    chkKeyring->setStyleSheet(QStringLiteral("color: white; font-size: 11px; spacing: 6px;"));
    // What the user types is theirs to keep, whatever the keyring answered before.
    if (auto *edit = srtTarget->findChild<QLineEdit *>(QStringLiteral("edtPassphrase")))
        connect(edit, &QLineEdit::textEdited, this, [this] { targetPassphraseLoaded = true; });
}

QStringList NuvixWindow::passphraseNames() const
{
    QStringList names{QString::fromLatin1(TARGET_SECRET_NAME)};
    const QJsonObject stored = readPresets(settings);
    for (auto it = stored.constBegin(); it != stored.constEnd(); ++it)
        names << presetSecretName(it.key());
    return names;
}

void NuvixWindow::loadKeyringPassphrase()
{
    targetPassphraseLoaded = false;
    keyring->readSecret(QString::fromLatin1(TARGET_SECRET_NAME), this, [this](const SecretAnswer &answer) {
        if (!answer.ok) {
            lblStatus->setText(QStringLiteral("passphrase not loaded: ") + answer.error
                               + QStringLiteral(" (type it, or unlock the keyring and restart)"));
            logsDialog->append(QStringLiteral("keyring: ") + answer.error + QLatin1Char('\n'));
            return;
        }
        const SrtTarget target = srtTarget->target();
        srtTarget->setModeFields(target.live, target.listener, target.latency, answer.secret);
        targetPassphraseLoaded = true;
    });
}

void NuvixWindow::keepPassphrase(const QString &name, const QString &passphrase)
{
    keyring->writeSecret(name, passphrase, this, [this, name, passphrase](const SecretAnswer &answer) {
        if (answer.ok || passphrase.isEmpty())
            return;
        // Rather in the private file than nowhere; the next save tries the keyring again.
        fileSecrets->writeSecret(name, passphrase, this, [](const SecretAnswer &) {});
        lblStatus->setText(answer.error + QStringLiteral(": the passphrase stays in the settings file"));
        logsDialog->append(QStringLiteral("keyring: ") + name + QStringLiteral(": ") + answer.error
                           + QLatin1Char('\n'));
    });
}

void NuvixWindow::applyPresetPassphrase(const QString &presetName)
{
    keyring->readSecret(presetSecretName(presetName), this, [this](const SecretAnswer &answer) {
        if (!answer.ok) {
            lblStatus->setText(QStringLiteral("the preset's passphrase not loaded: ") + answer.error);
            return;
        }
        const SrtTarget target = srtTarget->target();
        srtTarget->setModeFields(target.live, target.listener, target.latency, answer.secret);
        targetPassphraseLoaded = true;
        saveSettings();
    });
}

void NuvixWindow::movePassphrases(bool intoKeyring)
{
    if (keyringOn == intoKeyring)
        return;
    // What the field holds now goes along, so no edit is lost on the way.
    if (!keyringOn) {
        const QString typed = srtTarget->target().passphrase;
        setOrRemove(settings, KEY_SRT_PASSPHRASE, !typed.isEmpty(), typed);
    } else if (targetPassphraseLoaded) {
        keepPassphrase(QString::fromLatin1(TARGET_SECRET_NAME), srtTarget->target().passphrase);
    }
    SecretStore *file = fileSecrets;
    chkKeyring->setEnabled(false);
    if (!passphraseMove->start(intoKeyring ? file : keyring, intoKeyring ? keyring : file, passphraseNames()))
        chkKeyring->setEnabled(true);
}

void NuvixWindow::passphrasesMoved(bool moved, const QString &error)
{
    chkKeyring->setEnabled(true);
    const bool intoKeyring = chkKeyring->isChecked();
    if (!error.isEmpty())
        logsDialog->append(QStringLiteral("keyring: ") + error + QLatin1Char('\n'));
    if (moved) {
        keyringOn = intoKeyring;
        if (!intoKeyring && !targetPassphraseLoaded) {
            // The keyring did not give the field its passphrase at start, but gave it now.
            const SrtTarget target = srtTarget->target();
            srtTarget->setModeFields(target.live, target.listener, target.latency,
                                     settings->value(QLatin1String(KEY_SRT_PASSPHRASE)).toString());
        }
        targetPassphraseLoaded = true;
        saveSettings();
        lblStatus->setText(intoKeyring ? QStringLiteral("passphrases are kept in the system keyring")
                                       : QStringLiteral("passphrases are kept in the settings file"));
        return;
    }
    {
        const QSignalBlocker quiet(chkKeyring);
        chkKeyring->setChecked(keyringOn);
    }
    lblStatus->setText(intoKeyring
                           ? QStringLiteral("the system keyring cannot be used (") + error
                                 + QStringLiteral("): passphrases stay in the settings file")
                           : QStringLiteral("the system keyring did not give the passphrases back (") + error
                                 + QStringLiteral("): they stay there"));
}
