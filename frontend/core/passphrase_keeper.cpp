/*
 * Keeps the window's SRT passphrases either in the settings file or in a keyring SecretStore, and
 * tracks which one in current. load reads the choice and starts asynchronous keyring reads for
 * fields the file leaves empty. Each read is recorded in fetches (id to field) and in waiting
 * (fields not yet answered), so storeField and choose skip a field whose keyring answer has not
 * arrived. keep writes to the keyring and falls back to the FileSecretStore when the keyring
 * refuses a non-empty passphrase. choose hands the transfer to PassphraseMove, and its finished
 * signal lands in moved, which settles the state and asks for a save.
 */
#include "passphrase_keeper.h"

#include "file_secret_store.h"
#include "passphrase_move.h"
#include "presets.h"
#include "receiver_settings.h"
#include "secret_store.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>

#include <algorithm>

namespace {

// Stored only when chosen: the passphrases are in the keyring, not in the file.
const char KEYRING_KEY[] = "NUVIX_KEYRING";

QString logLine(const QString &text)
{
    // Log lines carry their own line end, so the newline is added here.
    return QStringLiteral("keyring: ") + text + QLatin1Char('\n');
}

QString targetName()
{
    return QString::fromLatin1(TARGET_SECRET_NAME);
}

QString furtherPassphraseKey(int n)
{
    // Same key form as the numbered keys in receiver_settings: further receiver 3 uses
    // KEY_SRT_PASSPHRASE followed by "_3".
    return QLatin1String(KEY_SRT_PASSPHRASE) + QLatin1Char('_') + QString::number(n);
}

int presetFurtherCount(const QJsonObject &preset)
{
    // A preset without the member gives an empty array, so its count is 0.
    return preset.value(QLatin1String(PRESET_FURTHER_MEMBER)).toArray().size();
}

} // namespace

PassphraseKeeper::PassphraseKeeper(QSettings *settings, SecretStore *keyring, QObject *parent)
    : QObject(parent)
    , settings(settings)
    , keyring(keyring)
    , file(new FileSecretStore(settings, this))
    , move(new PassphraseMove(this))
{
    // Every finished move ends in moved, whether it succeeded or was refused, so current always
    // leaves MovingIn or MovingOut there.
    connect(move, &PassphraseMove::finished, this, [this](bool done, const QString &error) { moved(done, error); });
}

void PassphraseKeeper::setField(std::function<QString()> read, std::function<void(const QString &)> fill)
{
    readField = std::move(read);
    fillField = std::move(fill);
}

void PassphraseKeeper::setFurtherFields(std::function<QStringList()> read,
                                        std::function<void(int, const QString &)> fill)
{
    readFurther = std::move(read);
    fillFurther = std::move(fill);
}

// Works on its own copy of the list. While the keyring holds the passphrases (also during
// MovingOut), each one is blanked so the file receives none from these targets.
QList<SrtTarget> PassphraseKeeper::forFile(QList<SrtTarget> targets) const
{
    if (inKeyring()) {
        for (SrtTarget &t : targets)
            t.passphrase.clear();
    }
    return targets;
}

void PassphraseKeeper::edited(int field)
{
    // Forgets the field as waiting and cancels each fetch aimed at it. The fetch callback then
    // finds its id gone and drops the answer, so a late keyring reply cannot overwrite what the
    // user typed.
    waiting.remove(field);
    for (auto it = fetches.begin(); it != fetches.end();) {
        if (it.value() == field)
            it = fetches.erase(it);
        else
            ++it;
    }
}

void PassphraseKeeper::furtherFieldRemoved(int n)
{
    // Row n's own fetches are dropped before renumbering. Otherwise they would stay at n and fill
    // the row that moves up into that place.
    edited(n);
    // Rows below n shift up by one. With rows 1 to 4 and row 2 removed, a pending fetch for row 4
    // now fills row 3.
    QSet<int> moved;
    for (int field : std::as_const(waiting))
        moved.insert(field > n ? field - 1 : field);
    waiting = moved;
    for (int &field : fetches) {
        if (field > n)
            --field;
    }
}

