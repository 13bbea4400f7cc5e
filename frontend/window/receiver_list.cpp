/*
 * Keeps the extra SRT receivers as a stack of rows, each an SrtTargetEditor with its own remove
 * button, above a flat add button. The rows and editors lists run in parallel, with one index for
 * one row, and every add or remove changes both together; targets() and setTargets() read and
 * write through them in order. Only the add and remove buttons emit receiversChanged; setTargets
 * and direct calls to addReceiver or removeReceiver emit nothing. Row signals look up their row's
 * current index at the moment they fire.
 */
#include "receiver_list.h"

#include "column_rows.h"
#include "srt_target_editor.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

ReceiverList::ReceiverList(QWidget *parent)
    : QWidget(parent)
{
    QVBoxLayout *column = columnRows(this);
    rowsLayout = new QVBoxLayout;
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(6);
    column->addLayout(rowsLayout, 0);

    btnAddReceiver = new QPushButton(QStringLiteral("+ add receiver"), this);
    btnAddReceiver->setObjectName(QStringLiteral("btnAddReceiver"));
    btnAddReceiver->setToolTip(QStringLiteral("send the same stream to one more SRT receiver"));
    btnAddReceiver->setFlat(true);
    btnAddReceiver->setCursor(Qt::PointingHandCursor);
    btnAddReceiver->setStyleSheet(QStringLiteral(
        "QPushButton { border:none; background:transparent; color:#EA700C; font-size:11px; padding:0; }"
        "QPushButton:hover { color:white; }"));
    auto *addRow = new QHBoxLayout;
    addRow->addWidget(btnAddReceiver, 0);
    addRow->addStretch(1);
    column->addLayout(addRow, 0);

    // Only the button emits here, so setTargets, which calls addReceiver itself, fills the list
    // without signals.
    connect(btnAddReceiver, &QPushButton::clicked, this, [this] {
        addReceiver();
        Q_EMIT receiversChanged();
    });
}

QList<SrtTarget> ReceiverList::targets() const
{
    QList<SrtTarget> result;
    for (const SrtTargetEditor *editor : editors)
        result << editor->target();
    return result;
}

void ReceiverList::setTargets(const QList<SrtTarget> &targets)
{
    // Removing from the end each time keeps the remaining indices valid while the list shrinks.
    while (!editors.isEmpty())
        removeReceiver(editors.size() - 1);
    for (const SrtTarget &target : targets)
        addReceiver()->setTarget(target);
}

SrtTargetEditor *ReceiverList::addReceiver()
{
    auto *row = new QWidget(this);
    row->setObjectName(QStringLiteral("receiverRow"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto *editor = new SrtTargetEditor(row);
    editor->setObjectName(QStringLiteral("srtReceiver"));
    auto *btnRemove = new QPushButton(QStringLiteral("\u2715"), row);
    btnRemove->setObjectName(QStringLiteral("btnRemoveReceiver"));
    btnRemove->setToolTip(QStringLiteral("remove this receiver"));
    btnRemove->setFixedSize(20, 20);
    layout->addWidget(editor, 1);
    layout->addWidget(btnRemove, 0, Qt::AlignTop);
    rowsLayout->addWidget(row);
    rows << row;
    editors << editor;

    connect(editor, &SrtTargetEditor::addressRejected, this, &ReceiverList::addressRejected);
    // The field is found by object name inside the editor; without such a child the row never
    // emits passphraseEdited.
    if (auto *passphrase = editor->findChild<QLineEdit *>(QStringLiteral("edtPassphrase"))) {
        connect(passphrase, &QLineEdit::textEdited, this, [this, row] {
            // A row already removed gives -1, and nothing is emitted.
            const int index = rows.indexOf(row);
            if (index >= 0)
                Q_EMIT passphraseEdited(index);
        });
    }
    // The row goes by what it is, not by where it stood when it was made.
    connect(btnRemove, &QPushButton::clicked, this, [this, row] {
        const int index = rows.indexOf(row);
        if (index < 0)
            return;
        removeReceiver(index);
        // The index is the one the row had; later rows have already moved up, so removing the
        // middle of three emits 1 and the former third row now sits at 1.
        Q_EMIT receiverRemoved(index);
        Q_EMIT receiversChanged();
    });
    return editor;
}

void ReceiverList::removeReceiver(int index)
{
    if (index < 0 || index >= rows.size())
        return;
    // Both lists drop the same index, so editors stays aligned with rows.
    QWidget *row = rows.takeAt(index);
    editors.removeAt(index);
    rowsLayout->removeWidget(row);
    // Hidden at once, so it leaves the screen before the deferred delete runs.
    row->hide();
    // Its own remove button may be what called here.
    row->deleteLater();
}

void ReceiverList::setPassphrase(int index, const QString &passphrase)
{
    if (index < 0 || index >= editors.size())
        return;
    SrtTargetEditor *editor = editors.at(index);
    const SrtTarget target = editor->target();
    // setModeFields writes all four mode fields, so the current live, listener and latency are
    // read back first.
    editor->setModeFields(target.live, target.listener, target.latency, passphrase);
}
