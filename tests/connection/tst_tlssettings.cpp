/*
 * Checks TLS settings at three levels: through the real dialog in a window, through preferences
 * saved straight to the window's file, and through the configuration and log functions called
 * alone. initTestCase makes one self-signed pair and one signed by a test CA, and the later slots
 * share both through the members. Qt Test runs it first and a _data slot just before its test, so
 * data rows can already name the pair's files. Tests that need a window build their own fixture,
 * and settings pass from one window to another only through the preferences file a test hands on.
 */
#include "support/tlstools.h"
#include "support/windowfixture.h"

#include "connection/tlscommands.h"
#include "connection/tlsconfiguration.h"
#include "connection/tlslog.h"
#include "settings/preferences.h"
#include "settings/tlspreferences.h"
#include "window/tlssettingsdialog.h"

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QSpinBox>
#include <QSslCipher>
#include <QSslError>

// What TLS lines are set up from: the settings dialog and what it keeps, the key's
// passphrase, the configuration handed to a line, and the words the log uses.
class tst_TlsSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void defaultsLeaveEverythingAsItWas();
    void dialogKeepsChoicesAcrossWindows();
    void unusableFileIsABoxAndNothingKept_data();
    void unusableFileIsABoxAndNothingKept();
    void passphraseAskedOnce();
    void generatedPairRepairsAreLogged_data();
    void generatedPairRepairsAreLogged();
    void configurationForEachSide_data();
    void configurationForEachSide();
    void caFileReplacesSystemBundle();
    void handshakeAndCertificateTexts();
    void eachCertificateProblemHasItsLine_data();
    void eachCertificateProblemHasItsLine();

private:
    // Holds the pairs, the locked keys and the expired certificate the slots write. It goes away
    // with the test object, so the paths kept in the pairs are good for the whole run.
    QTemporaryDir mDir;
    // The certificate and key members are file paths, not loaded objects. mPair is self-signed;
    // mCaPair is signed by a CA whose own file caOf() finds under the same base name, "signed".
    TestPair mPair, mCaPair;
};

namespace {

// Returns while the dialog is still open, so the caller can fill it in and accept it. Gives null
// if the window has no dialog of that name.
TlsSettingsDialog *openDialog(WindowFixture &window)
{
    window->tlsCommands()->openSettings();
    return window->findChild<TlsSettingsDialog *>(QStringLiteral("dlgTlsSettings"));
}

// Looks the field up by object name, and the callers use the result at once without a null check,
// so the names passed here must stay in step with the dialog's.
QLineEdit *field(TlsSettingsDialog *dialog, const char *name)
{
    return dialog->findChild<QLineEdit *>(QLatin1String(name));
}

void clickBrowse(TlsSettingsDialog *dialog, const char *name)
{
    // The button's name is built from the field's: "txtTlsKey" is opened by "txtTlsKeyBrowse".
    QTest::mouseClick(
        dialog->findChild<QPushButton *>(QLatin1String(name) + QStringLiteral("Browse")),
        Qt::LeftButton);
}

QString text(const QString &path)
{
    // A file that cannot be opened reads as empty text, so a "contains no tls" check also holds
    // for a file that was not written at all. Latin-1 is enough because the word looked for is
    // ASCII.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
}

} // namespace

