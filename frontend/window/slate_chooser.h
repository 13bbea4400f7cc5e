#pragma once

#include <QString>
#include <QToolButton>

#include <functional>

class QAction;

// The small "slate" button beside always-on: its menu chooses the picture the
// engine sends while the source is lost (PNG or JPEG), or goes back to the
// engine's own. The tooltip names the choice.
class SlateChooser : public QToolButton
{
    Q_OBJECT

public:
    explicit SlateChooser(QWidget *parent = nullptr);

    QString path() const { return chosen; }
    // Shows path as the choice; empty: the engine's own slate. Emits nothing.
    void setPath(const QString &path);
    // Replaces the file dialog (tests); it returns the chosen file or an empty string.
    void setFileAsker(std::function<QString(QWidget *)> asker);

    QAction *chooseAction() const { return actChoose; }
    QAction *clearAction() const { return actClear; }

Q_SIGNALS:
    // The user chose another picture, or none.
    void pathChanged(const QString &path);

private:
    void choose();
    void showChoice();

    QString chosen;
    QAction *actChoose = nullptr;
    QAction *actClear = nullptr;
    std::function<QString(QWidget *)> askFile;
};
