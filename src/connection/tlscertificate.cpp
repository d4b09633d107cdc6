/*
 * Keeps a self-signed certificate and its private key as two PEM files in one folder. ensure takes
 * the folder's lock, has inspect judge the pair on disk, and calls make only when there is a
 * reason against using it; the new pair is then read back through inspect as well. current does
 * the same check but makes nothing, and gives no pair when the check fails. make builds the
 * certificate with OpenSSL, writes both files under temporary names and renames them into place;
 * what goes wrong there is thrown as a Failure by fail.
 */
#include "connection/tlscertificate.h"

#include "base/failure.h"
#include "settings/configfolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QLockFile>
#include <QNetworkInterface>
#include <QSslKey>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Binds OpenSSL's own free function to the pointer type, so that an object is released on every
// way out, a throw from check included.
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
const QString LockName = QStringLiteral("tls-certificate.lock");

[[noreturn]] void fail(const QString &what)
{
    throw Failure(FailureNumber::TlsKey,
                  QStringLiteral("Cannot make the TLS certificate: ") + what);
}

// Callers join OpenSSL calls with &&, so the first that fails stops the rest, and the text names
// the group and not the single call.
void check(bool ok, const char *what)
{
    if (!ok)
        fail(QString::fromLatin1(what));
}

// Takes the value in OpenSSL's configuration syntax. The certificate stands as both issuer and
// subject, since it signs itself. X509_add_ext adds a copy, so ext is still freed here.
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
    // The size and pointer refer to the BIO's own buffer. It is copied and then wiped, because the
    // text may be the private key.
    const long size = BIO_get_mem_data(bio.get(), &data);
    QByteArray bytes(data, qsizetype(size));
    OPENSSL_cleanse(data, size_t(size));
    return bytes;
}

// Into a new file beside path, created with permissions no wider than the user's own
// before anything is written, then set to permissions, and on the disk before it is
// renamed into place.
QString writeNew(const QString &path, QByteArray &bytes, mode_t permissions)
{
    const QString temporary = path + QStringLiteral(".new");
    const QByteArray name = QFile::encodeName(temporary);
    ::unlink(name.constData());
    // O_EXCL refuses a name that exists, which is why a leftover of an interrupted write is
    // unlinked first.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // The mode given to open only narrows; fchmod sets the exact bits whatever the umask, such as
    // 0644 for the certificate.
    bool ok = fd >= 0 && ::fchmod(fd, permissions) == 0;
    // A write may take only part: after 1000 of 3000 bytes the next round offers the other 2000.
    // An interrupted call is repeated, and one that takes nothing counts as a failure.
    for (qsizetype done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? n : 0;
    }
    ok = ok && ::fsync(fd) == 0;
    // Keeps the reason of a failed open, fchmod, write or fsync, as the calls below may change
    // errno.
    const int error = errno;
    if (fd >= 0 && ::close(fd) != 0)
        ok = false;
    // The caller's array is wiped whether or not the write succeeded, so it cannot be written a
    // second time.
    OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    if (!ok) {
        ::unlink(name.constData());
        fail(QDir::toNativeSeparators(path) + QStringLiteral(": ") +
             QString::fromLocal8Bit(std::strerror(error)));
    }
    return temporary;
}

// A rename replaces the old file at once: a reader sees the old one or the new one.
void putInPlace(const QString &temporary, const QString &path)
{
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) !=
        0) {
        // Saved before the unlink, which may set errno itself.
        const int error = errno;
        ::unlink(QFile::encodeName(temporary).constData());
        fail(QDir::toNativeSeparators(path) + QStringLiteral(": cannot be replaced: ") +
             QString::fromLocal8Bit(std::strerror(error)));
    }
}

