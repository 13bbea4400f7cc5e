#pragma once

#include "logs_dialog.h"
#include "nuvix_window.h"
#include "presets_panel.h"
#include "srt_target_editor.h"

#include <QString>

class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSettings;
class QWidget;
class RelaySession;

// The controls of a main window as a user finds them: by object name, or by the
// placeholder or text they show where they have no name. Null when missing.
struct WindowParts
{
    explicit WindowParts(NuvixWindow &window);

    QWidget *central;
    SrtTargetEditor *srtTarget;
    QLineEdit *edtHost;
    QLineEdit *edtPort;
    QLineEdit *edtStreamId;
    QComboBox *cmbSrtMode;
    QComboBox *cmbSrtTransfer;
    QLineEdit *edtLatency;
    QLineEdit *edtPassphrase;
    QLineEdit *edtLink;
    QPushButton *btnPaste;
    QPushButton *btnClear;
    QLabel *lblQuality;
    QComboBox *cmbQuality;
    QCheckBox *chkAlwaysOn;
    QPushButton *btnIngest;
    QLabel *lblStatus;
    PresetsPanel *presets;
    QLineEdit *edtPresetName;
    QPushButton *btnSavePreset;
    QListWidget *lstPresets;
    QPushButton *btnShowLogs;
    QPushButton *btnAbout;
    QLabel *lblHelp;
    LogsDialog *logsDialog;
    QPlainTextEdit *logsView;
    RelaySession *session;
    QSettings *settings;

    // The log as the logs window shows it.
    QString logText() const;
};

// Waits (bounded) until the window's start-up yt-dlp probe has ended and its
// answer is in the log; true when it did.
bool waitForStartupProbe(NuvixWindow &window);