void tst_TlsSettings::initTestCase()
{
    // Points the standard locations at test directories, so it has to run before the first window
    // asks for them; otherwise the user's own settings could be read or changed.
    QStandardPaths::setTestModeEnabled(true);
    const QDir dir(mDir.path());
    // Both names matter later: the certificate rows verify against localhost and expect a mismatch
    // for example.org, and the server identity is asked for 127.0.0.1.
    mPair = selfSignedPair(dir, QStringLiteral("server"),
                           {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")});
    mCaPair = caSignedPair(dir, QStringLiteral("signed"));
    // A failure in initTestCase makes Qt Test skip the remaining tests, so none of them runs on a
    // half-made pair.
    QVERIFY(mPair.ok && mCaPair.ok);
}

void tst_TlsSettings::defaultsLeaveEverythingAsItWas()
{
    // The preferences are loaded from a fresh window's file with nothing saved before, so the
    // values compared below are the built-in defaults.
    WindowFixture window;
    const TlsPreferences tls = TlsPreferences::load(*window->preferences());
    QVERIFY(tls.certificateFile.isEmpty() && tls.keyFile.isEmpty() && tls.caFile.isEmpty());
    QCOMPARE(tls.versions, TlsPreferences::Versions::Any);
    QVERIFY(tls.alpnProtocols().isEmpty());
    QCOMPARE(tls.handshakeLimit, 30);
    QVERIFY(!window->tlsCommands()->verifyPeers());

    // The commands are in the table's menu with their shortcuts, and nothing is on screen.
    const struct
    {
        const char *name;
        const char *text;
        const char *keys;
    } commands[] = {{"actVerifyTlsPeers", "Verify TLS Peers", "Ctrl+Shift+V"},
                    {"actTlsSettings", "TLS Settings...", "Ctrl+Shift+K"}};
    for (const auto &command : commands) {
        auto *action = window->ListView1->findChild<QAction *>(QLatin1String(command.name));
        // Being a child of the table is not enough: the action must also be in its actions(), or
        // neither the menu nor the shortcut would offer it.
        QVERIFY2(action && window->ListView1->actions().contains(action), command.name);
        QCOMPARE(action->text(), QLatin1String(command.text));
        QCOMPARE(action->shortcut(), QKeySequence(QLatin1String(command.keys)));
    }
    QVERIFY(!window->findChild<TlsSettingsDialog *>());

    // Nothing TLS reaches either file until the user chooses something.
    window->close();
    // Read after close(), so that whatever the window saves on its way out is included in the
    // check.
    QVERIFY(!text(window->preferences()->fileName()).contains(QStringLiteral("tls")));
    QVERIFY(
        !text(window.dir.filePath(QStringLiteral("peerlane.ini"))).contains(QStringLiteral("tls")));
}

void tst_TlsSettings::dialogKeepsChoicesAcrossWindows()
{
    // Fills the dialog in one window, closes it, then opens a second window on the same
    // preferences file. What the second one shows can then have come from the file alone and not
    // from memory.
    WindowFixture first;
    const QString file = first->preferences()->fileName();
    TlsSettingsDialog *dialog = openDialog(first);
    QVERIFY(dialog && dialog->isVisible());
    // Each file comes through the window's chooser, with a caption saying which it is.
    QStringList captions;
    // Answers by caption. "TLS CA File" holds neither "Certificate" nor "Key" and so falls through
    // to the CA's file. A save chooser gets an empty answer, so a Browse button that opened the
    // wrong kind would leave its field unfilled and fail below.
    first->fileDialogHook = [&](const QString &caption, bool save) {
        captions.append(caption);
        return save                                              ? QString()
               : caption.contains(QStringLiteral("Certificate")) ? mPair.certificate
               : caption.contains(QStringLiteral("Key"))
                   ? mPair.key
                   : caOf(QDir(mDir.path()), QStringLiteral("signed"));
    };
    clickBrowse(dialog, "txtTlsCertificate");
    clickBrowse(dialog, "txtTlsKey");
    clickBrowse(dialog, "txtTlsCaFile");
    QCOMPARE(captions, QStringList({"TLS Certificate File", "TLS Key File", "TLS CA File"}));
    // Index 2 has to be the TLS 1.3 entry, since Versions::Tls13 is expected back; reordering the
    // combo box breaks this line.
    dialog->findChild<QComboBox *>(QStringLiteral("cboTlsVersions"))->setCurrentIndex(2);
    // Untidy on purpose: the pieces are " h2", " http/1.1 " and an empty one after the last comma.
    // Trimming and dropping the empty one leaves the two protocols compared below.
    field(dialog, "txtTlsAlpn")->setText(QStringLiteral(" h2, http/1.1 ,"));
    auto *limit = dialog->findChild<QSpinBox *>(QStringLiteral("spnTlsHandshakeLimit"));
    QVERIFY(limit);
    QCOMPARE(limit->value(), 30);
    limit->setValue(5);
    // The pointer turns null when the dialog is destroyed. QTRY_VERIFY below keeps the event loop
    // running, so a deletion that is put off until then is still seen.
    QPointer<TlsSettingsDialog> watch(dialog);
    QTest::mouseClick(dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok),
                      Qt::LeftButton);
    QTRY_VERIFY(!watch);
    QVERIFY(first.informationBoxes.isEmpty());
    // Peer verification is a toggle on the table and not a field of the dialog. It is off by
    // default, so one trigger turns it on, and the second window must find it on.
    first->ListView1->findChild<QAction *>(QStringLiteral("actVerifyTlsPeers"))->trigger();
    first->close();

    // Built directly instead of through the fixture so that it can take the first window's
    // directory and preferences file. The first fixture is still in scope, which keeps that
    // directory alive.
    frmMain second(first.dir.path(), nullptr, file);
    const TlsPreferences tls = TlsPreferences::load(*second.preferences());
    QCOMPARE(tls.certificateFile, mPair.certificate);
    QCOMPARE(tls.keyFile, mPair.key);
    QCOMPARE(tls.caFile, caOf(QDir(mDir.path()), QStringLiteral("signed")));
    QCOMPARE(tls.versions, TlsPreferences::Versions::Tls13);
    QCOMPARE(tls.alpnProtocols(), QStringList({"h2", "http/1.1"}));
    QCOMPARE(tls.handshakeLimit, 5);
    QVERIFY(second.tlsCommands()->verifyPeers());
    QVERIFY(
        !text(first.dir.filePath(QStringLiteral("peerlane.ini"))).contains(QStringLiteral("tls")));

    // Back to the generated pair and the system's bundle.
    second.tlsCommands()->openSettings();
    auto *again = second.findChild<TlsSettingsDialog *>();
    QCOMPARE(field(again, "txtTlsCertificate")->text(), mPair.certificate);
    // The button is expected to empty both the certificate and the key; the CA field is cleared by
    // hand on the next line.
    QTest::mouseClick(again->findChild<QPushButton *>(QStringLiteral("cmdTlsUseGenerated")),
                      Qt::LeftButton);
    field(again, "txtTlsCaFile")->clear();
    again->accept();
    // Loaded right after accept() with no waiting, so accept() has to save before it returns. The
    // version choice must survive the return to the generated pair.
    const TlsPreferences back = TlsPreferences::load(*second.preferences());
    QVERIFY(back.certificateFile.isEmpty() && back.keyFile.isEmpty() && back.caFile.isEmpty());
    QCOMPARE(back.versions, TlsPreferences::Versions::Tls13);
}

void tst_TlsSettings::unusableFileIsABoxAndNothingKept_data()
{
    // Empty certificate and key fields mean the generated pair, so the CA rows leave them empty
    // and have the CA file as their one fault. The box column is a part of the message, matched
    // with contains().
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("ca");
    QTest::addColumn<QString>("box");
    // No slot writes a file of this name, so it stays missing for the whole run.
    const QString missing = mDir.filePath(QStringLiteral("missing.pem"));
    QTest::newRow("certificate that does not exist")
        << missing << mPair.key << QString() << "Cannot read the certificate";
    QTest::newRow("key file holding a certificate")
        << mPair.certificate << mPair.certificate << QString() << "No PEM private key in";
    QTest::newRow("certificate file holding a key")
        << mPair.key << mPair.key << QString() << "No PEM certificate in";
    // Each file is good by itself and only the combination is wrong, so the message has to name
    // both. The paths are converted to native separators because the box shows them that way.
    QTest::newRow("key of another certificate")
        << mPair.certificate << mCaPair.key << QString()
        << QStringLiteral("The key %1 does not belong to the certificate %2.")
               .arg(QDir::toNativeSeparators(mCaPair.key),
                    QDir::toNativeSeparators(mPair.certificate));
    QTest::newRow("certificate without its key")
        << mPair.certificate << QString() << QString() << "Choose both a certificate and its key";
    QTest::newRow("CA file that does not exist")
        << QString() << QString() << missing << "Cannot read the CA file";
    QTest::newRow("CA file holding a key")
        << QString() << QString() << mPair.key << "No PEM certificate in";
}

void tst_TlsSettings::unusableFileIsABoxAndNothingKept()
{
    QFETCH(QString, certificate);
    QFETCH(QString, key);
    QFETCH(QString, ca);
    QFETCH(QString, box);
    WindowFixture window;
    // Saves one harmless setting before the dialog opens. The test then types another ALPN value
    // beside the bad file: if accept() kept even part of the form, "mqtt" would have become "h2"
    // at the end.
    TlsPreferences before;
    before.alpn = QStringLiteral("mqtt");
    before.save(*window->preferences());

    TlsSettingsDialog *dialog = openDialog(window);
    field(dialog, "txtTlsCertificate")->setText(certificate);
    field(dialog, "txtTlsKey")->setText(key);
    field(dialog, "txtTlsCaFile")->setText(ca);
    field(dialog, "txtTlsAlpn")->setText(QStringLiteral("h2"));
    dialog->accept();
    QCOMPARE(window.informationBoxes.size(), 1);
    QVERIFY2(window.informationBoxes.first().contains(box),
             qPrintable(window.informationBoxes.first()));
    // The dialog has to stay open after the box, so that the user can correct the file without
    // typing the rest again.
    QVERIFY(dialog->isVisible());
    const TlsPreferences after = TlsPreferences::load(*window->preferences());
    QVERIFY(after.certificateFile.isEmpty() && after.caFile.isEmpty());
    QCOMPARE(after.alpn, "mqtt");
}

void tst_TlsSettings::passphraseAskedOnce()
{
    // The same private key as mPair.key, only encrypted, so it still belongs to mPair.certificate
    // and the passphrase is the one thing that can go wrong.
    const QString locked = mDir.filePath(QStringLiteral("locked-key.pem"));
    QVERIFY(encryptKey(mPair.key, locked, QStringLiteral("open sesame")));
    WindowFixture window;
    TlsPreferences tls;
    tls.certificateFile = mPair.certificate;
    tls.keyFile = locked;
    tls.save(*window->preferences());

    // The dialog takes an encrypted key without asking: it is asked when first used.
    QStringList asked;
    QString answer = QStringLiteral("open sesame");
    // Captures answer by reference, so changing that variable later changes what the next question
    // gets. The optional holds a value in every case here; cancelling is played by a null string
    // inside it.
    window->tlsCommands()->passphraseHook = [&](const QString &keyFile) {
        asked.append(keyFile);
        return std::optional<QString>(answer);
    };
    TlsSettingsDialog *dialog = openDialog(window);
    dialog->accept();
    QVERIFY(window.informationBoxes.isEmpty());
    QVERIFY(asked.isEmpty());

    // The size of asked is what this test follows: 0 after the dialog, 1 after both identities
    // here, 2 after the wrong answer, 3 after the cancelled client, 4 after the cancelled server
    // and 5 after the right answer.
    const TlsIdentity first = window->tlsCommands()->serverIdentity(QStringLiteral("127.0.0.1"));
    const TlsIdentity second = window->tlsCommands()->clientIdentity();
    QCOMPARE(asked, QStringList{locked});
    QVERIFY(!first.key.isNull());
    // The client identity must reuse the key the server identity opened, which the single entry in
    // asked confirms.
    QCOMPARE(second.key, first.key);
    QCOMPARE(second.chain.first(), QSslCertificate::fromPath(mPair.certificate).first());

    // Settings kept again with nothing changed: still known.
    openDialog(window)->accept();
    QVERIFY(!window->tlsCommands()->serverIdentity(QStringLiteral("127.0.0.1")).key.isNull());
    QCOMPARE(asked.size(), 1);

    // The file written again is another key: asked again. A wrong answer fails that use
    // and is not kept.
    QVERIFY(encryptKey(mPair.key, locked, QStringLiteral("new words")));
    answer = QStringLiteral("wrong");
    // Caught by hand because the number and the text of the failure are both checked. QFAIL leaves
    // the function, so the code after the block runs only if the call threw.
    try {
        window->tlsCommands()->clientIdentity();
        QFAIL("a wrong passphrase was taken");
    } catch (const Failure &failure) {
        QCOMPARE(failure.number(), FailureNumber::TlsKey);
        QVERIFY2(failure.description().startsWith(QStringLiteral("Wrong passphrase")),
                 qPrintable(failure.description()));
    }
    QCOMPARE(asked.size(), 2);
    // Cancelled for a client line: it offers no certificate, and client lines do not ask
    // again; a server line cannot do without, and asks.
    answer = QString();
    QVERIFY(window->tlsCommands()->clientIdentity().isNull());
    // The second call must come back null without another question, which is why the count below
    // is 3 and not 4.
    QVERIFY(window->tlsCommands()->clientIdentity().isNull());
    QCOMPARE(asked.size(), 3);
    QVERIFY_THROWS_EXCEPTION(Failure,
                             window->tlsCommands()->serverIdentity(QStringLiteral("127.0.0.1")));
    QCOMPARE(asked.size(), 4);
    // A server line's cancelled question must not make client lines start asking again. The count
    // goes from 4 straight to 5 with the next server call.
    QVERIFY(window->tlsCommands()->clientIdentity().isNull());
    answer = QStringLiteral("new words");
    QVERIFY(!window->tlsCommands()->serverIdentity(QStringLiteral("127.0.0.1")).key.isNull());
    // The passphrase given for the server line now serves client lines too, although their own
    // question was cancelled earlier.
    QVERIFY(!window->tlsCommands()->clientIdentity().isNull());
    QCOMPARE(asked.size(), 5);

    // A locked key of another certificate is found out once it is open.
    const QString otherLocked = mDir.filePath(QStringLiteral("other-locked-key.pem"));
    // Locked with the words that answer still holds, so the question is answered correctly and the
    // mismatch is what fails.
    QVERIFY(encryptKey(mCaPair.key, otherLocked, QStringLiteral("new words")));
    tls.keyFile = otherLocked;
    // Saved without the dialog, which takes an encrypted key unopened. The mismatch therefore has
    // to be found in serverIdentity, after the key is decrypted.
    tls.save(*window->preferences());
    try {
        window->tlsCommands()->serverIdentity(QStringLiteral("127.0.0.1"));
        QFAIL("a key of another certificate was taken");
    } catch (const Failure &failure) {
        QCOMPARE(failure.number(), FailureNumber::TlsKey);
        QCOMPARE(failure.description(), QStringLiteral("The key ") +
                                            QDir::toNativeSeparators(otherLocked) +
                                            QStringLiteral(" does not belong to the certificate ") +
                                            QDir::toNativeSeparators(mPair.certificate));
    }
}

void tst_TlsSettings::generatedPairRepairsAreLogged_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("said"); // %1 the key file, %2 the certificate file
    // Whether the log should say the certificate was made now. Wrong permissions are repaired on
    // the same pair, so that row says false; the other two rows need a new certificate.
    QTest::addColumn<bool>("made");
    QTest::newRow("key others can read")
        << "0644"
        << "TLS key %1 could be read by others: made readable by you only" << false;
    QTest::newRow("not valid yet")
        << "future"
        << "TLS certificate %2 is not valid yet: a new one is made" << true;
    QTest::newRow("address it does not name")
        << "name"
        << "TLS certificate %2 does not name 127.0.0.2: a new one is made" << true;
}

