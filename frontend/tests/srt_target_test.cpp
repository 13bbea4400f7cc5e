#include "isolated_settings.h"
#include "nuvix_window.h"
#include "window_parts.h"
#include "srt_target.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

// QTEST_MAIN runs each private slot as one test; a slot named X_data supplies the rows, and slot X
// runs once for each of them.
class SrtTargetTest : public QObject
{
    Q_OBJECT

private slots:
    void buildsAddress_data();
    void buildsAddress();
    void refusesTarget_data();
    void refusesTarget();
    void srtLimitsGiveAStatus_data();
    void srtLimitsGiveAStatus();
    void hostPortFromOlderAddress_data();
    void hostPortFromOlderAddress();
    void windowFieldsFeedTheAddress();
    void olderAddressKeepsStreamIdField();
    void siblingPortRangeFlag();
    void buildsModeAddress_data();
    void buildsModeAddress();
    void readsFullAddress_data();
    void readsFullAddress();
    void refusesFullAddress_data();
    void refusesFullAddress();
    void pastedAddressFillsFields();
    void addressFromHostEdit_data();
    void addressFromHostEdit();
};

void SrtTargetTest::buildsAddress_data()
{
    // clang-format off
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("streamId");
    QTest::addColumn<QString>("url");

    QTest::newRow("defaults") << "" << "" << "cam" << "srt://127.0.0.1:9001?streamid=cam%2Alossless";
    // Host and port are trimmed before the defaults apply, so text made only of spaces or tabs
    // counts as empty.
    QTest::newRow("blank fields take defaults") << "   " << " \t" << "x"
                                                << "srt://127.0.0.1:9001?streamid=x%2Alossless";
    // The trailing blank of the host is dropped, while the inner space of the stream id is
    // percent-encoded as %20.
    QTest::newRow("trailing blank host, blank in id") << "10.0.0.5 " << "" << "cam 1"
                                                      << "srt://10.0.0.5:9001?streamid=cam%201%2Alossless";
    QTest::newRow("lowest port") << "h" << "1" << "a" << "srt://h:1?streamid=a%2Alossless";
    QTest::newRow("highest port") << "h" << "65535" << "a" << "srt://h:65535?streamid=a%2Alossless";
    // The port is read as a number and written back, so 0900 becomes 900 and +77 becomes 77.
    QTest::newRow("leading zero dropped") << "h" << "0900" << "a" << "srt://h:900?streamid=a%2Alossless";
    QTest::newRow("plus sign accepted") << "h" << "+77" << "a" << "srt://h:77?streamid=a%2Alossless";
    QTest::newRow("name with hyphen") << "srt-box.local" << "7000" << "a"
                                      << "srt://srt-box.local:7000?streamid=a%2Alossless";
    // An empty stream id still gets the suffix, giving streamid=%2Alossless.
    QTest::newRow("empty stream id") << "" << "" << "" << "srt://127.0.0.1:9001?streamid=%2Alossless";
    QTest::newRow("trimmed stream id") << "" << "" << "  live  " << "srt://127.0.0.1:9001?streamid=live%2Alossless";
    // The suffix is appended without looking for one already there: a*lossless ends as
    // a%2Alossless%2Alossless.
    QTest::newRow("suffix added twice") << "" << "" << "a*lossless"
                                        << "srt://127.0.0.1:9001?streamid=a%2Alossless%2Alossless";
    // Letters, digits and - . _ ~ are kept as they are; every other byte is encoded, including ? =
    // & / : that would otherwise break up the query.
    QTest::newRow("unreserved kept, reserved encoded") << "" << "" << "A-z.0_9~#!?=&/:"
                                                       << "srt://127.0.0.1:9001?streamid=A-z.0_9~%23%21%3F%3D%26%2F%3A%2Alossless";
    // Characters are encoded as their UTF-8 bytes: ü is the two bytes C3 BC, written %C3%BC in
    // upper-case hex.
    QTest::newRow("utf-8 bytes in upper-case hex") << "" << "" << QString::fromUtf8("ü")
                                                   << "srt://127.0.0.1:9001?streamid=%C3%BC%2Alossless";
    // An IPv6 literal gets brackets in the address, whether it is typed bare or already bracketed.
    // It is written in compressed lower-case form, so 2001:DB8:0:0:0:0:0:7 becomes 2001:db8::7,
    // while the IPv4-mapped form keeps its dotted tail.
    QTest::newRow("ipv6 literal gets brackets") << "::1" << "9002" << "a" << "srt://[::1]:9002?streamid=a%2Alossless";
    QTest::newRow("ipv6 literal in brackets") << " [::1] " << "" << "a" << "srt://[::1]:9001?streamid=a%2Alossless";
    QTest::newRow("ipv6 literal in short form") << "2001:DB8:0:0:0:0:0:7" << "1" << "a"
                                                << "srt://[2001:db8::7]:1?streamid=a%2Alossless";
    QTest::newRow("ipv4-mapped ipv6") << "::ffff:127.0.0.1" << "1" << "a"
                                      << "srt://[::ffff:127.0.0.1]:1?streamid=a%2Alossless";
    // clang-format on
}

