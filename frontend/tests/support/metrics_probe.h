#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>

// A scrape of /metrics or /health as the reference parser reads it (scrape_metrics.py):
// "status", "content_type", "body", and for the exposition format "families" (name to
// type) and "samples" (name, labels, value). An empty object when the fetch failed.
QJsonObject scrapeUrl(const QString &url);
// The same parse of exposition text; an empty object when the parser refused it.
QJsonObject parseExposition(const QString &text);

// The value of the one sample named name whose labels include labels; NaN when there is
// no such sample.
double sampleValue(const QJsonObject &scrape, const QString &name, const QMap<QString, QString> &labels = {});
