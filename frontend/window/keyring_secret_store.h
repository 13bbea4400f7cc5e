#pragma once

#include "secret_store.h"

#include <chrono>

// The desktop's keyring (the Secret Service on Linux desktops) through QtKeychain, one
// entry per name under the service "Nuvix". Every job is bounded: a keyring that does
// not answer within the time limit counts as refusing. Nothing falls back to a plain
// file: a keyring that cannot be had says so.
class KeyringSecretStore : public SecretStore
{
    Q_OBJECT

public:
    explicit KeyringSecretStore(QObject *parent = nullptr,
                                std::chrono::milliseconds answerLimit = std::chrono::seconds(10));

    void readSecret(const QString &name, QObject *context, SecretDone done) override;
    void writeSecret(const QString &name, const QString &secret, QObject *context, SecretDone done) override;

private:
    const std::chrono::milliseconds answerLimit;
};

constexpr const char KEYRING_SERVICE[] = "Nuvix";
