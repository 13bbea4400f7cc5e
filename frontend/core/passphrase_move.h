#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class SecretStore;

// Moves named secrets from one store to another without losing any: every secret is
// read from the source first, then written to the destination, and only once the
// destination holds them all are they removed from the source. When the destination
// refuses one, what was already written there is taken back and the source keeps
// everything. One move at a time; the stores must outlive it.
class PassphraseMove : public QObject
{
    Q_OBJECT

public:
    enum class State { Idle, Reading, Writing, Removing, TakingBack };
    Q_ENUM(State)

    explicit PassphraseMove(QObject *parent = nullptr);

    // False (and nothing starts) while a move runs.
    bool start(SecretStore *from, SecretStore *to, const QStringList &names);
    State state() const { return current; }

Q_SIGNALS:
    // moved: the destination holds every secret and the source none of them. error:
    // why the move did not happen (the source untouched), or, after a move, which
    // secrets the source could not drop (the destination holds them as well).
    void finished(bool moved, const QString &error);

private:
    void readNext();
    void writeNext();
    void removeNext();
    void takeBackNext();
    void finish(bool moved, const QString &error);

    State current = State::Idle;
    QPointer<SecretStore> source;
    QPointer<SecretStore> destination;
    QStringList pending;      // names still to read, write, remove or take back
    QStringList written;      // names the destination holds since this move
    QHash<QString, QString> secrets;
    QString failure;
    QStringList leftInSource;
};
