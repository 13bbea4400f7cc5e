/*
 * Stores further SRT receivers in the settings file under numbered keys: each base key followed by
 * "_n" for receiver n, counted from 1, with the count under KEY_ALSO_SRT_COUNT. readFurtherTargets
 * reads back count receivers with defaults applied. writeFurtherTargets writes the list and clears
 * the keys of receivers beyond it. Passphrases go through readSrtPassphrase and
 * writeSrtPassphrase, where an empty passphrase removes its key.
 */
#include "receiver_settings.h"

#include <QSettings>

namespace {

QString keyOf(const char *key, int n)
{
    return QLatin1String(key) + QLatin1Char('_') + QString::number(n);
}

void setOrRemove(QSettings &settings, const QString &key, bool keep, const QString &value)
{
    if (keep)
        settings.setValue(key, value);
    else
        settings.remove(key);
}

} // namespace

QList<SrtTarget> readFurtherTargets(const QSettings &settings)
{
    QList<SrtTarget> targets;
    // A missing count reads as 0, which gives no targets.
    const int count = settings.value(QLatin1String(KEY_ALSO_SRT_COUNT), 0).toInt();
    for (int n = 1; n <= count; ++n) {
        SrtTarget t;
        t.listener = settings.value(keyOf(KEY_SRT_MODE, n)).toString() == QLatin1String("listener");
        t.live = settings.value(keyOf(KEY_SRT_TRANSTYPE, n)).toString() == QLatin1String("live");
        t.host = settings.value(keyOf(KEY_SRTHOST, n)).toString().trimmed();
        t.port = settings.value(keyOf(KEY_SRTPORT, n)).toString().trimmed();
        // A listener without a host waits on every address.
        if (t.host.isEmpty() && !t.listener)
            t.host = QLatin1String(DEFAULT_SRT_HOST);
        if (t.port.isEmpty())
            t.port = QLatin1String(DEFAULT_SRT_PORT);
        t.streamId = settings.value(keyOf(KEY_STREAMID, n)).toString();
        // Latency is not trimmed on reading, unlike host and port.
        t.latency = settings.value(keyOf(KEY_SRT_LATENCY, n)).toString();
        t.passphrase = readSrtPassphrase(settings, keyOf(KEY_SRT_PASSPHRASE, n));
        targets << t;
    }
    return targets;
}

void writeFurtherTargets(QSettings &settings, const QList<SrtTarget> &targets)
{
    // The old count is read before anything is written, so the removal loop knows how far stale
    // rows reach. Example: 4 stored and 2 written clears rows 3 and 4.
    const int stored = settings.value(QLatin1String(KEY_ALSO_SRT_COUNT), 0).toInt();
    for (int i = 0; i < targets.size(); ++i) {
        const SrtTarget &t = targets.at(i);
        const int n = i + 1;
        const QString latency = t.latency.trimmed();
        settings.setValue(keyOf(KEY_SRTHOST, n), t.host.trimmed());
        settings.setValue(keyOf(KEY_SRTPORT, n), t.port.trimmed());
        settings.setValue(keyOf(KEY_STREAMID, n), t.streamId.trimmed());
        // The flags and latency are stored only when set, so a row with default values keeps no
        // key for them.
        setOrRemove(settings, keyOf(KEY_SRT_TRANSTYPE, n), t.live, QStringLiteral("live"));
        setOrRemove(settings, keyOf(KEY_SRT_MODE, n), t.listener, QStringLiteral("listener"));
        setOrRemove(settings, keyOf(KEY_SRT_LATENCY, n), !latency.isEmpty(), latency);
        writeSrtPassphrase(settings, keyOf(KEY_SRT_PASSPHRASE, n), t.passphrase);
    }
    // A receiver removed in the window leaves nothing behind, its passphrase least of all.
    for (int n = targets.size() + 1; n <= stored; ++n) {
        for (const char *key :
             {KEY_SRTHOST, KEY_SRTPORT, KEY_STREAMID, KEY_SRT_TRANSTYPE, KEY_SRT_MODE, KEY_SRT_LATENCY})
            settings.remove(keyOf(key, n));
        writeSrtPassphrase(settings, keyOf(KEY_SRT_PASSPHRASE, n), QString());
    }
    // An empty list removes the count key instead of storing 0; reading treats both the same way.
    if (targets.isEmpty())
        settings.remove(QLatin1String(KEY_ALSO_SRT_COUNT));
    else
        settings.setValue(QLatin1String(KEY_ALSO_SRT_COUNT), targets.size());
}

QString readSrtPassphrase(const QSettings &settings, const QString &key)
{
    return settings.value(key).toString();
}

void writeSrtPassphrase(QSettings &settings, const QString &key, const QString &passphrase)
{
    setOrRemove(settings, key, !passphrase.isEmpty(), passphrase);
}
