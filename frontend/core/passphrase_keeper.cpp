#include "passphrase_keeper.h"

#include "file_secret_store.h"
#include "passphrase_move.h"
#include "presets.h"
#include "secret_store.h"

#include <QJsonObject>
#include <QSettings>

namespace {

// Stored only when chosen: the passphrases are in the keyring, not in the file.
const char KEYRING_KEY[] = "NUVIX_KEYRING";

QString logLine(const QString &text)
{
    return QStringLiteral("keyring: ") + text + QLatin1Char('\n');
}

} // namespace

PassphraseKeeper::PassphraseKeeper(QSettings *settings, SecretStore *keyring, QObject *parent)
    : QObject(parent)
    , settings(settings)
    , keyring(keyring)
    , file(new FileSecretStore(settings, this))
    , move(new PassphraseMove(this))
{
    connect(move, &PassphraseMove::finished, this, [this](bool done, const QString &error) { moved(done, error); });
}

void PassphraseKeeper::setField(std::function<QString()> read, std::function<void(const QString &)> fill)
{
    readField = std::move(read);
    fillField = std::move(fill);
}

QStringList PassphraseKeeper::secretNames() const
{
    QStringList names{QString::fromLatin1(TARGET_SECRET_NAME)};
    const QJsonObject stored = readPresets(settings);
    for (auto it = stored.constBegin(); it != stored.constEnd(); ++it)
        names << presetSecretName(it.key());
    return names;
}

void PassphraseKeeper::load()
{
    current = keyring && settings->value(QLatin1String(KEYRING_KEY), false).toBool() ? State::InKeyring
                                                                                     : State::InFile;
    // A passphrase in the file while the keyring is chosen is one the keyring refused,
    // newer than what it holds; the field has it already.
    fieldLoaded = true;
    if (current == State::InKeyring && settings->value(QLatin1String(SRT_PASSPHRASE_KEY)).toString().isEmpty())
        readFieldFromKeyring();
}

void PassphraseKeeper::readFieldFromKeyring()
{
    fieldLoaded = false;
    keyring->readSecret(QString::fromLatin1(TARGET_SECRET_NAME), this, [this](const SecretAnswer &answer) {
        if (!answer.ok) {
            Q_EMIT statusChanged(QStringLiteral("passphrase not loaded: ") + answer.error
                                 + QStringLiteral(" (type it, or unlock the keyring and restart)"));
            Q_EMIT logged(logLine(answer.error));
            return;
        }
        if (fillField)
            fillField(answer.secret);
        fieldLoaded = true;
    });
}

void PassphraseKeeper::storeField()
{
    const QString passphrase = readField ? readField() : QString();
    if (inKeyring())
        settings->setValue(QLatin1String(KEYRING_KEY), true);
    else
        settings->remove(QLatin1String(KEYRING_KEY));
    if (!inKeyring()) {
        if (passphrase.isEmpty())
            settings->remove(QLatin1String(SRT_PASSPHRASE_KEY));
        else
            settings->setValue(QLatin1String(SRT_PASSPHRASE_KEY), passphrase);
        return;
    }
    // In the keyring's care the file lets the passphrase go, but only once the field
    // holds the passphrase to keep.
    if (!fieldLoaded)
        return;
    settings->remove(QLatin1String(SRT_PASSPHRASE_KEY));
    keep(QString::fromLatin1(TARGET_SECRET_NAME), passphrase);
}

void PassphraseKeeper::presetSaved(const QString &name)
{
    if (inKeyring())
        keep(presetSecretName(name), readField ? readField() : QString());
}

void PassphraseKeeper::presetDeleted(const QString &name)
{
    if (inKeyring())
        keep(presetSecretName(name), QString());
}

void PassphraseKeeper::presetApplied(const QString &name, const QString &filePassphrase)
{
    if (!inKeyring() || !filePassphrase.isEmpty())
        return;
    fieldLoaded = false;
    keyring->readSecret(presetSecretName(name), this, [this](const SecretAnswer &answer) {
        if (!answer.ok) {
            Q_EMIT statusChanged(QStringLiteral("the preset's passphrase not loaded: ") + answer.error);
            return;
        }
        if (fillField)
            fillField(answer.secret);
        fieldLoaded = true;
        Q_EMIT saveWanted();
    });
}

void PassphraseKeeper::keep(const QString &name, const QString &passphrase)
{
    keyring->writeSecret(name, passphrase, this, [this, name, passphrase](const SecretAnswer &answer) {
        if (answer.ok || passphrase.isEmpty())
            return;
        // Rather in the private file than nowhere; the next save tries the keyring again.
        file->writeSecret(name, passphrase, this, [](const SecretAnswer &) {});
        Q_EMIT statusChanged(answer.error + QStringLiteral(": the passphrase stays in the settings file"));
        Q_EMIT logged(logLine(name + QStringLiteral(": ") + answer.error));
    });
}

void PassphraseKeeper::choose(bool keyringChosen)
{
    if (!keyring || (current != State::InFile && current != State::InKeyring) || inKeyring() == keyringChosen) {
        Q_EMIT choiceSettled(inKeyring());
        return;
    }
    // What the field holds now goes along, so no edit is lost on the way.
    const QString typed = readField ? readField() : QString();
    if (current == State::InFile) {
        if (typed.isEmpty())
            settings->remove(QLatin1String(SRT_PASSPHRASE_KEY));
        else
            settings->setValue(QLatin1String(SRT_PASSPHRASE_KEY), typed);
    } else if (fieldLoaded) {
        keep(QString::fromLatin1(TARGET_SECRET_NAME), typed);
    }
    current = keyringChosen ? State::MovingIn : State::MovingOut;
    SecretStore *fileStore = file;
    if (!move->start(keyringChosen ? fileStore : keyring, keyringChosen ? keyring : fileStore, secretNames()))
        moved(false, QStringLiteral("another move is under way"));
}

void PassphraseKeeper::moved(bool done, const QString &error)
{
    const bool intoKeyring = current == State::MovingIn;
    if (!error.isEmpty())
        Q_EMIT logged(logLine(error));
    if (!done) {
        current = intoKeyring ? State::InFile : State::InKeyring;
        Q_EMIT choiceSettled(inKeyring());
        Q_EMIT statusChanged(intoKeyring ? QStringLiteral("the system keyring cannot be used (") + error
                                               + QStringLiteral("): passphrases stay in the settings file")
                                         : QStringLiteral("the system keyring did not give the passphrases back (")
                                               + error + QStringLiteral("): they stay there"));
        return;
    }
    current = intoKeyring ? State::InKeyring : State::InFile;
    if (!intoKeyring && !fieldLoaded && fillField) {
        // The keyring did not give the field its passphrase at start, but gave it now.
        fillField(settings->value(QLatin1String(SRT_PASSPHRASE_KEY)).toString());
    }
    fieldLoaded = true;
    Q_EMIT choiceSettled(inKeyring());
    Q_EMIT saveWanted();
    Q_EMIT statusChanged(intoKeyring ? QStringLiteral("passphrases are kept in the system keyring")
                                     : QStringLiteral("passphrases are kept in the settings file"));
}