// Syncing the folder makes the renames themselves last through a crash. It is a best effort: the
// files are already in place, so a failure is not reported.
void syncFolder(const QString &folder)
{
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// An address as the certificate holds it: no interface scope, one spelling.
QString plainName(const QString &name)
{
    QHostAddress address;
    // A host name is no address and comes back unchanged; an address such as fe80::1%eth0 becomes
    // fe80::1.
    if (!address.setAddress(name))
        return name;
    address.setScopeId(QString());
    return address.toString();
}

bool isWildcard(const QHostAddress &address)
{
    return address == QHostAddress(QHostAddress::AnyIPv4) ||
           address == QHostAddress(QHostAddress::AnyIPv6);
}

// Given to OpenSSL in place of its own prompt: an encrypted key then fails to read and does not
// wait for input.
int noPassphrase(char *, int, int, void *)
{
    return 0; // never ask on a terminal
}

// The names a certificate holds, as the maker was given them.
QStringList alternativeNames(const QSslCertificate &certificate)
{
    const auto alternatives = certificate.subjectAlternativeNames();
    QStringList found = alternatives.values(QSsl::DnsEntry);
    for (const QString &entry : alternatives.values(QSsl::IpAddressEntry))
        found.append(plainName(entry));
    return found;
}

// A file that cannot be opened gives no bytes, which inspect then reports as a certificate or key
// it cannot read.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Why the pair on disk cannot be used as it is; empty when it can. Fills in the pair's
// certificate and key as read.
QString inspect(TlsCertificate::Pair &pair, const QStringList &wanted)
{
    const QList<QSslCertificate> found = QSslCertificate::fromData(readAll(pair.certificateFile));
    // A file with several certificates counts as unreadable, as it would be unclear which one goes
    // with the key.
    pair.certificate = found.size() == 1 ? found.first() : QSslCertificate();
    QByteArray keyPem = readAll(pair.keyFile);
    // QSslKey must be told the algorithm. make writes an EC key, so that is tried first, and an
    // RSA key put in its place is accepted too.
    pair.key = QSslKey(keyPem, QSsl::Ec);
    if (pair.key.isNull())
        pair.key = QSslKey(keyPem, QSsl::Rsa);
    OPENSSL_cleanse(keyPem.data(), size_t(keyPem.size()));
    if (pair.certificate.isNull())
        return QStringLiteral("cannot be read");
    if (pair.key.isNull())
        return QStringLiteral("has no key beside it that can be read");
    if (!TlsCertificate::belongTogether(pair.certificate, pair.key))
        return QStringLiteral("does not belong to the key beside it");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (pair.certificate.effectiveDate() > now)
        return QStringLiteral("is not valid yet");
    if (pair.certificate.expiryDate() <= now)
        return QStringLiteral("has expired");
    // A day in hand, so that a listener does not start on a certificate about to run out: one with
    // 18 hours left is replaced.
    if (pair.certificate.expiryDate() <= now.addDays(1))
        return QStringLiteral("expires within a day");
    // An empty list, as current passes, leaves the names unchecked.
    for (const QString &name : wanted) {
        if (!TlsCertificate::names(pair.certificate, name))
            return QStringLiteral("does not name ") + name;
    }
    struct stat info
    {
    };
    const QByteArray key = QFile::encodeName(pair.keyFile);
    if (::stat(key.constData(), &info) != 0)
        return QStringLiteral("has no key beside it that can be read");
    // Any permission for group or others counts: 0640 & 077 is 040, so the file is set to 0600.
    // The pair stays usable, and keyMadePrivate tells the caller of the change.
    if ((info.st_mode & 077) != 0) {
        if (::chmod(key.constData(), 0600) != 0)
            return QStringLiteral("has a key others can read");
        pair.keyMadePrivate = true;
    }
    return QString();
}

} // namespace

namespace TlsCertificate {

// The first name also becomes the subject's common name, with localhost standing in for an empty
// list. No lock is taken here; ensure holds it around its call. On failure it throws.
void make(const QString &certificateFile, const QString &keyFile, const QStringList &names,
          int validDays, int startDays)
{
    const Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "no EC P-256 key could be made");

