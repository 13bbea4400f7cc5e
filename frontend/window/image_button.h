#pragma once

#include <QString>

class QPushButton;
class QWidget;

// A flat 24 by 24 button drawn by one of the compiled-in images (":/PASTE"),
// with its twin (":/PASTE_HOVER") under the mouse.
QPushButton *makeImageButton(QWidget *parent, const char *objectName, const char *image,
                             const QString &toolTip);