void SrtTargetTest::buildsAddress()
{
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, streamId);
    QFETCH(QString, url);

    // Seeding the output shows that success overwrites it, while the error text stays empty.
    QString built = QStringLiteral("untouched");
    QString error;
    QVERIFY(buildSrtUrl(host, port, streamId, built, error));
    QCOMPARE(built, url);
    QVERIFY(error.isEmpty());
}

void SrtTargetTest::refusesTarget_data()
{
    // clang-format off
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");

    // The port must be a whole number from 1 to 65535 with no other characters. A value too big
    // for any integer type is refused like 65536.
    QTest::newRow("port 0") << "" << "0";
    QTest::newRow("port 65536") << "" << "65536";
    QTest::newRow("negative port") << "" << "-5";
    QTest::newRow("letters") << "" << "abc";
    QTest::newRow("digits and letters") << "" << "90a";
    QTest::newRow("blank between digits") << "" << "1 2";
    QTest::newRow("huge number") << "" << "99999999999999999999";
    // A host may not hold a blank, a slash or its own :port. Bracketed text must be a valid IPv6
    // literal with nothing after the closing bracket, so names, IPv4 and empty brackets are
    // refused.
    QTest::newRow("host with blank") << "my host" << "";
    QTest::newRow("host with slash") << "host/path" << "";
    QTest::newRow("host with port inside") << "10.0.0.1:9000" << "";
    QTest::newRow("not an ipv6 literal") << "::g" << "";
    QTest::newRow("ipv6 with port inside") << "[::1]:9000" << "";
    QTest::newRow("unclosed bracket") << "[::1" << "";
    QTest::newRow("name in brackets") << "[host]" << "";
    QTest::newRow("ipv4 in brackets") << "[127.0.0.1]" << "";
    QTest::newRow("empty brackets") << "[]" << "";
    // clang-format on
}

void SrtTargetTest::refusesTarget()
{
    QFETCH(QString, host);
    QFETCH(QString, port);

    // Both the fixed message and the untouched output are checked for every refused row.
    QString url = QStringLiteral("previous");
    QString error;
    QVERIFY(!buildSrtUrl(host, port, QStringLiteral("id"), url, error));
    QCOMPARE(error, QStringLiteral("ip or port is invalid"));
    QCOMPARE(url, QStringLiteral("previous"));
}