    const Cert cert(X509_new());
    // The field counts from 0, so 2 means version 3, the one that can carry extensions.
    check(cert && X509_set_version(cert.get(), 2) == 1, "no certificate could be made");
    const Bignum serial(BN_new());
    // A fresh random serial tells the new certificate from an older one with the same issuer name.
    // With 127 bits it stays positive within 16 bytes.
    check(serial && BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
              BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())),
          "no serial number");
    // A few minutes back, for a peer whose clock is a little behind.
    const long start = long(startDays) * 24 * 3600 - 300;
    // Both ends are seconds from now: startDays 0 and validDays 30 give -300 and 2,591,700. The
    // few minutes taken off the start come off the end as well.
    check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), start) &&
              X509_gmtime_adj(X509_getm_notAfter(cert.get()), start + long(validDays) * 24 * 3600),
          "no validity");
    // Must come before the extensions, as the subject key identifier is a hash of this key.
    check(X509_set_pubkey(cert.get(), key.get()) == 1, "no public key");
    // The name belongs to the certificate: entries are added to it in place, and it is not freed
    // here. Setting it as the issuer too is what makes the certificate self-signed.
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
            alternatives.append(QStringLiteral("IP:") + plainName(name));
        else
            alternatives.append(QStringLiteral("DNS:") + name);
    }
    // Done after plainName, when two spellings of one address have become the same text.
    alternatives.removeDuplicates();
    addExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    // No key usage: one without certificate signing would stop it from vouching for itself.
    addExtension(cert.get(), NID_ext_key_usage, "serverAuth,clientAuth");
    addExtension(cert.get(), NID_subject_key_identifier, "hash");
    if (!alternatives.isEmpty())
        addExtension(cert.get(), NID_subject_alt_name,
                     alternatives.join(QLatin1Char(',')).toUtf8());
    // The signature covers everything set above, so nothing in the certificate may change after
    // this. The call returns the signature's size, hence the test for more than 0.
    check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signing failed");

    // No cipher is given, so the key is stored without a passphrase and its file's permissions are
    // what keep others from reading it.
    QByteArray keyPem = pem([&](BIO *bio) {
        return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    QByteArray certPem = pem([&](BIO *bio) { return PEM_write_bio_X509(bio, cert.get()); });

    const QString keyFolder = QFileInfo(keyFile).absolutePath();
    const QString certificateFolder = QFileInfo(certificateFile).absolutePath();
    if (!makeConfigFolder(keyFolder) || !makeConfigFolder(certificateFolder))
        fail(QDir::toNativeSeparators(keyFolder) + QStringLiteral(": cannot be made"));
    // Both files are written in full before either is renamed, so a failed write leaves the old
    // pair as it was.
    const QString newKey = writeNew(keyFile, keyPem, 0600);
    QString newCert;
    try {
        newCert = writeNew(certificateFile, certPem, 0644);
    } catch (const Failure &) {
        // The key's temporary file would otherwise stay behind with a private key in it.
        QFile::remove(newKey);
        throw;
    }
    // Two renames are not one step. Should the program stop between them, the new key lies beside
    // the old certificate; the next ensure finds that they do not belong together and makes a new
    // pair.
    putInPlace(newKey, keyFile);
    putInPlace(newCert, certificateFile);
    syncFolder(keyFolder);
    if (certificateFolder != keyFolder)
        syncFolder(certificateFolder);
}

// Collects what a client on this machine or its networks may call the listener, plus the address
// asked for. inspect compares this list with the certificate, so an address newly given to an
// interface leads to a new pair.
QStringList namesFor(const QString &address)
{
    QStringList wanted{QStringLiteral("localhost"), QHostInfo::localHostName(),
                       QStringLiteral("127.0.0.1"), QStringLiteral("::1")};
    // Not the IPv6 addresses that come and go by the day: each would make a new pair.
    for (const QNetworkInterface &iface : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry &entry : iface.addressEntries()) {
            if (!entry.isTemporary())
                wanted.append(plainName(entry.ip().toString()));
        }
    }
    const QString asked = address.trimmed();
    if (QHostAddress parsed; !asked.isEmpty() && !(parsed.setAddress(asked) && isWildcard(parsed)))
        wanted.append(plainName(asked));
    wanted.removeAll(QString());
    wanted.removeDuplicates();
    return wanted;
}

