#pragma once

#include "secret_store.h"

class QSettings;

// The settings key of the fields' passphrase (the file's place for TARGET_SECRET_NAME).
constexpr const char SRT_PASSPHRASE_KEY[] = "NUVIX_SRT_PASSPHRASE";
// The member of a stored preset that holds its passphrase.
constexpr const char PRESET_PASSPHRASE_MEMBER[] = "srtpassphrase";

// The passphrases where the settings file has always kept them, so that a store
// without a keyring, and nuvix-relay reading it, see no change: TARGET_SECRET_NAME is
// SRT_PASSPHRASE_KEY, "srt-target/<n>" further receiver n's key, "preset/<name>" the
// passphrase member of that preset and "preset/<name>/<n>" that of its n-th further
// receiver. Every write is synced with the file kept private. Answers come before the
// call returns.
class FileSecretStore : public SecretStore
{
    Q_OBJECT

public:
    FileSecretStore(QSettings *settings, QObject *parent = nullptr);

    void readSecret(const QString &name, QObject *context, SecretDone done) override;
    void writeSecret(const QString &name, const QString &secret, QObject *context, SecretDone done) override;

private:
    QSettings *settings;
};
