#pragma once

#include "srt_target.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class FileSecretStore;
class PassphraseMove;
class QSettings;
class SecretStore;
struct PresetFields;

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
    // How to read the further receivers' passphrases (top to bottom) and fill that of
    // receiver n (from 1).
    void setFurtherFields(std::function<QStringList()> read, std::function<void(int, const QString &)> fill);
    // The further targets as the settings file and the presets are to hold them: without
    // their passphrases while the keyring keeps those.
    QList<SrtTarget> forFile(QList<SrtTarget> targets) const;

    // After the settings were loaded into the fields: the choice, and the fields'
    // passphrases from the keyring when they are there.
    void load();
    // From the save of the fields, before the further targets are written and the
    // settings synced: the choice, and the fields' passphrases into the file or the
    // keyring; the keyring lets go of receivers removed since the last save.
    void storeField();
    // A preset saved by the fields / deleted: its passphrases into the keyring / out of it.
    void presetSaved(const QString &name);
    void presetDeleted(const QString &name);
    // A preset was applied; every field without a passphrase of its own in the preset
    // gets the keyring's for it, and saveWanted follows.
    void presetApplied(const QString &name, const PresetFields &fields);
    // The user typed into the field: theirs to keep, whatever the keyring said before.
    void fieldEdited() { edited(0); }
    // The user typed into further receiver n's passphrase (n from 1) / removed that row:
    // what the keyring still has to say for it is not put into another row.
    void furtherFieldEdited(int n) { edited(n); }
    void furtherFieldRemoved(int n);
    // The user's choice: moves every passphrase there. choiceSettled tells the outcome.
    void choose(bool keyringChosen);

    // The secret names of the passphrases: the field's, the stored further receivers',
    // then every stored preset's and its further receivers'.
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
    // Fills field (0: the fields' own, n: further receiver n) from the keyring's
    // secretName; until it answers, that field is not stored.
    void fetch(const QString &secretName, int field, const QString &failureText, bool logFailure,
               bool saveAfter);
    void fill(int field, const QString &passphrase);
    void edited(int field);
    // Nothing the keyring still has to say reaches a field any more.
    void dropFetches();
    void keep(const QString &name, const QString &passphrase);
    void moved(bool done, const QString &error);
    int storedFurtherCount() const;
    void notePresetFurtherCounts();

    QSettings *settings;
    SecretStore *keyring;
    FileSecretStore *file;
    PassphraseMove *move;
    std::function<QString()> readField;
    std::function<void(const QString &)> fillField;
    std::function<QStringList()> readFurther;
    std::function<void(int, const QString &)> fillFurther;
    State current = State::InFile;
    // Fields (0: the fields' own passphrase, n: further receiver n's) still waiting for
    // the keyring: an empty field left by a keyring that did not answer is not the
    // passphrase to keep, and would wipe the one it holds.
    QSet<int> waiting;
    // The field each read under way fills; rows move up when one above them goes.
    QHash<quint64, int> fetches;
    quint64 nextFetch = 0;
    // How many further receivers each stored preset had when last looked at: a preset
    // saved over or deleted has lost that count from the file, not from the keyring.
    QHash<QString, int> presetFurtherCounts;
};
