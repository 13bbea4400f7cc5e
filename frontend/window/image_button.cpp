/*
 * Makes a flat, fixed-size image button whose look comes entirely from a style sheet. The sheet is
 * keyed to the button's object name and swaps to a hover variant of the image.
 */
#include "image_button.h"

#include <QPushButton>

namespace {

QString imageButtonSheet(const char *objectName, const char *image)
{
    const QString name = QString::fromLatin1(objectName);
    const QString img = QString::fromLatin1(image);
    // With image PASTE the button shows url(:/PASTE), and url(:/PASTE_HOVER) while hovered.
    return QStringLiteral("QPushButton#%1 {border:none; padding:0; margin:0; background-color:transparent;"
                          "image: url(:/%2); min-width:0; min-height:0; }"
                          "QPushButton#%1:hover { image: url(:/%2_HOVER); }")
        .arg(name, img);
}

} // namespace

QPushButton *makeImageButton(QWidget *parent, const char *objectName, const char *image,
                             const QString &toolTip)
{
    auto *button = new QPushButton(parent);
    // The sheet's selector needs this exact object name, so both must come from the same argument.
    button->setObjectName(QString::fromLatin1(objectName));
    button->setToolTip(toolTip);
    button->setFlat(true);
    button->setFixedSize(24, 24);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(imageButtonSheet(objectName, image));
    return button;
}
