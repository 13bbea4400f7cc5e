/*
 * Reads the release date from yt-dlp's date-shaped version text and derives from it the age,
 * whether that age counts as old, and whether "yt-dlp -U" may replace the file in place. It also
 * builds the status, advice and failure texts that name the age. An age of -1 means unknown
 * throughout: ytDlpIsOld is false for it, so withYtDlpAgeCause leaves the message as it is. The
 * path overload of ytDlpCanSelfUpdate gathers facts from disk and hands them to the pure overload.
 */
#include "yt_dlp_version.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

QDate ytDlpReleaseDate(const QString &version)
{
    // A build suffix follows the date after a separator; a longer number is no date.
    static const QRegularExpression datePattern(
        QStringLiteral("^(\\d{4})\\.(\\d{1,2})\\.(\\d{1,2})(?:$|[^0-9])"));
    const QRegularExpressionMatch match = datePattern.match(version.trimmed());
    if (!match.hasMatch())
        return QDate();
    // A date of the right shape that does not exist, such as 2023.02.30, gives an invalid QDate,
    // so callers see no date.
    return QDate(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
}

int ytDlpAgeDays(const QString &version, const QDate &today)
{
    const QDate released = ytDlpReleaseDate(version);
    // A release date after today, for example under a clock set back, is treated as unknown
    // instead of giving a negative age.
    if (!released.isValid() || !today.isValid() || released > today)
        return -1;
    // Released 2024-01-01 and today 2024-04-01 gives 91 days, which is above 90, so the release
    // counts as old.
    return int(released.daysTo(today));
}

bool ytDlpIsOld(int ageDays)
{
    return ageDays > YT_DLP_MAX_AGE_DAYS;
}

bool ytDlpCanSelfUpdate(const QString &canonicalPath, bool fileWritable, bool folderWritable)
{
    if (canonicalPath.isEmpty() || !fileWritable || !folderWritable)
        return false;
    // /usr/bin/yt-dlp counts as packaged and gives false; /usr/local/bin/yt-dlp and a file under a
    // home folder give true when writable; the trailing slash keeps "/usrx/" from matching.
    const bool packaged = canonicalPath.startsWith(QLatin1String("/usr/"))
                          && !canonicalPath.startsWith(QLatin1String("/usr/local/"));
    return !packaged;
}

bool ytDlpCanSelfUpdate(const QString &path)
{
    const QFileInfo file(path);
    // canonicalFilePath resolves links and is empty for a missing file, which makes the result
    // false; the folder checked is the one holding the resolved file.
    const QString canonical = file.canonicalFilePath();
    const QFileInfo folder(QFileInfo(canonical).absolutePath());
    return ytDlpCanSelfUpdate(canonical, file.isWritable(), folder.isWritable());
}

QString ytDlpAgeStatus(int ageDays, bool canSelfUpdate)
{
    return QStringLiteral("yt-dlp is %1 days old: %2")
        .arg(ageDays)
        .arg(canSelfUpdate ? QStringLiteral("update it (yt-dlp -U)")
                           : QStringLiteral("get a current release (see logs)"));
}

QString ytDlpAgeAdvice(const QString &version, int ageDays, const QString &path, bool canSelfUpdate,
                       const QString &programDir, const QString &settingsFile)
{
    QString text = QStringLiteral("yt-dlp %1 is %2 days old; video sites change every few weeks and an "
                                  "old yt-dlp fails on them.\n")
                       .arg(version)
                       .arg(ageDays);
    if (canSelfUpdate) {
        // Uses the path as given, which is the one the user would type.
        text += QStringLiteral("Update it: %1 -U\n").arg(path);
        return text;
    }
    const QString release = QString::fromLatin1(YT_DLP_RELEASE_FILE);
    // Both %1 markers are filled with the release file name, because a multi-argument arg replaces
    // every occurrence of each marker.
    text += QStringLiteral("Get a current release: download %1 from %2, make it executable "
                           "(chmod +x %1) and put it next to nuvix in %3, or write its path as "
                           "YT_DLP_PATH=<path> into %4.\n")
                .arg(release, QString::fromLatin1(YT_DLP_RELEASES_PAGE), QDir::toNativeSeparators(programDir),
                     QDir::toNativeSeparators(settingsFile));
    return text;
}

QString withYtDlpAgeCause(const QString &message, int ageDays)
{
    if (!ytDlpIsOld(ageDays))
        return message;
    return message + QStringLiteral(" (likely cause: yt-dlp is %1 days old)").arg(ageDays);
}