void PassphraseKeeper::dropFetches()
{
    fetches.clear();
    waiting.clear();
}

int PassphraseKeeper::storedFurtherCount() const
{
    // Further receivers as last written to the file, not as the window shows them now; 0 when the
    // key is missing.
    return settings->value(QLatin1String(KEY_ALSO_SRT_COUNT), 0).toInt();
}

void PassphraseKeeper::notePresetFurtherCounts()
{
    // Rebuilt from the file each time, so presets deleted there drop out of the snapshot.
    presetFurtherCounts.clear();
    const QJsonObject stored = readPresets(settings);
    for (auto it = stored.constBegin(); it != stored.constEnd(); ++it)
        presetFurtherCounts.insert(it.key(), presetFurtherCount(it.value().toObject()));
}

QStringList PassphraseKeeper::secretNames() const
{
    // Further counts come from the file, so rows typed but not yet saved have no name here.
    QStringList names{targetName()};
    for (int n = 1, count = storedFurtherCount(); n <= count; ++n)
        names << furtherTargetSecretName(n);
    const QJsonObject stored = readPresets(settings);
    for (auto it = stored.constBegin(); it != stored.constEnd(); ++it) {
        names << presetSecretName(it.key());
        for (int n = 1, count = presetFurtherCount(it.value().toObject()); n <= count; ++n)
            names << presetFurtherSecretName(it.key(), n);
    }
    return names;
}

void PassphraseKeeper::load()
{
    // The keyring is used only when one exists and the file records that it was chosen. In every
    // other case the state is InFile.
    current = keyring && settings->value(QLatin1String(KEYRING_KEY), false).toBool() ? State::InKeyring
                                                                                     : State::InFile;
    // Reads from before this load are dropped, so their answers cannot reach the reloaded fields.
    dropFetches();
    notePresetFurtherCounts();
    if (current != State::InKeyring)
        return;
    // A passphrase in the file while the keyring is chosen is one the keyring refused,
    // newer than what it holds; the field has it already.
    const QString notLoaded = QStringLiteral("passphrase not loaded: ");
    // Only empty passphrases are asked for. Failures are logged and no save follows, because the
    // field still shows what the file held.
    if (settings->value(QLatin1String(SRT_PASSPHRASE_KEY)).toString().isEmpty())
        fetch(targetName(), 0, notLoaded, true, false);
    for (int n = 1, count = storedFurtherCount(); n <= count; ++n) {
        if (readSrtPassphrase(*settings, furtherPassphraseKey(n)).isEmpty())
            fetch(furtherTargetSecretName(n), n, notLoaded, true, false);
    }
}

void PassphraseKeeper::fetch(const QString &secretName, int field, const QString &failureText,
                             bool logFailure, bool saveAfter)
{
    // Each read gets a fresh id. Its answer can then be matched even after edited or dropFetches
    // removed it, or after furtherFieldRemoved renumbered its field.
    const quint64 id = nextFetch++;
    fetches.insert(id, field);
    waiting.insert(field);
    keyring->readSecret(secretName, this, [=](const SecretAnswer &answer) {
        // The field is looked up when the answer arrives rather than taken from the capture,
        // because rows may have moved since the read began.
        const auto found = fetches.constFind(id);
        if (found == fetches.constEnd())
            return;
        const int field = found.value();
        fetches.remove(id);
        // A failed read leaves the field in waiting. storeField and choose then keep skipping it,
        // and the keyring's copy is not overwritten by the empty field.
        if (!answer.ok) {
            if (logFailure) {
                Q_EMIT statusChanged(failureText + answer.error
                                     + QStringLiteral(" (type it, or unlock the keyring and restart)"));
                Q_EMIT logged(logLine(answer.error));
            } else {
                Q_EMIT statusChanged(failureText + answer.error);
            }
            return;
        }
        fill(field, answer.secret);
        waiting.remove(field);
        if (saveAfter)
            Q_EMIT saveWanted();
    });
}

