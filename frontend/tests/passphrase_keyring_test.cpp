// Where the SRT passphrases are kept: the settings file as always, or the system keyring
// when the user asks for it. The keyring here is a fake that answers later and can
// refuse; the real one is tried in keyring_store_test.

#include "fake_secret_store.h"
#include "file_secret_store.h"
#include "isolated_settings.h"
#include "nuvix_window.h"
#include "passphrase_move.h"
#include "presets.h"
#include "receiver_settings.h"
#include "window_parts.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {

// Secret name of the main fields' passphrase, taken from the TARGET_SECRET_NAME macro.
const QString TARGET = QString::fromLatin1(TARGET_SECRET_NAME);
// Each passphrase is distinct, so searching the settings file's bytes shows exactly which secret
// is still there.
const QString FIELD_PASS = QStringLiteral("field-secret-0123");
const QString STAGE_PASS = QStringLiteral("stage-secret-4567");
const QString BACKUP_PASS = QStringLiteral("backup-secret-89ab");
const QString RECEIVER1_PASS = QStringLiteral("receiver-one-secret-01");
const QString RECEIVER2_PASS = QStringLiteral("receiver-two-secret-02");
const QString STAGE_RECEIVER_PASS = QStringLiteral("stage-receiver-secret-03");
const QString SLASHED_PASS = QStringLiteral("slashed-preset-secret-04");

// Secret name of the nth further receiver, counted from 1; the name for 0 has no place in the file
// store.
QString receiverName(int n)
{
    return furtherTargetSecretName(n);
}

// Wraps presetSecretName for C string literals.
QString presetName(const char *name)
{
    return presetSecretName(QString::fromUtf8(name));
}

// Secret name of a preset's nth further receiver, also counted from 1.
QString presetReceiverName(const char *name, int n)
{
    return presetFurtherSecretName(QString::fromUtf8(name), n);
}