void tst_TlsSettings::generatedPairRepairsAreLogged()
{
    QFETCH(QString, fault);
    QFETCH(QString, said);
    QFETCH(bool, made);
    WindowFixture window;
    // No certificate is chosen in the preferences, so serverIdentity works with the generated pair
    // in the window's directory. The pair is made there beforehand so that it can be spoiled.
    TlsCertificate::Pair pair =
        TlsCertificate::ensure(window.dir.path(), TlsCertificate::namesFor(QString()));
    if (fault == QLatin1String("0644"))
        QVERIFY(QFile::setPermissions(pair.keyFile, QFile::ReadOwner | QFile::WriteOwner |
                                                        QFile::ReadGroup | QFile::ReadOther));
    else if (fault == QLatin1String("future"))
        TlsCertificate::make(pair.certificateFile, pair.keyFile,
                             TlsCertificate::namesFor(QString()), 30, 1);
    const QString address =
        fault == QLatin1String("name") ? QStringLiteral("127.0.0.2") : QStringLiteral("127.0.0.1");
    const TlsIdentity identity = window->tlsCommands()->serverIdentity(address);
    const QString certificate = QDir::toNativeSeparators(pair.certificateFile);
    // Uses replace() and not arg(), because arg() fills the lowest marker present. In a text that
    // holds only %2, the first arg() would put the key file where the certificate belongs.
    const QStringList expected{
        QString(said)
            .replace(QStringLiteral("%1"), QDir::toNativeSeparators(pair.keyFile))
            .replace(QStringLiteral("%2"), certificate),
        TlsLog::ownCertificate(certificate, identity.chain.first(), made)};
    // The repair and the certificate line must be the last two, in this order; what the window
    // logged before them does not matter.
    QCOMPARE(window.log().mid(window.log().size() - 2), expected);
    // Compares with the file as it is now, so a newly made certificate must have been written over
    // the old one and not just used in memory.
    QCOMPARE(identity.chain.first(), QSslCertificate::fromPath(pair.certificateFile).value(0));
}

