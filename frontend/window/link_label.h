#pragma once

#include <QString>

class QLabel;
class QWidget;

// A white, undecorated link that opens in the browser, reachable by mouse and
// keyboard, with the pointing hand over it.
QLabel *makeLinkLabel(QWidget *parent, const QString &href, const QString &text);
