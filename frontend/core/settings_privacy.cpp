#include "settings_privacy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace {

#ifndef Q_OS_WIN
// Takes group and other bits away from path; its old mode in octal when it had any,
// else an empty text. A link is never followed: the store is an ordinary file.
QString tighten(const QString &path, mode_t wanted)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info
    {
    };
    if (::lstat(native.constData(), &info) != 0 || S_ISLNK(info.st_mode))
        return QString();
    const mode_t mode = info.st_mode & 07777;
    if ((mode & 077) == 0)
        return QString();
    if (::chmod(native.constData(), wanted) != 0)
        return QString();
    return QString::number(mode, 8).rightJustified(4, QLatin1Char('0'));
}
#endif

} // namespace

QString makeSettingsPrivate(const QString &settingsFile, bool createFolder)
{
#ifdef Q_OS_WIN
    Q_UNUSED(settingsFile)
    Q_UNUSED(createFolder)
    return QString();
#else
    if (settingsFile.isEmpty())
        return QString();
    const QString folder = QFileInfo(settingsFile).absolutePath();
    if (!QFileInfo::exists(folder)) {
        if (!createFolder || !QDir().mkpath(folder))
            return QString();
        // Made under the umask: private before anything is written into it.
        tighten(folder, 0700);
    }
    QStringList changed;
    const QString folderWas = tighten(folder, 0700);
    if (!folderWas.isEmpty())
        changed << folder + QStringLiteral(" (was ") + folderWas + QLatin1Char(')');
    const QString fileWas = tighten(settingsFile, 0600);
    if (!fileWas.isEmpty())
        changed << settingsFile + QStringLiteral(" (was ") + fileWas + QLatin1Char(')');
    if (changed.isEmpty())
        return QString();
    return QStringLiteral("settings: made private to their owner, as they hold SRT passphrases: ")
           + changed.join(QStringLiteral(", ")) + QLatin1Char('\n');
#endif
}

QString syncSettingsPrivately(QSettings &settings)
{
    const QString fileName = settings.fileName();
    const bool existed = QFileInfo::exists(fileName);
    const QString before = makeSettingsPrivate(fileName, true);
    settings.sync();
    // A file the sync just created took the umask's mode: tightened without a word.
    const QString after = makeSettingsPrivate(fileName, false);
    return existed ? before + after : before;
}
