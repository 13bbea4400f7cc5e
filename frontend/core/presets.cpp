/*
 * Reads and writes presets stored as one JSON object text under PRESETS_KEY, and converts between
 * one preset's JSON and the fields it sets. presetFields turns a stored preset into PresetFields,
 * filling in defaults for host and port. putSrtModeMembers and putFurtherTargets build a preset,
 * writing mode members only when they differ from the defaults.
 */
#include "presets.h"

#include "srt_target.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QSettings>

QJsonObject readPresets(const QSettings *settings)
{
    if (!settings)
        return {};
    // A missing key gives an invalid QVariant and so an empty object. Text that does not parse, or
    // parses to an array, also gives an empty object.
    const QVariant raw = settings->value(QLatin1String(PRESETS_KEY));
    if (!raw.isValid())
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(raw.toByteArray());
    return doc.isObject() ? doc.object() : QJsonObject();
}

void writePresets(QSettings *settings, const QJsonObject &presets)
{
    // The whole object is rewritten on every call, so callers pass every preset, not only a
    // changed one.
    settings->setValue(QLatin1String(PRESETS_KEY), QJsonDocument(presets).toJson(QJsonDocument::Compact));
    settings->sync();
}

namespace {

SrtTarget furtherTargetOf(const QJsonObject &object)
{
    SrtTarget t;
    // Any value other than the exact strings leaves live and listener false.
    t.live = object.value(QLatin1String("srttranstype")).toString() == QLatin1String("live");
    t.listener = object.value(QLatin1String("srtmode")).toString() == QLatin1String("listener");
    t.latency = object.value(QLatin1String("srtlatency")).toString().trimmed();
    t.passphrase = object.value(QLatin1String("srtpassphrase")).toString();
    t.streamId = object.value(QLatin1String("streamid")).toString();
    t.host = object.value(QLatin1String("srthost")).toString().trimmed();
    t.port = object.value(QLatin1String("srtport")).toString().trimmed();
    // Only a caller gets the default host. A listener with no host stays empty.
    if (t.host.isEmpty() && !t.listener)
        t.host = QString::fromLatin1(DEFAULT_SRT_HOST);
    if (t.port.isEmpty())
        t.port = QString::fromLatin1(DEFAULT_SRT_PORT);
    return t;
}

} // namespace

PresetFields presetFields(const QJsonObject &preset)
{
    PresetFields f;
    // Only strings are read: a number under "srtport" counts as empty.
    f.url = preset.value(QLatin1String("url")).toString();
    f.live = preset.value(QLatin1String("srttranstype")).toString() == QLatin1String("live");
    f.listener = preset.value(QLatin1String("srtmode")).toString() == QLatin1String("listener");
    f.latency = preset.value(QLatin1String("srtlatency")).toString().trimmed();
    f.passphrase = preset.value(QLatin1String("srtpassphrase")).toString();
    f.streamId = preset.value(QLatin1String("streamid")).toString();
    // Host or port marks the newer form, which wins over "srturl" when both exist. With none of
    // the three, the target stays Keep.
    if (preset.contains(QLatin1String("srthost")) || preset.contains(QLatin1String("srtport"))) {
        f.target = PresetFields::Target::HostPort;
        f.host = preset.value(QLatin1String("srthost")).toString().trimmed();
        f.port = preset.value(QLatin1String("srtport")).toString().trimmed();
        // A listener without a host waits on every address.
        if (f.host.isEmpty() && !f.listener)
            f.host = QString::fromLatin1(DEFAULT_SRT_HOST);
        if (f.port.isEmpty())
            f.port = QString::fromLatin1(DEFAULT_SRT_PORT);
    } else if (preset.contains(QLatin1String("srturl"))) {
        f.target = PresetFields::Target::OlderUrl;
        f.srtUrl = preset.value(QLatin1String("srturl")).toString();
    }
    if (preset.contains(QLatin1String("maxheight"))) {
        f.hasMaxHeight = true;
        // A value that is not a number gives 0, while hasMaxHeight stays true.
        f.maxHeight = preset.value(QLatin1String("maxheight")).toInt(0);
    }
    // A missing or non-array member gives no further targets. An entry that is not an object
    // becomes a target of defaults.
    for (const QJsonValue &value : preset.value(QLatin1String(PRESET_FURTHER_MEMBER)).toArray())
        f.alsoSrt << furtherTargetOf(value.toObject());
    return f;
}

void putSrtModeMembers(QJsonObject &preset, bool live, bool listener, const QString &latency,
                       const QString &passphrase)
{
    if (live)
        preset.insert(QStringLiteral("srttranstype"), QStringLiteral("live"));
    if (listener)
        preset.insert(QStringLiteral("srtmode"), QStringLiteral("listener"));
    // A blank latency is left out; otherwise its trimmed form is stored.
    if (!latency.trimmed().isEmpty())
        preset.insert(QStringLiteral("srtlatency"), latency.trimmed());
    // Unlike latency, the passphrase is stored untrimmed.
    if (!passphrase.isEmpty())
        preset.insert(QStringLiteral("srtpassphrase"), passphrase);
}

void putFurtherTargets(QJsonObject &preset, const QList<SrtTarget> &targets)
{
    if (targets.isEmpty())
        return;
    QJsonArray list;
    for (const SrtTarget &t : targets) {
        QJsonObject target;
        // Host, port and stream id are always written, trimmed, even when empty. The passphrase is
        // written only when not empty, so passphrases blanked by forFile leave no member.
        target.insert(QStringLiteral("srthost"), t.host.trimmed());
        target.insert(QStringLiteral("srtport"), t.port.trimmed());
        target.insert(QStringLiteral("streamid"), t.streamId.trimmed());
        putSrtModeMembers(target, t.live, t.listener, t.latency, t.passphrase);
        list.append(target);
    }
    preset.insert(QLatin1String(PRESET_FURTHER_MEMBER), list);
}