QByteArray fileBytes(const IsolatedSettings &iso)
{
    // Reads the raw settings file so tests can search its bytes for a passphrase. An unreadable
    // file yields empty bytes.
    QFile file(iso.store()->fileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

SrtTarget furtherTarget(const QString &port, const QString &passphrase)
{
    SrtTarget t;
    t.host = QStringLiteral("127.0.0.1");
    t.port = port;
    t.passphrase = passphrase;
    return t;
}

// A store the way a user of the file-only version left it: the fields' passphrase, two
// further receivers with theirs, and presets: two with a passphrase, one without, one
// whose name ends as a further receiver's secret name does, and "Stage" with two
// further receivers, the first with a passphrase.
void storeSecretsInFile(const IsolatedSettings &iso)
{
    auto s = iso.store();
    s->setValue(QString::fromLatin1(SRT_PASSPHRASE_KEY), FIELD_PASS);
    // Two further receivers, on ports 9001 and 9002, each with its own passphrase.
    writeFurtherTargets(*s, {furtherTarget(QStringLiteral("9001"), RECEIVER1_PASS),
                             furtherTarget(QStringLiteral("9002"), RECEIVER2_PASS)});
    // The presets are written as one JSON text, so the fixture holds exactly these members.
    // Stage's second further receiver has no srtpassphrase member at all, and Plain has none of
    // its own.
    s->setValue(
        QString::fromLatin1(PRESETS_KEY),
        QByteArray("{\"Backup\":{\"srtpassphrase\":\"") + BACKUP_PASS.toUtf8()
            + "\",\"url\":\"https://v.example/b\"},\"Cam/2\":{\"srtpassphrase\":\"" + SLASHED_PASS.toUtf8()
            + "\",\"url\":\"https://v.example/c\"},\"Plain\":{\"url\":\"https://v.example/p\"},"
              "\"Stage\":{\"alsosrt\":[{\"srthost\":\"127.0.0.1\",\"srtpassphrase\":\""
            + STAGE_RECEIVER_PASS.toUtf8()
            + "\",\"srtport\":\"9101\",\"streamid\":\"\"},{\"srthost\":\"127.0.0.1\",\"srtport\":\"9102\","
              "\"streamid\":\"\"}],\"srtpassphrase\":\""
            + STAGE_PASS.toUtf8() + "\",\"url\":\"https://v.example/s\"}}");
    // Flushed to disk, so stores and windows opened later read the same file.
    s->sync();
}

// Names of every secret the fixture could hold, including Plain and Stage's second receiver, which
// hold none. A move with this list must skip the empty ones, which is why the keyring ends up with
// seven entries, not nine.
QStringList allNames()
{
    return {TARGET,
            receiverName(1),
            receiverName(2),
            presetName("Backup"),
            presetName("Cam/2"),
            presetName("Plain"),
            presetName("Stage"),
            presetReceiverName("Stage", 1),
            presetReceiverName("Stage", 2)};
}

// Every passphrase of the fixture: none of them may be in the file while the keyring
// keeps them.
QStringList allSecrets()
{
    return {FIELD_PASS,  RECEIVER1_PASS,      RECEIVER2_PASS, STAGE_PASS,
            BACKUP_PASS, STAGE_RECEIVER_PASS, SLASHED_PASS};
}

// One string member of a named preset; a missing preset or member gives an empty string.
QString presetMember(const QJsonObject &presets, const char *name, const char *member)
{
    return presets.value(QString::fromUtf8(name)).toObject().value(QString::fromUtf8(member)).toString();
}

// Passphrase of a preset's nth further receiver in its alsosrt array, with n counted from 1; a
// missing preset, receiver or member gives an empty string.
QString presetReceiverPassphrase(const QJsonObject &presets, const char *name, int n)
{
    return presets.value(QString::fromUtf8(name))
        .toObject()
        .value(QStringLiteral("alsosrt"))
        .toArray()
        .at(n - 1)
        .toObject()
        .value(QStringLiteral("srtpassphrase"))
        .toString();
}

// The passphrase fields of the further receivers' rows the user sees, top to bottom.
QList<QLineEdit *> receiverPassphrases(NuvixWindow &w)
{
    QList<QLineEdit *> fields;
    // findChildren also returns hidden rows, so only rows that are not hidden are counted.
    for (QWidget *row : w.centralWidget()->findChildren<QWidget *>(QStringLiteral("receiverRow"))) {
        if (!row->isHidden())
            fields << row->findChild<QLineEdit *>(QStringLiteral("edtPassphrase"));
    }
    return fields;
}

QStringList receiverPassphraseTexts(NuvixWindow &w)
{
    QStringList texts;
    for (QLineEdit *edit : receiverPassphrases(w))
        texts << edit->text();
    return texts;
}

// Calls readSecret and returns its answer. If the callback ran inside the call, the answer is
// already there. Otherwise the event loop runs for up to five seconds, and on timeout the default
// SecretAnswer comes back.
SecretAnswer readNow(SecretStore &store, const QString &name)
{
    SecretAnswer got;
    bool answered = false;
    store.readSecret(name, &store, [&](const SecretAnswer &a) {
        got = a;
        answered = true;
    });
    if (!answered)
        (void)QTest::qWaitFor([&] { return answered; }, 5000);
    return got;
}

// The spy is created before start(), so a finished signal emitted inside start() is still caught;
// that is why the wait is skipped when the spy already holds one. The signal's first argument is
// success and the second the error text. A refused start() or no signal within five seconds
// returns false and leaves error as it was.
bool moveNow(PassphraseMove &move, SecretStore *from, SecretStore *to, const QStringList &names, QString &error)
{
    QSignalSpy finished(&move, &PassphraseMove::finished);
    if (!move.start(from, to, names))
        return false;
    if (finished.isEmpty() && !finished.wait(5000))
        return false;
    error = finished.first().at(1).toString();
    return finished.first().at(0).toBool();
}

QCheckBox *keyringChoice(NuvixWindow &w)
{
    return w.findChild<QCheckBox *>(QStringLiteral("chkKeyring"));
}

// The first target's, both further receivers' and the "Stage" preset receiver's
// passphrases are in the store.
void expectReceiverPassphrasesIn(const QSettings &store)
{
    QCOMPARE(store.value(QString::fromLatin1(SRT_PASSPHRASE_KEY)).toString(), FIELD_PASS);
    const QList<SrtTarget> further = readFurtherTargets(store);
    QCOMPARE(further.size(), 2);
    QCOMPARE(further.at(0).passphrase, RECEIVER1_PASS);
    QCOMPARE(further.at(1).passphrase, RECEIVER2_PASS);
    QCOMPARE(presetReceiverPassphrase(readPresets(&store), "Stage", 1), STAGE_RECEIVER_PASS);
}

// Ticks the keyring box and waits until the passphrases have moved into the keyring.
bool keyringTicked(QCheckBox *choice)
{
    // Waits up to five seconds for the box to be enabled and checked at the same time. A refused
    // move leaves the box unchecked, so in that case this returns false after the timeout.
    choice->setChecked(true);
    return QTest::qWaitFor([choice] { return choice->isEnabled() && choice->isChecked(); }, 5000);
}

// A window that ticks the box and closes: the passphrases are in the keyring from then on.
bool keyringTickedInAWindow(FakeSecretStore &keyring)
{
    // The window is destroyed on return, so the next window the test builds starts with the
    // keyring choice already stored.
    NuvixWindow w(nullptr, &keyring);
    return keyringTicked(keyringChoice(w));
}

void clickPreset(QListWidget *list, const QString &name)
{
    const auto found = list->findItems(name, Qt::MatchExactly);
    QVERIFY(!found.isEmpty());
    // The item is scrolled into view first, so its visual rectangle lies inside the viewport and
    // the click lands on it.
    list->scrollToItem(found.first());
    // A real mouse click at the item's centre, so the list's own click handling applies the
    // preset.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(found.first()).center());
}

// Chooses "Delete" in the preset's context menu, as the user deletes a preset.
void deletePreset(QListWidget *list, const QString &name)
{
    const auto found = list->findItems(name, Qt::MatchExactly);
    QVERIFY(!found.isEmpty());
    bool chosen = false;
    // Polls every 20 ms, up to 100 times, for the popup menu. The timers are queued before the
    // context menu event is sent, and the QVERIFY after sendEvent expects the choice to be made by
    // then.
    std::function<void(int)> answer = [&](int attemptsLeft) {
        QTimer::singleShot(20, [&, attemptsLeft] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu) {
                if (attemptsLeft > 0)
                    answer(attemptsLeft - 1);
                return;
            }
            chosen = true;
            // Down then Return picks the menu's first action, which this helper takes to be
            // Delete.
            QTest::keyClick(menu, Qt::Key_Down);
            QTest::keyClick(menu, Qt::Key_Return);
        });
    };
    answer(100);
    const QPoint pos = list->visualItemRect(found.first()).center();
    // The event carries both the local and the global position and goes straight to the viewport,
    // as a right click would deliver it.
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, list->viewport()->mapToGlobal(pos));
    QCoreApplication::sendEvent(list->viewport(), &event);
    QVERIFY(chosen);
}

} // namespace

class PassphraseKeyringTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fileStoreKeepsSecretsWhereTheyWere_data();
    void fileStoreKeepsSecretsWhereTheyWere();
    void fileStoreWrites();
    void moveInAndOutLeavesNoCopyBehind();
    void refusingKeyringKeepsTheFile_data();
    void refusingKeyringKeepsTheFile();
    void windowMovesPassphrasesIntoTheKeyringAndBack();
    void windowSaysWhenTheKeyringRefuses();
    void windowWithUnreadableKeyringWipesNothing();
    void refusedSaveKeepsThePassphraseInTheFile();
    void windowKeepsFurtherReceiversInTheKeyring();
    void windowKeepsPresetReceiversInTheKeyring();
    void rowsChangedBeforeTheKeyringAnswersKeepTheirPassphrases();
};

