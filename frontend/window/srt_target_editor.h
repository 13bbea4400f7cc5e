#pragma once

#include "srt_target.h"

#include <QWidget>

class QComboBox;
class QLineEdit;

// The SRT target as two rows of fields: host, port and stream id, then the
// connection mode, transfer type, latency and passphrase. A full srt:// address
// typed or pasted into the host field fills every field. Only shows and edits;
// the address rules are in srt_target.h.
class SrtTargetEditor : public QWidget
{
    Q_OBJECT

public:
    explicit SrtTargetEditor(QWidget *parent = nullptr);

    // The target as the fields say now (texts untrimmed, as typed).
    SrtTarget target() const;
    // Fills every field; other keys of the address have no field.
    void setTarget(const SrtTarget &target);
    void setHostPort(const QString &host, const QString &port);
    // Host and port of an address of the older single-field form; missing parts
    // take the defaults.
    void setOlderAddress(const QString &text);
    void setStreamId(const QString &streamId);
    void setModeFields(bool live, bool listener, const QString &latency, const QString &passphrase);

Q_SIGNALS:
    // An address put into the host field could not be read; the fields keep
    // their texts.
    void addressRejected(const QString &error);

private:
    void applyAddress(const QString &text);

    QLineEdit *edtHost = nullptr;
    QLineEdit *edtPort = nullptr;
    QLineEdit *edtStreamId = nullptr;
    QComboBox *cmbSrtMode = nullptr;     // caller / listener
    QComboBox *cmbSrtTransfer = nullptr; // file / live
    QLineEdit *edtLatency = nullptr;
    QLineEdit *edtPassphrase = nullptr;
};