void tst_TlsSettings::configurationForEachSide_data()
{
    // The enums travel through the table as int and are cast back in the test.
    QTest::addColumn<int>("versions");
    QTest::addColumn<QString>("alpn");
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QList<QByteArray>>("offered");
    // An empty ALPN text has to give an empty list, not a list holding one empty protocol.
    QTest::newRow("defaults") << int(TlsPreferences::Versions::Any) << QString()
                              << int(QSsl::AnyProtocol) << QList<QByteArray>();
    QTest::newRow("TLS 1.2 only, HTTP")
        << int(TlsPreferences::Versions::Tls12) << "h2,http/1.1" << int(QSsl::TlsV1_2)
        << QList<QByteArray>{"h2", "http/1.1"};
    QTest::newRow("TLS 1.3 only, MQTT") << int(TlsPreferences::Versions::Tls13) << " mqtt "
                                        << int(QSsl::TlsV1_3) << QList<QByteArray>{"mqtt"};
}

void tst_TlsSettings::configurationForEachSide()
{
    QFETCH(int, versions);
    QFETCH(QString, alpn);
    QFETCH(int, protocol);
    QFETCH(QList<QByteArray>, offered);
    TlsPreferences tls;
    tls.versions = TlsPreferences::Versions(versions);
    tls.alpn = alpn;
    const TlsIdentity identity = TlsConfiguration::readIdentity(mPair.certificate, mPair.key);

    const QSslConfiguration server = TlsConfiguration::forServer(tls, identity);
    // QueryPeer asks a client for its certificate but lets the handshake go on without one.
    QCOMPARE(server.peerVerifyMode(), QSslSocket::QueryPeer);
    QCOMPARE(server.localCertificate(), identity.chain.first());
    QCOMPARE(server.privateKey(), identity.key);
    QCOMPARE(int(server.protocol()), protocol);
    QCOMPARE(server.allowedNextProtocols(), offered);

    // A client always checks, so that every problem is seen; with our pair chosen it is
    // offered to a server that asks, without one nothing is.
    const QSslConfiguration client = TlsConfiguration::forClient(tls, identity);
    QCOMPARE(client.peerVerifyMode(), QSslSocket::VerifyPeer);
    QCOMPARE(client.localCertificate(), identity.chain.first());
    QCOMPARE(int(client.protocol()), protocol);
    QCOMPARE(client.allowedNextProtocols(), offered);
    // A default TlsIdentity stands for "no pair chosen".
    const QSslConfiguration anonymous = TlsConfiguration::forClient(tls, TlsIdentity());
    QVERIFY(anonymous.localCertificate().isNull());
    QVERIFY(anonymous.privateKey().isNull());
}