void SrtTargetTest::srtLimitsGiveAStatus_data()
{
    // clang-format off
    // Values libsrt refuses only when the engine sets up its socket: the user hears of
    // them before anything starts. An empty status means the target is accepted.
    QTest::addColumn<bool>("live");
    QTest::addColumn<QString>("streamId");
    QTest::addColumn<QString>("passphrase");
    QTest::addColumn<QString>("pbkeylen");   // empty: not among the keys
    QTest::addColumn<QString>("latency");
    QTest::addColumn<QString>("status");

    // In file mode the built id carries the nine bytes of *lossless. An id of
    // SRT_STREAM_ID_MAX_BYTES - 9 bytes therefore just fits, and one byte more is over.
    const QString longId = QString(SRT_STREAM_ID_MAX_BYTES - 9, QLatin1Char('i'));  // room for *lossless
    QTest::newRow("stream id at the limit with its suffix") << false << longId << "" << "" << "" << "";
    QTest::newRow("stream id one byte over with its suffix") << false << longId + "i" << "" << "" << ""
                                                             << SRT_STREAM_ID_TOO_LONG;
    // Live ids get no suffix, so 512 bytes are accepted and 513 are refused.
    QTest::newRow("live stream id at the limit") << true << QString(512, 'i') << "" << "" << "" << "";
    QTest::newRow("live stream id over the limit") << true << QString(513, 'i') << "" << "" << ""
                                                   << SRT_STREAM_ID_TOO_LONG;
    // 257 copies of ü are 257 characters but 514 UTF-8 bytes, which is over 512. This shows the
    // limit counts bytes, not characters.
    QTest::newRow("stream id counted in utf-8 bytes") << true << QString(257, QChar(0xFC)) << "" << "" << ""
                                                      << SRT_STREAM_ID_TOO_LONG;
    // An empty passphrase is accepted. Lengths from 10 to 79 characters pass, and 9 and 80 are
    // refused.
    QTest::newRow("no passphrase") << false << "a" << "" << "" << "" << "";
    QTest::newRow("passphrase of 9") << false << "a" << "123456789" << "" << "" << SRT_PASSPHRASE_INVALID;
    QTest::newRow("passphrase of 10") << false << "a" << "1234567890" << "" << "" << "";
    QTest::newRow("passphrase of 79") << false << "a" << QString(79, 'p') << "" << "" << "";
    QTest::newRow("passphrase of 80") << false << "a" << QString(80, 'p') << "" << "" << SRT_PASSPHRASE_INVALID;
    // pbkeylen travels in extraQuery. With a passphrase, 7 is refused and 24 is accepted; 0 is
    // accepted with no passphrase at all.
    QTest::newRow("pbkeylen 7") << false << "a" << "1234567890" << "7" << "" << SRT_KEY_LENGTH_INVALID;
    QTest::newRow("pbkeylen 24") << false << "a" << "1234567890" << "24" << "" << "";
    QTest::newRow("pbkeylen 0") << false << "a" << "" << "0" << "" << "";
    // A latency of 60000 ms is accepted, and 2147483647 is over the bound and refused.
    QTest::newRow("latency at the bound") << true << "a" << "" << "" << "60000" << "";
    QTest::newRow("latency over the bound") << true << "a" << "" << "" << "2147483647" << SRT_LATENCY_INVALID;
    // clang-format on
}

void SrtTargetTest::srtLimitsGiveAStatus()
{
    QFETCH(bool, live);
    QFETCH(QString, streamId);
    QFETCH(QString, passphrase);
    QFETCH(QString, pbkeylen);
    QFETCH(QString, latency);
    QFETCH(QString, status);
    // The host is ::1, so a passing build can be recognised by the bracketed host with the default
    // port 9001 at the start of the address.
    SrtTarget target;
    target.host = QStringLiteral("::1");
    target.live = live;
    target.streamId = streamId;
    target.passphrase = passphrase;
    target.latency = latency;
    // An empty pbkeylen cell leaves the key out of extraQuery altogether, rather than adding it
    // with an empty value.
    if (!pbkeylen.isEmpty())
        target.extraQuery << qMakePair(QStringLiteral("pbkeylen"), pbkeylen);
    QString url = QStringLiteral("kept");
    QString error;
    // buildSrtUrl must return true exactly when the row expects no status, and the error must
    // equal that status, empty included.
    QCOMPARE(buildSrtUrl(target, url, error), status.isEmpty());
    QCOMPARE(error, status);
    if (status.isEmpty())
        QVERIFY2(url.startsWith(QLatin1String("srt://[::1]:9001")), qPrintable(url));
    else
        QCOMPARE(url, QStringLiteral("kept"));
}

