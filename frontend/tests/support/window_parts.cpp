/*
 * Collects a window's controls for tests through three lookups: object name, placeholder text for
 * line edits, and shown text for buttons and the help label. Each lookup scans the children and
 * returns the first match or null, so a renamed or reworded control appears as a null member
 * instead of failing here. waitForStartupProbe polls the window's processes and then lets pending
 * events run.
 */
#include "window_parts.h"

#include "logs_dialog.h"
#include "nuvix_window.h"
#include "presets_panel.h"
#include "srt_target_editor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

namespace {

QLineEdit *editWithPlaceholder(QWidget *root, const char *placeholder)
{
    // findChildren searches recursively, so edits nested inside panels such as the target editor
    // are found too.
    for (QLineEdit *edit : root->findChildren<QLineEdit *>())
        if (edit->placeholderText() == QLatin1String(placeholder))
            return edit;
    return nullptr;
}

QPushButton *buttonWithText(QWidget *root, const char *text)
{
    for (QPushButton *button : root->findChildren<QPushButton *>())
        if (button->text() == QLatin1String(text))
            return button;
    return nullptr;
}

template <typename T>
T *named(QWidget *root, const char *name)
{
    return root->findChild<T *>(QString::fromLatin1(name));
}

QLabel *helpLabel(QWidget *root)
{
    // Only the ending of the markup is checked, so any link target before it matches.
    for (QLabel *label : root->findChildren<QLabel *>())
        if (label->text().endsWith(QLatin1String("'>Help &raquo;</a>")))
            return label;
    return nullptr;
}

} // namespace

// Members initialise in declaration order. central comes first so every lookup below can use it,
// and logsDialog comes before logsView, which depends on it.
WindowParts::WindowParts(NuvixWindow &window)
    : central(window.centralWidget())
    , srtTarget(central->findChild<SrtTargetEditor *>())
    , edtHost(editWithPlaceholder(central, "IP"))
    , edtPort(editWithPlaceholder(central, "port"))
    , edtStreamId(editWithPlaceholder(central, "stream id"))
    , cmbSrtMode(named<QComboBox>(central, "cmbSrtMode"))
    , cmbSrtTransfer(named<QComboBox>(central, "cmbSrtTransfer"))
    , edtLatency(named<QLineEdit>(central, "edtLatency"))
    , edtPassphrase(named<QLineEdit>(central, "edtPassphrase"))
    , edtLink(editWithPlaceholder(central, "Paste a video platform link"))
    , btnPaste(named<QPushButton>(central, "btnPaste"))
    , btnClear(named<QPushButton>(central, "btnClear"))
    , lblQuality(named<QLabel>(central, "lblQuality"))
    , cmbQuality(named<QComboBox>(central, "cmbQuality"))
    , chkAlwaysOn(named<QCheckBox>(central, "chkAlwaysOn"))
    , btnIngest(named<QPushButton>(central, "btnIngest"))
    , lblStatus(named<QLabel>(central, "lblStatus"))
    , presets(central->findChild<PresetsPanel *>())
    , edtPresetName(editWithPlaceholder(central, "preset name"))
    , btnSavePreset(named<QPushButton>(central, "btnSavePreset"))
    , lstPresets(central->findChild<QListWidget *>())
    , btnShowLogs(buttonWithText(central, "Show Logs"))
    , btnAbout(buttonWithText(central, "About"))
    , lblHelp(helpLabel(central))
    , logsDialog(window.findChild<LogsDialog *>(QStringLiteral("NuvixLogs")))
    , logsView(logsDialog ? logsDialog->findChild<QPlainTextEdit *>() : nullptr)
    , session(window.relaySession())
    , settings(window.settingsStore())
{
}

// Empty when the logs view was not found.
QString WindowParts::logText() const
{
    return logsView ? logsView->toPlainText() : QString();
}

bool waitForStartupProbe(NuvixWindow &window)
{
    // Before any start the only processes of the window are the probe's.
    const auto running = [&window] {
        for (QProcess *process : window.findChildren<QProcess *>())
            if (process->state() != QProcess::NotRunning)
                return true;
        return false;
    };
    // Waits up to 10 s for every QProcess child to stop running; false means one was still
    // running.
    const bool ended = QTest::qWaitFor([&] { return !running(); }, 10000);
    // Its finished signal has been handled once the events of the exit ran.
    QCoreApplication::processEvents();
    return ended;
}
