#pragma once

#include <QString>

class QSettings;

// The settings store holds SRT passphrases (every receiver's and every preset's), so on
// systems where it is a file (an INI file under ~/.config/Orvanta/ on Linux) the file is
// kept readable by its owner only: the folder 0700, the file 0600. On Windows the store
// is the user's registry hive and nothing is done.

// Tightens the folder of settingsFile and the file itself when they exist and others may
// read them. With createFolder a missing folder is made, private from the start, so the
// file QSettings writes into it later is never readable by others. Returns one log line
// (ending in a line feed) naming what was tightened, or an empty text.
QString makeSettingsPrivate(const QString &settingsFile, bool createFolder);

// Writes settings out with the folder private before the write and the file private
// after it. Returns the log line of makeSettingsPrivate for what was found looser.
QString syncSettingsPrivately(QSettings &settings);
