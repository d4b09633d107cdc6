#include "support/tlstools.h"

#include "base/failure.h"

#include <QDateTime>
#include <QHostInfo>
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
