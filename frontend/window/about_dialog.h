#pragma once

#include <QDialog>

// The small modal About box: name, version and the icon credit.
class AboutDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AboutDialog(QWidget *parent = nullptr);
};
