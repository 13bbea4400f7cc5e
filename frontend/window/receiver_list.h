#pragma once

#include "srt_target.h"

#include <QList>
#include <QWidget>

class QPushButton;
class QVBoxLayout;
class SrtTargetEditor;

// The further receivers of the stream, under the first target: one row of the same
// fields per receiver ("receiverRow", its editor "srtReceiver" with a remove button
// "btnRemoveReceiver"), and the "add receiver" control ("btnAddReceiver") below them.
// Only shows and edits; the rules are the first target's.
class ReceiverList : public QWidget
{
    Q_OBJECT

public:
    explicit ReceiverList(QWidget *parent = nullptr);

    // The targets as the rows say now, top to bottom.
    QList<SrtTarget> targets() const;
    // One row per target, replacing every row there was.
    void setTargets(const QList<SrtTarget> &targets);
    int count() const { return editors.size(); }
    // Appends a row with empty fields and returns its editor.
    SrtTargetEditor *addReceiver();
    void removeReceiver(int index);
    // Puts passphrase into the row at index (from 0), its other fields as they are.
    void setPassphrase(int index, const QString &passphrase);

Q_SIGNALS:
    // An address put into a row's host field could not be read.
    void addressRejected(const QString &error);
    void receiversChanged();
    // The user removed the row at index (from 0) / typed into its passphrase.
    void receiverRemoved(int index);
    void passphraseEdited(int index);

private:
    QVBoxLayout *rowsLayout = nullptr;
    QPushButton *btnAddReceiver = nullptr;
    QList<QWidget *> rows;
    QList<SrtTargetEditor *> editors;
};
