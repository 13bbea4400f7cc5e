#include "secret_store.h"

QString presetSecretName(const QString &presetName)
{
    return QStringLiteral("preset/") + presetName;
}