void PassphraseKeyringTest::fileStoreKeepsSecretsWhereTheyWere_data()
{
    // Each row gives a secret name, whether the file store has a place for it, and the secret
    // expected from the fixture. Unknown forms of name give ok false, while known places that hold
    // nothing give ok true with an empty secret.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("secret");
    QTest::newRow("the fields' passphrase") << TARGET << true << FIELD_PASS;
    QTest::newRow("a preset's") << presetSecretName(QStringLiteral("Stage")) << true << STAGE_PASS;
    QTest::newRow("a preset without one") << presetSecretName(QStringLiteral("Plain")) << true << QString();
    QTest::newRow("a preset that does not exist") << presetSecretName(QStringLiteral("Gone")) << true << QString();
    // Not a form of name the file store knows, so it is refused rather than read as empty.
    QTest::newRow("a name the settings have no place for") << QStringLiteral("receiver-2") << false << QString();
    QTest::newRow("the first further receiver's") << receiverName(1) << true << RECEIVER1_PASS;
    QTest::newRow("the second further receiver's") << receiverName(2) << true << RECEIVER2_PASS;
    // Reading beyond the stored receivers succeeds with an empty secret; writing a passphrase
    // there is refused (see fileStoreWrites).
    QTest::newRow("a receiver beyond the stored ones") << receiverName(3) << true << QString();
    // Receivers count from 1, so 0 has no place; a non-number is refused the same way.
    QTest::newRow("receiver 0") << QStringLiteral("srt-target/0") << false << QString();
    QTest::newRow("a receiver that is no number") << QStringLiteral("srt-target/x") << false << QString();
    QTest::newRow("a preset's further receiver")
        << presetReceiverName("Stage", 1) << true << STAGE_RECEIVER_PASS;
    QTest::newRow("a preset's further receiver without one")
        << presetReceiverName("Stage", 2) << true << QString();
    QTest::newRow("beyond a preset's further receivers")
        << presetReceiverName("Stage", 3) << true << QString();
    QTest::newRow("a further receiver of a preset that does not exist")
        << presetReceiverName("Gone", 1) << true << QString();
    // The slash and the trailing digit must not make the name read as a further receiver's secret.
    QTest::newRow("a preset whose name ends in a number") << presetName("Cam/2") << true << SLASHED_PASS;
}

void PassphraseKeyringTest::fileStoreKeepsSecretsWhereTheyWere()
{
    QFETCH(QString, name);
    QFETCH(bool, ok);
    QFETCH(QString, secret);
    IsolatedSettings iso;
    storeSecretsInFile(iso);
    auto settings = iso.store();
    FileSecretStore store(settings.get());
    const SecretAnswer answer = readNow(store, name);
    QCOMPARE(answer.ok, ok);
    QCOMPARE(answer.secret, secret);
    // An error text is present exactly when the answer is not ok.
    QCOMPARE(answer.error.isEmpty(), ok);
}

void PassphraseKeyringTest::fileStoreWrites()
{
    IsolatedSettings iso;
    storeSecretsInFile(iso);
    auto settings = iso.store();
    FileSecretStore store(settings.get());
    struct Step
    {
        QString name;
        QString secret;
        bool ok;
    };
    // Applied in this order to the fixture. A write with a passphrase to a place that does not
    // exist is refused, while clearing such a place succeeds; a name of unknown form is refused
    // even when cleared.
    const Step steps[] = {
        {TARGET, QStringLiteral("new-field-secret"), true},
        {presetSecretName(QStringLiteral("Plain")), QStringLiteral("plain-secret-00"), true},
        {presetSecretName(QStringLiteral("Stage")), QString(), true},
        {presetSecretName(QStringLiteral("Gone")), QStringLiteral("nowhere-to-go-00"), false},
        {presetSecretName(QStringLiteral("Gone")), QString(), true},
        {QStringLiteral("receiver-2"), QStringLiteral("x-secret-000"), false},
        {receiverName(2), QStringLiteral("new-receiver-two-00"), true},
        {receiverName(1), QString(), true},
        {receiverName(3), QStringLiteral("no-such-receiver-00"), false},
        {receiverName(3), QString(), true},
        {presetReceiverName("Stage", 2), QStringLiteral("stage-two-secret-00"), true},
        {presetReceiverName("Stage", 1), QString(), true},
        {presetReceiverName("Stage", 3), QStringLiteral("no-such-receiver-00"), false},
        {presetReceiverName("Gone", 1), QStringLiteral("no-such-receiver-00"), false},
        {presetName("Cam/2"), QStringLiteral("cam-new-secret-00"), true},
    };
    for (const Step &step : steps) {
        bool answered = false;
        // The file store answers inside writeSecret, so answered is checked right after each call.
        store.writeSecret(step.name, step.secret, &store, [&](const SecretAnswer &a) {
            answered = true;
            QVERIFY2(a.ok == step.ok, qPrintable(step.name + QStringLiteral(": ") + a.error));
        });
        QVERIFY2(answered, qPrintable(step.name));
    }
    const auto fresh = iso.store();
    // A fresh QSettings reads the file again, which shows that the writes reached it.
    QCOMPARE(fresh->value(QString::fromLatin1(SRT_PASSPHRASE_KEY)).toString(), QStringLiteral("new-field-secret"));
    const QJsonObject presets = readPresets(fresh.get());
    // The set of presets is unchanged: the refused write did not create Gone, and no preset was
    // dropped.
    QCOMPARE(presets.keys(), (QStringList{QStringLiteral("Backup"), QStringLiteral("Cam/2"),
                                          QStringLiteral("Plain"), QStringLiteral("Stage")}));
    QCOMPARE(presets.value(QStringLiteral("Plain")).toObject().value(QStringLiteral("srtpassphrase")).toString(),
             QStringLiteral("plain-secret-00"));
    // Writing an empty passphrase to a preset removes the member rather than storing an empty
    // string; the preset's other members stay.
    QVERIFY(!presets.value(QStringLiteral("Stage")).toObject().contains(QStringLiteral("srtpassphrase")));
    QCOMPARE(presets.value(QStringLiteral("Stage")).toObject().value(QStringLiteral("url")).toString(),
             QStringLiteral("https://v.example/s"));
    // A further receiver's passphrase changes alone: the rest of its row stays.
    QVERIFY(!fresh->contains(QStringLiteral("NUVIX_SRT_PASSPHRASE_1")));
    QCOMPARE(fresh->value(QStringLiteral("NUVIX_SRT_PASSPHRASE_2")).toString(),
             QStringLiteral("new-receiver-two-00"));
    QCOMPARE(fresh->value(QStringLiteral("NUVIX_SRTPORT_1")).toString(), QStringLiteral("9001"));
    // The refused write to a third receiver created nothing, so there are still two further
    // receivers.
    QVERIFY(!fresh->contains(QStringLiteral("NUVIX_SRT_PASSPHRASE_3")));
    QCOMPARE(readFurtherTargets(*fresh).size(), 2);
    QCOMPARE(presetReceiverPassphrase(presets, "Stage", 1), QString());
    QCOMPARE(presetReceiverPassphrase(presets, "Stage", 2), QStringLiteral("stage-two-secret-00"));
    // Stage keeps both its receivers and the first one's port, although the first one's passphrase
    // was cleared.
    QCOMPARE(presetFields(presets.value(QStringLiteral("Stage")).toObject()).alsoSrt.at(0).port,
             QStringLiteral("9101"));
    QCOMPARE(presetFields(presets.value(QStringLiteral("Stage")).toObject()).alsoSrt.size(), 2);
    QCOMPARE(presetMember(presets, "Cam/2", "srtpassphrase"), QStringLiteral("cam-new-secret-00"));
    // Removing the fields' passphrase removes its key.
    store.writeSecret(TARGET, QString(), &store, [](const SecretAnswer &a) { QVERIFY(a.ok); });
    QVERIFY(!iso.store()->contains(QString::fromLatin1(SRT_PASSPHRASE_KEY)));
}

