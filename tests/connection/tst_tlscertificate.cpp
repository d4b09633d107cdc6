#include "support/tlstools.h"

#include "base/failure.h"
#include "settings/preferences.h"

#include <QDateTime>
#include <QHostInfo>
#include <QLockFile>
#include <QNetworkInterface>
#include <QSslKey>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

// The certificate a server line shows when the user chose none: a real key pair that
// other TLS tools accept, the names a client will check, and a key nobody else can read.
class tst_TlsCertificate : public QObject
{
    Q_OBJECT

private slots:
    void keyMatchesCertificate();
    void namesAndValidity();
    void keyFileIsPrivateWhateverTheUmask();
    void fingerprintIsTheToolsOwn();
    void keptUntilItNoLongerFits();
    void unusablePairIsMadeAgain_data();
    void unusablePairIsMadeAgain();
    void keyOthersCanReadIsMadePrivate();
    void folderIsPrivateWhateverTheUmask();
    void anotherCopyMakingItLeavesTheFilesAlone();
    void namesForEachListeningAddress_data();
    void namesForEachListeningAddress();
    void unwritableFolderFails();
};

namespace {

mode_t modeOf(const QString &path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 0777;
}

// Sets the umask for a scope, so a failing check cannot leave it changed.
struct Umask
{
    explicit Umask(mode_t mask) : old(::umask(mask)) {}
    ~Umask() { ::umask(old); }
    const mode_t old;
};

QString fingerprintOf(const QString &certificateFile)
{
    return TlsCertificate::fingerprint(QSslCertificate::fromPath(certificateFile).value(0));
}

} // namespace

