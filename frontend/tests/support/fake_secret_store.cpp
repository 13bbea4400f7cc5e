/*
 * Serves reads and writes from the in-memory map, counting calls and applying the refusal
 * switches, and delivers each answer through a zero-delay timer on context, so the callback runs
 * on a later event-loop turn and never inside the call.
 */
#include "fake_secret_store.h"

#include <QTimer>

void FakeSecretStore::readSecret(const QString &name, QObject *context, SecretDone done)
{
    ++reads;
    ++calls;
    SecretAnswer answer;
    answer.ok = !refuseReads;
    answer.secret = answer.ok ? secrets.value(name) : QString();
    answer.error = answer.ok ? QString() : refusal;
    QTimer::singleShot(0, context, [done, answer] { done(answer); });
}

void FakeSecretStore::writeSecret(const QString &name, const QString &secret, QObject *context, SecretDone done)
{
    ++calls;
    SecretAnswer answer;
    // Removals always go through, as a keyring that will not take a new entry still
    // lets one go.
    answer.ok = secret.isEmpty() || refuseWritesFrom < 0 || writes < refuseWritesFrom;
    if (!secret.isEmpty())
        ++writes;
    if (answer.ok) {
        if (secret.isEmpty())
            secrets.remove(name);
        else
            secrets.insert(name, secret);
    } else {
        answer.error = refusal;
    }
    QTimer::singleShot(0, context, [done, answer] { done(answer); });
}
