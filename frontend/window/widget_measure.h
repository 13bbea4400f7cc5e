#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QString>

// Fixed widths are measured from the widest text a field must show, in the font
// it has while being built.
inline int textWidth(const QFont &font, const char *text)
{
    return QFontMetrics(font).horizontalAdvance(QString::fromLatin1(text));
}