Pair ensure(const QString &folder, const QStringList &wanted)
{
    const QDir dir(folder);
    Pair pair;
    pair.certificateFile = dir.filePath(CertificateName);
    pair.keyFile = dir.filePath(KeyName);
    // The folder must exist before the lock file can be made in it.
    if (!makeConfigFolder(folder))
        fail(QDir::toNativeSeparators(folder) + QStringLiteral(": cannot be made"));
    // Another copy of the program checking or making the pair at the same moment would
    // otherwise leave one's key beside the other's certificate.
    QLockFile lock(dir.filePath(LockName));
    // Does not wait: a lock held elsewhere fails at once. Once taken, it is released when the
    // function is left, by return or by throw.
    if (!lock.tryLock(0))
        fail(lock.error() == QLockFile::LockFailedError
                 ? QStringLiteral("another copy of the program is making it now; try again")
                 : QDir::toNativeSeparators(pair.keyFile) +
                       QStringLiteral(": the folder cannot be written"));

    // Asked before anything is made: with neither file there, this is a first making and whyMade
    // stays empty.
    const bool existed = QFile::exists(pair.certificateFile) || QFile::exists(pair.keyFile);
    const QString why = inspect(pair, wanted);
    if (why.isEmpty())
        return pair;
    if (existed)
        pair.whyMade = why;
    // The names it had stay named, so a client of an earlier listener goes on trusting it.
    QStringList all = wanted;
    if (!pair.certificate.isNull())
        all += alternativeNames(pair.certificate);
    all.removeDuplicates();
    make(pair.certificateFile, pair.keyFile, all);
    // May have been set while the old key was inspected, and says nothing of the new one, which is
    // written with 0600.
    pair.keyMadePrivate = false;
    // Proves what is on disk and not what was meant to be written, and replaces the old
    // certificate and key in pair with the new.
    const QString again = inspect(pair, wanted);
    if (!again.isEmpty())
        fail(QStringLiteral("the new one ") + again);
    pair.made = true;
    return pair;
}

std::optional<Pair> current(const QString &folder)
{
    const QDir dir(folder);
    Pair pair;
    pair.certificateFile = dir.filePath(CertificateName);
    pair.keyFile = dir.filePath(KeyName);
    QLockFile lock(dir.filePath(LockName));
    // A lock held elsewhere also gives no pair, since the files may be changing at that moment.
    // Names are not checked here, but the dates, the match and the key's permissions are.
    if (!lock.tryLock(0) || !inspect(pair, {}).isEmpty())
        return std::nullopt;
    return pair;
}

// Passes both through OpenSSL's own types, the certificate as DER and the key as PEM, to compare
// the public key in one with the other. A null or public key is refused beforehand.
bool belongTogether(const QSslCertificate &certificate, const QSslKey &key)
{
    if (certificate.isNull() || key.isNull() || key.type() != QSsl::PrivateKey)
        return false;
    const QByteArray der = certificate.toDer();
    // d2i_X509 moves the pointer it is given, so it gets one of its own.
    const auto *bytes = reinterpret_cast<const unsigned char *>(der.constData());
    const Cert cert(d2i_X509(nullptr, &bytes, long(der.size())));
    QByteArray pem = key.toPem();
    // The BIO reads pem in place without a copy, so the array may be wiped only after the key has
    // been read.
    const Bio bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    const Key privateKey(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr)
                             : nullptr);
    OPENSSL_cleanse(pem.data(), size_t(pem.size()));
    const bool together =
        cert && privateKey && X509_check_private_key(cert.get(), privateKey.get()) == 1;
    // What a mismatch left in the library's error queue is no later handshake's concern.
    ERR_clear_error();
    return together;
}

bool names(const QSslCertificate &certificate, const QString &name)
{
    const auto alternatives = certificate.subjectAlternativeNames();
    if (QHostAddress address; address.setAddress(name)) {
        for (const QString &entry : alternatives.values(QSsl::IpAddressEntry)) {
            // Compared as addresses, not as text, so another spelling of the same address still
            // matches. An address is not looked for among the DNS entries.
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

// SHA-256 over the certificate, as 32 pairs of capital hex digits with colons between them, 95
// characters in all.
QString fingerprint(const QSslCertificate &certificate)
{
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

} // namespace TlsCertificate
