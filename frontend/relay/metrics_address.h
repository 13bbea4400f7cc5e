#pragma once

#include <QString>

// Where the metrics endpoint listens: "PORT" (loopback), "HOST:PORT" or "[V6]:PORT".
struct MetricsAddress
{
    QString host = QStringLiteral("127.0.0.1");
    int port = 0; // 0: the system picks one
};

// Reads the value of --metrics. Loopback unless the value names another address:
// scrapers on other machines are the operator's choice, not a default. False with
// error set when the value is unusable.
bool parseMetricsAddress(const QString &text, MetricsAddress &address, QString &error);

// "127.0.0.1:9100" or "[::1]:9100", as a URL authority.
QString metricsAuthority(const MetricsAddress &address);
