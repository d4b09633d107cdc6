#include "connection/tlscertificate.h"

#include "base/failure.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>
#include <memory>

namespace {

template <typename T, void (*Free)(T *)> struct Deleter
{
    void operator()(T *p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Bignum = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

const QString CertificateName = QStringLiteral("tls-certificate.pem");
const QString KeyName = QStringLiteral("tls-key.pem");

[[noreturn]] void fail(const QString &what)
{
    throw Failure(FailureNumber::TlsKey,
                  QStringLiteral("Cannot make the TLS certificate: ") + what);
}

void check(bool ok, const char *what)
{
    if (!ok)
        fail(QString::fromLatin1(what));
}

void addExtension(X509 *cert, int nid, const QByteArray &value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    const Extension ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.constData()));
    check(ext && X509_add_ext(cert, ext.get(), -1) == 1, "an extension was refused");
}

QByteArray pem(const std::function<int(BIO *)> &write)
{
    const Bio bio(BIO_new(BIO_s_mem()));
    check(bio && write(bio.get()) == 1, "PEM encoding failed");
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    QByteArray bytes(data, qsizetype(size));
    OPENSSL_cleanse(data, size_t(size));
    return bytes;
}

// Into a new file beside path, created with permissions before anything is written.
QString writeNew(const QString &path, QByteArray &bytes, QFileDevice::Permissions permissions)
{
    const QString temporary = path + QStringLiteral(".new");
    QFile::remove(temporary);
    QFile file(temporary);
    const bool ok = file.open(QIODevice::WriteOnly | QIODevice::NewOnly, permissions) &&
                    file.write(bytes) == bytes.size() && file.flush();
    const QString error = file.errorString();
    OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    file.close();
    if (!ok) {
        QFile::remove(temporary);
        fail(QDir::toNativeSeparators(path) + QStringLiteral(": ") + error);
    }
    return temporary;
}

void putInPlace(const QString &temporary, const QString &path)
{
    QFile::remove(path);
    if (!QFile::rename(temporary, path)) {
        QFile::remove(temporary);
        fail(QDir::toNativeSeparators(path) + QStringLiteral(": cannot be replaced"));
    }
}

} // namespace

namespace TlsCertificate {

void make(const QString &certificateFile, const QString &keyFile, const QStringList &names,
          int validDays, int startDays)
{
    const Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "no EC P-256 key could be made");

    const Cert cert(X509_new());
    check(cert && X509_set_version(cert.get(), 2) == 1, "no certificate could be made");
    const Bignum serial(BN_new());
    check(serial && BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
              BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())),
          "no serial number");
    // A few minutes back, for a peer whose clock is a little behind.
    const long start = long(startDays) * 24 * 3600 - 300;
    check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), start) &&
              X509_gmtime_adj(X509_getm_notAfter(cert.get()), start + long(validDays) * 24 * 3600),
          "no validity");
    check(X509_set_pubkey(cert.get(), key.get()) == 1, "no public key");
    X509_NAME *subject = X509_get_subject_name(cert.get());
    check(X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char *>("Peerlane"), -1, -1,
                                     0) == 1 &&
              X509_NAME_add_entry_by_txt(
                  subject, "CN", MBSTRING_UTF8,
                  reinterpret_cast<const unsigned char *>(
                      (names.isEmpty() ? QByteArray("localhost") : names.first().toUtf8())
                          .constData()),
                  -1, -1, 0) == 1 &&
              X509_set_issuer_name(cert.get(), subject) == 1,
          "no subject");

    QStringList alternatives;
    for (const QString &name : names) {
        if (QHostAddress address; address.setAddress(name))
            alternatives.append(QStringLiteral("IP:") + address.toString());
        else
            alternatives.append(QStringLiteral("DNS:") + name);
    }
    addExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    // No key usage: one without certificate signing would stop it from vouching for itself.
    addExtension(cert.get(), NID_ext_key_usage, "serverAuth,clientAuth");
    addExtension(cert.get(), NID_subject_key_identifier, "hash");
    if (!alternatives.isEmpty())
        addExtension(cert.get(), NID_subject_alt_name,
                     alternatives.join(QLatin1Char(',')).toUtf8());
    check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signing failed");

    QByteArray keyPem = pem([&](BIO *bio) {
        return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    QByteArray certPem = pem([&](BIO *bio) { return PEM_write_bio_X509(bio, cert.get()); });

    QDir().mkpath(QFileInfo(keyFile).absolutePath());
    QDir().mkpath(QFileInfo(certificateFile).absolutePath());
    const QString newKey =
        writeNew(keyFile, keyPem, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QString newCert;
    try {
        newCert = writeNew(certificateFile, certPem,
                           QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                               QFileDevice::ReadGroup | QFileDevice::ReadOther);
    } catch (const Failure &) {
        QFile::remove(newKey);
        throw;
    }
    putInPlace(newKey, keyFile);
    putInPlace(newCert, certificateFile);
}

Pair ensure(const QString &folder, const QStringList &wanted)
{
    const QDir dir(folder);
    Pair pair{dir.filePath(CertificateName), dir.filePath(KeyName), false};
    bool usable = QFile::exists(pair.keyFile);
    if (usable) {
        const QList<QSslCertificate> found = QSslCertificate::fromPath(pair.certificateFile);
        usable = found.size() == 1 &&
                 found.first().expiryDate() > QDateTime::currentDateTimeUtc().addDays(1);
        for (const QString &name : wanted)
            usable = usable && names(found.first(), name);
    }
    if (!usable) {
        make(pair.certificateFile, pair.keyFile, wanted);
        pair.made = true;
    }
    return pair;
}

bool names(const QSslCertificate &certificate, const QString &name)
{
    const auto alternatives = certificate.subjectAlternativeNames();
    if (QHostAddress address; address.setAddress(name)) {
        for (const QString &entry : alternatives.values(QSsl::IpAddressEntry)) {
            if (QHostAddress(entry).isEqual(address))
                return true;
        }
        return false;
    }
    for (const QString &entry : alternatives.values(QSsl::DnsEntry)) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString fingerprint(const QSslCertificate &certificate)
{
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

} // namespace TlsCertificate