void PassphraseKeyringTest::moveInAndOutLeavesNoCopyBehind()
{
    IsolatedSettings iso;
    storeSecretsInFile(iso);
    // The passphrase is in the file before the move, so its absence afterwards shows the move
    // removed it.
    const QByteArray before = fileBytes(iso);
    QVERIFY(before.contains(FIELD_PASS.toUtf8()));
    auto settings = iso.store();
    FileSecretStore file(settings.get());
    FakeSecretStore keyring;
    PassphraseMove move;
    QString error;

    // File to keyring with every name. Names that hold no passphrase are not written, so the
    // keyring gets seven entries.
    QVERIFY(moveNow(move, &file, &keyring, allNames(), error));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(keyring.secrets,
             (QMap<QString, QString>{{TARGET, FIELD_PASS},
                                     {receiverName(1), RECEIVER1_PASS},
                                     {receiverName(2), RECEIVER2_PASS},
                                     {presetName("Backup"), BACKUP_PASS},
                                     {presetName("Cam/2"), SLASHED_PASS},
                                     {presetName("Stage"), STAGE_PASS},
                                     {presetReceiverName("Stage", 1), STAGE_RECEIVER_PASS}}));
    const QByteArray inKeyring = fileBytes(iso);
    // No passphrase is left anywhere in the file. The parts of the presets that are not secret,
    // such as Stage's URL and its second receiver's port 9102, stay.
    for (const QString &secret : allSecrets())
        QVERIFY2(!inKeyring.contains(secret.toUtf8()), inKeyring.constData());
    QVERIFY(inKeyring.contains("https://v.example/s"));
    QVERIFY(inKeyring.contains("9102"));
    // The move is back to Idle, so the same object can run the reverse move.
    QCOMPARE(move.state(), PassphraseMove::State::Idle);

    // Keyring back to file: afterwards the keyring is empty and the file holds the fixture's
    // passphrases again.
    QVERIFY(moveNow(move, &keyring, &file, allNames(), error));
    QVERIFY(keyring.secrets.isEmpty());
    const auto back = iso.store();
    expectReceiverPassphrasesIn(*back);
    // A freshly opened QSettings must read the same presets as the one the file store wrote
    // through.
    QCOMPARE(readPresets(back.get()), readPresets(settings.get()));
    QCOMPARE(readPresets(back.get()).value(QStringLiteral("Stage")).toObject().value(QStringLiteral("srtpassphrase")),
             QJsonValue(STAGE_PASS));
    QCOMPARE(readPresets(back.get()).value(QStringLiteral("Backup")).toObject().value(QStringLiteral("srtpassphrase")),
             QJsonValue(BACKUP_PASS));
}

void PassphraseKeyringTest::refusingKeyringKeepsTheFile_data()
{
    // refuseWritesFrom is the index of the first refused write, or -1 for none; refuseReads makes
    // reads fail.
    QTest::addColumn<int>("refuseWritesFrom");
    QTest::addColumn<bool>("refuseReads");
    QTest::newRow("refuses the first write") << 0 << false;
    QTest::newRow("refuses the third write, after two were taken") << 2 << false;
    QTest::newRow("cannot be read, moving out") << -1 << true;
}

