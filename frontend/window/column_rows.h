#pragma once

#include <QVBoxLayout>

// The layout of a part of the main window whose rows sit in the window's column
// as if they were its own: no margins, the column's spacing.
inline QVBoxLayout *columnRows(QWidget *part)
{
    auto *rows = new QVBoxLayout(part);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(6);
    return rows;
}