void SrtTargetTest::hostPortFromOlderAddress_data()
{
    // clang-format off
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");

    QTest::newRow("empty") << "" << "127.0.0.1" << "9001";
    QTest::newRow("blank") << "   " << "127.0.0.1" << "9001";
    QTest::newRow("full srt address") << "srt://192.168.1.2:7000?streamid=abc&latency=200" << "192.168.1.2" << "7000";
    QTest::newRow("no scheme") << "192.168.1.2:7000" << "192.168.1.2" << "7000";
    QTest::newRow("no port") << "srt://relay.example" << "relay.example" << "9001";
    QTest::newRow("surrounding blanks") << "  srt://h:5000  " << "h" << "5000";
    QTest::newRow("port 0 keeps default") << "srt://h:0" << "h" << "9001";
    QTest::newRow("no host") << "srt://:7000" << "127.0.0.1" << "7000";
    // Brackets are stripped, so the host field holds the bare IPv6 literal.
    QTest::newRow("ipv6 host") << "srt://[::1]:6000" << "::1" << "6000";
    // An unreadable port gives both defaults, even though the host h was readable.
    QTest::newRow("unparsable port") << "srt://h:notaport" << "127.0.0.1" << "9001";
    // clang-format on
}

void SrtTargetTest::hostPortFromOlderAddress()
{
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(QString, port);

    const SrtHostPort got = hostPortFromUrl(text);
    QCOMPARE(got.host, host);
    QCOMPARE(got.port, port);
}

void SrtTargetTest::windowFieldsFeedTheAddress()
{
    IsolatedSettings iso;
    NuvixWindow w;
    WindowParts ui(w);
    // The fields are set as a user would type them, padding and an empty port included. target()
    // reads them for the same rules as the plain overload.
    ui.edtHost->setText(QStringLiteral(" 10.0.0.5 "));
    ui.edtPort->setText(QString());
    ui.edtStreamId->setText(QStringLiteral("cam 1"));

    QString url, error;
    QVERIFY(buildSrtUrl(ui.srtTarget->target(), url, error));
    QCOMPARE(url, QStringLiteral("srt://10.0.0.5:9001?streamid=cam%201%2Alossless"));
    // Building reads the fields only.
    QCOMPARE(ui.edtHost->text(), QStringLiteral(" 10.0.0.5 "));
    QCOMPARE(ui.edtPort->text(), QString());

    // 70000 is past 65535, so the field path reaches the same refusal and message as the plain
    // overload.
    ui.edtPort->setText(QStringLiteral("70000"));
    QString kept = QStringLiteral("kept");
    QVERIFY(!buildSrtUrl(ui.srtTarget->target(), kept, error));
    QCOMPARE(kept, QStringLiteral("kept"));
    QCOMPARE(error, QStringLiteral("ip or port is invalid"));
}

