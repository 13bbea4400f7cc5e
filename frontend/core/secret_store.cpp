/*
 * Builds store names for passphrases: a preset's name under "preset/", and a further receiver's
 * number added after a slash to a base name.
 */
#include "secret_store.h"

QString presetSecretName(const QString &presetName)
{
    return QStringLiteral("preset/") + presetName;
}

QString furtherTargetSecretName(int n)
{
    return QLatin1String(TARGET_SECRET_NAME) + QLatin1Char('/') + QString::number(n);
}

QString presetFurtherSecretName(const QString &presetName, int n)
{
    return presetSecretName(presetName) + QLatin1Char('/') + QString::number(n);
}
