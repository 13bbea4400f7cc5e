/*
 * Parses the --metrics value into a host and a port, keeping the default loopback host when only a
 * port is given. It also formats an address back into a URL authority, adding brackets around any
 * host that contains a colon. parseMetricsAddress writes address only on success; it sets error up
 * front and clears it on success.
 */
#include "metrics_address.h"

namespace {

bool readPort(const QString &text, int &port)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    // toInt accepts a leading plus, so "+80" is refused explicitly.
    if (!ok || value < 0 || value > 65535 || text.startsWith(QLatin1Char('+')))
        return false;
    port = value;
    return true;
}

} // namespace

bool parseMetricsAddress(const QString &text, MetricsAddress &address, QString &error)
{
    const QString value = text.trimmed();
    error = QStringLiteral("--metrics must be PORT, HOST:PORT or [IPV6]:PORT");
    MetricsAddress result;
    QString portText = value;
    if (value.startsWith(QLatin1Char('['))) {
        const int close = value.indexOf(QLatin1String("]:"));
        // "[]:80" puts "]:" at index 1 and is refused for its empty host; "[::1]" without "]:"
        // gives -1 and is refused too.
        if (close < 2)
            return false;
        result.host = value.mid(1, close - 1);
        portText = value.mid(close + 2);
    } else if (value.contains(QLatin1Char(':'))) {
        const int colon = value.lastIndexOf(QLatin1Char(':'));
        result.host = value.left(colon);
        portText = value.mid(colon + 1);
        // An IPv6 address needs its brackets: "::1:9100" is ambiguous.
        if (result.host.isEmpty() || result.host.contains(QLatin1Char(':')))
            return false;
    }
    // An empty port, as in "host:", fails toInt and is refused.
    if (result.host.contains(QLatin1Char(' ')) || !readPort(portText, result.port))
        return false;
    address = result;
    error.clear();
    return true;
}

QString metricsAuthority(const MetricsAddress &address)
{
    const QString host = address.host.contains(QLatin1Char(':'))
                             ? QLatin1Char('[') + address.host + QLatin1Char(']')
                             : address.host;
    return host + QLatin1Char(':') + QString::number(address.port);
}
