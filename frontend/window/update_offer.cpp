#include "update_offer.h"

#include "update_check.h"

#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

namespace {
const char KEY_SKIP_UPDATE[] = "NUVIX_SKIP_UPDATE";

// The reply comes over plain HTTP from whoever answers: an endless or a trickling body
// is cut off (finished then reports it as cancelled, which is dropped silently).
void limitUpdateReply(QNetworkReply *reply)
{
    reply->setReadBufferSize(UPDATE_REPLY_MAX_BYTES + 1);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        if (received > UPDATE_REPLY_MAX_BYTES || total > UPDATE_REPLY_MAX_BYTES)
            reply->abort();
    });
    QTimer::singleShot(UPDATE_REPLY_TIMEOUT_MS, reply, [reply] { reply->abort(); });
}
} // namespace

UpdateOffer::UpdateOffer(QSettings *settings, QWidget *boxParent)
    : QObject(boxParent)
    , settings(settings)
    , boxParent(boxParent)
{
}

void UpdateOffer::check()
{
    if (started || closing)
        return;
    started = true;

    const QUrl url = updateRequestUrl(updateEndpointHost());
    if (!url.isValid())
        return;
    auto *manager = new QNetworkAccessManager(this);
    connect(manager, &QNetworkAccessManager::finished, this,
            [this](QNetworkReply *reply) { onUpdateReply(reply); });
    limitUpdateReply(manager->get(QNetworkRequest(url)));
}

void UpdateOffer::onUpdateReply(QNetworkReply *reply)
{
    reply->deleteLater();
    if (closing || reply->error() != QNetworkReply::NoError)
        return;

    const QByteArray body = reply->read(UPDATE_REPLY_MAX_BYTES + 1);
    if (body.size() > UPDATE_REPLY_MAX_BYTES)
        return;
    const UpdateInfo info = parseUpdateReply(body);
    const int skipped = settings->value(QLatin1String(KEY_SKIP_UPDATE), 0).toInt();
    if (!shouldOfferUpdate(info.build, skipped))
        return;
    if (!info.url.isEmpty() && !isAcceptableUpdateLink(info.url))
        return;

    QMessageBox box(boxParent);
    box.setIcon(QMessageBox::Information);
    box.setWindowTitle(QStringLiteral("Update Info"));
    box.setTextFormat(Qt::RichText);
    box.setText(composeUpdateText(info.msg, info.url));
    box.setStandardButtons(QMessageBox::NoButton);
    box.setStyleSheet(QStringLiteral("QMessageBox { background-color: #050F15; }"
                                     "QMessageBox QLabel { color: white; font-size: 14px; }"));
    // After the style sheet: a style change resets the flags to the style's own.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
                                | Qt::LinksAccessibleByKeyboard);
    QPushButton *skipButton = box.addButton(QStringLiteral("Skip this update"), QMessageBox::YesRole);
    QPushButton *laterButton = box.addButton(QStringLiteral("Remind Later"), QMessageBox::NoRole);
    box.setDefaultButton(laterButton);
    box.exec();

    // Remind Later, the close button and Escape store nothing: the build is
    // offered again at the next start.
    if (box.clickedButton() == skipButton) {
        settings->setValue(QLatin1String(KEY_SKIP_UPDATE), info.build);
        settings->sync();
    }
}
