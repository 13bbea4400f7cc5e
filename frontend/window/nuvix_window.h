#pragma once

#include <QMainWindow>
#include <QString>

class LogsDialog;
class PassphraseKeeper;
class PresetsPanel;
class QCheckBox;
class QCloseEvent;
class QComboBox;
class QJsonObject;
class QLabel;
class QLineEdit;
class QPushButton;
class QSettings;
class ReceiverList;
class RelaySession;
class SecretStore;
class SlateChooser;
class SrtTargetEditor;
class UpdateOffer;
class YtDlpStartCheck;
struct PresetFields;
struct RelayJob;

// The main window: shows and edits one relay session. It composes the SRT target
// editor, the link and options rows, the presets panel, the logs window and About,
// keeps the settings store, and hands the session the job its fields make. The
// run itself (yt-dlp, the engine, always-on) belongs to the session.
// Single-threaded: everything runs on the GUI thread.
class NuvixWindow : public QMainWindow
{
    Q_OBJECT

public:
    // keyring: where passphrases go when the user chooses the system keyring; null
    // takes the desktop's own when the program is built with one.
    explicit NuvixWindow(QWidget *parent = nullptr, SecretStore *keyring = nullptr);
    ~NuvixWindow() override;

    // Set only by the exit choice of the extractor setup dialog during construction;
    // main() then ends at once without showing the window.
    bool quitAtStartRequested() const;

    // Final message: status text, Start enabled, idle look.
    void setIdleStatus(const QString &text);
    // Start/Stop look of the Start button (dynamic property "stop", re-polished).
    void setRunningLook(bool running);

    // The run the window shows and edits.
    RelaySession *relaySession() const { return session; }
    // The window's settings store ("Orvanta"/"Nuvix").
    QSettings *settingsStore() const { return settings; }
    // The log of the run and its window (hidden until "Show Logs").
    LogsDialog *logs() const { return logsDialog; }

    // One request to the update endpoint per start, after the window is shown;
    // every failure is silent.
    void checkForUpdate();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildUi();
    void connectSession();
    void loadSettings();
    void saveSettings();
    void selectQuality(int height);
    // The job as the fields say now.
    RelayJob jobFromFields() const;
    // The preset the fields make; empty without a link.
    QJsonObject presetFromFields() const;
    void applyPreset(const PresetFields &fields);
    void showAbout();
    void buildKeyringChoice(QWidget *parent);

    SrtTargetEditor *srtTarget = nullptr;
    ReceiverList *receivers = nullptr; // further targets of the same stream
    QLineEdit *edtLink = nullptr;
    QComboBox *cmbQuality = nullptr;
    QCheckBox *chkAlwaysOn = nullptr;
    SlateChooser *slateChooser = nullptr;
    QPushButton *btnIngest = nullptr;
    QLabel *lblStatus = nullptr;
    PresetsPanel *presets = nullptr;

    QSettings *settings = nullptr;
    RelaySession *session = nullptr;
    LogsDialog *logsDialog = nullptr;
    YtDlpStartCheck *ytDlpCheck = nullptr;
    UpdateOffer *updateOffer = nullptr;
    PassphraseKeeper *passphrases = nullptr;
    QCheckBox *chkKeyring = nullptr; // only with a keyring
};