void SrtTargetTest::olderAddressKeepsStreamIdField()
{
    IsolatedSettings iso;
    NuvixWindow w;
    WindowParts ui(w);
    ui.edtStreamId->setText(QStringLiteral("mine"));
    // setOlderAddress fills host and port from the stored address. It leaves the stream id field
    // as typed, so streamid=theirs is ignored.
    ui.srtTarget->setOlderAddress(QStringLiteral("srt://10.1.1.1:6000?streamid=theirs"));
    QCOMPARE(ui.edtHost->text(), QStringLiteral("10.1.1.1"));
    QCOMPARE(ui.edtPort->text(), QStringLiteral("6000"));
    QCOMPARE(ui.edtStreamId->text(), QStringLiteral("mine"));

    ui.srtTarget->setOlderAddress(QString());
    QCOMPARE(ui.edtHost->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(ui.edtPort->text(), QStringLiteral("9001"));
}

void SrtTargetTest::siblingPortRangeFlag()
{
    IsolatedSettings iso;
    // No sibling store at all.
    QVERIFY(!readKbyPortRangeFlag());

    // Read fresh on every call, and only read.
    {
        // Each block opens the sibling store, writes, syncs and drops the handle before the next
        // read, so readKbyPortRangeFlag has to find the value in storage.
        auto kby = iso.siblingStore();
        kby->setValue(QStringLiteral("use_port_range"), true);
        kby->sync();
    }
    QVERIFY(readKbyPortRangeFlag());
    {
        auto kby = iso.siblingStore();
        kby->setValue(QStringLiteral("use_port_range"), false);
        kby->sync();
    }
    // Both a false value and a removed key read as false.
    QVERIFY(!readKbyPortRangeFlag());
    {
        auto kby = iso.siblingStore();
        kby->remove(QStringLiteral("use_port_range"));
        kby->setValue(QStringLiteral("other"), 1);
        kby->sync();
    }
    QVERIFY(!readKbyPortRangeFlag());
    // Only the key this test wrote remains, so the reads created no key of their own.
    QCOMPARE(iso.siblingStore()->allKeys(), QStringList{QStringLiteral("other")});
}

void SrtTargetTest::buildsModeAddress_data()
{
    // clang-format off
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("streamId");
    QTest::addColumn<bool>("live");
    QTest::addColumn<bool>("listener");
    QTest::addColumn<QString>("latency");
    QTest::addColumn<QString>("url");

    // A file-mode caller with no latency gives the same address as the plain overload.
    QTest::newRow("file caller: the address of old") << "10.0.0.5" << "cam 1" << false << false << ""
                                                     << "srt://10.0.0.5:9001?streamid=cam%201%2Alossless";
    // Live mode drops the suffix and adds transtype=live. Across the rows the query order is
    // streamid, transtype, mode, latency, and the colon in the id is encoded as %3A.
    QTest::newRow("live: stream id as typed, no suffix")
        << "10.0.0.5" << "publish:cam1" << true << false << "200"
        << "srt://10.0.0.5:9001?streamid=publish%3Acam1&transtype=live&latency=200";
    // In live mode an empty stream id leaves the streamid key out instead of writing it empty.
    QTest::newRow("live without stream id") << "h" << "" << true << false << "" << "srt://h:9001?transtype=live";
    // Latency is trimmed, so " 120 " is written as latency=120.
    QTest::newRow("file with latency") << "h" << "x" << false << false << " 120 "
                                       << "srt://h:9001?streamid=x%2Alossless&latency=120";
    // A listener without a host keeps the host part empty, while a caller without a host gets
    // 127.0.0.1.
    QTest::newRow("listener without host: every address")
        << "" << "" << true << true << "" << "srt://:9001?transtype=live&mode=listener";
    QTest::newRow("listener on one address") << "127.0.0.1" << "x" << false << true << ""
                                             << "srt://127.0.0.1:9001?streamid=x%2Alossless&mode=listener";
    QTest::newRow("caller without host: the default host") << "" << "x" << true << false << ""
                                                           << "srt://127.0.0.1:9001?streamid=x&transtype=live";
    // clang-format on
}

void SrtTargetTest::buildsModeAddress()
{
    QFETCH(QString, host);
    QFETCH(QString, streamId);
    QFETCH(bool, live);
    QFETCH(bool, listener);
    QFETCH(QString, latency);
    QFETCH(QString, url);
    SrtTarget target;
    target.host = host;
    target.streamId = streamId;
    target.live = live;
    target.listener = listener;
    target.latency = latency;
    // The passphrase is set on every row, to show that it reaches neither the built address nor
    // the target read back from it.
    target.passphrase = QStringLiteral("never in the address");
    QString got, error;
    QVERIFY2(buildSrtUrl(target, got, error), qPrintable(error));
    QCOMPARE(got, url);

    // The address the engine gets reads back to the same target (bar the suffix).
    SrtTarget back;
    // The built address goes through parseSrtAddress. Live, listener and the trimmed latency must
    // survive; the stream id is not compared.
    QVERIFY2(parseSrtAddress(got, back, error), qPrintable(error));
    QCOMPARE(back.live, live);
    QCOMPARE(back.listener, listener);
    QCOMPARE(back.latency, latency.trimmed());
    QVERIFY(back.passphrase.isEmpty());
}

void SrtTargetTest::readsFullAddress_data()
{
    // clang-format off
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("streamId");
    QTest::addColumn<bool>("live");
    QTest::addColumn<bool>("listener");
    QTest::addColumn<QString>("latency");
    QTest::addColumn<QString>("passphrase");
    QTest::addColumn<QString>("extra");

    // Keys and values are decoded. streamid, transtype, mode, latency and passphrase fill fields
    // of their own, and a colon may stand unencoded in the id.
    QTest::newRow("as a media server prints it")
        << "srt://10.0.0.5:8890?streamid=publish:cam1&transtype=live&latency=200" << "10.0.0.5" << "8890"
        << "publish:cam1" << true << false << "200" << "" << "";
    // The scheme matches in any case, and blanks around the text are ignored. mode=caller is
    // consumed, and other keys such as pbkeylen and tlpktdrop stay in extraQuery in their original
    // order.
    QTest::newRow("encoded stream id, passphrase, other keys kept in order")
        << " SRT://rx.example:7001?streamid=a%20b%2Ac&passphrase=very%20secret&pbkeylen=32&mode=caller&tlpktdrop=1 "
        << "rx.example" << "7001" << "a b*c" << false << false << "" << "very secret" << "pbkeylen=32&tlpktdrop=1";
    // A listener may have no host. An IPv6 host comes back without brackets, including :: for
    // every address.
    QTest::newRow("listener without host") << "srt://:9001?mode=listener" << "" << "9001" << "" << false << true << ""
                                           << "" << "";
    QTest::newRow("file named") << "srt://h:1?transtype=file&streamid=x" << "h" << "1" << "x" << false << false << ""
                                << "" << "";
    QTest::newRow("ipv6 receiver") << "srt://[::1]:9001?streamid=x&transtype=live" << "::1" << "9001" << "x" << true
                                   << false << "" << "" << "";
    QTest::newRow("ipv6 listener on every address") << "srt://[::]:9001?mode=listener" << "::" << "9001" << ""
                                                    << false << true << "" << "" << "";
    // clang-format on
}

void SrtTargetTest::readsFullAddress()
{
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, streamId);
    QFETCH(bool, live);
    QFETCH(bool, listener);
    QFETCH(QString, latency);
    QFETCH(QString, passphrase);
    QFETCH(QString, extra);
    SrtTarget t;
    QString error;
    QVERIFY2(parseSrtAddress(text, t, error), qPrintable(error));
    QCOMPARE(t.host, host);
    QCOMPARE(t.port, port);
    QCOMPARE(t.streamId, streamId);
    QCOMPARE(t.live, live);
    QCOMPARE(t.listener, listener);
    QCOMPARE(t.latency, latency);
    QCOMPARE(t.passphrase, passphrase);
    // extraQuery pairs are joined back as key=value&key=value, so the order is checked along with
    // the content.
    QStringList pairs;
    for (const auto &item : t.extraQuery)
        pairs << item.first + QLatin1Char('=') + item.second;
    QCOMPARE(pairs.join(QLatin1Char('&')), extra);
    // Other keys go on to the engine after the ones of the fields.
    if (!extra.isEmpty()) {
        QString url;
        // When other keys exist, the built address must end with them after the field keys. The
        // passphrase that was read must not be written back out.
        QVERIFY(buildSrtUrl(t, url, error));
        QVERIFY2(url.endsWith(QLatin1Char('&') + extra), qPrintable(url));
        QVERIFY(!url.contains(QLatin1String("passphrase")));
    }
}

