#pragma once

#include <QDialog>
#include <QString>

#include <memory>

class QPlainTextEdit;
class QTemporaryFile;

// The front-end's log of a run and the non-modal window that shows it. The view
// keeps only the newest lines, so a relay left running for days does not grow;
// the whole log of the run goes to a private file the user can save a copy of.
// Closing the window only hides it.
class LogsDialog : public QDialog
{
    Q_OBJECT

public:
    // Lines the view keeps; older ones leave it from the top.
    static constexpr int TAIL_LINES = 5000;

    explicit LogsDialog(QWidget *parent = nullptr);
    ~LogsDialog() override;

    // The only way to add text: chunks as read (line breaks included), or
    // notices that end with a line feed. An empty chunk changes nothing.
    void append(const QString &text);
    // A new run's log begins.
    void clear();
    // Shows the window, raises and activates it.
    void showInFront();

    // The newest lines as the view holds them.
    QString tailText() const;
    // Copies the whole log of the run to path, replacing the file there. False
    // with error set when it could not.
    bool saveWholeLog(const QString &path, QString &error) const;

private:
    void askAndSave();
    void spool(const QString &text);

    QPlainTextEdit *logsView = nullptr;
    // Owner-only, created exclusively; removed with the window. Null when it
    // could not be made: the view then still shows the tail.
    std::unique_ptr<QTemporaryFile> wholeLog;
};
