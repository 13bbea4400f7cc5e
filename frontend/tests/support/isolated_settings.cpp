/*
 * Keeps tests away from the user's own settings in two layers. A file-scope object points
 * XDG_CONFIG_HOME at a temporary folder before main runs. Each IsolatedSettings then redirects
 * both the native and the INI user-scope paths into its own temporary folder, seeds a yt-dlp path
 * there and narrows permissions. store() and siblingStore() open a fresh QSettings on every call,
 * so they read wherever the latest setPath points.
 */
#include "isolated_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>

namespace {

const char ORG[] = "Orvanta";

// A second fence around the user's real store: linking this file moves the
// per-user config folder into a temporary one before main() runs.
struct ConfigHomeFence
{
    QTemporaryDir home;
    ConfigHomeFence()
    {
        // qFatal stops the whole test binary, because going on without the fence would reach the
        // real per-user config folder.
        if (!home.isValid())
            qFatal("no temporary config home");
        qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    }
};
const ConfigHomeFence fence;

} // namespace

IsolatedSettings::IsolatedSettings()
{
    if (!dir.isValid())
        qFatal("no temporary folder for settings");
    const QString cfg = dir.filePath(QStringLiteral("config"));
    QDir().mkpath(cfg);
    // Both formats are redirected because store() uses the native format and siblingStore() uses
    // INI.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, cfg);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, cfg);

    ytDlpPath = dir.filePath(QStringLiteral("yt-dlp"));
    QFile script(ytDlpPath);
    if (!script.open(QIODevice::WriteOnly))
        qFatal("cannot write the fake yt-dlp");
    script.write("#!/bin/sh\necho 2099.01.01\n");
    script.close();
    // Only the owner may run the script; without the execute bit, launching it would fail.
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    store()->setValue(QStringLiteral("YT_DLP_PATH"), ytDlpPath);
    // As the programs keep it: private to its owner. A test of a looser store loosens it.
    const QString file = store()->fileName();
    QFile::setPermissions(QFileInfo(file).absolutePath(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
}

IsolatedSettings::~IsolatedSettings() = default;

std::unique_ptr<QSettings> IsolatedSettings::store() const
{
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QString::fromLatin1(ORG), QStringLiteral("Nuvix"));
}

std::unique_ptr<QSettings> IsolatedSettings::siblingStore() const
{
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QString::fromLatin1(ORG),
                                       QStringLiteral("Kelbry"));
}

QStringList IsolatedSettings::storedKeys() const
{
    return store()->allKeys();
}

void IsolatedSettings::clearStore() const
{
    auto s = store();
    s->clear();
    s->sync();
}
