#include "srt_target.h"

#include <QSettings>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

// The three-field form is a caller in file mode with no latency, so the SrtTarget overload adds
// the stream id suffix.
bool buildSrtUrl(const QString &hostText, const QString &portText, const QString &streamIdText, QString &url,
                 QString &error)
{
    SrtTarget target;
    target.host = hostText;
    target.port = portText;
    target.streamId = streamIdText;
    return buildSrtUrl(target, url, error);
}

SrtHostPort hostPortFromUrl(const QString &text)
{
    SrtHostPort result{QString::fromLatin1(DEFAULT_SRT_HOST), QString::fromLatin1(DEFAULT_SRT_PORT)};
    QString t = text.trimmed();
    if (t.isEmpty())
        return result;
    // A bare "h:p" needs a scheme before QUrl will read its host and port.
    if (!t.contains(QStringLiteral("://")))
        t.prepend(QStringLiteral("srt://"));
    const QUrl u(t, QUrl::TolerantMode);
    // An address that does not parse keeps both defaults, even where Qt kept a host.
    if (!u.isValid())
        return result;
    const QString host = u.host(QUrl::FullyDecoded);
    if (!host.isEmpty())
        result.host = host;
    // QUrl::port() returns -1 when no port is given, so only a real port replaces the default.
    if (u.port() > 0)
        result.port = QString::number(u.port());
    return result;
}

// Reads the flag from the sibling server's INI settings in the user scope; a missing file or key
// reads as false.
bool readKbyPortRangeFlag()
{
    QSettings kby(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Orvanta"),
                  QStringLiteral("Kelbry"));
    return kby.value(QStringLiteral("use_port_range"), false).toBool();
}

QString srtAddressFromHostEdit(const QString &before, const QString &after, int cursor)
{
    // An edit leaves the cursor behind what it put in, which starts where the texts part.
    const int end = qBound(0, cursor, after.size());
    // The end bound keeps start within after, because end never exceeds after.size().
    int start = 0;
    while (start < end && start < before.size() && before.at(start) == after.at(start))
        ++start;
    const QLatin1String scheme("srt://");
    const QString inserted = after.mid(start, end - start).trimmed();
    if (inserted.startsWith(scheme, Qt::CaseInsensitive))
        return inserted;
    // Otherwise the whole text counts only when it is itself an address, for example when the
    // field already held one.
    const QString whole = after.trimmed();
    return whole.startsWith(scheme, Qt::CaseInsensitive) ? whole : QString();
}

// Accepts a base-10 whole number from 0 to 60000 after trimming; an empty text fails to convert
// and is refused.
bool isValidSrtLatency(const QString &text)
{
    bool ok = false;
    const int ms = text.trimmed().toInt(&ok, 10);
    return ok && ms >= 0 && ms <= 60000;
}

QString srtTargetLabel(const SrtTarget &target)
{
    QString port = target.port.trimmed();
    if (port.isEmpty())
        port = QLatin1String(DEFAULT_SRT_PORT);
    QString host = target.host.trimmed();
    if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    if (host.isEmpty() && !target.listener)
        host = QLatin1String(DEFAULT_SRT_HOST);
    return QStringLiteral("srt://") + host + QLatin1Char(':') + port;
}

namespace {

// The host as the address carries it: a name or IPv4 address unchanged, an IPv6 literal
// (typed with or without brackets) in brackets. False for what is neither.
bool addressHost(const QString &typed, QString &host)
{
    // A bracketed literal is unwrapped first, so "[::1]" and "::1" both end up as "[::1]".
    const bool bracketed = typed.startsWith(QLatin1Char('[')) && typed.endsWith(QLatin1Char(']'));
    const QString inner = bracketed ? typed.mid(1, typed.size() - 2) : typed;
    // Without a colon the text is taken as a name or IPv4 address. An empty text passes here,
    // which lets a listener keep an empty host.
    if (!inner.contains(QLatin1Char(':'))) {
        host = inner;
        return !bracketed && !inner.contains(QLatin1Char(' ')) && !inner.contains(QLatin1Char('/'))
               && !inner.contains(QLatin1Char('[')) && !inner.contains(QLatin1Char(']'));
    }
    // QUrl checks the literal's syntax, and gives it in its usual short form.
    const QUrl check(QStringLiteral("srt://[") + inner + QStringLiteral("]:1"), QUrl::StrictMode);
    // A literal that QUrl refuses, or that leaves no host, is rejected.
    if (!check.isValid() || check.host().isEmpty())
        return false;
    host = QLatin1Char('[') + check.host() + QLatin1Char(']');
    return true;
}

// libsrt's own limits, which it would report only as "bad parameters" at connect time.
bool withinSrtLimits(const SrtTarget &target, const QString &streamId, QString &error)
{
    // Counted in UTF-8 bytes, so a non-ASCII id reaches the limit with fewer characters. The id
    // passed in already carries the file-mode suffix.
    if (streamId.toUtf8().size() > SRT_STREAM_ID_MAX_BYTES) {
        error = QString::fromLatin1(SRT_STREAM_ID_TOO_LONG);
        return false;
    }
    const int passphraseBytes = target.passphrase.toUtf8().size();
    // An empty passphrase passes; any other must be 10 to 79 bytes.
    if (passphraseBytes > 0
        && (passphraseBytes < SRT_PASSPHRASE_MIN_BYTES || passphraseBytes > SRT_PASSPHRASE_MAX_BYTES)) {
        error = QString::fromLatin1(SRT_PASSPHRASE_INVALID);
        return false;
    }
    for (const auto &item : target.extraQuery) {
        // Only pbkeylen is checked among the extra keys; its value must be exactly "0", "16", "24"
        // or "32".
        if (item.first == QLatin1String("pbkeylen")
            && !QStringList{QStringLiteral("0"), QStringLiteral("16"), QStringLiteral("24"),
                            QStringLiteral("32")}
                    .contains(item.second)) {
            error = QString::fromLatin1(SRT_KEY_LENGTH_INVALID);
            return false;
        }
    }
    return true;
}

} // namespace