void PassphraseKeyringTest::refusingKeyringKeepsTheFile()
{
    QFETCH(int, refuseWritesFrom);
    QFETCH(bool, refuseReads);
    IsolatedSettings iso;
    storeSecretsInFile(iso);
    auto settings = iso.store();
    FileSecretStore file(settings.get());
    FakeSecretStore keyring;
    PassphraseMove move;
    QString error;
    if (refuseReads) {
        // The secrets are in the keyring, which then stops answering: they stay there.
        QVERIFY(moveNow(move, &file, &keyring, allNames(), error));
        const auto kept = keyring.secrets;
        keyring.refuseReads = true;
        // Moving out fails with the keyring's own refusal text. The keyring keeps every secret,
        // and no passphrase is written back to the file.
        QVERIFY(!moveNow(move, &keyring, &file, allNames(), error));
        QCOMPARE(error, keyring.refusal);
        QCOMPARE(keyring.secrets, kept);
        QVERIFY(!fileBytes(iso).contains(FIELD_PASS.toUtf8()));
        return;
    }
    const QByteArray before = fileBytes(iso);
    // Writes are counted up to and including the refused one, so refuseWritesFrom 2 gives three
    // writes.
    keyring.refuseWritesFrom = refuseWritesFrom;
    QVERIFY(!moveNow(move, &file, &keyring, allNames(), error));
    QCOMPARE(error, keyring.refusal);
    // Whatever the keyring took before it refused was taken back; the file is untouched.
    QCOMPARE(keyring.writes, refuseWritesFrom + 1);
    QVERIFY(keyring.secrets.isEmpty());
    QCOMPARE(fileBytes(iso), before);
}

