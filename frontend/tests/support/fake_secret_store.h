#pragma once

#include "secret_store.h"

#include <QMap>
#include <QString>

// A keyring for tests: secrets in memory, answered on the next turn of the event loop as
// a real keyring answers later. It can be told to refuse, from the n-th stored secret on
// or for every read, with the keyring's sort of message.
class FakeSecretStore : public SecretStore
{
    Q_OBJECT

public:
    using SecretStore::SecretStore;

    void readSecret(const QString &name, QObject *context, SecretDone done) override;
    void writeSecret(const QString &name, const QString &secret, QObject *context, SecretDone done) override;

    QMap<QString, QString> secrets;
    int refuseWritesFrom = -1; // storing the n-th secret (from 0) and every later one fails; -1: none
    bool refuseReads = false;
    int writes = 0;            // secrets asked to be stored, refused ones included
    int reads = 0;
    int calls = 0;             // every read, write and removal
    QString refusal = QStringLiteral("the system keyring refused: no secret service");
};
