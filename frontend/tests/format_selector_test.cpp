/*
 * Checks the format selector text that buildFormatSelector builds from an HLS flag and a maximum
 * height. The first test pins the exact string for several flag and height pairs. The second
 * builds both forms for one height and shows they differ only in their HLS parts. Removing every
 * m3u8 protocol filter and turning the optional audio-codec filter back into the required one must
 * turn the HLS form into the plain one.
 */
#include "format_selector.h"

#include <QtTest>

class FormatSelectorTest : public QObject
{
    Q_OBJECT

private slots:
    void selectors_data();
    void selectors();
    void formsDifferOnlyInHlsParts_data();
    void formsDifferOnlyInHlsParts();
};

void FormatSelectorTest::selectors_data()
{
    // clang-format off
    QTest::addColumn<bool>("hls");
    QTest::addColumn<int>("maxHeight");
    QTest::addColumn<QString>("selector");

    // Each selector asks for best video plus best audio, then falls back after the slash to one
    // combined format. With HLS every part also gets [protocol^=m3u8], and the audio codec test
    // uses the ~=? form instead of ~=.
    QTest::newRow("hls 1080")
        << true << 1080
        << R"x(bv*[height<=1080][protocol^=m3u8][vcodec~="^(avc|h264|hev|h265|hvc)"]+ba[protocol^=m3u8][acodec~=?"^(aac|mp4a|mp3|opus)"]/b[height<=1080][protocol^=m3u8][vcodec~="^(avc|h264|hev|h265|hvc)"][acodec~=?"^(aac|mp4a|mp3|opus)"])x";
    // A height of 0 adds no [height<=] filter anywhere.
    QTest::newRow("no hls, no limit")
        << false << 0
        << R"x(bv*[vcodec~="^(avc|h264|hev|h265|hvc)"]+ba[acodec~="^(aac|mp4a|mp3|opus)"]/b[vcodec~="^(avc|h264|hev|h265|hvc)"][acodec~="^(aac|mp4a|mp3|opus)"])x";
    QTest::newRow("hls, no limit")
        << true << 0
        << R"x(bv*[protocol^=m3u8][vcodec~="^(avc|h264|hev|h265|hvc)"]+ba[protocol^=m3u8][acodec~=?"^(aac|mp4a|mp3|opus)"]/b[protocol^=m3u8][vcodec~="^(avc|h264|hev|h265|hvc)"][acodec~=?"^(aac|mp4a|mp3|opus)"])x";
    QTest::newRow("no hls 2160")
        << false << 2160
        << R"x(bv*[height<=2160][vcodec~="^(avc|h264|hev|h265|hvc)"]+ba[acodec~="^(aac|mp4a|mp3|opus)"]/b[height<=2160][vcodec~="^(avc|h264|hev|h265|hvc)"][acodec~="^(aac|mp4a|mp3|opus)"])x";
    QTest::newRow("hls 720")
        << true << 720
        << R"x(bv*[height<=720][protocol^=m3u8][vcodec~="^(avc|h264|hev|h265|hvc)"]+ba[protocol^=m3u8][acodec~=?"^(aac|mp4a|mp3|opus)"]/b[height<=720][protocol^=m3u8][vcodec~="^(avc|h264|hev|h265|hvc)"][acodec~=?"^(aac|mp4a|mp3|opus)"])x";
    // A negative height is no limit, like 0.
    QTest::newRow("no hls, negative height")
        << false << -1
        << R"x(bv*[vcodec~="^(avc|h264|hev|h265|hvc)"]+ba[acodec~="^(aac|mp4a|mp3|opus)"]/b[vcodec~="^(avc|h264|hev|h265|hvc)"][acodec~="^(aac|mp4a|mp3|opus)"])x";
    // clang-format on
}

void FormatSelectorTest::selectors()
{
    QFETCH(bool, hls);
    QFETCH(int, maxHeight);
    QFETCH(QString, selector);
    QCOMPARE(buildFormatSelector(hls, maxHeight), selector);
}

void FormatSelectorTest::formsDifferOnlyInHlsParts_data()
{
    // clang-format off
    QTest::addColumn<int>("maxHeight");
    QTest::newRow("max") << 0;
    QTest::newRow("4K") << 2160;
    QTest::newRow("1080") << 1080;
    QTest::newRow("720") << 720;
    // clang-format on
}

void FormatSelectorTest::formsDifferOnlyInHlsParts()
{
    QFETCH(int, maxHeight);
    // Not const, because it is edited below until it should equal the plain form.
    QString hls = buildFormatSelector(true, maxHeight);
    const QString plain = buildFormatSelector(false, maxHeight);

    // A height filter appears twice, on the video part and on the fallback format, and not at all
    // when there is no limit.
    QCOMPARE(hls.count(QStringLiteral("[height<=")), maxHeight > 0 ? 2 : 0);
    QCOMPARE(plain.count(QStringLiteral("[height<=")), maxHeight > 0 ? 2 : 0);
    if (maxHeight > 0)
        QVERIFY(plain.contains(QStringLiteral("[height<=%1]").arg(maxHeight)));

    // Three protocol filters: on the video part, the audio part and the fallback.
    QCOMPARE(hls.count(QStringLiteral("[protocol^=m3u8]")), 3);
    QVERIFY(!plain.contains(QStringLiteral("m3u8")));
    hls.remove(QStringLiteral("[protocol^=m3u8]"));
    // After this swap and the removal above, any other difference between the two forms fails the
    // comparison.
    hls.replace(QLatin1String(AUDIO_CODEC_FILTER_OPTIONAL), QLatin1String(AUDIO_CODEC_FILTER));
    QCOMPARE(hls, plain);
}

QTEST_GUILESS_MAIN(FormatSelectorTest)
#include "format_selector_test.moc"