void PassphraseKeeper::fill(int field, const QString &passphrase)
{
    // Field 0 is the fields' own passphrase and positive numbers are further rows. Negative
    // numbers and unset callbacks are ignored.
    if (field == 0) {
        if (fillField)
            fillField(passphrase);
    } else if (fillFurther && field > 0) {
        fillFurther(field, passphrase);
    }
}

void PassphraseKeeper::storeField()
{
    const QString passphrase = readField ? readField() : QString();
    // The choice is written on every save. During MovingOut inKeyring is still true, so the flag
    // stays set until the move settles.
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
    // In the keyring's care the file lets a passphrase go, but only once its field
    // holds the passphrase to keep. The further receivers' keys go with their rows.
    if (!waiting.contains(0)) {
        // A field still waiting for the keyring is left untouched in both the file and the
        // keyring.
        settings->remove(QLatin1String(SRT_PASSPHRASE_KEY));
        keep(targetName(), passphrase);
    }
    const QStringList further = readFurther ? readFurther() : QStringList();
    // Further row n is read from index n - 1 of the list.
    for (int n = 1; n <= further.size(); ++n) {
        if (!waiting.contains(n))
            keep(furtherTargetSecretName(n), further.at(n - 1));
    }
    // Rows removed since the last save take their passphrases out of the keyring.
    for (int n = further.size() + 1, stored = storedFurtherCount(); n <= stored; ++n) {
        // edited first, so a reply still on its way for a removed row cannot refill a window row.
        // The empty write then clears its secret. Example: 2 rows shown and 4 stored clears rows 3
        // and 4.
        edited(n);
        keep(furtherTargetSecretName(n), QString());
    }
}

void PassphraseKeeper::presetSaved(const QString &name)
{
    // Taken before the snapshot is refreshed: this is what the keyring may still hold under this
    // name. A new name gives 0.
    const int before = presetFurtherCounts.value(name);
    notePresetFurtherCounts();
    if (!inKeyring())
        return;
    keep(presetSecretName(name), readField ? readField() : QString());
    const QStringList further = readFurther ? readFurther() : QStringList();
    for (int n = 1; n <= further.size(); ++n)
        keep(presetFurtherSecretName(name, n), further.at(n - 1));
    // A preset saved over one with more receivers leaves none of theirs behind.
    for (int n = further.size() + 1; n <= before; ++n)
        keep(presetFurtherSecretName(name, n), QString());
}

void PassphraseKeeper::presetDeleted(const QString &name)
{
    // The count from before the delete tells how many further names to clear, since the file no
    // longer lists them.
    const int before = presetFurtherCounts.value(name);
    notePresetFurtherCounts();
    if (!inKeyring())
        return;
    keep(presetSecretName(name), QString());
    for (int n = 1; n <= before; ++n)
        keep(presetFurtherSecretName(name, n), QString());
}

void PassphraseKeeper::presetApplied(const QString &name, const PresetFields &fields)
{
    if (!inKeyring())
        return;
    // The preset replaces every field: nothing asked for before belongs in them now.
    dropFetches();
    const QString notLoaded = QStringLiteral("the preset's passphrase not loaded: ");
    // Only the parts the preset left empty are asked for. Failures go to the status but not the
    // log, and each answer that arrives is followed by saveWanted.
    if (fields.passphrase.isEmpty())
        fetch(presetSecretName(name), 0, notLoaded, false, true);
    for (int n = 1; n <= fields.alsoSrt.size(); ++n) {
        if (fields.alsoSrt.at(n - 1).passphrase.isEmpty())
            fetch(presetFurtherSecretName(name, n), n, notLoaded, false, true);
    }
}

