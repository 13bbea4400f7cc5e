/*
 * Builds the plain-HTTP address of the update request, taking the host from the environment or
 * from a build-time default. It reads the JSON reply into UpdateInfo, decides whether the offered
 * build should be shown, and turns message and link into message-box rich text. The functions
 * share no state. Per the header, only a link that passes isAcceptableUpdateLink is handed to
 * composeUpdateText.
 */
#include "update_check.h"

#include <QJsonDocument>
#include <QJsonObject>

#ifndef NUVIX_UPDATE_HOST_DEFAULT
#define NUVIX_UPDATE_HOST_DEFAULT "nuvix-updates.invalid"
#endif

QString updateRequestPath()
{
    return QStringLiteral("/check_update379/%1/0/0/%2/update.json").arg(UPDATE_PRODUCT_ID).arg(BUILD_NUMBER);
}

QString updateEndpointHost()
{
    // Trimmed, so a value made only of blanks counts as unset and the build-time default is used.
    const QString fromEnvironment = qEnvironmentVariable("NUVIX_UPDATE_HOST").trimmed();
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QStringLiteral(NUVIX_UPDATE_HOST_DEFAULT);
}

QUrl updateRequestUrl(const QString &host)
{
    if (host.isEmpty())
        return QUrl();
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    // StrictMode leaves the url invalid on malformed authority text, and the check below turns
    // that into an empty QUrl; "host:8080" gives host "host" and port 8080.
    url.setAuthority(host, QUrl::StrictMode);
    url.setPath(updateRequestPath());
    // Only a bare host with an optional port: no user info, nothing else.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return QUrl();
    return url;
}

UpdateInfo parseUpdateReply(const QByteArray &body)
{
    // A body that is not JSON, or not a JSON object, yields an empty object, so every field keeps
    // its default.
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    UpdateInfo info;
    // A missing key or a non-number gives 0, which shouldOfferUpdate never accepts.
    info.build = object.value(QLatin1String("build")).toInt(0);
    info.msg = object.value(QLatin1String("msg")).toString();
    info.url = object.value(QLatin1String("url")).toString();
    return info;
}

bool shouldOfferUpdate(int build, int skippedBuild)
{
    // With BUILD_NUMBER 20: build 21 and skipped 0 gives true; build 21 and skipped 21 gives
    // false; build 0 from an unusable reply gives false.
    return build > BUILD_NUMBER && build != skippedBuild;
}

bool isAcceptableUpdateLink(const QString &url)
{
    const QUrl link(url, QUrl::StrictMode);
    const QString scheme = link.scheme();
    return link.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http"))
           && !link.host().isEmpty();
}

QString composeUpdateText(const QString &msg, const QString &url)
{
    // Shown as it was written: a headline, link or image in it stays text.
    QString text = msg.toHtmlEscaped();
    // Runs after escaping, so the inserted <br> stays markup while the message's own angle
    // brackets are already entities.
    text.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    if (!url.isEmpty()) {
        // The separator goes only between text and link, so a reply with only a url gives just the
        // link.
        if (!text.isEmpty())
            text += QLatin1String("    ");
        // toHtmlEscaped replaces exactly &, <, > and the double quote.
        text += QLatin1String("<a href=\"") + url.toHtmlEscaped()
                + QLatin1String("\" style=\"color:white;\">Download</a>");
    }
    return text;
}
