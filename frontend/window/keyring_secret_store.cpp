/*
 * Stores named secrets in the system keyring, answering each request once through a callback.
 * Reads, writes and deletes each create a keyring job and hand it to runJob. runJob races the job
 * against a single-shot timer, and a shared flag lets only the first of the two report. Writing an
 * empty secret deletes the entry instead. A request with no context returns without ever calling
 * back.
 */
#include "keyring_secret_store.h"

#include <qt5keychain/keychain.h>

#include <QPointer>
#include <QTimer>

#include <memory>

namespace {

// Runs one job and answers once: when it finishes, or when the limit passes first. A
// job outliving its limit deletes itself when it ends and nobody hears of it.
void runJob(QKeychain::Job *job, std::chrono::milliseconds limit, QObject *context, SecretDone done,
            bool absentIsEmpty)
{
    // Shared by both handlers, and kept alive by them after this function returns, so only the
    // first one to finish reports.
    auto answered = std::make_shared<bool>(false);
    // Guarded: a job that ends after its limit finds the timer gone.
    QPointer<QTimer> timer = new QTimer(context);
    timer->setSingleShot(true);
    // Both connections use context, so neither handler runs once context is destroyed and done is
    // then never called.
    QObject::connect(timer, &QTimer::timeout, context, [answered, done, timer] {
        if (timer)
            timer->deleteLater();
        if (*answered)
            return;
        *answered = true;
        SecretAnswer answer;
        answer.error = QStringLiteral("the system keyring did not answer");
        done(answer);
    });
    QObject::connect(job, &QKeychain::Job::finished, context,
                     [answered, done, timer, absentIsEmpty](QKeychain::Job *finished) {
                         if (timer) {
                             timer->stop();
                             timer->deleteLater();
                         }
                         if (*answered)
                             return;
                         *answered = true;
                         SecretAnswer answer;
                         const QKeychain::Error error = finished->error();
                         // With absentIsEmpty, a missing entry counts as success: a read yields an
                         // empty secret, and a delete finds nothing to remove.
                         if (error == QKeychain::NoError || (absentIsEmpty && error == QKeychain::EntryNotFound)) {
                             answer.ok = true;
                             // Only a read job carries text, and only when it really found the
                             // entry.
                             if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(finished);
                                 read && error == QKeychain::NoError)
                                 answer.secret = read->textData();
                         } else {
                             // When the job gives no message, its numeric error code is shown
                             // instead, for example "error 5".
                             answer.error = QStringLiteral("the system keyring refused: ")
                                            + (finished->errorString().isEmpty()
                                                   ? QStringLiteral("error %1").arg(int(error))
                                                   : finished->errorString());
                         }
                         done(answer);
                     });
    // The job deletes itself after finishing, so nothing here owns it.
    job->setAutoDelete(true);
    // The limit starts counting before the job is started.
    timer->start(limit);
    job->start();
}

} // namespace

KeyringSecretStore::KeyringSecretStore(QObject *parent, std::chrono::milliseconds answerLimit)
    : SecretStore(parent)
    , answerLimit(answerLimit)
{
}

void KeyringSecretStore::readSecret(const QString &name, QObject *context, SecretDone done)
{
    // With no context there is nothing to deliver to, so done is dropped unanswered.
    if (!context)
        return;
    auto *job = new QKeychain::ReadPasswordJob(QString::fromLatin1(KEYRING_SERVICE));
    job->setKey(name);
    runJob(job, answerLimit, context, std::move(done), true);
}

void KeyringSecretStore::writeSecret(const QString &name, const QString &secret, QObject *context, SecretDone done)
{
    if (!context)
        return;
    // An empty secret means removal, so writing "" deletes the entry.
    if (secret.isEmpty()) {
        auto *job = new QKeychain::DeletePasswordJob(QString::fromLatin1(KEYRING_SERVICE));
        job->setKey(name);
        // Deleting an entry that is already absent succeeds.
        runJob(job, answerLimit, context, std::move(done), true);
        return;
    }
    auto *job = new QKeychain::WritePasswordJob(QString::fromLatin1(KEYRING_SERVICE));
    job->setKey(name);
    job->setTextData(secret);
    // Here a missing entry is a real error, not a success.
    runJob(job, answerLimit, context, std::move(done), false);
}