void tst_TlsCertificate::keyMatchesCertificate()
{
    QTemporaryDir dir;
    const TestPair pair =
        selfSignedPair(QDir(dir.path()), QStringLiteral("s"),
                       {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")});
    const QByteArray fromKey = runOpenssl(
        {QStringLiteral("pkey"), QStringLiteral("-in"), pair.key, QStringLiteral("-pubout")});
    const QByteArray fromCert =
        runOpenssl({QStringLiteral("x509"), QStringLiteral("-in"), pair.certificate,
                    QStringLiteral("-noout"), QStringLiteral("-pubkey")});
    QVERIFY(!fromKey.isEmpty());
    QCOMPARE(fromCert, fromKey);
    // The signature is the key's own: the tool checks the certificate against itself.
    QVERIFY(!runOpenssl({QStringLiteral("verify"), QStringLiteral("-CAfile"), pair.certificate,
                         pair.certificate})
                 .isNull());

    QFile keyFile(pair.key);
    QVERIFY(keyFile.open(QIODevice::ReadOnly));
    const QSslKey key(keyFile.readAll(), QSsl::Ec);
    QVERIFY(!key.isNull());
    QCOMPARE(key.length(), 256);
}

void tst_TlsCertificate::namesAndValidity()
{
    QTemporaryDir dir;
    const QString host = QHostInfo::localHostName();
    const QStringList names{QStringLiteral("192.0.2.7"), QStringLiteral("::1"),
                            QStringLiteral("localhost"), host};
    const TestPair pair =
        selfSignedPair(QDir(dir.path()), QStringLiteral("n"), names, TlsCertificate::ValidDays);
    const QList<QSslCertificate> found = QSslCertificate::fromPath(pair.certificate);
    QCOMPARE(found.size(), 1);
    const QSslCertificate &cert = found.first();
    for (const QString &name : names)
        QVERIFY2(TlsCertificate::names(cert, name), qPrintable(name));
    QVERIFY(!TlsCertificate::names(cert, QStringLiteral("127.0.0.2")));
    QVERIFY(!TlsCertificate::names(cert, QStringLiteral("example.org")));
    QVERIFY(cert.isSelfSigned());
    QCOMPARE(cert.publicKey().algorithm(), QSsl::Ec);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QVERIFY(cert.effectiveDate() <= now);
    const qint64 days = now.daysTo(cert.expiryDate());
    QVERIFY2(days >= 364 && days <= 366, qPrintable(QString::number(days)));
    // The host name check of a real client accepts it for each name.
    for (const QString &name : {QStringLiteral("localhost"), QStringLiteral("192.0.2.7")}) {
        const QList<QSslError> errors = QSslCertificate::verify(found, name);
        for (const QSslError &error : errors)
            QVERIFY2(error.error() != QSslError::HostNameMismatch, qPrintable(name));
    }
}

void tst_TlsCertificate::keyFileIsPrivateWhateverTheUmask()
{
    QTemporaryDir dir;
    // With no umask, a file made first and restricted after would be world-readable.
    const mode_t old = ::umask(0);
    const TestPair pair =
        selfSignedPair(QDir(dir.path()), QStringLiteral("m"), {QStringLiteral("localhost")});
    // Made again over the first: an existing file's mode must not carry over.
    QFile::setPermissions(pair.key, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    TlsCertificate::make(pair.certificate, pair.key, {QStringLiteral("localhost")});
    ::umask(old);
    QCOMPARE(modeOf(pair.key), mode_t(0600));
    QCOMPARE(modeOf(pair.certificate), mode_t(0644));
    QVERIFY(!QFile::exists(pair.key + QStringLiteral(".new")));
}

void tst_TlsCertificate::fingerprintIsTheToolsOwn()
{
    QTemporaryDir dir;
    const TestPair pair =
        selfSignedPair(QDir(dir.path()), QStringLiteral("f"), {QStringLiteral("localhost")});
    const QByteArray tool = runOpenssl({QStringLiteral("x509"), QStringLiteral("-in"),
                                        pair.certificate, QStringLiteral("-noout"),
                                        QStringLiteral("-fingerprint"), QStringLiteral("-sha256")});
    // "sha256 Fingerprint=AB:CD:..."
    const QString expected = QString::fromLatin1(tool.trimmed()).section(QLatin1Char('='), 1);
    QCOMPARE(expected.size(), 32 * 3 - 1);
    QCOMPARE(TlsCertificate::fingerprint(QSslCertificate::fromPath(pair.certificate).first()),
             expected);
}

void tst_TlsCertificate::keptUntilItNoLongerFits()
{
    QTemporaryDir dir;
    const QStringList names{QStringLiteral("127.0.0.1"), QStringLiteral("localhost")};
    const TlsCertificate::Pair first = TlsCertificate::ensure(dir.path(), names);
    QVERIFY(first.made);
    QCOMPARE(QFileInfo(first.keyFile).absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
    const auto fingerprint = [&] {
        return TlsCertificate::fingerprint(
            QSslCertificate::fromPath(first.certificateFile).value(0));
    };
    const QString original = fingerprint();

    // Another listen on a named address: the same certificate, so a pinned client goes on.
    QVERIFY(!TlsCertificate::ensure(dir.path(), {QStringLiteral("localhost")}).made);
    QCOMPARE(fingerprint(), original);

    // An address it does not name needs a new one.
    const QStringList wider{QStringLiteral("127.0.0.2"), QStringLiteral("localhost")};
    QVERIFY(TlsCertificate::ensure(dir.path(), wider).made);
    QVERIFY(fingerprint() != original);
    const QString second = fingerprint();

    // A lost key, or an expired certificate, too.
    QVERIFY(QFile::remove(first.keyFile));
    QVERIFY(TlsCertificate::ensure(dir.path(), wider).made);
    QVERIFY(fingerprint() != second);
    TlsCertificate::make(first.certificateFile, first.keyFile, wider, 1, -3);
    QVERIFY(TlsCertificate::ensure(dir.path(), wider).made);
    QVERIFY(QSslCertificate::fromPath(first.certificateFile).value(0).expiryDate() >
            QDateTime::currentDateTimeUtc());
}

void tst_TlsCertificate::unusablePairIsMadeAgain_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("why");
    QTest::newRow("key of another certificate") << "other key"
                                                << "does not belong to the key beside it";
    QTest::newRow("not valid yet: a clock that ran ahead") << "future"
                                                           << "is not valid yet";
    QTest::newRow("expired") << "expired"
                             << "has expired";
    QTest::newRow("key that cannot be read") << "garbled key"
                                             << "has no key beside it";
}

void tst_TlsCertificate::unusablePairIsMadeAgain()
{
    QFETCH(QString, fault);
    QFETCH(QString, why);
    QTemporaryDir dir;
    const QStringList wanted{QStringLiteral("127.0.0.1"), QStringLiteral("localhost")};
    const QStringList had = wanted + QStringList{QStringLiteral("old.test")};
    const TlsCertificate::Pair first = TlsCertificate::ensure(dir.path(), had);
    QVERIFY(first.made);
    QVERIFY(first.whyMade.isEmpty());
    if (fault == QLatin1String("other key")) {
        // What two copies racing on the files could leave.
        const TestPair other = selfSignedPair(QDir(dir.path()), QStringLiteral("o"), wanted);
        QVERIFY(QFile::remove(first.keyFile));
        QVERIFY(QFile::copy(other.key, first.keyFile));
        QFile::setPermissions(first.keyFile, QFile::ReadOwner | QFile::WriteOwner);
    } else if (fault == QLatin1String("future")) {
        TlsCertificate::make(first.certificateFile, first.keyFile, had, 30, 2);
    } else if (fault == QLatin1String("expired")) {
        TlsCertificate::make(first.certificateFile, first.keyFile, had, 1, -3);
    } else {
        QFile key(first.keyFile);
        QVERIFY(key.open(QIODevice::WriteOnly | QIODevice::Truncate));
        key.write("-----BEGIN PRIVATE KEY-----\nnot one\n-----END PRIVATE KEY-----\n");
    }
    const QString before = fingerprintOf(first.certificateFile);

    const TlsCertificate::Pair pair = TlsCertificate::ensure(dir.path(), wanted);
    QVERIFY(pair.made);
    QVERIFY2(pair.whyMade.startsWith(why), qPrintable(pair.whyMade));
    QVERIFY(fingerprintOf(pair.certificateFile) != before);
    // What is used is what the files hold, and the two belong together.
    const QSslCertificate onDisk = QSslCertificate::fromPath(pair.certificateFile).value(0);
    QCOMPARE(pair.certificate, onDisk);
    QVERIFY(TlsCertificate::belongTogether(onDisk, pair.key));
    QCOMPARE(runOpenssl({QStringLiteral("x509"), QStringLiteral("-in"), pair.certificateFile,
                         QStringLiteral("-noout"), QStringLiteral("-pubkey")}),
             runOpenssl({QStringLiteral("pkey"), QStringLiteral("-in"), pair.keyFile,
                         QStringLiteral("-pubout")}));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QVERIFY(onDisk.effectiveDate() <= now && onDisk.expiryDate() > now.addDays(300));
    // A name the old one held stays named, if it could be read.
    if (fault != QLatin1String("garbled key"))
        QVERIFY(TlsCertificate::names(onDisk, QStringLiteral("old.test")));
    QCOMPARE(modeOf(pair.keyFile), mode_t(0600));
    // Used as it is from then on.
    QVERIFY(!TlsCertificate::ensure(dir.path(), wanted).made);
}

void tst_TlsCertificate::keyOthersCanReadIsMadePrivate()
{
    QTemporaryDir dir;
    const QStringList wanted{QStringLiteral("localhost")};
    const TlsCertificate::Pair first = TlsCertificate::ensure(dir.path(), wanted);
    QVERIFY(!first.keyMadePrivate);
    QVERIFY(QFile::setPermissions(first.keyFile, QFile::ReadOwner | QFile::WriteOwner |
                                                     QFile::ReadGroup | QFile::ReadOther));
    const QString before = fingerprintOf(first.certificateFile);
    const TlsCertificate::Pair again = TlsCertificate::ensure(dir.path(), wanted);
    QVERIFY(again.keyMadePrivate);
    QVERIFY(!again.made);
    QCOMPARE(modeOf(again.keyFile), mode_t(0600));
    QCOMPARE(fingerprintOf(again.certificateFile), before);
    QVERIFY(!TlsCertificate::ensure(dir.path(), wanted).keyMadePrivate);
}

void tst_TlsCertificate::folderIsPrivateWhateverTheUmask()
{
    QTemporaryDir dir;
    const Umask none(0);
    // Made for the pair, or first for the preferences beside it.
    const QString forPair = dir.filePath(QStringLiteral("a/config/peerlane"));
    TlsCertificate::ensure(forPair, {QStringLiteral("localhost")});
    QCOMPARE(modeOf(forPair), mode_t(0700));
    const QString forPreferences = dir.filePath(QStringLiteral("b/config/peerlane"));
    Preferences preferences(forPreferences + QStringLiteral("/preferences.ini"));
    preferences.setValue(QStringLiteral("tls/alpn"), QStringLiteral("h2"));
    QVERIFY(QFile::exists(forPreferences + QStringLiteral("/preferences.ini")));
    QCOMPARE(modeOf(forPreferences), mode_t(0700));
}

void tst_TlsCertificate::anotherCopyMakingItLeavesTheFilesAlone()
{
    QTemporaryDir dir;
    QLockFile other(dir.filePath(QStringLiteral("tls-certificate.lock")));
    QVERIFY(other.tryLock(0));
    try {
        TlsCertificate::ensure(dir.path(), {QStringLiteral("localhost")});
        QFAIL("no failure");
    } catch (const Failure &failure) {
        QCOMPARE(failure.number(), FailureNumber::TlsKey);
        QVERIFY2(failure.description().contains(QStringLiteral("another copy")),
                 qPrintable(failure.description()));
    }
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("tls-key.pem"))));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("tls-certificate.pem"))));
    other.unlock();
    QVERIFY(TlsCertificate::ensure(dir.path(), {QStringLiteral("localhost")}).made);
}

