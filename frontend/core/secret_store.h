#pragma once

#include <QObject>
#include <QString>

#include <functional>

// One answer of a secret store.
struct SecretAnswer
{
    bool ok = false;
    QString secret; // a read's secret; empty when nothing is kept under the name
    QString error;  // when !ok: why, in one line
};
using SecretDone = std::function<void(const SecretAnswer &)>;

// Where SRT passphrases are kept, keyed by a name ("srt-target", "preset/<name>", or
// whatever further targets call themselves). A store may answer at once or later (a
// keyring is another process); answers come on the calling thread, exactly once, and
// never after `context` is gone. Widget-free: the settings file and the desktop keyring
// both stand behind it.
class SecretStore : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // A name under which nothing is kept reads as an empty secret, not as a failure.
    virtual void readSecret(const QString &name, QObject *context, SecretDone done) = 0;
    // An empty secret removes the name; removing what is not there succeeds.
    virtual void writeSecret(const QString &name, const QString &secret, QObject *context, SecretDone done) = 0;
};

// The names the window uses for its passphrases.
constexpr const char TARGET_SECRET_NAME[] = "srt-target";
QString presetSecretName(const QString &presetName);
// Further receiver n (from 1, as the engine numbers them): "srt-target/<n>" for the
// fields' rows, "preset/<name>/<n>" for a preset's.
QString furtherTargetSecretName(int n);
QString presetFurtherSecretName(const QString &presetName, int n);
