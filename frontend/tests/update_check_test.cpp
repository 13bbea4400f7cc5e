/*
 * Checks the pure helpers of the update check with table-driven cases. The cases cover the request
 * address built from a host, the host read from NUVIX_UPDATE_HOST, the parsing of a reply body
 * into build, message and link, and whether a build is offered. They also cover the HTML shown for
 * an offer and which links are accepted. Each *_data function fills rows, and the matching slot
 * fetches them and compares one helper call per row.
 */
#include "update_check.h"

#include <QtTest>

// Pure rules of the update check; the window's side is in update_reply_test.
class UpdateCheckTest : public QObject
{
    Q_OBJECT

private slots:
    void requestAddress();
    void hostFromEnvironment();
    void replyParsing_data();
    void replyParsing();
    void offer_data();
    void offer();
    void text_data();
    void text();
    void links_data();
    void links();
};

void UpdateCheckTest::requestAddress()
{
    // The path is fixed; the host changes only the authority, including a bracketed IPv6 address
    // with a port.
    QCOMPARE(updateRequestPath(), QString("/check_update379/960/0/0/20/update.json"));
    QCOMPARE(updateRequestUrl("127.0.0.1:8080").toString(),
             QString("http://127.0.0.1:8080/check_update379/960/0/0/20/update.json"));
    QCOMPARE(updateRequestUrl("updates.example").toString(),
             QString("http://updates.example/check_update379/960/0/0/20/update.json"));
    QCOMPARE(updateRequestUrl("[::1]:99").toString(),
             QString("http://[::1]:99/check_update379/960/0/0/20/update.json"));
    // A host that is empty, carries user info or has a non-numeric port gives an invalid URL
    // instead of a request.
    QVERIFY(!updateRequestUrl("").isValid());
    QVERIFY(!updateRequestUrl("user@host").isValid());
    QVERIFY(!updateRequestUrl("host:notaport").isValid());
}

void UpdateCheckTest::hostFromEnvironment()
{
    // The variable is saved and restored at the end so later tests see the environment as it was;
    // a null saved value means it was unset.
    const QByteArray saved = qgetenv("NUVIX_UPDATE_HOST");
    qunsetenv("NUVIX_UPDATE_HOST");
    QCOMPARE(updateEndpointHost(), QString(NUVIX_UPDATE_HOST_DEFAULT));
    // Surrounding blanks are trimmed, and an empty value falls back to the default like an unset
    // one.
    qputenv("NUVIX_UPDATE_HOST", " 127.0.0.1:1234 ");
    QCOMPARE(updateEndpointHost(), QString("127.0.0.1:1234"));
    qputenv("NUVIX_UPDATE_HOST", "");
    QCOMPARE(updateEndpointHost(), QString(NUVIX_UPDATE_HOST_DEFAULT));
    if (saved.isNull())
        qunsetenv("NUVIX_UPDATE_HOST");
    else
        qputenv("NUVIX_UPDATE_HOST", saved);
}

void UpdateCheckTest::replyParsing_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("build");
    QTest::addColumn<QString>("msg");
    QTest::addColumn<QString>("url");

    // Each member is taken only when it has the right JSON type. A build given as text or as a
    // fraction becomes 0, while a wrong-typed msg or url leaves only that field empty.
    QTest::newRow("all three") << QByteArray(R"({"build":21,"msg":"<b>new</b>","url":"http://h/d"})")
                               << 21 << "<b>new</b>" << "http://h/d";
    QTest::newRow("build as text") << QByteArray(R"({"build":"21","msg":"m"})") << 0 << "m" << "";
    QTest::newRow("fractional build") << QByteArray(R"({"build":21.5})") << 0 << "" << "";
    QTest::newRow("no build") << QByteArray(R"({"msg":"m","url":"u"})") << 0 << "m" << "u";
    QTest::newRow("wrong member types") << QByteArray(R"({"build":22,"msg":1,"url":[]})") << 22 << ""
                                        << "";
    // Bodies that are not a JSON object give all defaults.
    QTest::newRow("not json") << QByteArray("<html>502</html>") << 0 << "" << "";
    QTest::newRow("array") << QByteArray("[21]") << 0 << "" << "";
    QTest::newRow("empty body") << QByteArray() << 0 << "" << "";
    // clang-format on
}

