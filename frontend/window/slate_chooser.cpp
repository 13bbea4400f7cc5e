/*
 * A tool button whose menu picks a PNG or JPEG slate picture or goes back to the built-in one. The
 * path lives in chosen, and showChoice mirrors it into the clear action's enabled state and the
 * tooltip. pathChanged comes only from the two menu actions after a real change, never from
 * setPath.
 */
#include "slate_chooser.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QMenu>

SlateChooser::SlateChooser(QWidget *parent)
    : QToolButton(parent)
{
    setObjectName(QStringLiteral("btnSlate"));
    setText(QStringLiteral("slate"));
    setPopupMode(QToolButton::InstantPopup);
    setStyleSheet(QStringLiteral("color: white; font-size: 11px;"));
    auto *menu = new QMenu(this);
    actChoose = menu->addAction(QStringLiteral("choose slate picture..."));
    actChoose->setObjectName(QStringLiteral("actChooseSlate"));
    actClear = menu->addAction(QStringLiteral("built-in slate"));
    actClear->setObjectName(QStringLiteral("actClearSlate"));
    setMenu(menu);
    // The default asker opens a file dialog limited to PNG and JPEG; setFileAsker can replace it
    // before choose runs.
    askFile = [](QWidget *owner) {
        return QFileDialog::getOpenFileName(owner, QStringLiteral("slate picture"), QString(),
                                            QStringLiteral("pictures (*.png *.jpg *.jpeg)"));
    };
    connect(actChoose, &QAction::triggered, this, [this] { choose(); });
    connect(actClear, &QAction::triggered, this, [this] {
        // Already on the built-in slate: nothing changes, so no signal.
        if (chosen.isEmpty())
            return;
        setPath(QString());
        // chosen is empty by now, so the signal carries an empty path.
        Q_EMIT pathChanged(chosen);
    });
    // chosen starts empty, so clear starts disabled and the tooltip names the built-in slate.
    showChoice();
}

void SlateChooser::setPath(const QString &path)
{
    chosen = path;
    showChoice();
}

void SlateChooser::setFileAsker(std::function<QString(QWidget *)> asker)
{
    askFile = std::move(asker);
}

void SlateChooser::choose()
{
    // The top-level window is passed as the owner of the dialog.
    const QString file = askFile(window());
    // Cancelled: the choice stays.
    if (file.isEmpty() || file == chosen)
        return;
    setPath(file);
    Q_EMIT pathChanged(chosen);
}

void SlateChooser::showChoice()
{
    actClear->setEnabled(!chosen.isEmpty());
    setToolTip(
        chosen.isEmpty()
            ? QStringLiteral("with always on, the receiver sees the built-in slate while the source is lost")
            : QStringLiteral("with always on, the receiver sees this while the source is lost:\n")
                  + QDir::toNativeSeparators(chosen));
}
