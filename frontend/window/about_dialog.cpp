/*
 * Builds the modal About box as one column holding the name label, the version label, a credit
 * link and a Close button pushed to the right.
 */
#include "about_dialog.h"

#include "link_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const char ICON_VENDOR_URL[] = "https://icons8.com";
}

AboutDialog::AboutDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("dlgAbout"));
    setWindowTitle(QStringLiteral("About"));
    // The selectors match only the object name set above, so renaming the dialog drops its
    // colours.
    setStyleSheet(QStringLiteral("QDialog#dlgAbout { background-color: #050F15; }"
                                 "QDialog#dlgAbout QLabel { color: white; font-size: 14px; }"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(8);

    layout->addWidget(new QLabel(QStringLiteral("Nuvix"), this));
    auto *version = new QLabel(QStringLiteral("ver 1.0 BETA"), this);
    // Its own sheet overrides the dialog's 14px rule for this label only.
    version->setStyleSheet(QStringLiteral("color: white; font-size: 12px;"));
    layout->addWidget(version);
    layout->addSpacing(6);

    auto *credit =
        makeLinkLabel(this, QString::fromLatin1(ICON_VENDOR_URL), QStringLiteral("Icons by Icons8"));
    layout->addWidget(credit);

    auto *buttons = new QHBoxLayout;
    // The stretch fills the row's left side, so Close sits at the right edge.
    buttons->addStretch(1);
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    // Close accepts the dialog, which ends a modal run with Accepted.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(close);
    layout->addLayout(buttons);
}
