#pragma once

#include "metrics_address.h"
#include "relay_session.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

// The headless relay's command line. Pure functions (no files, no settings), but for
// applyRelayPassphrase, which reads the passphrase file the command line names.

// Exit codes of nuvix-relay.
constexpr int RELAY_EXIT_OK = 0;     // the run finished, or it was stopped
constexpr int RELAY_EXIT_FAILED = 1; // the run could not start, or failed without always-on
constexpr int RELAY_EXIT_USAGE = 2;  // bad arguments or an unknown preset

// A status line per figure update would flood a service's journal: fewer than the window's.
constexpr int RELAY_STATS_INTERVAL_S = 10;

struct RelayArguments
{
    bool help = false;
    QString error;  // set when the arguments are unusable
    QString preset; // --preset NAME; the job's link and target come from it
    bool maxHeightGiven = false;
    bool ytDlpGiven = false;
    int statsIntervalSeconds = RELAY_STATS_INTERVAL_S;
    QString passphraseFile;    // --srt-passphrase-file PATH
    bool metricsGiven = false; // --metrics ADDRESS: serve /metrics and /health there
    MetricsAddress metrics;
    QString name; // --name NAME: the relay label of the metrics
    RelayJob job;
};

// Environment variable that may hold the SRT passphrase, so that it need not stand on a
// command line, where every local user can read it.
constexpr const char RELAY_PASSPHRASE_ENV[] = "NUVIX_SRT_PASSPHRASE";
// A passphrase file is a line of text; anything bigger is the wrong file.
constexpr qint64 RELAY_PASSPHRASE_FILE_MAX_BYTES = 4096;

QString relayUsageText();

// Reads the arguments (without the program name). Each option once; values in the
// next argument or after "=".
RelayArguments parseRelayArguments(const QStringList &arguments);

// Fills args.job's link, target and height from the named preset of presets, as
// the window applies it; the options given on the command line keep their values.
// False with args.error set when there is no such preset.
bool applyRelayPreset(const QJsonObject &presets, RelayArguments &args);

// The passphrase from --srt-passphrase-file (its first line, without the line end), or
// else from the environment variable RELAY_PASSPHRASE_ENV when it is set and not empty;
// either replaces the one of the address or the preset. Neither: nothing changes.
// furtherEnvironmentValues[i], when not empty, replaces the passphrase of further
// receiver i + 1 (RELAY_PASSPHRASE_ENV + "_" + (i + 1)). Then checks the job again.
// False with args.error set when the file cannot be read, is not a small regular file
// or holds no passphrase, or the job cannot run.
bool applyRelayPassphrase(RelayArguments &args, const QString &environmentValue,
                          const QStringList &furtherEnvironmentValues = QStringList());

// Why the job cannot run, in words for the user; empty when it can.
QString relayJobProblem(const RelayJob &job);
