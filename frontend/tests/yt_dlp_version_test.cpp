/*
 * Checks the yt-dlp version helpers against a fixed day so that every age in the tables stays the
 * same whenever the test runs. The age rows turn a version text into days since its release date,
 * or -1 when no date can be read. They then check that the old flag and the cause appended to an
 * error message both follow that age. The self-update rows decide, from a path and its
 * writability, whether yt-dlp may replace itself, once with given flags and once with real files.
 * The text rows pin the status line, the two kinds of advice and the appended cause.
 */
#include "yt_dlp_version.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// The age rule of yt-dlp's version against a fixed "today".
class YtDlpVersionTest : public QObject
{
    Q_OBJECT

private slots:
    void age_data();
    void age();
    void selfUpdate_data();
    void selfUpdate();
    void selfUpdateOfFilesOnDisk();
    void texts();
};

namespace {
// Every expected day count below is measured back from this day; changing it changes all of them.
const QDate TODAY(2026, 12, 10);
}

void YtDlpVersionTest::age_data()
{
    // clang-format off
    QTest::addColumn<QString>("version");
    // Each row expects either a count of days or -1 when the text yields no valid date.
    QTest::addColumn<int>("days"); // -1: unknown
    QTest::addColumn<bool>("old");

    QTest::newRow("Debian 12's release") << "2023.03.04" << 1377 << true;
    // Blanks and a trailing line feed around the date must not change the age.
    QTest::newRow("blanks around it") << "  2023.03.04 \n" << 1377 << true;
    // A part after the day, whether dotted or after a blank, is ignored: 2024.04.09 gives 975 days
    // whatever follows it.
    QTest::newRow("nightly build suffix") << "2024.04.09.232843" << 975 << true;
    QTest::newRow("post-release suffix") << "2026.11.30.1" << 10 << false;
    QTest::newRow("suffix after a blank") << "2026.12.01 (linux_exe)" << 9 << false;
    QTest::newRow("released today") << "2026.12.10" << 0 << false;
    // 2026.09.11 to 2026.12.10 is 90 days and not old, while 2026.09.10 is 91 days and old, so 90
    // is the last age that is not old.
    QTest::newRow("exactly the limit") << "2026.09.11" << 90 << false;
    QTest::newRow("one day over the limit") << "2026.09.10" << 91 << true;
    QTest::newRow("single-digit month and day") << "2026.9.1" << 100 << true;
    QTest::newRow("leap day") << "2024.02.29" << 1015 << true;
    // A date after today gives -1, not a negative age, and so is never old.
    QTest::newRow("tomorrow") << "2026.12.11" << -1 << false;
    QTest::newRow("far future (test stand-in)") << "2099.01.01" << -1 << false;
    QTest::newRow("empty") << "" << -1 << false;
    QTest::newRow("blanks only") << "  \t" << -1 << false;
    QTest::newRow("garbage") << "garbage" << -1 << false;
    QTest::newRow("semantic version") << "1.2.3" << -1 << false;
    QTest::newRow("prefixed date") << "v2023.03.04" << -1 << false;
    QTest::newRow("date without dots") << "20230304" << -1 << false;
    // The day must end where the date ends; a fourth digit makes the whole text unreadable rather
    // than day 04.
    QTest::newRow("day runs into a number") << "2023.03.041" << -1 << false;
    // Impossible calendar dates are rejected rather than rolled over into the next month.
    QTest::newRow("month 13") << "2023.13.01" << -1 << false;
    QTest::newRow("30 February") << "2023.02.30" << -1 << false;
    QTest::newRow("python traceback") << "Traceback (most recent call last):" << -1 << false;
    // clang-format on
}

void YtDlpVersionTest::age()
{
    QFETCH(QString, version);
    QFETCH(int, days);
    QFETCH(bool, old);

    QCOMPARE(ytDlpAgeDays(version, TODAY), days);
    QCOMPARE(ytDlpIsOld(ytDlpAgeDays(version, TODAY)), old);
    // An unknown age never claims to be the cause of a failure.
    const QString message = QStringLiteral("ERROR: Unable to extract");
    // The message gains a cause exactly when the age is old, and stays unchanged for -1.
    QCOMPARE(withYtDlpAgeCause(message, ytDlpAgeDays(version, TODAY)) != message, old);
}