void SrtTargetTest::refusesFullAddress_data()
{
    // clang-format off
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    // Each refusal has its own message: a missing scheme, a missing port or caller host, a mode
    // other than caller or listener, a transtype other than live or file, and a latency that is
    // not a non-negative whole number.
    QTest::newRow("no scheme") << "10.0.0.5:8890" << "the SRT address must start with srt://";
    QTest::newRow("no port") << "srt://10.0.0.5?streamid=x"
                             << "the SRT address needs a host and a port (srt://HOST:PORT?streamid=ID)";
    QTest::newRow("caller without host") << "srt://:9001"
                                         << "the SRT address needs a host and a port (srt://HOST:PORT?streamid=ID)";
    QTest::newRow("rendezvous") << "srt://h:1?mode=rendezvous" << "mode must be caller or listener";
    QTest::newRow("unknown transfer type") << "srt://h:1?transtype=fast" << "transtype must be live or file";
    QTest::newRow("latency in words") << "srt://h:1?latency=low" << "latency must be a whole number of milliseconds";
    QTest::newRow("negative latency") << "srt://h:1?latency=-5" << "latency must be a whole number of milliseconds";
    // clang-format on
}

void SrtTargetTest::refusesFullAddress()
{
    QFETCH(QString, text);
    QFETCH(QString, error);
    SrtTarget t;
    // The seeded host shows that a failed parse leaves the target as it was.
    t.host = QStringLiteral("kept");
    QString got;
    QVERIFY(!parseSrtAddress(text, t, got));
    QCOMPARE(got, error);
    QCOMPARE(t.host, QStringLiteral("kept"));

    // buildSrtUrl checks the latency field too, with a shorter message of its own. This part is
    // the same for every row.
    SrtTarget bad;
    bad.latency = QStringLiteral("soon");
    QString url = QStringLiteral("kept");
    QVERIFY(!buildSrtUrl(bad, url, got));
    QCOMPARE(got, QStringLiteral("latency is invalid"));
    QCOMPARE(url, QStringLiteral("kept"));
}

