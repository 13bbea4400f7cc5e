/*
 * Moves named secrets between two SecretStore objects as a chain of asynchronous steps, each
 * callback starting the next: readNext, then writeNext, then removeNext, or takeBackNext when a
 * write fails. pending is the work queue reused by every phase, and written records what the
 * destination holds. finish resets the state to Idle and emits finished.
 */
#include "passphrase_move.h"

#include "secret_store.h"

PassphraseMove::PassphraseMove(QObject *parent)
    : QObject(parent)
{
}

bool PassphraseMove::start(SecretStore *from, SecretStore *to, const QStringList &names)
{
    // A second start while a move runs is refused, and so are null stores.
    if (current != State::Idle || !from || !to)
        return false;
    source = from;
    destination = to;
    pending = names;
    // Duplicates are removed so each name is read and written once.
    pending.removeDuplicates();
    written.clear();
    secrets.clear();
    failure.clear();
    leftInSource.clear();
    current = State::Reading;
    readNext();
    return true;
}

void PassphraseMove::readNext()
{
    if (!source || !destination) {
        finish(false, QStringLiteral("a secret store went away"));
        return;
    }
    if (pending.isEmpty()) {
        // Only names whose secret is not empty go on to be written, in sorted order.
        pending = secrets.keys();
        pending.sort();
        current = State::Writing;
        writeNext();
        return;
    }
    const QString name = pending.takeFirst();
    source->readSecret(name, this, [this, name](const SecretAnswer &answer) {
        if (!answer.ok) {
            // A failed read ends the move before anything is written, so neither store has
            // changed.
            finish(false, answer.error);
            return;
        }
        // Nothing kept under a name is nothing to move.
        if (!answer.secret.isEmpty())
            secrets.insert(name, answer.secret);
        readNext();
    });
}

void PassphraseMove::writeNext()
{
    if (!source || !destination) {
        finish(false, QStringLiteral("a secret store went away"));
        return;
    }
    if (pending.isEmpty()) {
        // Removal starts only after every write succeeded, so no secret leaves the source before
        // the destination holds it.
        pending = written;
        current = State::Removing;
        removeNext();
        return;
    }
    const QString name = pending.takeFirst();
    destination->writeSecret(name, secrets.value(name), this, [this, name](const SecretAnswer &answer) {
        if (!answer.ok) {
            failure = answer.error;
            pending = written;
            current = State::TakingBack;
            takeBackNext();
            return;
        }
        written << name;
        writeNext();
    });
}

void PassphraseMove::removeNext()
{
    if (pending.isEmpty() || !source) {
        finish(true, leftInSource.isEmpty()
                         ? QString()
                         : QStringLiteral("kept in both places: ") + leftInSource.join(QStringLiteral(", ")));
        return;
    }
    const QString name = pending.takeFirst();
    source->writeSecret(name, QString(), this, [this, name](const SecretAnswer &answer) {
        // A source that refuses a removal does not fail the move; the name is reported as kept in
        // both places.
        if (!answer.ok)
            leftInSource << name;
        removeNext();
    });
}

void PassphraseMove::takeBackNext()
{
    // The source still holds everything; copies left in the destination are tidied
    // up as far as it lets us.
    if (pending.isEmpty() || !destination) {
        finish(false, failure);
        return;
    }
    const QString name = pending.takeFirst();
    // Failures while taking back are ignored; the first write failure is what gets reported.
    destination->writeSecret(name, QString(), this, [this](const SecretAnswer &) { takeBackNext(); });
}

void PassphraseMove::finish(bool moved, const QString &error)
{
    current = State::Idle;
    secrets.clear();
    pending.clear();
    Q_EMIT finished(moved, error);
}