void PassphraseKeyringTest::windowMovesPassphrasesIntoTheKeyringAndBack()
{
    IsolatedSettings iso;
    storeSecretsInFile(iso);
    FakeSecretStore keyring;
    {
        NuvixWindow w(nullptr, &keyring);
        WindowParts ui(w);
        QCheckBox *choice = keyringChoice(w);
        QVERIFY(choice);
        QVERIFY(!choice->isChecked());
        QCOMPARE(ui.edtPassphrase->text(), FIELD_PASS);
        // Stored settings behave as before: nothing asked of the keyring.
        QCOMPARE(keyring.calls, 0);

        // Typed but not yet saved: the keyring must get this text for the fields' secret, not the
        // stored passphrase.
        ui.edtPassphrase->setText(QStringLiteral("typed-before-ticking"));
        choice->setChecked(true);
        // The box being enabled again marks the end of the move.
        QTRY_VERIFY_WITH_TIMEOUT(choice->isEnabled(), 5000);
        QVERIFY(choice->isChecked());
        QCOMPARE(ui.lblStatus->text(), QStringLiteral("passphrases are kept in the system keyring"));
        QCOMPARE(keyring.secrets.value(TARGET), QStringLiteral("typed-before-ticking"));
        QCOMPARE(keyring.secrets.value(presetSecretName(QStringLiteral("Stage"))), STAGE_PASS);
        QCOMPARE(ui.edtPassphrase->text(), QStringLiteral("typed-before-ticking"));

        // A preset saved now keeps its passphrase in the keyring too, and so does a start.
        ui.edtLink->setText(QStringLiteral("https://v.example/new"));
        ui.edtPassphrase->setText(QStringLiteral("new-preset-secret"));
        ui.edtPresetName->setText(QStringLiteral("New"));
        QTest::mouseClick(ui.btnSavePreset, Qt::LeftButton);
        // Saving a preset writes its own secret and also the fields' secret.
        QTRY_COMPARE_WITH_TIMEOUT(keyring.secrets.value(presetSecretName(QStringLiteral("New"))),
                                  QStringLiteral("new-preset-secret"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(keyring.secrets.value(TARGET), QStringLiteral("new-preset-secret"), 5000);
        // None of these passphrases may be in the file, neither the old stored ones nor the newly
        // typed ones; the file keeps only the key recording that the keyring is used.
        const QByteArray bytes = fileBytes(iso);
        for (const QString &secret : {FIELD_PASS, STAGE_PASS, BACKUP_PASS, QStringLiteral("typed-before-ticking"),
                                      QStringLiteral("new-preset-secret")})
            QVERIFY2(!bytes.contains(secret.toUtf8()), bytes.constData());
        QVERIFY(bytes.contains("NUVIX_KEYRING=true"));

        // Applying a preset fetches its passphrase from the keyring.
        clickPreset(ui.lstPresets, QStringLiteral("Stage"));
        QTRY_COMPARE_WITH_TIMEOUT(ui.edtPassphrase->text(), STAGE_PASS, 5000);
        // The fields' secret follows the passphrase of the applied preset.
        QTRY_COMPARE_WITH_TIMEOUT(keyring.secrets.value(TARGET), STAGE_PASS, 5000);

        // A deleted preset leaves nothing behind in the keyring.
        deletePreset(ui.lstPresets, QStringLiteral("Backup"));
        QTRY_VERIFY_WITH_TIMEOUT(!keyring.secrets.contains(presetSecretName(QStringLiteral("Backup"))), 5000);
        // Only the deleted preset's secret goes; Stage's stays.
        QVERIFY(keyring.secrets.contains(presetSecretName(QStringLiteral("Stage"))));
    }
    {
        // The next start finds the passphrase in the keyring.
        NuvixWindow w(nullptr, &keyring);
        WindowParts ui(w);
        QCheckBox *choice = keyringChoice(w);
        // The choice is remembered across windows through the settings file.
        QVERIFY(choice->isChecked());
        QTRY_COMPARE_WITH_TIMEOUT(ui.edtPassphrase->text(), STAGE_PASS, 5000);

        // Unticking moves every secret back, leaves the keyring empty and changes the status line.
        choice->setChecked(false);
        QTRY_VERIFY_WITH_TIMEOUT(choice->isEnabled(), 5000);
        QVERIFY(!choice->isChecked());
        QCOMPARE(ui.lblStatus->text(), QStringLiteral("passphrases are kept in the settings file"));
        QVERIFY(keyring.secrets.isEmpty());
    }
    // With the windows gone, the file holds the passphrase again and no NUVIX_KEYRING key. Backup
    // stays deleted, and New, saved while ticked, has its passphrase in the preset.
    const auto back = iso.store();
    QCOMPARE(back->value(QString::fromLatin1(SRT_PASSPHRASE_KEY)).toString(), STAGE_PASS);
    QVERIFY(!back->contains(QStringLiteral("NUVIX_KEYRING")));
    const QJsonObject presets = readPresets(back.get());
    QVERIFY(!presets.contains(QStringLiteral("Backup")));
    for (const auto &[name, secret] : {std::pair{QStringLiteral("Stage"), STAGE_PASS},
                                       std::pair{QStringLiteral("New"), QStringLiteral("new-preset-secret")}})
        QCOMPARE(presets.value(name).toObject().value(QStringLiteral("srtpassphrase")).toString(), secret);
}

void PassphraseKeyringTest::windowSaysWhenTheKeyringRefuses()
{
    IsolatedSettings iso;
    storeSecretsInFile(iso);
    FakeSecretStore keyring;
    // The first write is accepted and the second refused, so the move has to take one secret back
    // out of the keyring.
    keyring.refuseWritesFrom = 1;
    NuvixWindow w(nullptr, &keyring);
    WindowParts ui(w);
    QCheckBox *choice = keyringChoice(w);
    choice->setChecked(true);
    QTRY_VERIFY_WITH_TIMEOUT(choice->isEnabled(), 5000);
    // A refused move leaves the box unticked, with the refusal quoted on one status line.
    QVERIFY(!choice->isChecked());
    QCOMPARE(ui.lblStatus->text(), QStringLiteral("the system keyring cannot be used (") + keyring.refusal
                                       + QStringLiteral("): passphrases stay in the settings file"));
    QVERIFY(!ui.lblStatus->text().contains(QLatin1Char('\n')));
    const auto after = iso.store();
    // Every passphrase stays in the file, including the further receivers' and Stage's receiver's,
    // and the rows on screen still show them.
    QCOMPARE(after->value(QString::fromLatin1(SRT_PASSPHRASE_KEY)).toString(), FIELD_PASS);
    QVERIFY(fileBytes(iso).contains(STAGE_PASS.toUtf8()));
    QVERIFY(fileBytes(iso).contains(BACKUP_PASS.toUtf8()));
    QVERIFY(fileBytes(iso).contains(STAGE_RECEIVER_PASS.toUtf8()));
    const QList<SrtTarget> further = readFurtherTargets(*after);
    QCOMPARE(further.size(), 2);
    QCOMPARE(further.at(0).passphrase, RECEIVER1_PASS);
    QCOMPARE(further.at(1).passphrase, RECEIVER2_PASS);
    QCOMPARE(receiverPassphraseTexts(w), (QStringList{RECEIVER1_PASS, RECEIVER2_PASS}));
    QVERIFY(!after->contains(QStringLiteral("NUVIX_KEYRING")));
    QVERIFY(keyring.secrets.isEmpty());
}

void PassphraseKeyringTest::windowWithUnreadableKeyringWipesNothing()
{
    IsolatedSettings iso;
    storeSecretsInFile(iso);
    FakeSecretStore keyring;
    // A first window moves the secrets into the keyring and closes. This copy of the keyring's map
    // is what must survive.
    QVERIFY(keyringTickedInAWindow(keyring));
    const auto kept = keyring.secrets;
    // From here every read fails, so the new window cannot load any passphrase.
    keyring.refuseReads = true;
    NuvixWindow w(nullptr, &keyring);
    WindowParts ui(w);
    QTRY_COMPARE_WITH_TIMEOUT(ui.lblStatus->text(), QStringLiteral("passphrase not loaded: ") + keyring.refusal
                                                        + QStringLiteral(" (type it, or unlock the keyring and restart)"),
                              5000);
    QVERIFY(ui.edtPassphrase->text().isEmpty());
    // A save with the empty field must not wipe what the keyring holds.
    ui.edtLink->setText(QStringLiteral("https://v.example/other"));
    // The btnClear click makes the save the comment above names. The short wait lets any queued
    // write reach the keyring before the map is compared.
    QTest::mouseClick(ui.btnClear, Qt::LeftButton);
    QTest::qWait(20);
    QCOMPARE(keyring.secrets, kept);
}

void PassphraseKeyringTest::refusedSaveKeepsThePassphraseInTheFile()
{
    IsolatedSettings iso;
    storeSecretsInFile(iso);
    FakeSecretStore keyring;
    {
        NuvixWindow w(nullptr, &keyring);
        WindowParts ui(w);
        QCheckBox *choice = keyringChoice(w);
        QVERIFY(keyringTicked(choice));

        // The keyring stops taking secrets; a new passphrase is saved all the same.
        keyring.refuseWritesFrom = 0;
        keyring.writes = 0;
        ui.edtPassphrase->setText(QStringLiteral("typed-while-refused"));
        // The second row's passphrase changes as well, so both the fields' secret and a receiver's
        // secret must fall back to the file.
        receiverPassphrases(w).at(1)->setText(QStringLiteral("row-typed-while-refused"));
        QTest::mouseClick(ui.btnClear, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(ui.lblStatus->text(),
                                  keyring.refusal + QStringLiteral(": the passphrase stays in the settings file"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(iso.store()->value(QStringLiteral("NUVIX_SRT_PASSPHRASE_2")).toString(),
                                  QStringLiteral("row-typed-while-refused"), 5000);
        QCOMPARE(iso.store()->value(QString::fromLatin1(SRT_PASSPHRASE_KEY)).toString(),
                 QStringLiteral("typed-while-refused"));
        // The keyring still holds the older passphrases, while the file holds the newer ones.
        QCOMPARE(keyring.secrets.value(TARGET), FIELD_PASS);
        QCOMPARE(keyring.secrets.value(receiverName(2)), RECEIVER2_PASS);
    }
    // The next start takes the newer passphrase from the file, and once the keyring takes
    // it again, the file lets it go.
    keyring.refuseWritesFrom = -1;
    NuvixWindow w(nullptr, &keyring);
    WindowParts ui(w);
    QTRY_COMPARE_WITH_TIMEOUT(ui.edtPassphrase->text(), QStringLiteral("typed-while-refused"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(receiverPassphraseTexts(w),
                              (QStringList{RECEIVER1_PASS, QStringLiteral("row-typed-while-refused")}), 5000);
    // This save gives the keyring the newer passphrases.
    QTest::mouseClick(ui.btnClear, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(keyring.secrets.value(TARGET), QStringLiteral("typed-while-refused"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(keyring.secrets.value(receiverName(2)),
                              QStringLiteral("row-typed-while-refused"), 5000);
    // "typed-while-refused" is also part of "row-typed-while-refused", so this one search covers
    // both passphrases.
    QVERIFY(!fileBytes(iso).contains("typed-while-refused"));
}

void PassphraseKeyringTest::windowKeepsFurtherReceiversInTheKeyring()
{
    IsolatedSettings iso;
    storeSecretsInFile(iso);
    FakeSecretStore keyring;
    {
        NuvixWindow w(nullptr, &keyring);
        WindowParts ui(w);
        // Before ticking, the rows show the passphrases from the file.
        QCOMPARE(receiverPassphraseTexts(w), (QStringList{RECEIVER1_PASS, RECEIVER2_PASS}));
        QCheckBox *choice = keyringChoice(w);
        choice->setChecked(true);
        QTRY_VERIFY_WITH_TIMEOUT(choice->isEnabled(), 5000);
        QVERIFY(choice->isChecked());
        // Waits for the last receiver's secret, then checks the others.
        QTRY_COMPARE_WITH_TIMEOUT(keyring.secrets.value(receiverName(2)), RECEIVER2_PASS, 5000);
        QCOMPARE(keyring.secrets.value(receiverName(1)), RECEIVER1_PASS);
        QCOMPARE(keyring.secrets.value(TARGET), FIELD_PASS);
        // The save after the move must not write the rows' passphrases back.
        QTest::qWait(20);
        const QByteArray bytes = fileBytes(iso);
        for (const QString &secret : allSecrets())
            QVERIFY2(!bytes.contains(secret.toUtf8()), bytes.constData());
        // Only the passphrases leave the file: both rows stay, port 9002 included.
        QCOMPARE(readFurtherTargets(*iso.store()).size(), 2);
        QCOMPARE(readFurtherTargets(*iso.store()).at(1).port, QStringLiteral("9002"));
    }
    {
        // The next start fills every row from the keyring; unticking puts them all back.
        NuvixWindow w(nullptr, &keyring);
        WindowParts ui(w);
        QTRY_COMPARE_WITH_TIMEOUT(ui.edtPassphrase->text(), FIELD_PASS, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(receiverPassphraseTexts(w), (QStringList{RECEIVER1_PASS, RECEIVER2_PASS}),
                                  5000);
        QCheckBox *choice = keyringChoice(w);
        choice->setChecked(false);
        QTRY_VERIFY_WITH_TIMEOUT(choice->isEnabled(), 5000);
        QVERIFY(!choice->isChecked());
        QVERIFY(keyring.secrets.isEmpty());
        const auto back = iso.store();
        expectReceiverPassphrasesIn(*back);

        // Rows removed and added while the keyring keeps them: it follows the rows.
        QVERIFY(keyringTicked(choice));
        QList<QWidget *> shown;
        for (QWidget *row : w.centralWidget()->findChildren<QWidget *>(QStringLiteral("receiverRow")))
            if (!row->isHidden())
                shown << row;
        QCOMPARE(shown.size(), 2);
        // Removing the first row moves the second into place 1. After the save, secret 1 holds the
        // old second passphrase and secret 2 is gone.
        QTest::mouseClick(shown.at(0)->findChild<QPushButton *>(QStringLiteral("btnRemoveReceiver")),
                          Qt::LeftButton);
        QTest::mouseClick(ui.btnClear, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!keyring.secrets.contains(receiverName(2)), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(keyring.secrets.value(receiverName(1)), RECEIVER2_PASS, 5000);
        // The added row takes place 2. Once it has a passphrase and is saved, the keyring holds it
        // under receiverName(2), and the file must not.
        QTest::mouseClick(w.centralWidget()->findChild<QPushButton *>(QStringLiteral("btnAddReceiver")),
                          Qt::LeftButton);
        QCOMPARE(receiverPassphrases(w).size(), 2);
        receiverPassphrases(w).at(1)->setText(QStringLiteral("added-row-secret-06"));
        QTest::mouseClick(ui.btnClear, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(keyring.secrets.value(receiverName(2)),
                                  QStringLiteral("added-row-secret-06"), 5000);
        const QByteArray bytes = fileBytes(iso);
        const QStringList kept = allSecrets() << QStringLiteral("added-row-secret-06");
        for (const QString &secret : kept)
            QVERIFY2(!bytes.contains(secret.toUtf8()), bytes.constData());
    }
    // The next start shows the rows as they were left, from the keyring.
    NuvixWindow w(nullptr, &keyring);
    // The rows come back in their new order, with the added row second.
    QTRY_COMPARE_WITH_TIMEOUT(receiverPassphraseTexts(w),
                              (QStringList{RECEIVER2_PASS, QStringLiteral("added-row-secret-06")}), 5000);
}

void PassphraseKeyringTest::windowKeepsPresetReceiversInTheKeyring()
{
    IsolatedSettings iso;
    storeSecretsInFile(iso);
    FakeSecretStore keyring;
    NuvixWindow w(nullptr, &keyring);
    WindowParts ui(w);
    QCheckBox *choice = keyringChoice(w);
    QVERIFY(keyringTicked(choice));
    QCOMPARE(keyring.secrets.value(presetReceiverName("Stage", 1)), STAGE_RECEIVER_PASS);

    // A preset saved with two receivers keeps their passphrases in the keyring only.
    ui.edtLink->setText(QStringLiteral("https://v.example/two"));
    ui.edtPresetName->setText(QStringLiteral("Two"));
    QTest::mouseClick(ui.btnSavePreset, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(keyring.secrets.value(presetReceiverName("Two", 2)), RECEIVER2_PASS, 5000);
    QCOMPARE(keyring.secrets.value(presetReceiverName("Two", 1)), RECEIVER1_PASS);
    const QJsonObject saved = readPresets(iso.store().get());
    QCOMPARE(presetFields(saved.value(QStringLiteral("Two")).toObject()).alsoSrt.size(), 2);
    QByteArray bytes = fileBytes(iso);
    for (const QString &secret : allSecrets())
        QVERIFY2(!bytes.contains(secret.toUtf8()), bytes.constData());

    // Applying a preset fills its rows from the keyring, and the fields' rows follow.
    clickPreset(ui.lstPresets, QStringLiteral("Stage"));
    // Stage's second receiver has no passphrase, so its row shows empty. The fields' secrets
    // follow, leaving no second receiver's secret in the keyring.
    QTRY_COMPARE_WITH_TIMEOUT(receiverPassphraseTexts(w), (QStringList{STAGE_RECEIVER_PASS, QString()}),
                              5000);
    QTRY_COMPARE_WITH_TIMEOUT(keyring.secrets.value(receiverName(1)), STAGE_RECEIVER_PASS, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!keyring.secrets.contains(receiverName(2)), 5000);
    // Applying Two brings back both rows and both receiver secrets.
    clickPreset(ui.lstPresets, QStringLiteral("Two"));
    QTRY_COMPARE_WITH_TIMEOUT(receiverPassphraseTexts(w), (QStringList{RECEIVER1_PASS, RECEIVER2_PASS}),
                              5000);
    QTRY_COMPARE_WITH_TIMEOUT(keyring.secrets.value(receiverName(2)), RECEIVER2_PASS, 5000);

    // Saved over with one receiver, and another deleted: the keyring keeps none of the gone ones.
    QList<QWidget *> shown;
    for (QWidget *row : w.centralWidget()->findChildren<QWidget *>(QStringLiteral("receiverRow")))
        if (!row->isHidden())
            shown << row;
    // The second row is removed and Two saved over, which drops that preset's second receiver
    // secret.
    QTest::mouseClick(shown.at(1)->findChild<QPushButton *>(QStringLiteral("btnRemoveReceiver")),
                      Qt::LeftButton);
    ui.edtPresetName->setText(QStringLiteral("Two"));
    QTest::mouseClick(ui.btnSavePreset, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!keyring.secrets.contains(presetReceiverName("Two", 2)), 5000);
    QCOMPARE(keyring.secrets.value(presetReceiverName("Two", 1)), RECEIVER1_PASS);
    // Deleting Stage removes its own secret and its receiver's.
    deletePreset(ui.lstPresets, QStringLiteral("Stage"));
    QTRY_VERIFY_WITH_TIMEOUT(!keyring.secrets.contains(presetReceiverName("Stage", 1)), 5000);
    QVERIFY(!keyring.secrets.contains(presetName("Stage")));
    bytes = fileBytes(iso);
    for (const QString &secret : allSecrets())
        QVERIFY2(!bytes.contains(secret.toUtf8()), bytes.constData());

    // Unticked, the preset's receiver has its passphrase in the preset again.
    choice->setChecked(false);
    QTRY_VERIFY_WITH_TIMEOUT(choice->isEnabled(), 5000);
    QVERIFY(!choice->isChecked());
    QVERIFY(keyring.secrets.isEmpty());
    QCOMPARE(presetReceiverPassphrase(readPresets(iso.store().get()), "Two", 1), RECEIVER1_PASS);
}

void PassphraseKeyringTest::rowsChangedBeforeTheKeyringAnswersKeepTheirPassphrases()
{
    IsolatedSettings iso;
    storeSecretsInFile(iso);
    FakeSecretStore keyring;
    QVERIFY(keyringTickedInAWindow(keyring));
    {
        // The first row goes before the keyring answered: the second, now first, gets
        // its own passphrase, and the first's goes nowhere.
        NuvixWindow w(nullptr, &keyring);
        WindowParts ui(w);
        // Walks up from the passphrase field to the row widget that holds the remove button.
        QWidget *firstRow = receiverPassphrases(w).at(0)->parentWidget();
        while (firstRow && firstRow->objectName() != QLatin1String("receiverRow"))
            firstRow = firstRow->parentWidget();
        QVERIFY(firstRow);
        // Clicked right after the window is built, before the keyring has answered.
        QTest::mouseClick(firstRow->findChild<QPushButton *>(QStringLiteral("btnRemoveReceiver")),
                          Qt::LeftButton);
        // Once the answers arrive, the remaining row gets the second receiver's passphrase,
        // matched to the row rather than to its place.
        QTRY_COMPARE_WITH_TIMEOUT(receiverPassphraseTexts(w), QStringList{RECEIVER2_PASS}, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(ui.edtPassphrase->text(), FIELD_PASS, 5000);
        // The save keeps a single receiver secret, in place 1.
        QTest::mouseClick(ui.btnClear, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!keyring.secrets.contains(receiverName(2)), 5000);
        QCOMPARE(keyring.secrets.value(receiverName(1)), RECEIVER2_PASS);
    }
    {
        // Typed into before the keyring answered: the user's passphrase stays.
        NuvixWindow w(nullptr, &keyring);
        WindowParts ui(w);
        // Typed before the keyring answers. The fields' passphrase showing up means the answers
        // have come; the extra 20 ms lets any late one land, and the typed text must still stay.
        QTest::keyClicks(receiverPassphrases(w).at(0), QStringLiteral("typed-first-row-07"));
        QTRY_COMPARE_WITH_TIMEOUT(ui.edtPassphrase->text(), FIELD_PASS, 5000);
        QTest::qWait(20);
        QCOMPARE(receiverPassphraseTexts(w), QStringList{QStringLiteral("typed-first-row-07")});
        // Saving stores the typed passphrase for place 1.
        QTest::mouseClick(ui.btnClear, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(keyring.secrets.value(receiverName(1)),
                                  QStringLiteral("typed-first-row-07"), 5000);
    }
}

QTEST_MAIN(PassphraseKeyringTest)
#include "passphrase_keyring_test.moc"