void SrtTargetTest::pastedAddressFillsFields()
{
    IsolatedSettings iso;
    NuvixWindow w;
    WindowParts ui(w);
    // Setting a full address into the host field spreads it over the fields: host, port, stream
    // id, transfer and mode boxes, latency and passphrase.
    ui.edtHost->setText(QStringLiteral("srt://10.0.0.5:8890?streamid=publish:cam1&transtype=live&latency=200"
                                       "&passphrase=secretsecret"));
    QCOMPARE(ui.edtHost->text(), QStringLiteral("10.0.0.5"));
    QCOMPARE(ui.edtPort->text(), QStringLiteral("8890"));
    QCOMPARE(ui.edtStreamId->text(), QStringLiteral("publish:cam1"));
    QCOMPARE(ui.cmbSrtTransfer->currentText(), QStringLiteral("live"));
    QCOMPARE(ui.cmbSrtMode->currentText(), QStringLiteral("caller"));
    QCOMPARE(ui.edtLatency->text(), QStringLiteral("200"));
    QCOMPARE(ui.edtPassphrase->text(), QStringLiteral("secretsecret"));
    QString url, error;
    // Building from the filled fields gives the address back without the passphrase and with the
    // colon in the id encoded.
    QVERIFY(buildSrtUrl(ui.srtTarget->target(), url, error));
    QCOMPARE(url, QStringLiteral("srt://10.0.0.5:8890?streamid=publish%3Acam1&transtype=live&latency=200"));

    // An IPv6 receiver: the literal in the field, brackets back in the address.
    ui.edtHost->setText(QStringLiteral("srt://[::1]:9011?streamid=v6&passphrase=0123456789"));
    QCOMPARE(ui.edtHost->text(), QStringLiteral("::1"));
    QCOMPARE(ui.edtPort->text(), QStringLiteral("9011"));
    QCOMPARE(ui.edtStreamId->text(), QStringLiteral("v6"));
    QVERIFY(buildSrtUrl(ui.srtTarget->target(), url, error));
    QCOMPARE(url, QStringLiteral("srt://[::1]:9011?streamid=v6%2Alossless"));
    // A passphrase libsrt would refuse is refused here, with a status of its own.
    ui.edtPassphrase->setText(QStringLiteral("short"));
    // The passphrase "short" has five characters, below the 10 the rules need.
    QVERIFY(!buildSrtUrl(ui.srtTarget->target(), url, error));
    QCOMPARE(error, QStringLiteral("passphrase must be 10 to 79 characters"));
    ui.edtPassphrase->clear();

    // A listener address empties the host: it waits on every address.
    ui.edtHost->setText(QStringLiteral("srt://:9100?mode=listener"));
    QCOMPARE(ui.edtHost->text(), QString());
    QCOMPARE(ui.edtPort->text(), QStringLiteral("9100"));
    QCOMPARE(ui.cmbSrtMode->currentText(), QStringLiteral("listener"));
    // The listener address carries no transtype, latency or passphrase, so transfer reads file and
    // the other two are empty.
    QCOMPARE(ui.cmbSrtTransfer->currentText(), QStringLiteral("file"));
    QCOMPARE(ui.edtLatency->text(), QString());
    QCOMPARE(ui.edtPassphrase->text(), QString());

    // An address that cannot be read says why and leaves the other fields alone.
    ui.edtHost->setText(QStringLiteral("srt://h:1?mode=rendezvous"));
    // The refusal goes to the status label, and the port keeps the 9100 from the paste before.
    QCOMPARE(ui.lblStatus->text(), QStringLiteral("mode must be caller or listener"));
    QCOMPARE(ui.edtPort->text(), QStringLiteral("9100"));

    // Pasted behind the host the field shows, as a click into it and a paste do.
    ui.edtHost->setText(QStringLiteral("127.0.0.1"));
    ui.edtHost->end(false);
    ui.edtHost->insert(QStringLiteral("srt://10.0.0.6:8891?streamid=cam2&transtype=live"));
    QCOMPARE(ui.edtHost->text(), QStringLiteral("10.0.0.6"));
    QCOMPARE(ui.edtPort->text(), QStringLiteral("8891"));
    QCOMPARE(ui.edtStreamId->text(), QStringLiteral("cam2"));
    QCOMPARE(ui.cmbSrtTransfer->currentText(), QStringLiteral("live"));
}