void PassphraseKeeper::keep(const QString &name, const QString &passphrase)
{
    // The callback runs after keep returns, so name and passphrase are captured by value. A
    // refused empty write is a removal, and nothing is copied to the file for it.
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
    // Without a keyring, during a move, or when the choice already holds, nothing moves.
    // choiceSettled still fires so the box shows the actual place.
    if (!keyring || (current != State::InFile && current != State::InKeyring) || inKeyring() == keyringChosen) {
        Q_EMIT choiceSettled(inKeyring());
        return;
    }
    // What the fields hold now goes along, so no edit is lost on the way. Rows not
    // saved yet are not in the file; the save after the move places them.
    const QString typed = readField ? readField() : QString();
    const QStringList further = readFurther ? readFurther() : QStringList();
    // Only rows the file already counts are written. Example: 3 rows shown and 2 stored writes
    // rows 1 and 2.
    const int rows = std::min<int>(further.size(), storedFurtherCount());
    // The fields' current text goes into the move's source. For a move in, that is the file. For a
    // move out, it is the keyring, except for fields still waiting on a keyring read.
    if (current == State::InFile) {
        if (typed.isEmpty())
            settings->remove(QLatin1String(SRT_PASSPHRASE_KEY));
        else
            settings->setValue(QLatin1String(SRT_PASSPHRASE_KEY), typed);
        for (int n = 1; n <= rows; ++n)
            writeSrtPassphrase(*settings, furtherPassphraseKey(n), further.at(n - 1));
    } else {
        if (!waiting.contains(0))
            keep(targetName(), typed);
        for (int n = 1; n <= rows; ++n) {
            if (!waiting.contains(n))
                keep(furtherTargetSecretName(n), further.at(n - 1));
        }
    }
    // Set before start so that moved, including the call below on refusal, knows the direction and
    // can restore the former state.
    current = keyringChosen ? State::MovingIn : State::MovingOut;
    SecretStore *fileStore = file;
    // Every secret name is handed over. Names holding nothing in the source are read as empty and
    // not moved.
    if (!move->start(keyringChosen ? fileStore : keyring, keyringChosen ? keyring : fileStore, secretNames()))
        moved(false, QStringLiteral("another move is under way"));
}

void PassphraseKeeper::moved(bool done, const QString &error)
{
    // Read before current changes: MovingIn means this call ends a move into the keyring.
    const bool intoKeyring = current == State::MovingIn;
    if (!error.isEmpty())
        Q_EMIT logged(logLine(error));
    // Refreshed so later preset saves and deletes compare against the file as it stands after the
    // move.
    notePresetFurtherCounts();
    if (!done) {
        // A refused move leaves everything where it was: in the file after a failed move in, in
        // the keyring after a failed move out.
        current = intoKeyring ? State::InFile : State::InKeyring;
        Q_EMIT choiceSettled(inKeyring());
        Q_EMIT statusChanged(intoKeyring ? QStringLiteral("the system keyring cannot be used (") + error
                                               + QStringLiteral("): passphrases stay in the settings file")
                                         : QStringLiteral("the system keyring did not give the passphrases back (")
                                               + error + QStringLiteral("): they stay there"));
        return;
    }
    current = intoKeyring ? State::InKeyring : State::InFile;
    if (!intoKeyring) {
        // The keyring did not give a field its passphrase at start, but gave it now.
        for (int field : std::as_const(waiting)) {
            // The move has just written these passphrases into the file, so fields the keyring
            // never answered are filled from there.
            fill(field, field == 0 ? settings->value(QLatin1String(SRT_PASSPHRASE_KEY)).toString()
                                   : readSrtPassphrase(*settings, furtherPassphraseKey(field)));
        }
    }
    // Keyring reads still pending are stale after the move. They are dropped, and saveWanted
    // writes the fields to their new place.
    dropFetches();
    Q_EMIT choiceSettled(inKeyring());
    Q_EMIT saveWanted();
    Q_EMIT statusChanged(intoKeyring ? QStringLiteral("passphrases are kept in the system keyring")
                                     : QStringLiteral("passphrases are kept in the settings file"));
}
