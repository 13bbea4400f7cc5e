// The update reply as any server on the way may send it: parsed, checked and turned into
// the message box text, which must never carry markup or a link of the reply's making.

#include "fuzz_check.h"
#include "update_check.h"

#include <QString>
#include <QUrl>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const UpdateInfo info = parseUpdateReply(body);

    // The message alone: no tag, no entity that was not escaped by us.
    const QString plain = composeUpdateText(info.msg, QString());
    QString withoutBreaks = plain;
    withoutBreaks.remove(QLatin1String("<br>"));
    FUZZ_CHECK(!withoutBreaks.contains(QLatin1Char('<')) && !withoutBreaks.contains(QLatin1Char('>'))
                   && !withoutBreaks.contains(QLatin1Char('"')),
               "unescaped markup character in the message");

    if (isAcceptableUpdateLink(info.url)) {
        const QUrl link(info.url, QUrl::StrictMode);
        FUZZ_CHECK(link.scheme() == QLatin1String("http") || link.scheme() == QLatin1String("https"),
                   "a link of another scheme offered");
        FUZZ_CHECK(!link.host().isEmpty(), "a link without a host offered");
        const QString text = composeUpdateText(info.msg, info.url);
        FUZZ_CHECK(text.count(QLatin1String("<a ")) == 1, "more than the one Download link");
        FUZZ_CHECK(text.startsWith(plain), "the message changed beside the link");
    }
    // The same rules on the raw bytes as a link, beside any JSON.
    const QString raw = QString::fromUtf8(body);
    if (isAcceptableUpdateLink(raw)) {
        const QString scheme = QUrl(raw, QUrl::StrictMode).scheme();
        FUZZ_CHECK(scheme == QLatin1String("http") || scheme == QLatin1String("https"),
                   "raw link of another scheme");
    }
    return 0;
}