void SrtTargetTest::addressFromHostEdit_data()
{
    // clang-format off
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("address");
    // a is the address that gets pasted, and n is its length, used to work out where the cursor
    // stands after each edit.
    const QString a = QStringLiteral("srt://10.0.0.5:8890?streamid=cam1");
    const int n = a.size();
    // srtAddressFromHostEdit compares the text before and after an edit, with the cursor position.
    // It returns the address the edit brought in, or an empty string when the edit did not bring
    // one.
    QTest::newRow("whole field replaced") << "127.0.0.1" << a << n << a;
    // Blanks around the pasted text are trimmed from the result. The cursor stands after the
    // newline, at n + 2.
    QTest::newRow("into an empty field, blanks around") << "" << " " + a + "\n" << n + 2 << a;
    QTest::newRow("upper-case scheme") << "" << "SRT://h:1" << 9 << "SRT://h:1";
    QTest::newRow("behind the host there") << "127.0.0.1" << "127.0.0.1" + a << 9 + n << a;
    QTest::newRow("before the host there") << "127.0.0.1" << a + "127.0.0.1" << n << a;
    // Pasted inside the host, 127.0 is before and .0.1 after, with the cursor at 5 + n.
    QTest::newRow("inside the host there") << "127.0.0.1" << "127.0" + a + ".0.1" << 5 + n << a;
    // The ends of the old text and the address are alike.
    QTest::newRow("selected part replaced") << "127.0.0.1" << "127.0." + a << 6 + n << a;
    QTest::newRow("address begins like the old text") << "srt://h:1?mode=rendezvous" << a << n << a;
    // Typing the last character of an address that fills the whole field returns it.
    QTest::newRow("address typed into an empty field") << "srt://h:" << "srt://h:1" << 9 << "srt://h:1";
    // Typing or cutting host text returns nothing.
    QTest::newRow("host typed") << "10.0.0." << "10.0.0.5" << 8 << "";
    QTest::newRow("text cut") << "127.0.0.1srt://h:1" << "127.0.0.1" << 9 << "";
    // Unlike the row before, a one-character edit that finishes an address behind a host returns
    // nothing.
    QTest::newRow("address typed behind a host") << "127.0.0.1srt://h:" << "127.0.0.1srt://h:1" << 18 << "";
    // A cursor past the end of the text still finds the address.
    QTest::newRow("cursor out of range") << "" << a << n + 5 << a;
    // clang-format on
}

void SrtTargetTest::addressFromHostEdit()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(int, cursor);
    QFETCH(QString, address);
    QCOMPARE(srtAddressFromHostEdit(before, after, cursor), address);
}

QTEST_MAIN(SrtTargetTest)
#include "srt_target_test.moc"
