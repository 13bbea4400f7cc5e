/*
 * Maps secret names onto places in the settings file and reads or writes the passphrase kept
 * there. placeOf parses a name into a Place, looking at the stored presets so that a preset whose
 * own name ends in "/<n>" is taken literally; readSecret and writeSecret then switch on that kind.
 * Preset passphrases live inside the JSON object stored under PRESETS_KEY, which is read whole,
 * changed and written back compactly. Each answer reaches done before the call returns, and a null
 * context means no answer at all.
 */
#include "file_secret_store.h"

#include "presets.h"
#include "receiver_settings.h"
#include "settings_privacy.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>

namespace {

const QString PRESET_PREFIX = QStringLiteral("preset/");

SecretAnswer failure(const QString &error)
{
    SecretAnswer answer;
    answer.error = error;
    return answer;
}

SecretAnswer success(const QString &secret = QString())
{
    SecretAnswer answer;
    answer.ok = true;
    answer.secret = secret;
    return answer;
}

QString noPlaceFor(const QString &name)
{
    return QStringLiteral("the settings have no place for the secret \"") + name + QStringLiteral("\"");
}

// Where in the file a secret name points.
struct Place
{
    // None means the name fits no scheme; n is meaningful only for the two further kinds.
    enum class Kind { None, Target, FurtherTarget, Preset, PresetFurther } kind = Kind::None;
    QString preset;
    int n = 0; // further receiver, from 1
};

// "<prefix>/<n>" with n from 1, or 0.
int furtherNumber(const QString &rest)
{
    // Accepts one to six digits without a leading zero: "3" gives 3, while "0", "03", "-1" and
    // "1234567" give 0, which callers treat as no match.
    static const QRegularExpression number(QStringLiteral("^[1-9][0-9]{0,5}$"));
    return number.match(rest).hasMatch() ? rest.toInt() : 0;
}

Place placeOf(const QString &name, const QJsonObject &presets)
{
    Place place;
    const QString target = QString::fromLatin1(TARGET_SECRET_NAME);
    if (name == target) {
        place.kind = Place::Kind::Target;
    } else if (name.startsWith(target + QLatin1Char('/'))) {
        // A target name followed by a bad number such as "/0" keeps kind None and is refused.
        place.n = furtherNumber(name.mid(target.size() + 1));
        if (place.n > 0)
            place.kind = Place::Kind::FurtherTarget;
    } else if (name.startsWith(PRESET_PREFIX)) {
        const QString rest = name.mid(PRESET_PREFIX.size());
        place.kind = Place::Kind::Preset;
        place.preset = rest;
        // A preset of that very name wins: preset names may hold a slash themselves.
        const int slash = rest.lastIndexOf(QLatin1Char('/'));
        // With only preset "a" stored, "preset/a/2" becomes PresetFurther for "a" with n 2; if a
        // preset named "a/2" exists, it is Preset "a/2". slash > 0 keeps a rest like "/2" a plain
        // preset name.
        if (!presets.contains(rest) && slash > 0) {
            const int n = furtherNumber(rest.mid(slash + 1));
            if (n > 0) {
                place.kind = Place::Kind::PresetFurther;
                place.preset = rest.left(slash);
                place.n = n;
            }
        }
    }
    return place;
}

QString furtherPassphraseKey(int n)
{
    // Further receiver n's key is the passphrase key with "_n" appended, for example "_2" for n 2.
    return QLatin1String(KEY_SRT_PASSPHRASE) + QLatin1Char('_') + QString::number(n);
}

} // namespace

FileSecretStore::FileSecretStore(QSettings *settings, QObject *parent)
    : SecretStore(parent)
    , settings(settings)
{
}

void FileSecretStore::readSecret(const QString &name, QObject *context, SecretDone done)
{
    // Without a context there is no one to answer, so done is never called.
    if (!context)
        return;
    const QJsonObject presets = readPresets(settings);
    const Place place = placeOf(name, presets);
    // Looked up before the switch; for the target kinds place.preset is empty and the result is
    // unused.
    const QJsonObject preset = presets.value(place.preset).toObject();
    switch (place.kind) {
    case Place::Kind::Target:
        done(success(settings->value(QLatin1String(SRT_PASSPHRASE_KEY)).toString()));
        return;
    case Place::Kind::FurtherTarget:
        done(success(readSrtPassphrase(*settings, furtherPassphraseKey(place.n))));
        return;
    case Place::Kind::Preset:
        done(success(preset.value(QLatin1String(PRESET_PASSPHRASE_MEMBER)).toString()));
        return;
    case Place::Kind::PresetFurther: {
        // A missing preset or an index past the array's end yields an undefined value, so such a
        // name reads as success with an empty secret, not as a failure.
        const QJsonObject further =
            preset.value(QLatin1String(PRESET_FURTHER_MEMBER)).toArray().at(place.n - 1).toObject();
        done(success(further.value(QLatin1String(PRESET_PASSPHRASE_MEMBER)).toString()));
        return;
    }
    case Place::Kind::None:
        break;
    }
    done(failure(noPlaceFor(name)));
}

