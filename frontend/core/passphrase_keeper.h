#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class FileSecretStore;
class PassphraseMove;
class QSettings;
class SecretStore;

// Where the window's SRT passphrases live: in the settings file as always, or, when the
// user chooses it ("NUVIX_KEYRING"), in the desktop keyring. It moves them between the
// two without losing any, fills the passphrase field from the keyring, and writes what
// the field and the presets hold to wherever they belong. Widget-free: the window hands
// it access to the field and shows what it says.
class PassphraseKeeper : public QObject
{
    Q_OBJECT

public:
    enum class State { InFile, MovingIn, InKeyring, MovingOut };
    Q_ENUM(State)

    // keyring may be null (built without one): everything stays in the file.
    PassphraseKeeper(QSettings *settings, SecretStore *keyring, QObject *parent = nullptr);

    bool keyringAvailable() const { return keyring != nullptr; }
    State state() const { return current; }
    // The passphrases are in the keyring's care (also while they move out again).
    bool inKeyring() const { return current == State::InKeyring || current == State::MovingOut; }

    // How to read and fill the passphrase field.
    void setField(std::function<QString()> read, std::function<void(const QString &)> fill);

    // After the settings were loaded into the fields: the choice, and the field's
    // passphrase from the keyring when it is there.
    void load();
    // From the save of the fields, before the settings are synced: the choice, and the
    // field's passphrase into the file or the keyring.
    void storeField();
    // A preset saved by the fields / deleted: its passphrase into the keyring / out of it.
    void presetSaved(const QString &name);
    void presetDeleted(const QString &name);
    // A preset was applied; without a passphrase of its own in the file, the field gets
    // the keyring's for it, and saveWanted follows.
    void presetApplied(const QString &name, const QString &filePassphrase);
    // The user typed into the field: theirs to keep, whatever the keyring said before.
    void fieldEdited() { fieldLoaded = true; }
    // The user's choice: moves every passphrase there. choiceSettled tells the outcome.
    void choose(bool keyringChosen);

    // The secret names of the passphrases: the field's, then every stored preset's.
    QStringList secretNames() const;

Q_SIGNALS:
    // One line for the status.
    void statusChanged(const QString &text);
    // A line (with its line end) for the log.
    void logged(const QString &line);
    // Where the passphrases are after a choice (or a refused one); the box follows.
    void choiceSettled(bool inKeyring);
    // The field changed from the keyring's answer: the fields want saving.
    void saveWanted();

private:
    void readFieldFromKeyring();
    void keep(const QString &name, const QString &passphrase);
    void moved(bool done, const QString &error);

    QSettings *settings;
    SecretStore *keyring;
    FileSecretStore *file;
    PassphraseMove *move;
    std::function<QString()> readField;
    std::function<void(const QString &)> fillField;
    State current = State::InFile;
    // The field's passphrase is the one to keep: not an empty field left by a keyring
    // that did not answer, which would wipe the passphrase it holds.
    bool fieldLoaded = true;
};
