/*
 * Builds and stores the JSON file that passes one run's media addresses and passphrases to the
 * engine. jsonEscape and member format single string members by hand, ingestFileText joins them
 * into one object in a fixed order, and writeIngestFile saves that text to a new, uniquely named
 * file.
 */
#include "ingest_file.h"

#include "protocol/engine_protocol.h"

#include <QFile>
#include <QTemporaryFile>

QString jsonEscape(const QString &text)
{
    QString out;
    out.reserve(text.size() + 8);
    // Walks UTF-16 units, so a surrogate pair passes through as two kept units.
    for (const QChar c : text) {
        switch (c.unicode()) {
        case 9:
            out += QLatin1String("\\t");
            break;
        case 10:
            out += QLatin1String("\\n");
            break;
        case 13:
            out += QLatin1String("\\r");
            break;
        case 34:
            out += QLatin1String("\\\"");
            break;
        case 92:
            out += QLatin1String("\\\\");
            break;
        default:
            if (c.unicode() >= 32)
                out += c;
            break;
        }
    }
    return out;
}

static QString member(const QString &key, const QString &value)
{
    return QLatin1String("  \"") + key + QLatin1String("\": \"") + jsonEscape(value) + QLatin1Char('"');
}

QString ingestFileText(const QString &pageLink, int startSeconds, const QString &mediaUrl,
                       const QString &videoUrl, const QString &audioUrl, const QString &srtPassphrase,
                       const QStringList &furtherPassphrases)
{
    using namespace engine_protocol;
    QStringList members;
    if (!pageLink.isEmpty())
        members << member(QLatin1String(KEY_PAGE_URL), pageLink);
    if (startSeconds > 0)
        members << QStringLiteral("  \"%1\": %2").arg(QLatin1String(KEY_START_SEC)).arg(startSeconds);
    if (!mediaUrl.isEmpty()) {
        members << member(QLatin1String(KEY_MEDIA_URL), mediaUrl);
    } else {
        // Without a combined address both separate members are written, even when empty.
        members << member(QLatin1String(KEY_VIDEO_URL), videoUrl);
        members << member(QLatin1String(KEY_AUDIO_URL), audioUrl);
    }
    if (!srtPassphrase.isEmpty())
        members << member(QLatin1String(KEY_SRT_PASSPHRASE), srtPassphrase);
    // The suffix follows list position: for {"", "x"} only the member ending in 2 is written.
    for (int i = 0; i < furtherPassphrases.size(); ++i) {
        if (!furtherPassphrases.at(i).isEmpty())
            members << member(QLatin1String(KEY_SRT_PASSPHRASE_PREFIX) + QString::number(i + 1),
                              furtherPassphrases.at(i));
    }
    return QStringLiteral("{\n") + members.join(QStringLiteral(",\n")) + QStringLiteral("\n}\n");
}

bool writeIngestFile(const QString &folder, qint64 msecsSinceEpoch, const QString &text, QString &path)
{
    // QTemporaryFile creates with O_EXCL and owner-only permissions and retries
    // with a new random part when a name is taken.
    QTemporaryFile file(folder + QStringLiteral("/kby-nuvix-%1-XXXXXX.json").arg(msecsSinceEpoch));
    // Auto-remove is off so the file outlives this object and the engine can read it; cleanup on
    // failure is done by hand below.
    file.setAutoRemove(false);
    if (!file.open())
        return false;
    const QString name = file.fileName();
    const QByteArray bytes = text.toUtf8();
    // A short write or a failed flush counts as failure; the file is closed before it is removed.
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    if (!written) {
        QFile::remove(name);
        return false;
    }
    path = name;
    return true;
}
