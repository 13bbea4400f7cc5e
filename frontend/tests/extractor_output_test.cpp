/*
 * QtTest data tables for the helpers that read an extractor's text output. The helpers pick
 * address lines and format lines out of standard output, condense standard error to one short
 * message, take the first line of a version reply, and join UTF-8 bytes that arrive in separate
 * reads. Each _data slot fills named rows, and its partner slot fetches them by the same column
 * names and types and compares the helper's result.
 */
#include "extractor_output.h"

#include <QtTest>

class ExtractorOutputTest : public QObject
{
    Q_OBJECT

private slots:
    void addresses_data();
    void addresses();
    void formatLines();
    void errorText_data();
    void errorText();
    void firstLine_data();
    void firstLine();
    void utf8SplitAcrossReads_data();
    void utf8SplitAcrossReads();
};

void ExtractorOutputTest::addresses_data()
{
    // clang-format off
    QTest::addColumn<QString>("out");
    QTest::addColumn<QStringList>("addresses");

    // Empty output gives an empty list, not a list holding one empty string.
    QTest::newRow("none") << "" << QStringList();
    QTest::newRow("one, with format line")
        << "format 96 1920x1080 avc1 mp4a\nhttps://cdn/a.m3u8\n"
        << QStringList{"https://cdn/a.m3u8"};
    QTest::newRow("two in order, trimmed, crlf")
        << "format 1+2 1280x720 avc1 opus\r\n  https://cdn/v\r\nhttp://cdn/a  \r\n"
        << QStringList{"https://cdn/v", "http://cdn/a"};
    QTest::newRow("other text ignored")
        << "WARNING: https://not-an-address\nformat https://x\nftp://cdn/a\nhttps://cdn/ok"
        << QStringList{"https://cdn/ok"};
    // The scheme test compares exact lower-case text, so upper or mixed case yields no addresses.
    QTest::newRow("scheme is case-sensitive") << "HTTPS://cdn/a\nHttp://cdn/b" << QStringList();
    QTest::newRow("three") << "https://a\nhttps://b\nhttps://c"
                           << QStringList{"https://a", "https://b", "https://c"};
    // clang-format on
}

void ExtractorOutputTest::addresses()
{
    QFETCH(QString, out);
    QFETCH(QStringList, addresses);
    QCOMPARE(extractorAddresses(out), addresses);
}

void ExtractorOutputTest::formatLines()
{
    // Format lines are trimmed and lose the leading word and its space. The prefix must be
    // followed by a space, so the line "formats listed" is skipped, as is the address line.
    const QString out = QStringLiteral("  format 137+140 1920x1080 avc1.640028 mp4a.40.2  \n"
                                       "https://cdn/v\n"
                                       "formats listed\n"
                                       "format 22 1280x720 avc1 mp4a\n");
    QCOMPARE(extractorFormatLines(out),
             (QStringList{"137+140 1920x1080 avc1.640028 mp4a.40.2", "22 1280x720 avc1 mp4a"}));
    QCOMPARE(extractorFormatLines(QString()), QStringList());
}

void ExtractorOutputTest::errorText_data()
{
    // clang-format off
    QTest::addColumn<QString>("err");
    QTest::addColumn<QString>("text");

    // 300 characters, past the 240-character cap that the rows below check.
    const QString longLine = QString(300, QLatin1Char('x'));
    QTest::newRow("empty") << "" << "";
    QTest::newRow("blank lines only") << "\n  \n\t\n" << "";
    // The first non-blank line that does not begin with '[' wins, trimmed, and the lines after it
    // are ignored.
    QTest::newRow("progress lines skipped")
        << "[youtube] abc: Downloading webpage\n\n  ERROR: [youtube] abc: Video unavailable  \nmore\n"
        << "ERROR: [youtube] abc: Video unavailable";
    // With only progress lines, the first non-blank progress line is used instead.
    QTest::newRow("only progress lines")
        << "\n  [generic] x: Requesting header\n[generic] x: Downloading\n"
        << "[generic] x: Requesting header";
    // "[info] x" is a progress line, so the 300-character line is chosen and cut to 240.
    QTest::newRow("long line cut") << "[info] x\n" + longLine << QString(240, QLatin1Char('x'));
    // The cap counts the whole line, bracket included: 1 + 239 = 240 characters.
    QTest::newRow("long progress line cut") << "[" + longLine << "[" + QString(239, QLatin1Char('x'));
    QTest::newRow("exactly 240 kept") << QString(240, QLatin1Char('y')) << QString(240, QLatin1Char('y'));
    // Found by fuzzing: the cut fell between the two halves of an emoji.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    // 239 characters plus a character taking two QChar units is 241 units. Cutting at 240 would
    // split it, so the cut steps back to 239.
    QTest::newRow("cut keeps characters whole")
        << QString(239, QLatin1Char('z')) + emoji + "tail" << QString(239, QLatin1Char('z'));
    // 238 + 2 = 240 units fits exactly, so the character stays and only the tail goes.
    QTest::newRow("whole character at the end kept")
        << QString(238, QLatin1Char('z')) + emoji + "tail" << QString(238, QLatin1Char('z')) + emoji;
    // clang-format on
}

void ExtractorOutputTest::errorText()
{
    QFETCH(QString, err);
    QFETCH(QString, text);
    QCOMPARE(extractorErrorText(err), text);
}

void ExtractorOutputTest::firstLine_data()
{
    // clang-format off
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");

    QTest::newRow("version") << "2024.04.09\n" << "2024.04.09";
    QTest::newRow("leading blank lines") << "\n\n  2023.03.04 \nextra" << "2023.03.04";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("white space only") << " \n \n" << "";
    QTest::newRow("crlf") << "1.0\r\n2.0\r\n" << "1.0";
    // clang-format on
}

void ExtractorOutputTest::firstLine()
{
    QFETCH(QString, text);
    QFETCH(QString, line);
    QCOMPARE(firstOutputLine(text), line);
}

void ExtractorOutputTest::utf8SplitAcrossReads_data()
{
    // clang-format off
    QTest::addColumn<int>("cut");
    // "Ошибка: 🎬 é" cut at every byte position.
    const int size = QStringLiteral("Ошибка: 🎬 é").toUtf8().size();
    // Cuts run from 0 to size inclusive, so the rows cover both all bytes in the second read and
    // all bytes in the first.
    for (int cut = 0; cut <= size; ++cut)
        QTest::addRow("cut at %d", cut) << cut;
    // clang-format on
}

void ExtractorOutputTest::utf8SplitAcrossReads()
{
    QFETCH(int, cut);
    const QString text = QStringLiteral("Ошибка: 🎬 é");
    const QByteArray bytes = text.toUtf8();
    QByteArray pending;
    // takeUtf8 returns what can be decoded so far and keeps an incomplete trailing sequence in
    // pending for the next call.
    QString joined = takeUtf8(pending, bytes.left(cut));
    QVERIFY(!joined.contains(QChar::ReplacementCharacter));
    // A held-back tail is at most three bytes, because a UTF-8 sequence is at most four bytes
    // long.
    QVERIFY(pending.size() < 4);
    joined += takeUtf8(pending, bytes.mid(cut));
    QCOMPARE(joined, text);
    // Once the rest of the bytes has arrived, nothing may stay pending.
    QVERIFY(pending.isEmpty());
}

QTEST_GUILESS_MAIN(ExtractorOutputTest)
#include "extractor_output_test.moc"
