#pragma once

#include <QObject>

class QNetworkReply;
class QSettings;
class QWidget;

// The update check: one request to the update endpoint per process, a message
// box when a newer build exists that the user did not skip. Every failure is
// silent.
class UpdateOffer : public QObject
{
    Q_OBJECT

public:
    // boxParent is the parent of the message box and of this object.
    UpdateOffer(QSettings *settings, QWidget *boxParent);

    // Sends the request, at most once.
    void check();
    // The owner goes away: a late reply is dropped.
    void shutdown() { closing = true; }

private:
    void onUpdateReply(QNetworkReply *reply);

    QSettings *settings;
    QWidget *boxParent;
    bool started = false;
    bool closing = false;
};