void tst_TlsSettings::caFileReplacesSystemBundle()
{
    TlsPreferences tls;
    const QSslConfiguration system = TlsConfiguration::forClient(tls, TlsIdentity());
    tls.caFile = caOf(QDir(mDir.path()), QStringLiteral("signed"));
    const QSslConfiguration own = TlsConfiguration::forClient(tls, TlsIdentity());
    // Equal to the file's certificates and nothing more: the chosen CA takes the place of the
    // system's bundle instead of being added to it.
    QCOMPARE(own.caCertificates(), QSslCertificate::fromPath(tls.caFile));
    QVERIFY(!system.caCertificates().contains(own.caCertificates().first()));
    // An unreadable CA file must throw; falling back silently to the system's bundle would accept
    // peers the user meant to exclude.
    tls.caFile = mDir.filePath(QStringLiteral("nothing-here.pem"));
    QVERIFY_THROWS_EXCEPTION(Failure, TlsConfiguration::forServer(tls, TlsIdentity()));
}

void tst_TlsSettings::handshakeAndCertificateTexts()
{
    const QSslCipher cipher(QStringLiteral("TLS_AES_128_GCM_SHA256"), QSsl::TlsV1_3);
    QCOMPARE(TlsLog::handshake(1, QStringLiteral("127.0.0.1"), QSsl::TlsV1_3, cipher, "h2"),
             "TLS on line # 1 - 127.0.0.1: TLS 1.3, TLS_AES_128_GCM_SHA256, ALPN h2");
    // With no protocol agreed on, the whole ALPN part is left out, comma included.
    QCOMPARE(TlsLog::handshake(12, QStringLiteral("::1"), QSsl::TlsV1_2,
                               QSslCipher(QStringLiteral("ECDHE-ECDSA-AES128-GCM-SHA256")),
                               QByteArray()),
             "TLS on line # 12 - ::1: TLS 1.2, ECDHE-ECDSA-AES128-GCM-SHA256");

    const QSslCertificate signedLeaf = QSslCertificate::fromPath(mCaPair.certificate).first();
    const QString fingerprint = TlsCertificate::fingerprint(signedLeaf);
    QCOMPARE(TlsLog::peerCertificate(2, signedLeaf),
             "Line # 2 peer certificate: CN=localhost; issued by CN=Test CA; expires " +
                 signedLeaf.expiryDate().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                 " UTC; SHA-256 " + fingerprint);
    QCOMPARE(TlsLog::peerCertificate(3, QSslCertificate()), "Line # 3 peer certificate: none");
    QCOMPARE(TlsLog::ownCertificate(QStringLiteral("/c/tls-certificate.pem"), signedLeaf, true),
             "TLS certificate: /c/tls-certificate.pem (made now) - SHA-256 " + fingerprint);
}