void YtDlpVersionTest::selfUpdate_data()
{
    // clang-format off
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("fileWritable");
    QTest::addColumn<bool>("folderWritable");
    QTest::addColumn<bool>("can");

    // Copies under /usr count as owned by the system and may not update themselves even when
    // writable; /usr/local is the exception.
    QTest::newRow("Debian's package") << "/usr/bin/yt-dlp" << true << true << false;
    QTest::newRow("packaged elsewhere under /usr") << "/usr/share/yt-dlp/yt-dlp" << true << true << false;
    QTest::newRow("admin's copy in /usr/local") << "/usr/local/bin/yt-dlp" << true << true << true;
    QTest::newRow("release file in the home folder") << "/home/ana/Downloads/yt-dlp_linux" << true << true << true;
    QTest::newRow("read-only file") << "/home/ana/bin/yt-dlp" << false << true << false;
    QTest::newRow("read-only folder") << "/opt/tools/yt-dlp" << true << false << false;
    // An empty path never allows an update.
    QTest::newRow("no such file") << "" << true << true << false;
    // clang-format on
}

void YtDlpVersionTest::selfUpdate()
{
    QFETCH(QString, path);
    QFETCH(bool, fileWritable);
    QFETCH(bool, folderWritable);
    QFETCH(bool, can);
    // This overload takes writability as given, so the rows need no real files.
    QCOMPARE(ytDlpCanSelfUpdate(path, fileWritable, folderWritable), can);
}

void YtDlpVersionTest::selfUpdateOfFilesOnDisk()
{
    QTemporaryDir dir;
    const QString mine = dir.filePath(QStringLiteral("yt-dlp_linux"));
    QFile file(mine);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // A fresh empty file in a writable temporary folder may update itself.
    QVERIFY(ytDlpCanSelfUpdate(mine));
    QVERIFY(!ytDlpCanSelfUpdate(dir.filePath(QStringLiteral("missing"))));
    // Only checked where the system copy exists, so the test passes on machines without it.
    if (QFile::exists(QStringLiteral("/usr/bin/yt-dlp")))
        QVERIFY(!ytDlpCanSelfUpdate(QStringLiteral("/usr/bin/yt-dlp")));
}

void YtDlpVersionTest::texts()
{
    // The second argument picks the advice: true suggests yt-dlp -U, false points to the log for a
    // fresh release.
    QCOMPARE(ytDlpAgeStatus(640, true), QStringLiteral("yt-dlp is 640 days old: update it (yt-dlp -U)"));
    QCOMPARE(ytDlpAgeStatus(91, false),
             QStringLiteral("yt-dlp is 91 days old: get a current release (see logs)"));

    // When an update is possible, the advice names the given program path followed by -U.
    const QString update =
        ytDlpAgeAdvice(QStringLiteral("2026.01.02"), 342, QStringLiteral("/home/ana/yt-dlp_linux"), true,
                       QStringLiteral("/usr/bin"), QStringLiteral("/home/ana/.config/Orvanta/Nuvix.conf"));
    QCOMPARE(update,
             QStringLiteral("yt-dlp 2026.01.02 is 342 days old; video sites change every few weeks and an "
                            "old yt-dlp fails on them.\nUpdate it: /home/ana/yt-dlp_linux -U\n"));

    // When it is not, the advice leaves -U out and explains fetching a release instead.
    const QString fetch =
        ytDlpAgeAdvice(QStringLiteral("2023.03.04"), 1377, QStringLiteral("/usr/bin/yt-dlp"), false,
                       QStringLiteral("/usr/bin"), QStringLiteral("/home/ana/.config/Orvanta/Nuvix.conf"));
    QVERIFY(fetch.startsWith(QStringLiteral("yt-dlp 2023.03.04 is 1377 days old;")));
    QVERIFY(fetch.endsWith(QLatin1Char('\n')));
    QVERIFY(!fetch.contains(QStringLiteral("-U")));
    // QVERIFY2 reports which expected part is missing from the text.
    for (const char *part :
         {YT_DLP_RELEASES_PAGE, YT_DLP_RELEASE_FILE, "chmod +x", "next to nuvix in /usr/bin",
          "YT_DLP_PATH=", "/home/ana/.config/Orvanta/Nuvix.conf"})
        QVERIFY2(fetch.contains(QString::fromLatin1(part)), part);

    QCOMPARE(withYtDlpAgeCause(QStringLiteral("nothing found"), 1377),
             QStringLiteral("nothing found (likely cause: yt-dlp is 1377 days old)"));
    // 90 days is not old, so the message stays unchanged, as it does for the unknown age -1.
    QCOMPARE(withYtDlpAgeCause(QStringLiteral("nothing found"), 90), QStringLiteral("nothing found"));
    QCOMPARE(withYtDlpAgeCause(QStringLiteral("nothing found"), -1), QStringLiteral("nothing found"));
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(YtDlpVersionTest)
#include "yt_dlp_version_test.moc"