void tst_TlsCertificate::namesForEachListeningAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("extra"); // named besides this machine's own names
    QTest::newRow("IPv4 loopback") << "127.0.0.1" << QString();
    QTest::newRow("IPv6 loopback") << "::1" << QString();
    QTest::newRow("another loopback address") << "127.0.0.2"
                                              << "127.0.0.2";
    QTest::newRow("every IPv4 address") << "0.0.0.0" << QString();
    QTest::newRow("every address") << "::" << QString();
    QTest::newRow("none typed") << QString() << QString();
}

void tst_TlsCertificate::namesForEachListeningAddress()
{
    QFETCH(QString, address);
    QFETCH(QString, extra);
    const QStringList names = TlsCertificate::namesFor(address);
    QStringList expected{QStringLiteral("127.0.0.1"), QStringLiteral("::1"),
                         QStringLiteral("localhost"), QHostInfo::localHostName()};
    for (const QNetworkInterface &iface : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry &entry : iface.addressEntries()) {
            QHostAddress local = entry.ip();
            local.setScopeId(QString());
            if (!entry.isTemporary())
                expected.append(local.toString());
        }
    }
    if (!extra.isEmpty())
        expected.append(extra);
    for (const QString &name : expected)
        QVERIFY2(names.contains(name), qPrintable(name + QStringLiteral(" in ") + names.join(',')));
    QVERIFY(!names.contains(QStringLiteral("0.0.0.0")) && !names.contains(QStringLiteral("::")));
    QCOMPARE(names.size(), QSet<QString>(names.begin(), names.end()).size());
    // All of them fit in one certificate.
    QTemporaryDir dir;
    const TlsCertificate::Pair pair = TlsCertificate::ensure(dir.path(), names);
    for (const QString &name : names)
        QVERIFY2(TlsCertificate::names(pair.certificate, name), qPrintable(name));
}

void tst_TlsCertificate::unwritableFolderFails()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("ro"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    if (QFileInfo(folder).isWritable())
        QSKIP("running with privileges that ignore permissions");
    try {
        TlsCertificate::ensure(folder, {QStringLiteral("localhost")});
        QFAIL("no failure");
    } catch (const Failure &failure) {
        QCOMPARE(failure.number(), FailureNumber::TlsKey);
        QVERIFY2(failure.description().contains(QStringLiteral("tls-key.pem")),
                 qPrintable(failure.description()));
    }
    QVERIFY(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

QTEST_GUILESS_MAIN(tst_TlsCertificate)
#include "tst_tlscertificate.moc"
