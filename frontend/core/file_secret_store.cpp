#include "file_secret_store.h"

#include "presets.h"
#include "settings_privacy.h"

#include <QJsonDocument>
#include <QJsonObject>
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

} // namespace

FileSecretStore::FileSecretStore(QSettings *settings, QObject *parent)
    : SecretStore(parent)
    , settings(settings)
{
}

void FileSecretStore::readSecret(const QString &name, QObject *context, SecretDone done)
{
    if (!context)
        return;
    if (name == QLatin1String(TARGET_SECRET_NAME)) {
        done(success(settings->value(QLatin1String(SRT_PASSPHRASE_KEY)).toString()));
    } else if (name.startsWith(PRESET_PREFIX)) {
        const QJsonObject preset = readPresets(settings).value(name.mid(PRESET_PREFIX.size())).toObject();
        done(success(preset.value(QLatin1String(PRESET_PASSPHRASE_MEMBER)).toString()));
    } else {
        done(failure(noPlaceFor(name)));
    }
}

void FileSecretStore::writeSecret(const QString &name, const QString &secret, QObject *context, SecretDone done)
{
    if (!context)
        return;
    if (name == QLatin1String(TARGET_SECRET_NAME)) {
        if (secret.isEmpty())
            settings->remove(QLatin1String(SRT_PASSPHRASE_KEY));
        else
            settings->setValue(QLatin1String(SRT_PASSPHRASE_KEY), secret);
    } else if (name.startsWith(PRESET_PREFIX)) {
        const QString presetName = name.mid(PRESET_PREFIX.size());
        QJsonObject presets = readPresets(settings);
        const auto found = presets.find(presetName);
        if (found == presets.end()) {
            // A passphrase of a preset that is gone has nowhere to go; none is no loss.
            done(secret.isEmpty() ? success()
                                  : failure(QStringLiteral("no preset named \"") + presetName
                                            + QStringLiteral("\" holds the passphrase")));
            return;
        }
        QJsonObject preset = found.value().toObject();
        if (secret.isEmpty())
            preset.remove(QLatin1String(PRESET_PASSPHRASE_MEMBER));
        else
            preset.insert(QLatin1String(PRESET_PASSPHRASE_MEMBER), secret);
        found.value() = preset;
        settings->setValue(QLatin1String(PRESETS_KEY), QJsonDocument(presets).toJson(QJsonDocument::Compact));
    } else {
        done(failure(noPlaceFor(name)));
        return;
    }
    // The window logs what was found too open when it saves; here it is only made right.
    syncSettingsPrivately(*settings);
    if (settings->status() != QSettings::NoError) {
        done(failure(QStringLiteral("the settings file could not be written: ") + settings->fileName()));
        return;
    }
    done(success());
}