void tst_TlsSettings::eachCertificateProblemHasItsLine_data()
{
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("kind");
    const QDir dir(mDir.path());
    // Made here because no other test needs it; the last two arguments put its whole validity in
    // the past.
    const TestPair expired =
        selfSignedPair(dir, QStringLiteral("expired"), {QStringLiteral("localhost")}, 1, -3);
    QTest::newRow("self-signed") << mPair.certificate << "localhost"
                                 << int(QSslError::SelfSignedCertificate)
                                 << "self-signed certificate";
    QTest::newRow("expired") << expired.certificate << "localhost"
                             << int(QSslError::CertificateExpired) << "expired certificate";
    QTest::newRow("wrong name") << mPair.certificate << "example.org"
                                << int(QSslError::HostNameMismatch) << "wrong name";
    QTest::newRow("unknown issuer")
        << mCaPair.certificate << "localhost" << int(QSslError::UnableToGetLocalIssuerCertificate)
        << "unknown issuer";
}

void tst_TlsSettings::eachCertificateProblemHasItsLine()
{
    QFETCH(QString, certificate);
    QFETCH(QString, host);
    QFETCH(int, error);
    QFETCH(QString, kind);
    // The library's own verdict on a certificate made here, in the log's words.
    const QList<QSslError> errors =
        QSslCertificate::verify(QSslCertificate::fromPath(certificate), host);
    // The verdict can hold several errors. The expired and wrong-name certificates are self-signed
    // as well, so the wanted error is searched for and not expected to come first.
    const auto found = std::find_if(errors.begin(), errors.end(), [&](const QSslError &e) {
        return e.error() == QSslError::SslError(error);
    });
    QVERIFY2(found != errors.end(), qPrintable(QString::number(errors.size())));
    QCOMPARE(TlsLog::problem(4, *found),
             "TLS problem on line # 4: " + kind + " - " + found->errorString());
    // Without this, a problem that has no text would still pass the comparison above, with nothing
    // after the dash.
    QVERIFY(!found->errorString().isEmpty());
}

// Supplies main() with a QApplication, which the widgets need. The moc output is included below
// because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(tst_TlsSettings)
#include "tst_tlssettings.moc"
