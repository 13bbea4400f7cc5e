/*
 * Makes a label that shows one rich-text anchor, selectable and opened externally by mouse or
 * keyboard.
 */
#include "link_label.h"

#include <QLabel>

QLabel *makeLinkLabel(QWidget *parent, const QString &href, const QString &text)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
                                   | Qt::LinksAccessibleByKeyboard);
    // Clicks go straight to the desktop's URL opener instead of only emitting linkActivated.
    label->setOpenExternalLinks(true);
    label->setCursor(Qt::PointingHandCursor);
    // href and text are placed into the markup as given.
    label->setText(QStringLiteral("<a style='color:white;text-decoration:none;' href='") + href
                   + QStringLiteral("'>") + text + QStringLiteral("</a>"));
    return label;
}