bool buildSrtUrl(const SrtTarget &target, QString &url, QString &error)
{
    QString host = target.host.trimmed();
    QString port = target.port.trimmed();
    // A listener with no host binds every address.
    if (host.isEmpty() && !target.listener)
        host = QString::fromLatin1(DEFAULT_SRT_HOST);
    if (port.isEmpty())
        port = QString::fromLatin1(DEFAULT_SRT_PORT);

    bool ok = false;
    const int portNumber = port.toInt(&ok, 10);
    // addressHost writes back into host, so a bare IPv6 literal is bracketed from here on.
    const bool hostOk = addressHost(host, host);
    if (!ok || portNumber < 1 || portNumber > 65535 || !hostOk) {
        error = QString::fromLatin1(SRT_TARGET_INVALID);
        return false;
    }
    const QString latency = target.latency.trimmed();
    if (!latency.isEmpty() && !isValidSrtLatency(latency)) {
        error = QString::fromLatin1(SRT_LATENCY_INVALID);
        return false;
    }

    // File mode always appends the suffix, so even an empty id is sent as the suffix alone. In
    // live mode an empty id leaves streamid out.
    const QString id = target.live ? target.streamId.trimmed()
                                   : target.streamId.trimmed() + QString::fromLatin1(STREAM_ID_SUFFIX);
    if (!withinSrtLimits(target, id, error))
        return false;

    // The query order is streamid, transtype, mode, latency, then the extra keys in the order they
    // were typed.
    QStringList query;
    if (!id.isEmpty())
        query << QStringLiteral("streamid=") + QString::fromLatin1(QUrl::toPercentEncoding(id));
    if (target.live)
        query << QStringLiteral("transtype=live");
    if (target.listener)
        query << QStringLiteral("mode=listener");
    // latency.toInt() rewrites the typed digits, so "0200" is sent as 200.
    if (!latency.isEmpty())
        query << QStringLiteral("latency=") + QString::number(latency.toInt());
    for (const auto &item : target.extraQuery)
        query << QString::fromLatin1(QUrl::toPercentEncoding(item.first)) + QLatin1Char('=')
                     + QString::fromLatin1(QUrl::toPercentEncoding(item.second));

    // The port is written from its number, so a typed "09001" becomes 9001.
    QString result = QStringLiteral("srt://") + host + QLatin1Char(':') + QString::number(portNumber);
    if (!query.isEmpty())
        result += QLatin1Char('?') + query.join(QLatin1Char('&'));
    url = result;
    return true;
}

bool parseSrtAddress(const QString &text, SrtTarget &target, QString &error)
{
    const QString t = text.trimmed();
    const QLatin1String scheme("srt://");
    if (!t.startsWith(scheme, Qt::CaseInsensitive)) {
        error = QStringLiteral("the SRT address must start with srt://");
        return false;
    }
    // "srt://:9001?mode=listener" has no host; QUrl wants one to read the port.
    const bool noHost = t.midRef(scheme.size()).startsWith(QLatin1Char(':'));
    const QUrl u(noHost ? QStringLiteral("srt://0.0.0.0") + t.mid(scheme.size()) : t, QUrl::StrictMode);
    if (!u.isValid() || u.host().isEmpty() || u.port() < 1) {
        error = QStringLiteral("the SRT address needs a host and a port (srt://HOST:PORT?streamid=ID)");
        return false;
    }

    SrtTarget result;
    result.host = noHost ? QString() : u.host(QUrl::FullyDecoded);
    result.port = QString::number(u.port());
    const QUrlQuery query(u);
    for (const auto &item : query.queryItems(QUrl::FullyDecoded)) {
        // Keys match without regard to case and values stay as decoded. A repeated known key keeps
        // its last value, while every extra key is kept.
        const QString key = item.first.toLower();
        const QString value = item.second;
        if (key == QLatin1String("streamid")) {
            result.streamId = value;
        } else if (key == QLatin1String("transtype")) {
            if (value != QLatin1String("live") && value != QLatin1String("file")) {
                error = QStringLiteral("transtype must be live or file");
                return false;
            }
            result.live = value == QLatin1String("live");
        } else if (key == QLatin1String("mode")) {
            if (value != QLatin1String("caller") && value != QLatin1String("listener")) {
                error = QStringLiteral("mode must be caller or listener");
                return false;
            }
            result.listener = value == QLatin1String("listener");
        } else if (key == QLatin1String("latency")) {
            if (!isValidSrtLatency(value)) {
                error = QStringLiteral("latency must be a whole number of milliseconds");
                return false;
            }
            result.latency = value.trimmed();
        } else if (key == QLatin1String("passphrase")) {
            // The passphrase moves out of the address into its own field; buildSrtUrl never writes
            // it back into the URL.
            result.passphrase = value;
        } else {
            result.extraQuery << item;
        }
    }
    // Checked after the query because mode may appear anywhere in it; only a listener may leave
    // out the host.
    if (noHost && !result.listener) {
        error = QStringLiteral("the SRT address needs a host and a port (srt://HOST:PORT?streamid=ID)");
        return false;
    }
    // target is written only on success, so a failed parse leaves it unchanged.
    target = result;
    return true;
}