void FileSecretStore::writeSecret(const QString &name, const QString &secret, QObject *context, SecretDone done)
{
    if (!context)
        return;
    QJsonObject presets = readPresets(settings);
    const Place place = placeOf(name, presets);
    // A passphrase of a preset or receiver that is gone has nowhere to go; none is no loss.
    auto nowhere = [&](const QString &what) {
        // Clearing a passphrase that has nowhere to live counts as success; only a non-empty
        // secret fails.
        done(secret.isEmpty() ? success() : failure(what + QStringLiteral(" holds the passphrase")));
    };
    switch (place.kind) {
    case Place::Kind::Target:
        if (secret.isEmpty())
            settings->remove(QLatin1String(SRT_PASSPHRASE_KEY));
        else
            settings->setValue(QLatin1String(SRT_PASSPHRASE_KEY), secret);
        break;
    case Place::Kind::FurtherTarget:
        // A non-empty secret needs n within the stored receiver count; an empty one is still
        // passed to writeSrtPassphrase.
        if (!secret.isEmpty() && place.n > settings->value(QLatin1String(KEY_ALSO_SRT_COUNT), 0).toInt()) {
            nowhere(QStringLiteral("no receiver ") + QString::number(place.n));
            return;
        }
        writeSrtPassphrase(*settings, furtherPassphraseKey(place.n), secret);
        break;
    case Place::Kind::Preset:
    case Place::Kind::PresetFurther: {
        const auto found = presets.find(place.preset);
        if (found == presets.end()) {
            nowhere(QStringLiteral("no preset named \"") + place.preset + QLatin1Char('"'));
            return;
        }
        QJsonObject preset = found.value().toObject();
        if (place.kind == Place::Kind::Preset) {
            if (secret.isEmpty())
                preset.remove(QLatin1String(PRESET_PASSPHRASE_MEMBER));
            else
                preset.insert(QLatin1String(PRESET_PASSPHRASE_MEMBER), secret);
        } else {
            QJsonArray furtherTargets = preset.value(QLatin1String(PRESET_FURTHER_MEMBER)).toArray();
            // n counts from 1, so n equal to the size is the last receiver; anything beyond has no
            // object to hold the passphrase.
            if (place.n > furtherTargets.size()) {
                nowhere(QStringLiteral("no receiver ") + QString::number(place.n)
                        + QStringLiteral(" of the preset \"") + place.preset + QLatin1Char('"'));
                return;
            }
            QJsonObject further = furtherTargets.at(place.n - 1).toObject();
            if (secret.isEmpty())
                further.remove(QLatin1String(PRESET_PASSPHRASE_MEMBER));
            else
                further.insert(QLatin1String(PRESET_PASSPHRASE_MEMBER), secret);
            // QJsonArray and QJsonObject hold values, so the edited receiver and preset have to be
            // put back into their containers before saving.
            furtherTargets.replace(place.n - 1, further);
            preset.insert(QLatin1String(PRESET_FURTHER_MEMBER), furtherTargets);
        }
        found.value() = preset;
        // The whole preset map is written back as compact JSON under one key, not only the changed
        // preset.
        settings->setValue(QLatin1String(PRESETS_KEY), QJsonDocument(presets).toJson(QJsonDocument::Compact));
        break;
    }
    case Place::Kind::None:
        done(failure(noPlaceFor(name)));
        return;
    }
    // The window logs what was found too open when it saves; here it is only made right.
    syncSettingsPrivately(*settings);
    // Checked after the sync, so a write that failed is reported instead of success.
    if (settings->status() != QSettings::NoError) {
        done(failure(QStringLiteral("the settings file could not be written: ") + settings->fileName()));
        return;
    }
    done(success());
}
