/*
 * Two rows of fields edit one SrtTarget: host, port and stream id on top, then mode, transfer,
 * latency and passphrase in an 11-pixel font. target() reads every field back, and setTarget
 * writes them through setHostPort and setModeFields. Each change of the host text goes through
 * srtAddressFromHostEdit; a full address it returns is parsed by parseSrtAddress into every field,
 * or reported through addressRejected with the fields left as they are.
 */
#include "srt_target_editor.h"

#include "column_rows.h"
#include "widget_measure.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>

namespace {

// A small two-way choice of the mode row: the first item means false, the second true.
QComboBox *makeChoice(QWidget *parent, const QFont &font, const char *objectName, const char *no,
                      const char *yes, const QString &toolTip)
{
    auto *combo = new QComboBox(parent);
    combo->setObjectName(QString::fromLatin1(objectName));
    // The item data holds the boolean, so target() reads currentData and not the visible text.
    combo->addItem(QString::fromLatin1(no), false);
    combo->addItem(QString::fromLatin1(yes), true);
    combo->setToolTip(toolTip);
    combo->setFont(font);
    combo->setFixedHeight(20);
    // Both choices get one width, measured from the word listener plus a fixed margin, whatever
    // their own items are.
    combo->setFixedWidth(textWidth(font, "listener") + 28);
    return combo;
}

} // namespace

SrtTargetEditor::SrtTargetEditor(QWidget *parent)
    : QWidget(parent)
{
    QVBoxLayout *rows = columnRows(this);

    auto *rowTarget = new QHBoxLayout;
    edtHost = new QLineEdit(this);
    edtHost->setPlaceholderText(QStringLiteral("IP"));
    // Wide enough for the longest dotted IPv4 text in the field's own font.
    edtHost->setFixedWidth(textWidth(edtHost->font(), "255.255.255.255") + 12);
    edtPort = new QLineEdit(this);
    edtPort->setPlaceholderText(QStringLiteral("port"));
    // Five digits, the widest port text.
    edtPort->setFixedWidth(textWidth(edtPort->font(), "65535") + 12);
    edtStreamId = new QLineEdit(this);
    edtStreamId->setPlaceholderText(QStringLiteral("stream id"));
    rowTarget->addWidget(edtHost, 0);
    rowTarget->addWidget(edtPort, 0);
    rowTarget->addWidget(edtStreamId, 1);
    rows->addLayout(rowTarget, 0);

    // How the SRT connection is made, in the small type of the quality row.
    auto *rowSrtMode = new QHBoxLayout;
    QFont modeFont = edtHost->font();
    modeFont.setPixelSize(11);
    cmbSrtMode = makeChoice(this, modeFont, "cmbSrtMode", "caller", "listener",
                            QStringLiteral("caller: connect to the receiver\n"
                                           "listener: wait on the port for the receiver to connect"));
    cmbSrtTransfer = makeChoice(this, modeFont, "cmbSrtTransfer", "file", "live",
                                QStringLiteral("file: reliable SRT file mode\n"
                                               "live: SRT live mode, as most live receivers expect"));
    edtLatency = new QLineEdit(this);
    edtLatency->setObjectName(QStringLiteral("edtLatency"));
    edtLatency->setPlaceholderText(QStringLiteral("latency ms"));
    edtLatency->setToolTip(QStringLiteral("SRT latency in milliseconds; empty: the default"));
    edtLatency->setFont(modeFont);
    edtLatency->setFixedHeight(20);
    edtLatency->setFixedWidth(textWidth(modeFont, "latency ms") + 16);
    edtPassphrase = new QLineEdit(this);
    edtPassphrase->setObjectName(QStringLiteral("edtPassphrase"));
    edtPassphrase->setPlaceholderText(QStringLiteral("passphrase"));
    edtPassphrase->setToolTip(QStringLiteral("SRT encryption passphrase (10 to 79 characters); empty: none"));
    edtPassphrase->setEchoMode(QLineEdit::Password);
    edtPassphrase->setFont(modeFont);
    edtPassphrase->setFixedHeight(20);
    rowSrtMode->addWidget(cmbSrtMode, 0);
    rowSrtMode->addWidget(cmbSrtTransfer, 0);
    rowSrtMode->addWidget(edtLatency, 0);
    rowSrtMode->addWidget(edtPassphrase, 1);
    rows->addLayout(rowSrtMode, 0);

    // A full address pasted into the host field fills the fields, also when pasted
    // beside the host the field already shows.
    connect(edtHost, &QLineEdit::textChanged, this,
            [this, before = edtHost->text()](const QString &text) mutable {
                // The helper gets the previous text, the new text and the cursor position; before
                // is captured empty at construction and kept inside this mutable lambda.
                const QString address = srtAddressFromHostEdit(before, text, edtHost->cursorPosition());
                // Updated before applyAddress, whose setText re-enters this handler; the nested
                // call then sees the pasted text as the old one, and the outer call does not
                // overwrite the host text it leaves behind.
                before = text;
                if (!address.isEmpty())
                    applyAddress(address);
            });
}

SrtTarget SrtTargetEditor::target() const
{
    SrtTarget target;
    target.host = edtHost->text();
    target.port = edtPort->text();
    target.streamId = edtStreamId->text();
    // Index 1 of each choice carries true, so the second item means live here and listener below.
    target.live = cmbSrtTransfer->currentData().toBool();
    target.listener = cmbSrtMode->currentData().toBool();
    target.latency = edtLatency->text();
    target.passphrase = edtPassphrase->text();
    return target;
}

void SrtTargetEditor::setTarget(const SrtTarget &target)
{
    setHostPort(target.host, target.port);
    edtStreamId->setText(target.streamId);
    setModeFields(target.live, target.listener, target.latency, target.passphrase);
}

void SrtTargetEditor::setHostPort(const QString &host, const QString &port)
{
    edtHost->setText(host);
    edtPort->setText(port);
}

void SrtTargetEditor::setOlderAddress(const QString &text)
{
    // Only host and port change; the stream id and mode fields keep what they show.
    const SrtHostPort target = hostPortFromUrl(text);
    setHostPort(target.host, target.port);
}

void SrtTargetEditor::setStreamId(const QString &streamId)
{
    edtStreamId->setText(streamId);
}

void SrtTargetEditor::setModeFields(bool live, bool listener, const QString &latency,
                                    const QString &passphrase)
{
    // The second item is the one makeChoice gave the value true.
    cmbSrtTransfer->setCurrentIndex(live ? 1 : 0);
    cmbSrtMode->setCurrentIndex(listener ? 1 : 0);
    edtLatency->setText(latency);
    edtPassphrase->setText(passphrase);
}

void SrtTargetEditor::applyAddress(const QString &text)
{
    SrtTarget parsed;
    QString error;
    // On failure the host field keeps the pasted text; only the error leaves, through the signal.
    if (!parseSrtAddress(text, parsed, error)) {
        Q_EMIT addressRejected(error);
        return;
    }
    // Stream id and mode fields are overwritten too, with whatever parsed holds for keys the
    // address lacked.
    setTarget(parsed);
}
