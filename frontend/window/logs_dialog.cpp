#include "logs_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QTextCursor>
#include <QVBoxLayout>

namespace {

// The per-user runtime folder, where there is one, is private to the user; in
// the temporary folder the file's own mode keeps others out.
QString spoolFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo(runtime).isDir() ? runtime : QDir::tempPath();
}

} // namespace

LogsDialog::LogsDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("NuvixLogs"));
    setWindowTitle(QStringLiteral("Nuvix logs"));
    resize(640, 360);
    auto *layout = new QVBoxLayout(this);
    logsView = new QPlainTextEdit(this);
    logsView->setReadOnly(true);
    logsView->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    logsView->setMaximumBlockCount(TAIL_LINES);
    layout->addWidget(logsView);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *save = new QPushButton(QStringLiteral("Save..."), this);
    save->setObjectName(QStringLiteral("btnSaveLog"));
    save->setToolTip(QStringLiteral("Save the whole log of this run to a file"));
    buttons->addWidget(save);
    layout->addLayout(buttons);
    connect(save, &QPushButton::clicked, this, [this] { askAndSave(); });

    // QTemporaryFile creates its file exclusively and readable by the owner only
    // (on Linux without a name at all).
    wholeLog = std::make_unique<QTemporaryFile>(
        QDir(spoolFolder()).filePath(QStringLiteral("nuvix-log-XXXXXX.txt")));
    if (!wholeLog->open())
        wholeLog.reset();
}

LogsDialog::~LogsDialog() = default;

void LogsDialog::append(const QString &text)
{
    if (text.isEmpty())
        return;
    spool(text);
    // Appending at the end costs the chunk only; the view drops its oldest lines
    // beyond the tail by itself.
    QTextCursor end(logsView->document());
    end.movePosition(QTextCursor::End);
    end.insertText(text);
    logsView->moveCursor(QTextCursor::End, QTextCursor::MoveAnchor);
}

void LogsDialog::clear()
{
    logsView->clear();
    if (wholeLog) {
        wholeLog->resize(0);
        wholeLog->seek(0);
    }
}

void LogsDialog::showInFront()
{
    show();
    raise();
    activateWindow();
}

QString LogsDialog::tailText() const
{
    return logsView->toPlainText();
}

void LogsDialog::spool(const QString &text)
{
    if (wholeLog)
        wholeLog->write(text.toUtf8());
}

bool LogsDialog::saveWholeLog(const QString &path, QString &error) const
{
    if (!wholeLog) {
        error = QStringLiteral("the log of this run was not kept");
        return false;
    }
    QSaveFile target(path);
    if (!target.open(QIODevice::WriteOnly)) {
        error = target.errorString();
        return false;
    }
    // Read through the open file: it may have no name to open it by again.
    const qint64 end = wholeLog->pos();
    wholeLog->seek(0);
    while (wholeLog->pos() < end) {
        const QByteArray block = wholeLog->read(qMin<qint64>(1 << 16, end - wholeLog->pos()));
        if (block.isEmpty() || target.write(block) != block.size()) {
            error = block.isEmpty() ? wholeLog->errorString() : target.errorString();
            wholeLog->seek(end);
            target.cancelWriting();
            return false;
        }
    }
    wholeLog->seek(end);
    if (!target.commit()) {
        error = target.errorString();
        return false;
    }
    return true;
}

void LogsDialog::askAndSave()
{
    const QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("Save the log"), QStringLiteral("nuvix-log.txt"),
                                     QStringLiteral("Text (*.txt);;All files (*)"));
    if (path.isEmpty())
        return;
    QString error;
    if (!saveWholeLog(path, error))
        append(QStringLiteral("the log was not saved to ") + path + QStringLiteral(": ") + error
               + QLatin1Char('\n'));
}
