/*
 * Hands scraping and parsing to scrape_metrics.py and reads back its JSON answer. scrapeUrl passes
 * a URL, and parseExposition passes "-" with the text on standard input. Every failure yields an
 * empty object: no start within 5 s, no end within 20 s, or a crash or nonzero exit. sampleValue
 * then finds no samples in that object.
 */
#include "metrics_probe.h"

#include "engine_test_support.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <limits>

namespace {

QJsonObject runProbe(const QString &argument, const QByteArray &input)
{
    // The parser is Debian's python3-prometheus-client: the system's interpreter, not
    // whichever python3 comes first on the search path.
    const QString python = QFileInfo::exists(QStringLiteral("/usr/bin/python3"))
                               ? QStringLiteral("/usr/bin/python3")
                               : QStringLiteral("python3");
    QProcess probe;
    probe.start(python, {supportScript(QStringLiteral("scrape_metrics.py")), argument});
    if (!probe.waitForStarted(5000))
        return {};
    probe.write(input);
    probe.closeWriteChannel();
    // A hung script is killed and reaped with a short wait, so no process outlives the call.
    if (!probe.waitForFinished(20000)) {
        probe.kill();
        probe.waitForFinished(2000);
        return {};
    }
    if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
        qWarning("scrape_metrics.py: %s", probe.readAllStandardError().constData());
        return {};
    }
    return QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
}

} // namespace

QJsonObject scrapeUrl(const QString &url)
{
    return runProbe(url, QByteArray());
}

QJsonObject parseExposition(const QString &text)
{
    return runProbe(QStringLiteral("-"), text.toUtf8());
}

double sampleValue(const QJsonObject &scrape, const QString &name, const QMap<QString, QString> &labels)
{
    for (const QJsonValue &v : scrape.value(QLatin1String("samples")).toArray()) {
        const QJsonObject sample = v.toObject();
        if (sample.value(QLatin1String("name")).toString() != name)
            continue;
        const QJsonObject have = sample.value(QLatin1String("labels")).toObject();
        bool match = true;
        // An empty labels map matches the first sample with the name; extra labels on a sample do
        // not block a match.
        for (auto it = labels.constBegin(); it != labels.constEnd() && match; ++it)
            match = have.value(it.key()).toString() == it.value();
        if (match)
            return sample.value(QLatin1String("value")).toDouble();
    }
    // NaN lets callers tell a missing sample from a value of zero.
    return std::numeric_limits<double>::quiet_NaN();
}