void UpdateCheckTest::replyParsing()
{
    QFETCH(QByteArray, body);
    QFETCH(int, build);
    QFETCH(QString, msg);
    QFETCH(QString, url);
    const UpdateInfo info = parseUpdateReply(body);
    QCOMPARE(info.build, build);
    QCOMPARE(info.msg, msg);
    QCOMPARE(info.url, url);
}

void UpdateCheckTest::offer_data()
{
    // clang-format off
    QTest::addColumn<int>("build");
    QTest::addColumn<int>("skipped");
    QTest::addColumn<bool>("offered");
    // The rows treat 20 as the build in hand. A higher build is offered unless it equals the
    // skipped one, and a build newer than the skipped one is offered again.
    QTest::newRow("same build") << 20 << 0 << false;
    QTest::newRow("older") << 3 << 0 << false;
    QTest::newRow("missing build") << 0 << 0 << false;
    QTest::newRow("newer") << 21 << 0 << true;
    QTest::newRow("newer, skipped") << 21 << 21 << false;
    QTest::newRow("newer than the skipped one") << 22 << 21 << true;
    // clang-format on
}

void UpdateCheckTest::offer()
{
    QFETCH(int, build);
    QFETCH(int, skipped);
    QFETCH(bool, offered);
    QCOMPARE(shouldOfferUpdate(build, skipped), offered);
}

void UpdateCheckTest::text_data()
{
    // clang-format off
    QTest::addColumn<QString>("msg");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");
    // Message and link are joined by four spaces. Markup in either is escaped, line feeds become
    // <br>, and a missing part leaves no blanks.
    QTest::newRow("message and link")
        << "New build" << "http://h/d"
        << R"(New build    <a href="http://h/d" style="color:white;">Download</a>)";
    QTest::newRow("link only, no blanks")
        << "" << "http://h/d" << R"(<a href="http://h/d" style="color:white;">Download</a>)";
    QTest::newRow("message markup stays text") << "<b>x</b> & <a href=\"file:///\">y</a>" << ""
                                               << "&lt;b&gt;x&lt;/b&gt; &amp; &lt;a href=&quot;file:///&quot;&gt;y&lt;/a&gt;";
    QTest::newRow("line feeds kept") << "one\ntwo" << "" << "one<br>two";
    // Escaping inside href keeps the query from ending the attribute or opening a tag.
    QTest::newRow("escaped url")
        << "m" << R"(http://h/d?a=1&b="<2>")"
        << R"(m    <a href="http://h/d?a=1&amp;b=&quot;&lt;2&gt;&quot;" style="color:white;">Download</a>)";
    QTest::newRow("nothing") << "" << "" << "";
    // clang-format on
}

void UpdateCheckTest::text()
{
    QFETCH(QString, msg);
    QFETCH(QString, url);
    QFETCH(QString, expected);
    QCOMPARE(composeUpdateText(msg, url), expected);
}

void UpdateCheckTest::links_data()
{
    // clang-format off
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("offered");
    QTest::newRow("https") << "https://downloads.example/nuvix-21.zip" << true;
    QTest::newRow("http with port and query") << "http://h.example:8080/d?a=1&b=2" << true;
    QTest::newRow("scheme in capitals") << "HTTPS://h.example/d" << true;
    // Only http and https links with a host are accepted, in any letter case. Everything else is
    // refused, including a link with a blank before the scheme.
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("file") << "file:///usr/bin/xterm" << false;
    QTest::newRow("data") << "data:text/html,<b>x</b>" << false;
    QTest::newRow("ftp") << "ftp://h.example/d" << false;
    QTest::newRow("no host") << "http:///d" << false;
    QTest::newRow("relative") << "/downloads/d" << false;
    QTest::newRow("bare host") << "h.example/d" << false;
    QTest::newRow("leading blank") << " https://h.example/d" << false;
    QTest::newRow("empty") << "" << false;
    // clang-format on
}

void UpdateCheckTest::links()
{
    QFETCH(QString, url);
    QFETCH(bool, offered);
    QCOMPARE(isAcceptableUpdateLink(url), offered);
}

// Runs without a GUI application, since nothing here needs widgets.
QTEST_GUILESS_MAIN(UpdateCheckTest)
#include "update_check_test.moc"
