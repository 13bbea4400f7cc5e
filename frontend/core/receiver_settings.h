#pragma once

#include "srt_target.h"

#include <QList>
#include <QString>

class QSettings;

// The further receivers in the settings store, beside the first target's own keys
// (which keep their names). Further target n (from 1, as the engine numbers them)
// has the first target's keys with "_<n>" appended: "NUVIX_SRTHOST_1",
// "NUVIX_SRTPORT_1", "NUVIX_STREAMID_1", and, only where they differ from file mode
// as a caller, "NUVIX_SRT_TRANSTYPE_1", "NUVIX_SRT_MODE_1", "NUVIX_SRT_LATENCY_1",
// "NUVIX_SRT_PASSPHRASE_1". "NUVIX_ALSO_SRT_COUNT" says how many there are; a store
// without it holds the first target only.
constexpr const char KEY_SRTHOST[] = "NUVIX_SRTHOST";
constexpr const char KEY_SRTPORT[] = "NUVIX_SRTPORT";
constexpr const char KEY_STREAMID[] = "NUVIX_STREAMID";
constexpr const char KEY_SRT_TRANSTYPE[] = "NUVIX_SRT_TRANSTYPE";
constexpr const char KEY_SRT_MODE[] = "NUVIX_SRT_MODE";
constexpr const char KEY_SRT_LATENCY[] = "NUVIX_SRT_LATENCY";
constexpr const char KEY_ALSO_SRT_COUNT[] = "NUVIX_ALSO_SRT_COUNT";
constexpr const char KEY_SRT_PASSPHRASE[] = "NUVIX_SRT_PASSPHRASE";

// The further targets as stored; an empty host (but a listener's) and an empty port
// read as the defaults, as for the first target.
QList<SrtTarget> readFurtherTargets(const QSettings &settings);
// Replaces the stored further targets by targets (trimmed as the first target's
// fields are) and removes the keys of any that were stored beyond them.
void writeFurtherTargets(QSettings &settings, const QList<SrtTarget> &targets);

// Every SRT passphrase of the store, the first target's ("NUVIX_SRT_PASSPHRASE") and
// the further ones', is read and written here and nowhere else; an empty passphrase
// removes its key.
QString readSrtPassphrase(const QSettings &settings, const QString &key);
void writeSrtPassphrase(QSettings &settings, const QString &key, const QString &passphrase);
